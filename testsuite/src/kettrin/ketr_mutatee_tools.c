/* The test target's side of its link to the controller. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "ketr_mutatee_tools.h"

#include <assert.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

/* The kernel's code for a system call to restart, which a broken restart can let through. */
#define KETR_ERESTARTNOHAND 514

/* Receives the channel type and the name, parted by a blank. It is volatile so that the wait in
   getSocketInfo reads it again on each pass. */
volatile char MutatorSocket[4096];
/* This and socket_name point into MutatorSocket after getSocketInfo, so that buffer has to stay
   unchanged from then on. */
char *socket_type = NULL;
char *socket_name = NULL;
int sockfd = -1;
thread_t threads[MAX_POSSIBLE_THREADS];
int thread_results[MAX_POSSIBLE_THREADS];
int num_threads = 0;
/* Held by the starting thread from before the first spawn until releaseThreads, which keeps the
   workers from running the test function early. */
testlock_t thread_startup_lock;

static volatile sig_atomic_t timeout = 0;
static int warned_select_error = 0;

typedef enum { CHANNEL_NONE, CHANNEL_UN_SOCKET, CHANNEL_NAMED_PIPE, CHANNEL_OTHER } channel_t;

/* Until getSocketInfo has run there is no type, and sending and receiving then fail. */
static channel_t channel(void)
{
    if (socket_type == NULL)
        return CHANNEL_NONE;
    if (strcmp(socket_type, "un_socket") == 0)
        return CHANNEL_UN_SOCKET;
    if (strcmp(socket_type, "named_pipe") == 0)
        return CHANNEL_NAMED_PIPE;
    return CHANNEL_OTHER;
}

uint64_t getFunctionPtr(unsigned long *ptr)
{
    return (uint64_t)(uintptr_t)ptr;
}

uint64_t getTOCValue(unsigned long *ptr)
{
    return (uint64_t)(uintptr_t)ptr;
}

void pingSignalFD(int sfd)
{
    ssize_t result;
    if (sfd == 0 || sfd == -1)
        return;
    result = write(sfd, "X", 1);
    (void)result;
}

/* Polls every 10 ms and ends the process after the 3000th sleep, about 30 seconds. */
void getSocketInfo(void)
{
    int count = 0;
    char *blank;
    while (MutatorSocket[0] == '\0') {
        usleep(10000);
        count++;
        if (count > 2999) {
            logerror("Mutatee timeout\n");
            exit(-2);
        }
    }
    /* Bounds the string functions below even if the buffer was filled to its last byte. */
    MutatorSocket[sizeof MutatorSocket - 1] = '\0';
    socket_type = (char *)MutatorSocket;
    /* A zero written over the blank makes two strings of one buffer: "un_socket /tmp/s" becomes
       "un_socket" and "/tmp/s". */
    blank = strchr(socket_type, ' ');
    if (blank == NULL) {
        /* No name: the connection fails rather than guessing one. */
        socket_name = NULL;
        return;
    }
    *blank = '\0';
    socket_name = blank + 1;
}

/* Needs getSocketInfo first. Only a Unix socket is opened here; other types return success without
   a connection, and send_message and recv_message decide what becomes of them. */
int initMutatorConnection(void)
{
    struct sockaddr_un server_addr;
    size_t length;
    if (socket_type == NULL || socket_name == NULL)
        return -1;
    switch (channel()) {
    case CHANNEL_UN_SOCKET:
        /* A longer name would connect to its truncation, another path; a name of exactly the
         * path field's size fills it without a terminating zero, which the kernel accepts. */
        length = strlen(socket_name);
        if (length > sizeof server_addr.sun_path)
            return -1;
        sockfd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (sockfd == -1) {
            perror("Failed to create socket");
            return -1;
        }
        /* The zeroes also terminate a name shorter than sun_path, as memcpy copies no terminator. */
        memset(&server_addr, 0, sizeof server_addr);
        server_addr.sun_family = AF_UNIX;
        memcpy(server_addr.sun_path, socket_name, length);
        if (connect(sockfd, (struct sockaddr *)&server_addr, sizeof server_addr) != 0) {
            perror("Failed to connect to server");
            return -1;
        }
        return 0;
    default:
        return 0;
    }
}

int send_message(unsigned char *msg, size_t msg_size)
{
    size_t sent = 0;
    switch (channel()) {
    case CHANNEL_NAMED_PIPE:
        return 0;
    case CHANNEL_UN_SOCKET:
        break;
    default:
        return -1;
    }
    /* The whole record, or failure; a closed peer is an error, not a SIGPIPE. */
    while (sent < msg_size) {
        /* send may take only a part: if it accepts 10 of 16 bytes, the next pass offers the
           remaining 6 from msg + 10. */
        ssize_t n = send(sockfd, msg + sent, msg_size - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            perror("Mutatee unable to send message");
            return -1;
        }
        sent += (size_t)n;
    }
    return 0;
}

