// How deep the process is in untranslated code; the stop callback runs at the outermost
// entry and return.
#include "RTcommon.h"
#include "RTplatform.h"

extern "C" {

int RTuntranslatedEntryCounter = 0;

void RThandleShadow(int mode, void *pointAddr, void *callbackId, void *calculation) {
    if (mode == 1) {
        if (RTuntranslatedEntryCounter == 0)
            TRAVEX_stopThread(pointAddr, callbackId, calculation, 1);
        ++RTuntranslatedEntryCounter;
        return;
    }
    if (RTuntranslatedEntryCounter > 0)
        --RTuntranslatedEntryCounter;
    if (RTuntranslatedEntryCounter == 0)
        TRAVEX_stopThread(pointAddr, callbackId, calculation, 0);
}

} // extern "C"
