/* Entry point of every test target: options, attach handling, the resume log and the one-entry
 * test table, whose entry the build names through TRAVEX_TEST. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "mutatee_util.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#ifndef TRAVEX_TEST
#error "TRAVEX_TEST names the test body of this target"
#endif

/* Turns the command line into a run of the test body the build chose, and its outcome into
   resume-log lines and an exit status. main sets up the output, reads the options from left to
   right, opens the log streams, waits for the controller if asked to, and then runs the selected
   table entries. A body reports success by calling test_passes with its table name, which sets the
   passedTest slot that main reads afterwards. The other functions serve test bodies and share the
   same table and flags. */
#define MUTATEE_STR2(x) #x
/* The second step makes the preprocessor expand TRAVEX_TEST before # or ## sees it. With
   TRAVEX_TEST defined as tls, the name becomes "kt_tls" and the entry kt_tls_mutatee; in a single
   step the result would hold the word TRAVEX_TEST itself. */
#define MUTATEE_STR(x) MUTATEE_STR2(x)
#define MUTATEE_CAT3(a, b, c) a##b##c
#define MUTATEE_ENTRY(name) MUTATEE_CAT3(kt_, name, _mutatee)
#define MUTATEE_NAME "kt_" MUTATEE_STR(TRAVEX_TEST)

int MUTATEE_ENTRY(TRAVEX_TEST)(void);

/* The first field is the name that -run and test_passes must match exactly; the last is the
   default label, "@kt_tls@" for tls. */
mutatee_call_info_t mutatee_funcs[] = {
    {MUTATEE_NAME, MUTATEE_ENTRY(TRAVEX_TEST), SOLO, "@" MUTATEE_NAME "@"},
};
int max_tests = 1;
int runTest[1];
/* Starts at zero, so a test counts as failed until its body calls test_passes. */
int passedTest[1];

int gargc = 0;
char **gargv = NULL;
int debugPrint = 0;
int unique_id = 0;
int signal_fd = 0;
const char *resumelog_name = "mutatee_resumelog";
volatile int isAttached = 0;
#ifdef __cplusplus
int mutateeCplusplus = 1;
#else
int mutateeCplusplus = 0;
#endif
const char *Builder_id = "";

static int pfd = 0;
static int useAttach = 0;
static int custom_attach = 0;
static int delayed_attach = 0;

/* Decimal, with text that is no number read as 0. */
static int readNumber(const char *text)
{
    return (int)strtol(text, NULL, 10);
}

static const char *programPath(void)
{
    /* A program may be started with argc 0, and gargv[0] is then NULL, which strrchr in main could
       not take. */
    return gargv != NULL && gargv[0] != NULL ? gargv[0] : "";
}

static int findTest(const char *testname)
{
    int i;
    for (i = 0; i < max_tests; i++)
        if (strcmp(mutatee_funcs[i].testname, testname) == 0)
            return i;
    return -1;
}

void setRunTest(const char *testname)
{
    int i;
    if (testname == NULL)
        return;
    /* An unknown name is reported and selects nothing; the run goes on. */
    i = findTest(testname);
    if (i < 0) {
        output->log(STDERR, "%s is not a valid test for this mutatee: %s, max_tests = %d\n",
                    testname, programPath(), max_tests);
        return;
    }
    runTest[i] = 1;
}

void setLabel(const char *label)
{
    if (max_tests > 1) {
        output->log(STDERR, "Group mutatees not enabled yet\n");
        return;
    }
    /* Only the pointer is kept, so the string must outlive the run; one from argv does. */
    mutatee_funcs[0].testlabel = label;
}

int checkIfAttached(void)
{
    return isAttached;
}

void handleAttach(void)
{
    char mark = 'T';
    time_t start;
    if (!useAttach)
        return;
    /* One byte down the inherited pipe tells the other end that this process is up and about to
       wait. */
    if (write(pfd, &mark, 1) != 1) {
        output->log(STDERR, "*ERROR*: Writing to pipe\n");
        exit(-1);
    }
    close(pfd);
    logstatus("mutatee %d: Waiting for mutator to attach...\n", (int)getpid());
    start = time(NULL);
    setUseAttach(1);
    flushOutputLog();
    /* The controller writes isAttached from outside the process, so it is read anew on
     * every pass; no sleep, so that the attach is seen at once. */
    while (!checkIfAttached()) {
        /* time counts whole seconds: with start at 1000 the wait goes on through 1030 and is given
           up at 1031. */
        if (time(NULL) > start + 30)
            break;
    }
    /* Asked again because the loop ends on attach and on timeout alike; an attach in the last
       moment still counts. */
    if (!checkIfAttached()) {
        logstatus("mutatee: mutator attach problem, failing...\n");
        exit(-1);
    }
    fflush(stderr);
    logstatus("Mutator attached.  Mutatee continuing.\n");
}

