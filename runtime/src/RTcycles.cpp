// The processor's clock rate, from the kernel's processor description.
#include "RTcommon.h"

#include <cstdio>

double calcCyclesPerSecond_sys(void) {
    FILE *f = std::fopen("/proc/cpuinfo", "r");
    if (!f)
        return -1.0;
    char line[148];
    while (std::fgets(line, sizeof line, f)) {
        double mhz = 0.0;
        // A space in the format matches any run of blanks or tabs, including none. The first
        // matching line decides: 2400.000 gives 2400000000.0.
        if (std::sscanf(line, "cpu MHz : %lf", &mhz) == 1) {
            std::fclose(f);
            return mhz * 1000000.0;
        }
    }
    std::fclose(f);
    return -1.0;
}

double calcCyclesPerSecondOS(void) {
    const double rate = calcCyclesPerSecond_sys();
    // The exact comparison works because -1.0 is returned as a literal, not computed.
    return rate == -1.0 ? 0.0 : rate;
}
