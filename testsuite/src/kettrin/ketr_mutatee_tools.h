/* The test target's side of its link to the controller: where to connect, the fixed-size
 * records and their codes, sending and receiving them, and the test's worker threads. */
#ifndef KETR_MUTATEE_TOOLS_H
#define KETR_MUTATEE_TOOLS_H

#include <stddef.h>
#include <stdint.h>

#include "mutatee_util.h"

#ifdef __cplusplus
#define KETR_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define KETR_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

#define SEND_PID_CODE 0xbeef0001
#define HANDSHAKE_CODE 0xbeef0002
#define ALLOW_EXIT_CODE 0xbeef0003
#define SEND_ADDR_CODE 0xbeef0004
#define SYNCLOC_CODE 0xbeef0005
#define FORKINFO_CODE 0xbeef0006
#define THREADINFO_CODE 0xbeef0007

/* Records travel in host byte order with no framing: both sides know each size. */
typedef struct {
    uint32_t code;
    uint32_t pid;
} send_pid;

typedef struct {
    uint32_t code;
} handshake;

typedef struct {
    uint32_t code;
} allow_exit;

typedef struct {
    uint32_t code;
    uint32_t dummy;
    uint64_t addr;
} send_addr;

typedef struct {
    uint32_t code;
} syncloc;

typedef struct {
    uint32_t code;
    uint32_t pid;
    uint32_t is_threaded;
    uint32_t is_done;
} forkinfo;

typedef struct {
    uint64_t code;
    uint64_t pid;
    uint64_t lwp;
    uint64_t tid;
    uint64_t a_stack_addr;
    uint64_t initial_func;
    uint64_t tls_addr;
} threadinfo;

KETR_STATIC_ASSERT(sizeof(send_pid) == 8, "send_pid is 8 bytes");
KETR_STATIC_ASSERT(offsetof(send_pid, pid) == 4, "send_pid layout");
KETR_STATIC_ASSERT(sizeof(handshake) == 4, "handshake is 4 bytes");
KETR_STATIC_ASSERT(sizeof(allow_exit) == 4, "allow_exit is 4 bytes");
KETR_STATIC_ASSERT(sizeof(send_addr) == 16, "send_addr is 16 bytes");
KETR_STATIC_ASSERT(offsetof(send_addr, dummy) == 4 && offsetof(send_addr, addr) == 8,
                   "send_addr layout");
KETR_STATIC_ASSERT(sizeof(syncloc) == 4, "syncloc is 4 bytes");
KETR_STATIC_ASSERT(sizeof(forkinfo) == 16, "forkinfo is 16 bytes");
KETR_STATIC_ASSERT(offsetof(forkinfo, pid) == 4 && offsetof(forkinfo, is_threaded) == 8 &&
                       offsetof(forkinfo, is_done) == 12,
                   "forkinfo layout");
KETR_STATIC_ASSERT(sizeof(threadinfo) == 56, "threadinfo is 56 bytes");
KETR_STATIC_ASSERT(offsetof(threadinfo, pid) == 8 && offsetof(threadinfo, lwp) == 16 &&
                       offsetof(threadinfo, tid) == 24 && offsetof(threadinfo, a_stack_addr) == 32 &&
                       offsetof(threadinfo, initial_func) == 40 && offsetof(threadinfo, tls_addr) == 48,
                   "threadinfo layout");

#define MAX_POSSIBLE_THREADS 512

/* The start record of one worker. */
typedef struct {
    int thread_id;
    int (*func)(int, void *);
    void *data;
} datagram;

/* Written by the controller, unannounced: a channel type, a blank and a channel name. */
extern volatile char MutatorSocket[4096];
extern char *socket_type;
extern char *socket_name;
extern int sockfd;
extern thread_t threads[MAX_POSSIBLE_THREADS];
extern int thread_results[MAX_POSSIBLE_THREADS];
extern int num_threads;
extern testlock_t thread_startup_lock;

int initKettrinTest(int (*init_func)(int, void *), void *thread_data);
int finiKettrinTest(int expected_ret_code);
int send_message(unsigned char *msg, size_t msg_size);
int recv_message(unsigned char *msg, size_t msg_size);
/* Sends one SEND_ADDR_CODE record carrying the address. */
int send_address(uint64_t address);
uint64_t getFunctionPtr(unsigned long *ptr);
uint64_t getTOCValue(unsigned long *ptr);
void pingSignalFD(int sfd);
int handshakeWithServer(void);
void getSocketInfo(void);
int initMutatorConnection(void);
/* The worker count of "-mt" in the arguments: 0 without it, -1 when it is not in 0..512. */
int workerCount(void);
int MultiThreadInit(int (*init_func)(int, void *), void *thread_data);
void *ThreadTrampoline(void *data);
int releaseThreads(void);
int MultiThreadFinish(void);
void setTimeoutAlarm(void);
void resetTimeoutAlarm(void);

#endif
