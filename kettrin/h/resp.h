// Asynchronous responses of a controlled process: a Resp stands for one request and claims a
// run of consecutive response ids; the process maps every active id to its Resp, counts the
// replies and lets threads wait until the request is done.
#pragma once

#include "int_process.h"

#include <atomic>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

class resp_process;

class Resp {
    friend class resp_process;

public:
    typedef Resp *ptr;

    enum State { Unset = 0, Posted = 1, Received = 2, Done = 3, Error = 4 };

    explicit Resp(resp_process *proc);
    Resp(unsigned count, resp_process *proc);
    virtual ~Resp();

    int getID() const { return id; }
    int getIDEnd() const { return id_end; }
    resp_process *getProc() const { return proc; }

    void post();
    void done();
    bool hadError() const;

private:
    void init();

    // Atomic because the core posts without the process's mutex while a handler thread may
    // already look at the response under it.
    std::atomic<int> state{Unset};
    int id;
    int id_end;
    int numRecvd = 0;
    bool isWaitingOn = false;
    // Set before the mutex is taken, read under it by the handler thread.
    std::atomic<bool> isRemoved{false};
    resp_process *proc;
    std::shared_ptr<Travex::KettrinAPI::Event> event;
};

class resp_process : virtual public int_process {
    friend class Resp;

public:
    resp_process(int pid, std::string executable, std::vector<std::string> args,
                 std::vector<std::string> envs, std::map<int, int> fds);
    resp_process(int pid, int_process *parent);
    virtual ~resp_process();

    void addResp(Resp::ptr resp, int id, int id_end);
    void markRespPosted(Resp::ptr resp);
    void markRespDone(Resp::ptr resp);
    void waitForEvent(Resp::ptr resp);
    Resp::ptr recvResp(int id, bool &isComplete);
    void rmResponse(Resp::ptr resp, bool lock_held = false);

protected:
    std::map<int, Resp::ptr> active_resps;

private:
    std::unique_ptr<boost::condition_variable_any> resp_cvar;
    std::unique_ptr<boost::mutex> resp_mutex;
};
