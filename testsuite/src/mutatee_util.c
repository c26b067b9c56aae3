/* Output drivers and logs of the test targets, and the framework's two timing helpers. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "mutatee_util.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Error lines of this unit name the unit and the reporting line. */
#define UTIL_ERR(fmt) "[%s:%u] - " fmt, __FILE_NAME__, (unsigned)__LINE__

/* Stays null until one of the two init functions runs; printResultHumanLog calls through it
   without a test. */
output_t *output = NULL;
FILE *outlog = NULL;
FILE *errlog = NULL;
/* Holds the descriptor that setupFortranOutput saved for cleanupFortranOutput to put back; -1
   means nothing is saved. */
int saved_stdout_fd = -1;
int stdout_fd = 1;

static const char *executable_name = NULL;
static int use_attach = 0;
static int use_humanlog = 1;

/* Where each stream of the standard driver goes: "-" for the standard stream, null for
 * nowhere, or an owned copy of a file name. */
static const char *stdoutfn = "-";
static const char *stderrfn = "-";
static const char *loginfofn = "-";
static const char *logerrfn = "-";
static const char *humanfn = "-";

static char *od_testname = NULL;

static char *dblog_filename = NULL;
/* Collects the database driver's text until dbSetTestName has set a name; that call then copies it
   into the test's own log. */
static const char *const pretest_dblog = "mutatee_dblog";

/* Gives the address of a stream's name, so that redirectStream replaces the same slot that
   stdOutputVLog reads. A value outside the enum gives null, and both callers then do nothing. */
static const char **streamName(output_stream_t stream)
{
    switch ((int)stream) {
    case STDOUT: return &stdoutfn;
    case STDERR: return &stderrfn;
    case LOGINFO: return &loginfofn;
    case LOGERR: return &logerrfn;
    case HUMAN: return &humanfn;
    default: return NULL;
    }
}

static void *allocDriver(void)
{
    return malloc(sizeof(output_t));
}

/* The object is published in output after all five entries are filled, so code reading the new
   pointer finds no empty entry. */
void initOutputDriver(void)
{
    output_t *driver = (output_t *)allocDriver();
    if (driver == NULL) {
        fprintf(stderr, UTIL_ERR("Error allocating output driver object\n"));
        abort();
    }
    driver->log = stdOutputLog;
    driver->vlog = stdOutputVLog;
    driver->redirectStream = redirectStream;
    driver->logResult = stdLogResult;
    driver->setTestName = stdSetTestName;
    output = driver;
}

void initDatabaseOutputDriver(void)
{
    output_t *driver = (output_t *)allocDriver();
    if (driver == NULL) {
        fprintf(stderr, UTIL_ERR("Out of memory allocating output object\n"));
        exit(-1);
    }
    driver->log = dbOutputLog;
    driver->vlog = dbOutputVLog;
    driver->redirectStream = dbRedirectStream;
    driver->logResult = dbLogResult;
    driver->setTestName = dbSetTestName;
    output = driver;
}

/* ---- Standard driver ---- */

void stdOutputVLog(output_stream_t stream, const char *fmt, va_list args)
{
    const char **slot = streamName(stream);
    const char *name;
    FILE *out;
    if (slot == NULL || *slot == NULL)
        return;
    name = *slot;
    if (strcmp(name, "-") == 0) {
        /* Both error streams share stderr; STDOUT, LOGINFO and HUMAN share stdout. */
        out = (stream == STDERR || stream == LOGERR) ? stderr : stdout;
        vfprintf(out, fmt, args);
        return;
    }
    /* The file is opened and closed within each call, so the text has left this process's buffers
       when the call returns. Append mode keeps what earlier calls wrote, also when two streams
       name the same file. */
    out = fopen(name, "a");
    if (out == NULL) {
        fprintf(stderr, UTIL_ERR("Error opening log output file '%s'\n"), name);
        return;
    }
    vfprintf(out, fmt, args);
    fclose(out);
}

void stdOutputLog(output_stream_t stream, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    stdOutputVLog(stream, fmt, args);
    va_end(args);
}

