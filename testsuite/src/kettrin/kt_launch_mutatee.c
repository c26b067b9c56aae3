/* The launch test: the connection, the handshake and the start and join of the workers are
 * the whole test; no other record passes. */
#include "ketr_mutatee_tools.h"

static int launch_worker(int index, void *data)
{
    (void)index;
    (void)data;
    return 0;
}

int kt_launch_mutatee(void)
{
    if (initKettrinTest(launch_worker, NULL) != 0) {
        output->log(STDERR, "Initialization failed\n");
        return -1;
    }
    if (finiKettrinTest(0) != 0) {
        output->log(STDERR, "Finalization failed\n");
        return -1;
    }
    test_passes("kt_launch");
    return 0;
}
