/*
 * Runs jobs on threads that park on a condition variable between runs, and wraps heap-allocated
 * mutexes and sleeping. Until it ends, a worker gives up its mutex only inside the wait, so a
 * caller that holds the mutex and sees idle set knows that no job is running. Starting clears idle
 * under that lock and signals; destroying sets quit under it, signals and joins. The repeat flag
 * is changed without the lock, so that a repeating job can be stopped while its worker still holds
 * the mutex.
 */
#include "acore/aworker.h"

#include <cerrno>
#include <ctime>
#include <sched.h>

namespace {

// The flags are single bytes read without the lock by the polling operations. They are
// released by their writer and acquired by their readers, so that whoever sees `idle`
// set also sees everything the job wrote before it.
inline bool flag(const std::atomic<uint8_t> &f)
{
    return f.load(std::memory_order_acquire) != 0;
}

inline void setFlag(std::atomic<uint8_t> &f, bool value)
{
    f.store(value ? 1 : 0, std::memory_order_release);
}

int runJob(WorkerThread *w)
{
    if (w->job) return w->job(w->userData);
    return w->delegate(w->userData);
}

void *workerThreadMain(void *argument)
{
    WorkerThread *w = static_cast<WorkerThread *>(argument);
    pthread_mutex_lock(&w->mutex);
    for (;;) {
        // Work is handed over by clearing idle, not by the signal itself, so a spurious wakeup
        // finds idle still set and waits again.
        setFlag(w->idle, true);
        while (flag(w->idle) && !flag(w->quit)) pthread_cond_wait(&w->condition, &w->mutex);
        if (flag(w->quit)) break;
        for (;;) {
            const int delay = runJob(w);
            if (!flag(w->repeat) || delay < 0) break;
            sleepMicros(delay);
            // A caller may have cleared repeat during the sleep; without this second check the job
            // would run once more.
            if (!flag(w->repeat)) break;
        }
    }
    pthread_mutex_unlock(&w->mutex);
    return nullptr;
}

// Spins until the worker is idle and returns holding its mutex.
void lockWhenIdle(WorkerThread *w)
{
    // Winning the mutex is not enough: a new thread may not have locked it yet, or a signalled
    // worker may not have taken it back after idle was cleared.
    for (;;) {
        pthread_mutex_lock(&w->mutex);
        if (flag(w->idle)) return;
        pthread_mutex_unlock(&w->mutex);
        sched_yield();
    }
}

bool startWorker(WorkerThread **out, const WorkerDelegate &delegate, WorkerJob job)
{
    if (!out) return false;
    *out = nullptr;
    WorkerThread *w = new WorkerThread;
    w->quit.store(0);
    // Starts cleared so that lockWhenIdle holds callers back until the new thread has reached its
    // wait.
    w->idle.store(0);
    w->repeat.store(0);
    w->userData = nullptr;
    w->delegate = delegate;
    w->job = job;
    if (pthread_mutex_init(&w->mutex, nullptr) != 0) {
        delete w;
        return false;
    }
    if (pthread_cond_init(&w->condition, nullptr) != 0) {
        pthread_mutex_destroy(&w->mutex);
        delete w;
        return false;
    }
    if (pthread_create(&w->thread, nullptr, workerThreadMain, w) != 0) {
        pthread_cond_destroy(&w->condition);
        pthread_mutex_destroy(&w->mutex);
        delete w;
        return false;
    }
    *out = w;
    return true;
}

} // namespace

bool workerCreateDelegate(WorkerThread **out, const WorkerDelegate *delegate)
{
    return startWorker(out, delegate ? *delegate : WorkerDelegate(), nullptr);
}

bool workerCreate(WorkerThread **out, WorkerJob job)
{
    return startWorker(out, WorkerDelegate(), job);
}

// Must not be called from the worker's own job, which runs with the mutex held and idle clear.
bool workerStart(WorkerThread **cell, void *userData, bool repeat)
{
    WorkerThread *w = cell ? *cell : nullptr;
    if (!w || flag(w->quit)) return false;
    // Ends an earlier repetition first; a job that keeps repeating would never let lockWhenIdle
    // return.
    setFlag(w->repeat, false);
    lockWhenIdle(w);
    setFlag(w->repeat, repeat);
    setFlag(w->idle, false);
    w->userData = userData;
    pthread_mutex_unlock(&w->mutex);
    pthread_cond_signal(&w->condition);
    sched_yield();
    return true;
}

bool workerWaitIdle(WorkerThread **cell, int tries, int pollMicros)
{
    WorkerThread *w = cell ? *cell : nullptr;
    if (!w || flag(w->quit)) return true;
    setFlag(w->repeat, false);
    for (;;) {
        // With tries = 2 this checks, sleeps, checks, sleeps and returns false without another
        // look.
        if (tries == 0) return false;
        if (tries > 0) --tries;
        if (flag(w->idle)) return true;
        sleepMicros(pollMicros);
    }
}

bool workerIsIdle(WorkerThread **cell)
{
    WorkerThread *w = cell ? *cell : nullptr;
    if (!w) return true;
    return flag(w->idle) || flag(w->quit);
}

void workerDestroy(WorkerThread **cell)
{
    WorkerThread *w = cell ? *cell : nullptr;
    if (!w) return;
    setFlag(w->repeat, false);
    lockWhenIdle(w);
    setFlag(w->quit, true);
    pthread_mutex_unlock(&w->mutex);
    pthread_cond_signal(&w->condition);
    sched_yield();
    // The thread still uses the condition and the mutex on its way out, so both outlive it.
    pthread_join(w->thread, nullptr);
    pthread_cond_destroy(&w->condition);
    pthread_mutex_destroy(&w->mutex);
    delete w;
    *cell = nullptr;
}

void sleepMicros(int us)
{
    if (us <= 0) {
        sched_yield();
        return;
    }
    // 1500000 becomes 1 s and 500000000 ns. When a signal interrupts the sleep, nanosleep stores
    // the remaining time in wait and the loop sleeps only that.
    timespec wait{us / 1000000, long(us % 1000000) * 1000};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {}
}

bool mutexCreate(void **out)
{
    if (!out) return false;
    *out = nullptr;
    pthread_mutex_t *m = new pthread_mutex_t;
    if (pthread_mutex_init(m, nullptr) != 0) {
        delete m;
        return false;
    }
    *out = m;
    return true;
}

void mutexDestroy(void **cell)
{
    if (!cell || !*cell) return;
    pthread_mutex_t *m = static_cast<pthread_mutex_t *>(*cell);
    pthread_mutex_destroy(m);
    delete m;
    *cell = nullptr;
}

void mutexLock(void **cell)
{
    if (cell && *cell) pthread_mutex_lock(static_cast<pthread_mutex_t *>(*cell));
}

void mutexUnlock(void **cell)
{
    if (!cell || !*cell) return;
    pthread_mutex_unlock(static_cast<pthread_mutex_t *>(*cell));
    sched_yield();
}