static FILE *openResumeLog(void)
{
    /* Append mode, so that each name and result follows the earlier ones. */
    FILE *f = fopen(resumelog_name, "a");
    if (f == NULL) {
        output->log(STDERR, "Could not write to resume log\n");
        exit(0);
    }
    return f;
}

void log_testrun(const char *testname)
{
    FILE *f = openResumeLog();
    fprintf(f, "%s\n", testname);
    /* Closed before the body starts, so the name is already in the file if the test crashes or is
       killed. */
    fclose(f);
}

void log_testresult(int passed)
{
    FILE *f = openResumeLog();
    fprintf(f, "%d\n", passed ? 1 : 0);
    fclose(f);
}

static FILE *openResumeLogFile(const char *resumelog, const char *mode)
{
    FILE *f = fopen(resumelog, mode);
    if (f == NULL)
        output->log(STDERR, "Error opening mutatee resumelog: %s\n", strerror(errno));
    return f;
}

void updateResumeLog(const char *resumelog, const char *testname)
{
    /* Truncates, unlike log_testrun: afterwards the log holds this one name, and
       updateResumeLogCompleted adds its "+" below it. */
    FILE *f = openResumeLogFile(resumelog, "w");
    if (f == NULL)
        return;
    fprintf(f, "%s\n", testname);
    fclose(f);
}

void updateResumeLogCompleted(const char *resumelog)
{
    FILE *f = openResumeLogFile(resumelog, "a");
    if (f == NULL)
        return;
    fprintf(f, "+\n");
    fclose(f);
}

void test_passes(const char *testname)
{
    /* A name that is not in the table is ignored without a message, and the test then stays
       failed. */
    int i = findTest(testname);
    if (i >= 0)
        passedTest[i] = 1;
}

void test_fails(const char *testname)
{
    int i = findTest(testname);
    if (i >= 0)
        passedTest[i] = 0;
}

static int test_passed(const char *testname)
{
    int i = findTest(testname);
    return i >= 0 ? passedTest[i] : 0;
}

int verifyScalarValue(const char *name, int a, int value, const char *testName,
                      const char *testDesc)
{
    if (a == value)
        return 1;
    /* The heading appears only while the test is still marked passed. The mark is not cleared
       here, so a caller that wants one heading for several mismatches calls test_fails after the
       first. */
    if (test_passed(testName))
        logerror("**Failed** test %s (%s)\n", testName, testDesc);
    logerror("  %s = %d, not %d\n", name, a, value);
    return 0;
}

/* An option that needs an argument and is the last one ends the run like the others. */
static const char *optionArgument(int argc, char *argv[], int *i, const char *missing)
{
    /* With argc 3 and the option at index 2, 3 >= 3 ends the run. Otherwise the caller's index
       moves onto the argument, so that its loop does not read it as an option. */
    if (*i + 1 >= argc) {
        output->log(STDERR, "%s", missing);
        exit(-1);
    }
    *i += 1;
    return argv[*i];
}