/* Takes one poll from the budget; answers -1 once it is spent. */
static int spendPoll(int *budget)
{
    *budget -= 1;
    if (*budget > 0)
        return 0;
    perror("Timeout waiting for message");
    return -1;
}

/* Collects exactly msg_size bytes, waiting with select for up to a second at a time. The budget of
   300 covers the whole record and is not refilled when bytes arrive, so the 300th fruitless wait
   fails, after about five minutes of silence in all. */
static int recv_socket(unsigned char *msg, size_t msg_size)
{
    size_t missing = msg_size;
    unsigned char *at = msg;
    int budget = 300;
    while (missing > 0) {
        int ready;
        ssize_t n;
        /* FD_SET on a number outside 0 to FD_SETSIZE - 1 would write outside the set. A negative
           descriptor ends as EBADF; one too large takes the ENOSYS path, which skips the wait and
           goes straight to a blocking recv without the timeout. */
        if (sockfd < 0 || sockfd >= FD_SETSIZE) {
            ready = -1;
            errno = sockfd < 0 ? EBADF : ENOSYS;
        } else {
            fd_set readable;
            struct timeval wait;
            FD_ZERO(&readable);
            FD_SET(sockfd, &readable);
            wait.tv_sec = 1;
            wait.tv_usec = 0;
            ready = select(sockfd + 1, &readable, NULL, NULL, &wait);
        }
        if (ready < 0) {
            int error = errno;
            if (error == EINVAL || error == EBADF) {
                fprintf(stderr, "Mutatee unable to receive message during select: %d, %s\n", error,
                        strerror(error));
                return -1;
            }
            if (error == EINTR || error == KETR_ERESTARTNOHAND)
                continue;
            /* Unknown errors are retried but charged to the budget, so a lasting one still ends.
               The warning appears once per process. */
            if (error != ENOSYS) {
                if (!warned_select_error) {
                    warned_select_error = 1;
                    fprintf(stderr, "WARNING: Unknown error %d out of select--broken syscall "
                                    "restarting in kernel?\n",
                            error);
                }
                if (spendPoll(&budget) != 0)
                    return -1;
                continue;
            }
        } else if (ready == 0) {
            if (spendPoll(&budget) != 0)
                return -1;
            continue;
        }
        /* MSG_WAITALL asks for all the missing bytes, but a signal can still cut the read short;
           the loop then continues behind what came. */
        n = recv(sockfd, at, missing, MSG_WAITALL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            perror("Mutatee unable to recieve message");
            return -1;
        }
        if (n == 0) {
            /* The peer closed: what is missing will never come. */
            fprintf(stderr, "Mutatee unable to recieve message: the controller closed the "
                            "connection\n");
            return -1;
        }
        at += n;
        missing -= (size_t)n;
    }
    return 0;
}

int recv_message(unsigned char *msg, size_t msg_size)
{
    switch (channel()) {
    case CHANNEL_NAMED_PIPE:
        return 0;
    case CHANNEL_UN_SOCKET:
        return recv_socket(msg, msg_size);
    default:
        return -1;
    }
}

int send_address(uint64_t address)
{
    send_addr msg;
    msg.code = SEND_ADDR_CODE;
    /* Set so that this field does not go out uninitialised, as the struct is sent as it lies in
       memory. */
    msg.dummy = 0;
    msg.addr = address;
    return send_message((unsigned char *)&msg, sizeof msg);
}

int handshakeWithServer(void)
{
    send_pid pid_msg;
    handshake answer;
    pid_msg.code = SEND_PID_CODE;
    pid_msg.pid = (uint32_t)getpid();
    if (send_message((unsigned char *)&pid_msg, sizeof pid_msg) == -1) {
        fprintf(stderr, "Could not send PID\n");
        return -1;
    }
    /* Cleared, so that a channel that moves nothing shows as an unexpected message. */
    memset(&answer, 0, sizeof answer);
    if (recv_message((unsigned char *)&answer, sizeof answer) == -1) {
        fprintf(stderr, "Error recieving message\n");
        return -1;
    }
    if (answer.code != HANDSHAKE_CODE) {
        fprintf(stderr, "Recieved unexpected message.  %lx (%p) is no %lx\n",
                (unsigned long)answer.code, (void *)&answer, (unsigned long)HANDSHAKE_CODE);
        return -1;
    }
    return 0;
}

