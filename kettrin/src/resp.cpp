/*
 * Tracks requests whose replies arrive later, from registration to the wake-up of a waiting
 * thread. Constructing a Resp enters it in its process's map; after post, recvResp counts the
 * replies and the last one takes the ids out of the map, yet waitForEvent sleeps on until done is
 * called. The process's mutex guards the map and, once a Resp is set up, its reply count and
 * waiting flag, while the state is atomic and may be set without it. A Resp uses its process even
 * in its destructor, so the process must outlive it.
 */
#include "resp.h"

#include <cassert>
#include <cstdio>

#define resp_debug(...)                                                                          \
    do {                                                                                         \
        if (travex_debug_kettrin) {                                                              \
            std::fprintf(kett_err_out, "[%s:%u-%s] - ", "resp", (unsigned)__LINE__, thrdName()); \
            std::fprintf(kett_err_out, __VA_ARGS__);                                             \
        }                                                                                        \
    } while (0)

Resp::Resp(resp_process *p) : id(newResponseID()), proc(p) {
    id_end = id + 1;
    init();
}

Resp::Resp(unsigned count, resp_process *p) : id(newResponseID()), proc(p) {
    // id_end is one past the last id: a first id of 10 and a count of 3 claim 10, 11 and 12.
    id_end = id + static_cast<int>(count);
    init();
}

void Resp::init() {
    proc->addResp(this, id, id_end);
    state.store(Unset, std::memory_order_release);
    numRecvd = 0;
    isWaitingOn = false;
    isRemoved.store(false, std::memory_order_release);
    event = proc->handlerPool()->curEvent();
    proc->asyncEventCount().inc();
}

// A Resp destroyed before its last reply still has ids in the map, which would be left pointing to
// freed memory, so they are taken out first. The decrement balances the increment in init.
Resp::~Resp() {
    if (!isRemoved.load(std::memory_order_acquire))
        proc->rmResponse(this);
    proc->asyncEventCount().dec();
    event.reset();
}

void Resp::post() { state.store(Posted, std::memory_order_release); }

void Resp::done() { proc->markRespDone(this); }

bool Resp::hadError() const { return state.load(std::memory_order_acquire) == Error; }

resp_process::resp_process(int pid, std::string executable, std::vector<std::string> args,
                           std::vector<std::string> envs, std::map<int, int> fds)
    : int_process(pid, std::move(executable), std::move(args), std::move(envs), std::move(fds)),
      resp_cvar(new boost::condition_variable_any()), resp_mutex(new boost::mutex()) {}

// The new process starts with an empty map and its own mutex and condition variable; responses
// active in the parent stay registered there.
resp_process::resp_process(int pid, int_process *parent)
    : int_process(pid, parent), resp_cvar(new boost::condition_variable_any()),
      resp_mutex(new boost::mutex()) {}

resp_process::~resp_process() = default;

void resp_process::addResp(Resp::ptr resp, int id, int id_end) {
    boost::lock_guard<boost::mutex> lock(*resp_mutex);
    for (int i = id; i < id_end; ++i) {
        resp_debug("Adding active response %d\n", i);
        active_resps.insert(std::make_pair(i, resp));
    }
}

// No wake-up is needed, since a waiter sleeps through Posted.
void resp_process::markRespPosted(Resp::ptr resp) {
    resp->state.store(Resp::Posted, std::memory_order_release);
}

void resp_process::markRespDone(Resp::ptr resp) {
    // Storing Done under the mutex keeps it from falling between a waiter's check and its sleep,
    // where the notification would be lost.
    boost::lock_guard<boost::mutex> lock(*resp_mutex);
    resp->state.store(Resp::Done, std::memory_order_release);
    if (resp->isWaitingOn)
        resp_cvar->notify_all();
}

// Unset is not pending, so waiting on a response that was never posted returns at once.
static bool pending(int state) { return state == Resp::Posted || state == Resp::Received; }

void resp_process::waitForEvent(Resp::ptr resp) {
    if (!pending(resp->state.load(std::memory_order_acquire)))
        return;
    boost::unique_lock<boost::mutex> lock(*resp_mutex);
    resp->isWaitingOn = true;
    // The state is checked again after each wake-up because all responses of the process share one
    // condition variable, and a wait may also end spuriously.
    while (pending(resp->state.load(std::memory_order_acquire)))
        resp_cvar->wait(lock);
    resp->isWaitingOn = false;
}

Resp::ptr resp_process::recvResp(int id, bool &isComplete) {
    boost::lock_guard<boost::mutex> lock(*resp_mutex);
    resp_debug("Recieved active response %d\n", id);
    std::map<int, Resp::ptr>::iterator i = active_resps.find(id);
    assert(i != active_resps.end());
    Resp::ptr resp = i->second;
    resp->numRecvd++;
    isComplete = (resp->numRecvd == resp->id_end - resp->id);
    if (isComplete) {
        // Received has to be stored before the removal, because rmResponse turns any state other
        // than Received or Done into Error.
        resp->state.store(Resp::Received, std::memory_order_release);
        if (!resp->isRemoved.load(std::memory_order_acquire))
            rmResponse(resp, true);
    }
    return resp;
}

void resp_process::rmResponse(Resp::ptr resp, bool lock_held) {
    if (resp->isRemoved.load(std::memory_order_acquire))
        return;
    resp->isRemoved.store(true, std::memory_order_release);
    // The mutex is not recursive, so recvResp, which already holds it, passes true to keep this
    // from deadlocking.
    if (!lock_held)
        resp_mutex->lock();
    if (resp->id_end - resp->id == 1) {
        active_resps.erase(resp->id);
    } else {
        std::map<int, Resp::ptr>::iterator start = active_resps.find(resp->id);
        std::map<int, Resp::ptr>::iterator end = active_resps.find(resp->id_end - 1);
        assert(start != active_resps.end());
        assert(end != active_resps.end());
        // erase stops before its end iterator, so step past the last id to remove it too.
        ++end;
        active_resps.erase(start, end);
    }
    int state = resp->state.load(std::memory_order_acquire);
    if (state != Resp::Received && state != Resp::Done) {
        resp->state.store(Resp::Error, std::memory_order_release);
        // A thread waiting on this response would otherwise sleep until an unrelated wake-up.
        if (resp->isWaitingOn)
            resp_cvar->notify_all();
    }
    if (!lock_held)
        resp_mutex->unlock();
}

// The process object's platform hooks where no platform says otherwise.
void int_process::plat_adjustSyncType(std::shared_ptr<Travex::KettrinAPI::Event>, bool) {}

void int_process::instantiateRPCThread() {}

std::uint64_t int_process::plat_findFreeMemory(std::size_t) { return 0; }

std::uint64_t int_process::plat_getDummyThreadHandle() const { return 0; }

// Reports success and leaves the address as it was.
bool int_process::plat_convertToBreakpointAddress(std::uint64_t &, int_thread *) { return true; }

bool int_process::plat_needsThreadForMemOps() const { return true; }

bool int_process::plat_supportDirectAllocation() const { return false; }

bool int_process::addrInSystemLib(std::uint64_t) { return false; }

ExecFileInfo *int_process::plat_getExecutableInfo() const { return nullptr; }