void redirectStream(output_stream_t stream, const char *filename)
{
    const char **slot = streamName(stream);
    char *copy;
    if (slot == NULL)
        return;
    /* Anything in a slot other than null or "-" is a strdup copy and must be freed before it is
       replaced, while the literal must not reach free. The test holds because a file name of "-"
       is stored as the literal, not as a copy. */
    if (*slot != NULL && strcmp(*slot, "-") != 0)
        free((void *)*slot);
    if (filename == NULL || strcmp(filename, "-") == 0) {
        *slot = filename == NULL ? NULL : "-";
        return;
    }
    copy = strdup(filename);
    *slot = copy; /* a copy that could not be had drops the stream */
}

/* Builds one line from several log calls, for example "test1: mutatee: prog create_mode: create",
   a tab and "result: PASSED". The text goes through the installed driver, so under the database
   driver it lands in that driver's log. */
void printResultHumanLog(const char *testname, test_results_t result)
{
    const char *word;
    output->log(HUMAN, "%s: mutatee: %s create_mode: ", testname,
                executable_name != NULL ? executable_name : "(unknown)");
    output->log(HUMAN, "%s", use_attach ? "attach" : "create");
    output->log(HUMAN, "\tresult: ");
    switch ((int)result) {
    case PASSED: word = "PASSED"; break;
    case FAILED: word = "FAILED"; break;
    case SKIPPED: word = "SKIPPED"; break;
    case CRASHED: word = "CRASHED"; break;
    case UNKNOWN: word = "UNKNOWN"; break;
    default: word = NULL; break;
    }
    if (word != NULL)
        output->log(HUMAN, "%s\n", word);
    /* Standard output may be buffered, and a target that crashes next would lose the line without
       this flush. */
    fflush(stdout);
}

void stdLogResult(test_results_t result)
{
    printResultHumanLog(od_testname, result);
}

void stdSetTestName(const char *testname)
{
    free(od_testname);
    od_testname = testname != NULL ? strdup(testname) : NULL;
}

/* ---- Database driver ---- */

static const char *dbLogName(void)
{
    return dblog_filename != NULL ? dblog_filename : pretest_dblog;
}

static FILE *openDbLog(const char *name)
{
    FILE *f = fopen(name, "a");
    if (f == NULL)
        fprintf(stderr, UTIL_ERR("Error opening log file '%s'\n"), name);
    return f;
}

void dbOutputVLog(output_stream_t stream, const char *fmt, va_list args)
{
    FILE *f = openDbLog(dbLogName());
    (void)stream;
    if (f == NULL)
        return;
    vfprintf(f, fmt, args);
    fclose(f);
}

void dbOutputLog(output_stream_t stream, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    dbOutputVLog(stream, fmt, args);
    va_end(args);
}

/* This driver keeps all streams in one log, so a request to redirect one of them changes nothing. */
void dbRedirectStream(output_stream_t stream, const char *filename)
{
    (void)stream;
    (void)filename;
}

void dbLogResult(test_results_t result)
{
    /* Before a test name is set the result joins the pretest log, as the other text does. */
    FILE *f = openDbLog(dbLogName());
    if (f == NULL)
        return;
    /* The enum's number is written, so PASSED gives "RESULT: 1" and an empty line; renumbering
       test_results_t would change what the log says. */
    fprintf(f, "RESULT: %d\n\n", (int)result);
    fclose(f);
}

/* Switches the driver to a log named after the test and starts it with a copy of the pretest log.
   The pretest log itself is left in place, so each later test name receives the same text again. */
