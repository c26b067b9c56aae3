/* The framework every test target stands on: the output drivers and logs, the entry point's
 * test table and settings, and the thread and timer helpers. The same header serves both
 * variants of a target, so it is written in the common subset of C and C++; its functions
 * keep the linkage of the language a variant is compiled in. */
#ifndef MUTATEE_UTIL_H
#define MUTATEE_UTIL_H

#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/time.h>

#define MUTATEE_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))

/* ---- Output drivers and logs ---- */

typedef enum {
    STDOUT = 0,
    STDERR = 1,
    LOGINFO = 2,
    LOGERR = 3,
    HUMAN = 4
} output_stream_t;

typedef enum test_results_e {
    UNKNOWN = 0,
    PASSED = 1,
    FAILED = 2,
    SKIPPED = 3,
    CRASHED = 4
} test_results_t;

/* The installed driver: every stream of a target's text passes through these. */
typedef struct output_t {
    void (*log)(output_stream_t stream, const char *fmt, ...) MUTATEE_PRINTF(2, 3);
    void (*vlog)(output_stream_t stream, const char *fmt, va_list args) MUTATEE_PRINTF(2, 0);
    void (*redirectStream)(output_stream_t stream, const char *filename);
    void (*logResult)(test_results_t result);
    void (*setTestName)(const char *testname);
} output_t;

extern output_t *output;
extern FILE *outlog;
extern FILE *errlog;
extern int saved_stdout_fd;
extern int stdout_fd;

void initOutputDriver(void);
void initDatabaseOutputDriver(void);
void closeDatabaseOutputDriver(void);

void stdOutputLog(output_stream_t stream, const char *fmt, ...) MUTATEE_PRINTF(2, 3);
void stdOutputVLog(output_stream_t stream, const char *fmt, va_list args) MUTATEE_PRINTF(2, 0);
void redirectStream(output_stream_t stream, const char *filename);
void stdLogResult(test_results_t result);
void stdSetTestName(const char *testname);
void printResultHumanLog(const char *testname, test_results_t result);

void dbOutputLog(output_stream_t stream, const char *fmt, ...) MUTATEE_PRINTF(2, 3);
void dbOutputVLog(output_stream_t stream, const char *fmt, va_list args) MUTATEE_PRINTF(2, 0);
void dbRedirectStream(output_stream_t stream, const char *filename);
void dbLogResult(test_results_t result);
void dbSetTestName(const char *testname);

void logstatus(const char *fmt, ...) MUTATEE_PRINTF(1, 2);
void logerror(const char *fmt, ...) MUTATEE_PRINTF(1, 2);
void flushOutputLog(void);
void flushErrorLog(void);

void setHumanLog(const char *filename);
void setExecutableName(const char *name);
void setUseAttach(int attach);
int setupFortranOutput(void);
int cleanupFortranOutput(void);
void stop_process_(void);

/* ---- Entry point, options and test table ---- */

typedef enum { SOLO = 0, GROUPED = 1 } grouped_mutatee_t;

typedef struct {
    const char *testname;
    int (*func)(void);
    grouped_mutatee_t grouped;
    const char *testlabel;
} mutatee_call_info_t;

extern mutatee_call_info_t mutatee_funcs[];
extern int max_tests;
extern int runTest[];
extern int passedTest[];

extern int gargc;
extern char **gargv;
extern int debugPrint;
extern int unique_id;
extern int signal_fd;
extern const char *resumelog_name;
extern volatile int isAttached;
extern int mutateeCplusplus;
extern const char *Builder_id;

void setRunTest(const char *testname);
void setLabel(const char *label);
void handleAttach(void);
int checkIfAttached(void);
void log_testrun(const char *testname);
void log_testresult(int passed);
void updateResumeLog(const char *resumelog, const char *testname);
void updateResumeLogCompleted(const char *resumelog);
void test_passes(const char *testname);
void test_fails(const char *testname);
int verifyScalarValue(const char *name, int a, int value, const char *testName,
                      const char *testDesc);

/* ---- Threads, locks and barriers ---- */

typedef pthread_t thread_t;
typedef pthread_mutex_t testlock_t;
typedef pthread_barrier_t testbarrier_t;

thread_t spawnNewThread(void *(*start)(void *), void *param);
void *joinThread(thread_t thread);
void initThreads(void);
void initLock(testlock_t *lock);
void testLock(testlock_t *lock);
void testUnlock(testlock_t *lock);
void initBarrier(testbarrier_t *barrier, unsigned int count);
void waitTestBarrier(testbarrier_t *barrier);
thread_t threadSelf(void);
int threads_equal(thread_t a, thread_t b);
unsigned long thread_int(thread_t thread);
void schedYield(void);

/* ---- Timers ---- */

typedef struct event_source_struct {
    struct itimerval timer;
    struct sigaction action;
    struct sigaction old_action;
} event_source;

extern unsigned long long eventCounter;

int precisionSleep(int milliseconds);
event_source *startEventSource(void);
int stopEventSource(event_source *source);
unsigned long long getEventCounter(void);

#endif
