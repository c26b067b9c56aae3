// The process-control core's process object and the services of the core that the process
// mixins reach: response ids, the handler pool's current event, the asynchronous event count,
// thread names and the debug channel. Only what the mixins call is here.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Travex {
namespace KettrinAPI {
class Event;
} // namespace KettrinAPI
} // namespace Travex

class int_thread;
struct ExecFileInfo;

// Counts events of a kind; the mixins only step it by one.
class Counter {
public:
    void inc() { count_.fetch_add(1, std::memory_order_relaxed); }
    void dec() { count_.fetch_sub(1, std::memory_order_relaxed); }
    int value() const { return count_.load(std::memory_order_relaxed); }

private:
    std::atomic<int> count_{0};
};

// The pool of handlers; it knows which event it is handling (possibly none).
class HandlerPool {
public:
    std::shared_ptr<Travex::KettrinAPI::Event> curEvent() const { return cur_; }
    void setCurEvent(std::shared_ptr<Travex::KettrinAPI::Event> ev) { cur_ = std::move(ev); }

private:
    std::shared_ptr<Travex::KettrinAPI::Event> cur_;
};

class int_process {
public:
    int_process(int pid, std::string executable, std::vector<std::string> args,
                std::vector<std::string> envs, std::map<int, int> fds);
    int_process(int pid, int_process *parent);
    virtual ~int_process();

    int getPid() const { return pid_; }
    HandlerPool *handlerPool() { return &pool_; }
    Counter &asyncEventCount() { return asyncEvents_; }

    // Platform hooks; their default bodies live with the process mixins.
    virtual void plat_adjustSyncType(std::shared_ptr<Travex::KettrinAPI::Event> ev, bool gen);
    virtual void instantiateRPCThread();
    virtual std::uint64_t plat_findFreeMemory(std::size_t size);
    virtual std::uint64_t plat_getDummyThreadHandle() const;
    virtual bool plat_convertToBreakpointAddress(std::uint64_t &addr, int_thread *thr);
    virtual bool plat_needsThreadForMemOps() const;
    virtual bool plat_supportDirectAllocation() const;
    virtual bool addrInSystemLib(std::uint64_t addr);
    virtual ExecFileInfo *plat_getExecutableInfo() const;

private:
    int pid_;
    HandlerPool pool_;
    Counter asyncEvents_;
};

// A fresh response id: ids are handed out in ascending order from one atomic counter.
int newResponseID();

// The calling thread's name for debug lines.
const char *thrdName();

// The process-control debug flag and the stream its lines go to.
extern bool travex_debug_kettrin;
extern FILE *kett_err_out;