int main(int argc, char *argv[])
{
    const char *logfilename = NULL;
    const char *slash;
    int print_labels = 0;
    int all_passed = 1;
    int i;
    int j;

    gargc = argc;
    /* Set before programPath is called, which reads it. */
    gargv = argv;
    /* Comes before the options, whose error messages go through output. */
    initOutputDriver();
    slash = strrchr(programPath(), '/');
    setExecutableName(slash != NULL ? slash + 1 : programPath());
    for (i = 0; i < max_tests; i++)
        runTest[i] = 0;

    /* Options take effect in the order given, and a word that matches none is skipped silently. */
    for (i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "-verbose") == 0) {
            debugPrint = 1;
        } else if (strcmp(arg, "-log") == 0) {
            logfilename = optionArgument(argc, argv, &i, "Missing log file name\n");
        } else if (strcmp(arg, "-attach") == 0) {
            if (i + 1 >= argc) {
                output->log(STDERR, "attach usage\n");
                output->log(STDERR, "%s\n", "Usage: mutatee [-attach <fd>] [-verbose] -run <num> ..");
                exit(-1);
            }
            useAttach = 1;
            pfd = readNumber(argv[++i]);
        } else if (strcmp(arg, "-customattach") == 0) {
            custom_attach = 1;
        } else if (strcmp(arg, "-delayedattach") == 0) {
            delayed_attach = 1;
        } else if (strcmp(arg, "-run") == 0) {
            for (j = i + 1; j < argc && argv[j][0] != '-'; j++)
                setRunTest(argv[j]);
            /* Steps back to the last name, as the loop adds one. For "-run kt_tls -verbose" j
               stops at 3, i becomes 2, and the next pass reads -verbose. */
            i = j - 1;
        } else if (strcmp(arg, "-label") == 0) {
            setLabel(optionArgument(argc, argv, &i, "-label must be followed by a label string\n"));
        } else if (strcmp(arg, "-print-labels") == 0) {
            print_labels = 1;
        } else if (strcmp(arg, "-humanlog") == 0) {
            setHumanLog(optionArgument(argc, argv, &i,
                                       "-humanlog must be followed by a file name or '-'\n"));
        } else if (strcmp(arg, "-runall") == 0) {
            for (j = 0; j < max_tests; j++)
                runTest[j] = 1;
        } else if (strcmp(arg, "-dboutput") == 0) {
            initDatabaseOutputDriver();
        } else if (strcmp(arg, "-resumelog") == 0) {
            resumelog_name =
                optionArgument(argc, argv, &i, "-resumelog must be followed by a file name\n");
        } else if (strcmp(arg, "-uniqueid") == 0) {
            unique_id = readNumber(
                optionArgument(argc, argv, &i, "-uniqueid must be followed by a number\n"));
        } else if (strcmp(arg, "-signal_file") == 0) {
            const char *name =
                optionArgument(argc, argv, &i, "-signal_file must be followed by a file name\n");
            /* Only the file's existence matters: it is created empty, or emptied, while the
               options are still being read, before any attach or test. */
            FILE *f = fopen(name, "w");
            if (f == NULL) {
                output->log(STDERR, "Could not create signal file %s\n", name);
                exit(-1);
            }
            fclose(f);
        } else if (strcmp(arg, "-signal_fd") == 0) {
            const char *value = optionArgument(
                argc, argv, &i, "-signal_fd must be followed by a descriptor number\n");
            signal_fd = readNumber(value);
            /* Also catches text that is no number, which readNumber turns into 0. */
            if (signal_fd == 0) {
                fprintf(stderr, "Invalid signal_fd value %s\n", value);
                exit(-1);
            }
        }
    }

    if (logfilename != NULL && strcmp(logfilename, "-") != 0) {
        redirectStream(LOGINFO, logfilename);
        redirectStream(LOGERR, logfilename);
        outlog = fopen(logfilename, "a");
        if (outlog == NULL) {
            output->log(STDERR, "Error opening log file %s\n", logfilename);
            exit(-1);
        }
        /* Both logs share one stream, so closing outlog at the end closes errlog too. */
        errlog = outlog;
    } else {
        outlog = stdout;
        errlog = stderr;
    }

    if (argc <= 1 || debugPrint)
        logstatus("Mutatee %s [%s]:\"%s\"\n", programPath(), mutateeCplusplus ? "C++" : "C",
                  Builder_id);
    if (argc <= 1) {
        fprintf(stderr, "no tests specified, exiting\n");
        exit(0);
    }

    /* With -delayedattach the wait is left to a later handleAttach call, and useAttach stays set
       for it. With -customattach, or without -attach, setUseAttach is told 0. */
    if (useAttach && !custom_attach) {
        if (!delayed_attach)
            handleAttach();
    } else {
        setUseAttach(0);
    }

    for (i = 0; i < max_tests; i++) {
        if (runTest[i]) {
            log_testrun(mutatee_funcs[i].testname);
            if (print_labels && mutatee_funcs[i].testlabel != NULL)
                logstatus("%s\n", mutatee_funcs[i].testlabel);
            output->setTestName(mutatee_funcs[i].testname);
            /* The return value is dropped; only passedTest decides. A body that calls test_passes
               and then returns -1 still counts as passed. */
            mutatee_funcs[i].func();
            /* After a passing kt_tls the log ends with the lines "kt_tls" and "1". */
            log_testresult(passedTest[i]);
            if (!passedTest[i])
                all_passed = 0;
        }
        flushOutputLog();
        flushErrorLog();
    }

    if (all_passed)
        logstatus("All tests passed.\n");
    if (outlog != NULL && outlog != stdout)
        fclose(outlog);
    /* A parent process sees -1 as status 255, since only the low eight bits are passed on. */
    exit(all_passed ? 0 : -1);
}
