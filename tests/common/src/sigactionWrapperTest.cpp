/*
 * Checks that trx_sigaction and trx_signal install handlers for ordinary signals but leave
 * SIGTRAP's disposition alone without reporting an error. Children install note, raise the signal
 * and look at both lastSignal and currentHandler, then return their findings as one string for the
 * parent to compare.
 */
#include "sigactionWrapper.h"

#include "../ChildRun.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

namespace {

// The type the language lets a signal handler write while other code reads it.
volatile sig_atomic_t lastSignal = 0;

void note(int signum) {
    lastSignal = signum;
}

void (*currentHandler(int signum))(int) {
    // With a null new action, sigaction only reports the current one and changes nothing.
    struct sigaction now;
    sigaction(signum, nullptr, &now);
    return now.sa_handler;
}

// Dispositions change only in children, so the test program keeps its own.
TEST(SignalInstallers, SigactionInstallsForEverySignalButSigtrap) {
    std::string text = TestSupport::runInChild([] {
        std::string out;
        for (int signum : {SIGUSR1, SIGUSR2, SIGINT, SIGTRAP}) {
            struct sigaction action;
            std::memset(&action, 0, sizeof action);
            action.sa_handler = note;
            struct sigaction old;
            // A known byte pattern makes any write to old visible; for SIGTRAP not one byte may
            // change.
            std::memset(&old, 0xab, sizeof old);
            struct sigaction pattern = old;
            lastSignal = 0;
            int result = trx_sigaction(signum, &action, &old);
            bool oldTouched = std::memcmp(&old, &pattern, sizeof old) != 0;
            bool installed = currentHandler(signum) == note;
            // SIGTRAP has no handler here, so raising it would end the child by its default
            // action.
            if (signum != SIGTRAP)
                raise(signum);
            out += std::to_string(result) + (oldTouched ? " old" : " -") +
                   (installed ? " installed" : " -") +
                   (lastSignal == signum ? " ran;" : " -;");
        }
        return out;
    });
    EXPECT_EQ(text, "0 old installed ran;0 old installed ran;0 old installed ran;0 - - -;");
}

TEST(SignalInstallers, SigactionPassesErrorsOn) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = note;
    errno = 0;
    // The system lets no process catch SIGKILL, and that refusal has to reach the caller with
    // errno intact.
    EXPECT_EQ(trx_sigaction(SIGKILL, &action, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(trx_sigaction(0, &action, nullptr), -1);
    EXPECT_EQ(trx_sigaction(SIGTRAP, nullptr, nullptr), 0);
}

TEST(SignalInstallers, SignalInstallsForEverySignalButSigtrap) {
    std::string text = TestSupport::runInChild([] {
        std::string out;
        // Ignoring the signal first gives a disposition that can be told from both the default and
        // note.
        signal(SIGTRAP, SIG_IGN);
        out += trx_signal(SIGTRAP, note) == nullptr ? "null " : "handler ";
        out += currentHandler(SIGTRAP) == SIG_IGN ? "kept;" : "changed;";

        signal(SIGUSR2, SIG_IGN);
        out += trx_signal(SIGUSR2, note) == SIG_IGN ? "previous " : "other ";
        // The second call returns the handler the first one installed, so it must see note and no
        // longer SIG_IGN.
        out += trx_signal(SIGUSR2, note) == note ? "previous " : "other ";
        lastSignal = 0;
        raise(SIGUSR2);
        out += lastSignal == SIGUSR2 ? "ran;" : "-;";
        out += trx_signal(SIGKILL, note) == SIG_ERR ? "error" : "accepted";
        return out;
    });
    EXPECT_EQ(text, "null kept;previous previous ran;error");
}

} // namespace
