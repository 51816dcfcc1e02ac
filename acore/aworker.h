// Worker threads, mutexes and the sleep service, over POSIX threads.
//
// A WorkerThread is one system thread that sleeps until it is handed a piece of data, runs
// a job on it (once, or repeatedly with the delay the job returns) and goes back to sleep.
// Every operation takes the address of the caller's handle cell, so handles can live in any
// array; a null cell or a null handle is ignored.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "acore/adelegate.h"

// A job returns the next delay in microseconds: above 0 the worker sleeps that long before
// running again, 0 it yields the processor, below 0 it stops repeating.
using WorkerJob = int (*)(void *userData);

// A job bound to a member function, with the delay it answers while its object is null.
using WorkerDelegate = ADelegateDefault<int(void *)>;

struct WorkerThread {
    pthread_t thread;
    pthread_mutex_t mutex;       // held by the worker whenever it is not waiting for work
    pthread_cond_t condition;    // the worker waits on it while idle
    std::atomic<uint8_t> quit;   // set to ask the worker to end
    std::atomic<uint8_t> idle;   // set by the worker just before it waits for work
    void *userData;              // handed to the job by the last workerStart
    std::atomic<uint8_t> repeat; // while set, the job runs again after its delay
    WorkerDelegate delegate;
    WorkerJob job; // when set it is used instead of delegate
};

// Creates a worker (it starts busy and turns idle as soon as its thread waits for work).
// False, with *out null, when the system refuses the thread, mutex or condition.
bool workerCreateDelegate(WorkerThread **out, const WorkerDelegate *delegate);
bool workerCreate(WorkerThread **out, WorkerJob job);

// Waits until the worker is idle, hands it userData and wakes it for one run (or for
// repeated runs while repeat stays set). False when the worker is stopping or the handle
// is null; nothing is handed over then.
bool workerStart(WorkerThread **cell, void *userData, bool repeat);

// Ends repetition and checks for idleness up to tries times (tries < 0: without limit,
// 0: never), sleeping pollMicros between checks (a yield for 0). True when idle.
bool workerWaitIdle(WorkerThread **cell, int tries, int pollMicros);

// True when the worker waits for work or is stopping (or the handle is null).
bool workerIsIdle(WorkerThread **cell);

// Waits for the current run to end, stops and joins the thread and frees the record. The
// handle is cleared; the caller frees its cell.
void workerDestroy(WorkerThread **cell);

// Sleeps us microseconds; 0 (or less) yields the processor instead.
void sleepMicros(int us);

// Mutex handles: a pointer to a heap-allocated system mutex with default attributes.
bool mutexCreate(void **out); // false, with *out null, when the system refuses
void mutexDestroy(void **cell);
void mutexLock(void **cell);
void mutexUnlock(void **cell); // unlocks, then yields once so a waiting thread may take it
