#include "TxThread.h"

#include <cassert>

namespace {

// What the new thread needs to start; it frees the record itself, so that spawn's caller has
// nothing to keep alive.
struct StartRecord {
    TxThread::initial_func_t func;
    void *param;
};

void *startTrampoline(void *data) {
    StartRecord *d = static_cast<StartRecord *>(data);
    assert(d);
    TxThread::initial_func_t func = d->func;
    void *param = d->param;
    delete d;
    func(param);
    return nullptr;
}

} // namespace

TxThread::TxThread() : thrd(0), live(false) {}

TxThread::~TxThread() {}

bool TxThread::spawn(initial_func_t func, void *param) {
    StartRecord *record = new StartRecord{func, param};
    int result = pthread_create(&thrd, nullptr, startTrampoline, record);
    if (result != 0) {
        delete record;
        return false;
    }
    live = true;
    return true;
}

bool TxThread::join() {
    assert(live && pthread_self() != thrd);
    return pthread_join(thrd, nullptr) == 0;
}

long TxThread::id() {
    return live ? static_cast<long>(thrd) : 0;
}

long TxThread::self() {
    return static_cast<long>(pthread_self());
}