void *ThreadTrampoline(void *data)
{
    /* The worker owns start: it copies the fields and frees it before waiting on the lock. */
    datagram *start = (datagram *)data;
    int thread_id = start->thread_id;
    int (*func)(int, void *) = start->func;
    void *thread_data = start->data;
    int result;
    free(start);
    /* Held here until the main thread has shaken hands with the controller. */
    testLock(&thread_startup_lock);
    testUnlock(&thread_startup_lock);
    result = func(thread_id, thread_data);
    return (void *)(intptr_t)result;
}

/* The worker count of "-mt": 0 without the option, -1 when it is not a number in 0..512. */
int workerCount(void)
{
    /* With several valid -mt options the last one counts. A final -mt without a value gives -1,
       and so does "8x", since strtol must use up the whole word. */
    int count = 0;
    int i;
    for (i = 0; i < gargc; i++) {
        char *end;
        long value;
        if (strcmp(gargv[i], "-mt") != 0)
            continue;
        if (i + 1 >= gargc)
            return -1;
        errno = 0;
        value = strtol(gargv[i + 1], &end, 10);
        if (end == gargv[i + 1] || *end != '\0' || errno != 0 || value < 0 ||
            value > MAX_POSSIBLE_THREADS)
            return -1;
        count = (int)value;
    }
    return count;
}

int MultiThreadInit(int (*init_func)(int, void *), void *thread_data)
{
    int count;
    int i;
    num_threads = 0;
    if (init_func == NULL)
        return 0;
    count = workerCount();
    if (count < 0)
        return -1;
    if (count == 0)
        return 0;
    initLock(&thread_startup_lock);
    /* Taken before the first spawn, or a worker could pass the trampoline before the handshake. */
    testLock(&thread_startup_lock);
    for (i = 0; i < count; i++) {
        datagram *start = (datagram *)malloc(sizeof(datagram));
        if (start == NULL)
            return -1;
        start->thread_id = i;
        start->func = init_func;
        start->data = thread_data;
        threads[i] = spawnNewThread(ThreadTrampoline, start);
        if (threads[i] == (thread_t)0) {
            /* The workers already started stay held; only they are joined later. */
            free(start);
            return -1;
        }
        /* Kept current inside the loop, so that after a failed spawn MultiThreadFinish joins just
           the workers that exist. */
        num_threads = i + 1;
    }
    return 0;
}

int releaseThreads(void)
{
    /* With a worker count of 0 MultiThreadInit returns before initLock, so there is no lock to
       open. */
    if (num_threads > 0)
        testUnlock(&thread_startup_lock);
    return 0;
}

int MultiThreadFinish(void)
{
    int i;
    /* Undoes the cast in ThreadTrampoline, which carries the int result inside the pointer. */
    for (i = 0; i < num_threads; i++)
        thread_results[i] = (int)(intptr_t)joinThread(threads[i]);
    return 0;
}

/* The order matters: workers are created but held, the signal descriptor is pinged, the socket
   text is awaited, and the workers go on only after the handshake. A step that fails earlier
   returns with them still held. */
int initKettrinTest(int (*init_func)(int, void *), void *thread_data)
{
    if (init_func != NULL && MultiThreadInit(init_func, thread_data) != 0) {
        fprintf(stderr, "Error initializing threads\n");
        return -1;
    }
    pingSignalFD(signal_fd);
    getSocketInfo();
    if (initMutatorConnection() != 0) {
        fprintf(stderr, "Error initializing connection to mutator\n");
        return -1;
    }
    if (handshakeWithServer() != 0) {
        fprintf(stderr, "Could not handshake with server\n");
        return -1;
    }
    if (releaseThreads() != 0) {
        fprintf(stderr, "Could not release threads\n");
        return -1;
    }
    return 0;
}

int finiKettrinTest(int expected_ret_code)
{
    int error = 0;
    int i;
    /* Without workers there is no return value to check, and expected_ret_code is ignored. */
    if (num_threads == 0)
        return 0;
    if (MultiThreadFinish() != 0) {
        fprintf(stderr, "Thread return values were not collected\n");
        return -1;
    }
    for (i = 0; i < num_threads; i++) {
        if (thread_results[i] != expected_ret_code) {
            fprintf(stderr, "Thread returned unexpected return code %d\n", thread_results[i]);
            error = 1;
        }
    }
    return error ? -1 : 0;
}

static void timeoutHandler(int sig)
{
    assert(sig == SIGALRM);
    timeout = 1;
}

void setTimeoutAlarm(void)
{
    static int installed = 0;
    if (!installed) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = timeoutHandler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGALRM, &action, NULL);
        installed = 1;
    }
    /* Cleared before the alarm is armed, so that an earlier expiry does not show as a new one. A
       repeated call replaces the pending alarm and restarts the 30 seconds. */
    timeout = 0;
    alarm(30);
}

void resetTimeoutAlarm(void)
{
    alarm(0);
}