void dbSetTestName(const char *testname)
{
    size_t size;
    char *name;
    FILE *pretest;
    FILE *perTest;
    char buffer[4096];
    size_t count;
    if (testname == NULL)
        return;
    /* Six characters of "dblog." and the closing null make the 7: "test1" needs 5 + 7 = 12 bytes
       for "dblog.test1". */
    size = strlen(testname) + 7;
    /* The result goes to a separate pointer because a failed realloc leaves the old block
       allocated; dblog_filename then still names the previous log. */
    name = (char *)realloc(dblog_filename, size);
    if (name == NULL) {
        fprintf(stderr, UTIL_ERR("Out of memory allocating mutatee database log file name\n"));
        return;
    }
    dblog_filename = name;
    snprintf(dblog_filename, size, "dblog.%s", testname);

    pretest = fopen(pretest_dblog, "r");
    if (pretest == NULL) {
        /* A missing pretest log just means that nothing was logged before the first test name, so
           it is not reported. */
        if (errno != ENOENT)
            fprintf(stderr, UTIL_ERR("Error opening pretest log: '%s'\n"), strerror(errno));
        return;
    }
    perTest = openDbLog(dblog_filename);
    if (perTest == NULL) {
        fclose(pretest);
        return;
    }
    /* A short read ends the copy. A log of 5000 bytes takes rounds of 4096 and 904; one of exactly
       4096 takes a second round that reads and writes nothing. */
    do {
        count = fread(buffer, 1, sizeof buffer, pretest);
        fwrite(buffer, 1, count, perTest);
    } while (count == sizeof buffer);
    fclose(perTest);
    fclose(pretest);
}

static void warnUninitialized(void)
{
    fprintf(stderr, UTIL_ERR("WARNING: output object not properly initialized\n"));
}

static void closedLog(output_stream_t stream, const char *fmt, ...)
{
    (void)stream;
    (void)fmt;
    warnUninitialized();
}

static void closedVLog(output_stream_t stream, const char *fmt, va_list args)
{
    (void)stream;
    (void)fmt;
    (void)args;
    warnUninitialized();
}

static void closedRedirectStream(output_stream_t stream, const char *filename)
{
    (void)stream;
    (void)filename;
    warnUninitialized();
}

static void closedLogResult(test_results_t result)
{
    (void)result;
    warnUninitialized();
}

static void closedSetTestName(const char *testname)
{
    (void)testname;
    warnUninitialized();
}

void closeDatabaseOutputDriver(void)
{
    free(dblog_filename);
    dblog_filename = NULL;
    if (output == NULL)
        return;
    /* The object stays allocated and just its entries are swapped, so code that still holds the
       pointer gets a warning on stderr rather than a call through freed memory. */
    output->log = closedLog;
    output->vlog = closedVLog;
    output->redirectStream = closedRedirectStream;
    output->logResult = closedLogResult;
    output->setTestName = closedSetTestName;
}

/* ---- Logging ---- */

void logstatus(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    /* Bypasses the installed driver: the line follows the standard driver's LOGINFO name even
       while the database driver is in place. */
    stdOutputVLog(LOGINFO, fmt, args);
    va_end(args);
}

void logerror(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    stdOutputVLog(LOGERR, fmt, args);
    va_end(args);
}

void flushOutputLog(void)
{
    if (outlog != NULL)
        fflush(outlog);
}

void flushErrorLog(void)
{
    if (errlog != NULL)
        fflush(errlog);
}

/* ---- Setters and helpers ---- */

void setHumanLog(const char *filename)
{
    use_humanlog = filename != NULL ? 1 : 0;
    /* Calls the standard function directly, so the HUMAN name changes whichever driver is
       installed. */
    redirectStream(HUMAN, filename);
}

void setExecutableName(const char *name)
{
    /* The pointer is kept, not a copy, so the string must outlive every later printResultHumanLog. */
    executable_name = name;
}

void setUseAttach(int attach)
{
    use_attach = attach ? 1 : 0;
}

/* Points the descriptor in stdout_fd at the file behind outlog, so output that does not pass
   through this unit's functions is logged too. The negative results tell the steps apart: -1 no
   usable log, -2 no saved copy, -3 no switch. Run cleanupFortranOutput before another setup, or
   the saved descriptor is overwritten. */
int setupFortranOutput(void)
{
    int logfd = outlog != NULL ? fileno(outlog) : -1;
    if (logfd < 0)
        return -1;
    saved_stdout_fd = dup(stdout_fd);
    if (saved_stdout_fd < 0)
        return -2;
    if (dup2(logfd, stdout_fd) < 0)
        return -3;
    return 0;
}

