// Starting a test target as a child process and collecting what it leaves: its wait status,
// its standard output and standard error. The target runs in a folder of the test's choosing
// (its resume log and log files land there) with the descriptors the test hands it.
#ifndef TESTS_TESTSUITE_CONTROLLER_TARGETRUN_H
#define TESTS_TESTSUITE_CONTROLLER_TARGETRUN_H

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace TargetControl {

struct RunOptions {
    std::string cwd;                  // empty: the test's own folder
    std::vector<int> inheritFds;      // descriptors the target keeps under the same numbers
    double timeoutSeconds = 60;       // then the target is killed
    std::function<void()> beforeExec; // runs in the child just before the program starts
};

struct RunResult {
    int status = 0;         // the wait status
    bool timedOut = false;
    std::string out;
    std::string err;

    bool exited() const;
    int exitCode() const;   // -1 unless the target exited
    int termSignal() const; // 0 unless a signal ended the target
    std::string describe() const;
};

/** A wait status as "exit <code>", "signal <number>" or "status <raw>". */
std::string exitText(int status);

/** A target started and not yet collected. */
class RunningTarget {
public:
    RunningTarget(const std::string &path, const std::vector<std::string> &argv,
                  const RunOptions &options);
    /** A forked copy of the test program running @p body, whose result is the exit status. */
    RunningTarget(const std::function<int()> &body, const RunOptions &options);
    RunningTarget(const RunningTarget &) = delete;
    RunningTarget &operator=(const RunningTarget &) = delete;
    ~RunningTarget();

    pid_t pid() const { return pid_; }
    /** Waits for the end (or the timeout), reading both streams meanwhile. */
    RunResult finish();

private:
    void start(const RunOptions &options, const std::function<void()> &run);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    double timeout_;
    bool finished_ = false;
};

/** Runs @p path with @p argv (argv[0] included) to its end. */
RunResult runTarget(const std::string &path, const std::vector<std::string> &argv,
                    const RunOptions &options = RunOptions());

/** Runs @p body in a forked copy of the test program, as runTarget runs a program. */
RunResult runFunction(const std::function<int()> &body, const RunOptions &options = RunOptions());

/** A fresh private folder for one run, removed with its files when the object goes. */
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string &path, bool *exists = nullptr);
void writeFile(const std::string &path, const std::string &text);

} // namespace TargetControl

#endif
