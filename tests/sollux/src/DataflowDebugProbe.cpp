// Runs the debug-channel calls named on its command line, in order, and writes one line per
// call with what it returned to standard output; the channels themselves write to standard error.
//   query          the five channels' flags as digits, stack analysis first ("01000")
//   print:CH       CH's print with "%d\n" and 5
//   null:CH        CH's print with a null format
//   threads        eight threads query and print on all channels at once; then as query
//   setenv:NAME    sets NAME in this process's environment (prints "set")
// CH is one of stackanalysis, slicing, convert, expand, liveness.
#include "debug_dataflow.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef int (*Print)(const char *, ...);

struct Channel {
    const char *name;
    int (*on)();
    Print print;
};

const Channel channels[] = {
    {"stackanalysis", df_debug_stackanalysis_on, stackanalysis_printf_int},
    {"slicing", df_debug_slicing_on, slicing_printf_int},
    {"convert", df_debug_convert_on, convert_printf_int},
    {"expand", df_debug_expand_on, expand_printf_int},
    {"liveness", df_debug_liveness_on, liveness_printf_int},
};

const Channel *find(const std::string &name) {
    for (const Channel &c : channels)
        if (name == c.name)
            return &c;
    return nullptr;
}

std::string flags() {
    std::string s;
    for (const Channel &c : channels)
        s += std::to_string(c.on());
    return s;
}

// Kept out of sight of the compiler's format checks: the null format is the point.
const char *volatile nullFormat = nullptr;

} // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string head = arg.substr(0, arg.find(':'));
        std::string rest = arg.find(':') == std::string::npos ? "" : arg.substr(arg.find(':') + 1);
        if (arg == "query") {
            std::printf("%s\n", flags().c_str());
        } else if (arg == "threads") {
            std::vector<std::thread> ts;
            for (int t = 0; t < 8; ++t)
                ts.emplace_back([t] {
                    const Channel &c = channels[t % 5];
                    if (t % 2)
                        c.on();
                    else
                        c.print("%s", "");
                });
            for (std::thread &t : ts)
                t.join();
            std::printf("%s\n", flags().c_str());
        } else if (head == "print" && find(rest)) {
            std::printf("%d\n", find(rest)->print("%d\n", 5));
        } else if (head == "null" && find(rest)) {
            std::printf("%d\n", find(rest)->print(nullFormat));
        } else if (head == "setenv" && !rest.empty()) {
            setenv(rest.c_str(), "", 1);
            std::printf("set\n");
        } else {
            std::fprintf(stderr, "probe: unknown command %s\n", argv[i]);
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