int cleanupFortranOutput(void)
{
    if (saved_stdout_fd < 0)
        return -1;
    /* On failure the saved descriptor stays open and recorded, so the call can be tried again. */
    if (dup2(saved_stdout_fd, stdout_fd) < 0)
        return -2;
    close(saved_stdout_fd);
    /* Marks the restore as done; a second call then returns -1 instead of closing a descriptor
       number that may have been reused. */
    saved_stdout_fd = -1;
    return 0;
}

void stop_process_(void)
{
    /* SIGSTOP cannot be caught or ignored: the whole process halts here until something sends
       SIGCONT. */
    kill(getpid(), SIGSTOP);
}

/* ---- Timers ---- */

int precisionSleep(int milliseconds)
{
    struct timespec request;
    struct timespec remain;
    long tenth;
    int result;
    int error;
    /* The request is held in tv_nsec alone, which nanosleep accepts up to 999999999, so a full
       second or more is refused. */
    if (milliseconds > 999)
        return 0;
    request.tv_sec = 0;
    request.tv_nsec = milliseconds * 1000000L;
    remain.tv_sec = 0;
    remain.tv_nsec = 0;
    /* A tenth of the request in nanoseconds: 10 ms gives tv_nsec 10000000 and tenth 1000000. Nine
       interruptions without progress bring the request down to 1000000, and the next one breaks
       out with result still -1, so the function returns 0. */
    tenth = milliseconds * 100000L;
    do {
        result = nanosleep(&request, &remain);
        /* Saved at once, before another call can change errno; the value has meaning just when
           result is -1. */
        error = errno;
        if (result == -1 && error == EINTR) {
            if (remain.tv_nsec == request.tv_nsec) {
                /* A sleep that made no progress gives up a tenth of the time, so that a storm
                 * of signals faster than the sleep cannot keep it going for ever. */
                if (tenth >= request.tv_nsec)
                    break;
                request.tv_nsec -= tenth;
            } else {
                request = remain;
            }
        }
    } while (result == -1 && error == EINTR);
    return result == 0 ? 1 : 0;
}

unsigned long long eventCounter = 0;

/* The alarm can reach two threads at once, so the count is atomic. */
static void countEvent(int sig, siginfo_t *info, void *context)
{
    (void)sig;
    (void)info;
    (void)context;
    /* Relaxed order is enough because the count publishes no other data. An atomic add also suits
       a signal handler, where taking a lock could deadlock. */
    __atomic_fetch_add(&eventCounter, 1, __ATOMIC_RELAXED);
}

event_source *startEventSource(void)
{
    event_source *source = (event_source *)calloc(1, sizeof(event_source));
    if (source == NULL)
        return NULL;
    source->action.sa_sigaction = countEvent;
    source->action.sa_flags = SA_SIGINFO;
    sigemptyset(&source->action.sa_mask);
    /* The previous SIGALRM action is kept in the object for stopEventSource to restore. */
    if (sigaction(SIGALRM, &source->action, &source->old_action) != 0) {
        free(source);
        return NULL;
    }
    source->timer.it_interval.tv_sec = 0;
    source->timer.it_interval.tv_usec = 10000;
    /* The first expiry must be set as well, since a zero it_value leaves the timer disarmed. With
       10000 microseconds the alarm comes about 100 times a second. */
    source->timer.it_value = source->timer.it_interval;
    if (setitimer(ITIMER_REAL, &source->timer, NULL) != 0) {
        free(source);
        return NULL;
    }
    return source;
}

/* Frees the source on success, after which it must not be used; on failure it returns 0 and the
   caller still owns it. */
int stopEventSource(event_source *source)
{
    /* The timer is disarmed before the old action returns. In the other order an alarm could
       arrive under the default action, which ends the process. */
    memset(&source->timer, 0, sizeof source->timer);
    if (setitimer(ITIMER_REAL, &source->timer, NULL) != 0)
        return 0;
    if (sigaction(SIGALRM, &source->old_action, NULL) != 0)
        return 0;
    free(source);
    return 1;
}

/* The count is not reset when a source starts or stops, so measure an interval as the difference
   of two readings. */
unsigned long long getEventCounter(void)
{
    return __atomic_load_n(&eventCounter, __ATOMIC_RELAXED);
}
