#include "TxThread.h"

#include <cassert>
#include <mutex>

namespace {

// What the new thread needs to start; it frees the record itself, so that spawn's caller has
// nothing to keep alive. The spawner holds the gate until the handle and the live flag are set,
// and the new thread passes through it before it runs anything, so a thread that asks its own
// TxThread for its id already sees them.
struct StartRecord {
    TxThread::initial_func_t func;
    void *param;
    std::mutex gate;
};

void *startTrampoline(void *data) {
    StartRecord *d = static_cast<StartRecord *>(data);
    assert(d);
    d->gate.lock();
    d->gate.unlock();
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
    StartRecord *record = new StartRecord{func, param, {}};
    record->gate.lock();
    pthread_t handle;
    int result = pthread_create(&handle, nullptr, startTrampoline, record);
    if (result != 0) {
        record->gate.unlock();
        delete record;
        thrd = 0;
        live = false;
        return false;
    }
    thrd = handle;
    live = true;
    // From here on the record belongs to the new thread.
    record->gate.unlock();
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
