// Worker threads and mutexes. These tests, and the thread services of the machine model,
// also run under ThreadSanitizer (not part of CI), from the top of the tree:
//
//     cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTELVAR_TESTS=ON
//           -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
//     cmake --build build/tsan --target acore_aworker_test machine_frontend_test
//           machine_frontend_threadfail_test
//     TSAN_OPTIONS=halt_on_error=1 build/tsan/acore/acore_aworker_test
//     TSAN_OPTIONS=halt_on_error=1 build/tsan/machine/machine_frontend_test
//     TSAN_OPTIONS=halt_on_error=1 build/tsan/machine/machine_frontend_threadfail_test
//
// (each command on one line).
#include "acore/aworker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

// A job owner whose job can be held inside its run until the test releases it, so the
// tests observe a busy worker without relying on timing.
class Owner : public ADelegateAllow {
public:
    std::atomic<int> runs{0};
    std::atomic<bool> hold{false};
    std::atomic<bool> inside{false};
    std::atomic<int> result{-1};
    std::vector<void *> seen; // written by the worker, read after it is idle

    int job(void *data)
    {
        inside = true;
        while (hold) sched_yield();
        seen.push_back(data);
        ++runs;
        inside = false;
        return result;
    }

    void waitInside()
    {
        while (!inside) sched_yield();
    }
};

WorkerThread *makeWorker(Owner &owner, int fallback = -1)
{
    WorkerDelegate delegate(ADelegate<int(void *)>(&owner, &Owner::job), fallback);
    WorkerThread *w = nullptr;
    EXPECT_TRUE(workerCreateDelegate(&w, &delegate));
    EXPECT_NE(w, nullptr);
    return w;
}

TEST(WorkerThread, StartsIdleRunsOnceAndStops)
{
    Owner owner;
    WorkerThread *w = makeWorker(owner);
    EXPECT_TRUE(workerWaitIdle(&w, -1, 0));
    EXPECT_TRUE(workerIsIdle(&w));

    int a = 1, b = 2;
    EXPECT_TRUE(workerStart(&w, &a, false));
    EXPECT_TRUE(workerWaitIdle(&w, -1, 0));
    EXPECT_TRUE(workerStart(&w, &b, false));
    EXPECT_TRUE(workerWaitIdle(&w, -1, 0));
    EXPECT_EQ(owner.runs, 2);
    EXPECT_EQ(owner.seen, (std::vector<void *>{&a, &b}));

    workerDestroy(&w);
    EXPECT_EQ(w, nullptr);
}

TEST(WorkerThread, BusyWorkerIsNotIdleAndHandOverWaitsForIt)
{
    Owner owner;
    WorkerThread *w = makeWorker(owner);
    owner.hold = true;
    int first = 1, second = 2;
    ASSERT_TRUE(workerStart(&w, &first, false));
    owner.waitInside();
    EXPECT_FALSE(workerIsIdle(&w));
    EXPECT_FALSE(workerWaitIdle(&w, 0, 0));    // never checks
    EXPECT_FALSE(workerWaitIdle(&w, 3, 1000)); // three checks, all busy
    owner.hold = false;
    // The second hand-over blocks until the first run has finished.
    EXPECT_TRUE(workerStart(&w, &second, false));
    EXPECT_TRUE(workerWaitIdle(&w, -1, 0));
    EXPECT_EQ(owner.seen, (std::vector<void *>{&first, &second}));
    workerDestroy(&w);
}

TEST(WorkerThread, RepeatingJobRunsUntilRepetitionIsCleared)
{
    Owner owner;
    WorkerThread *w = makeWorker(owner);
    owner.result = 0; // run again after a yield
    ASSERT_TRUE(workerStart(&w, nullptr, true));
    while (owner.runs < 3) sched_yield();
    EXPECT_TRUE(workerWaitIdle(&w, -1, 0)); // clears repeat, then waits
    const int settled = owner.runs;
    EXPECT_GE(settled, 3);
    EXPECT_TRUE(workerIsIdle(&w));
    EXPECT_EQ(owner.runs, settled);

    // A negative delay ends repetition after one run.
    owner.runs = 0;
    owner.result = -1;
    ASSERT_TRUE(workerStart(&w, nullptr, true));
    EXPECT_TRUE(workerWaitIdle(&w, -1, 0));
    EXPECT_EQ(owner.runs, 1);
    workerDestroy(&w);
}

TEST(WorkerThread, DestroyWaitsForTheRunningJob)
{
    Owner owner;
    WorkerThread *w = makeWorker(owner);
    owner.result = 100; // repeat with a sleep
    ASSERT_TRUE(workerStart(&w, nullptr, true));
    owner.waitInside();
    workerDestroy(&w);
    EXPECT_EQ(w, nullptr);
    EXPECT_GE(owner.runs, 1);
    EXPECT_FALSE(owner.inside);
}

int plainRuns = 0;
int plainJob(void *data)
{
    plainRuns += *static_cast<int *>(data);
    return -1;
}

TEST(WorkerThread, PlainFunctionJobAndUnboundDelegate)
{
    WorkerThread *w = nullptr;
    ASSERT_TRUE(workerCreate(&w, plainJob));
    int add = 5;
    plainRuns = 0;
    ASSERT_TRUE(workerStart(&w, &add, false));
    ASSERT_TRUE(workerWaitIdle(&w, -1, 0));
    EXPECT_EQ(plainRuns, 5);
    workerDestroy(&w);

    // Unbound delegate: the default delay stands in for the job; -1 ends the run at once.
    WorkerDelegate unbound;
    unbound.fallback = -1;
    ASSERT_TRUE(workerCreateDelegate(&w, &unbound));
    ASSERT_TRUE(workerStart(&w, nullptr, true));
    EXPECT_TRUE(workerWaitIdle(&w, -1, 0));
    workerDestroy(&w);
}

TEST(WorkerThread, NullHandlesAreIgnored)
{
    WorkerThread *none = nullptr;
    EXPECT_FALSE(workerStart(&none, nullptr, false));
    EXPECT_FALSE(workerStart(nullptr, nullptr, false));
    EXPECT_TRUE(workerWaitIdle(&none, 3, 0));
    EXPECT_TRUE(workerIsIdle(&none));
    workerDestroy(&none);
    workerDestroy(nullptr);
    EXPECT_FALSE(workerCreate(nullptr, plainJob));
}

TEST(Mutex, GuardsACounterAcrossWorkers)
{
    void *mutex = nullptr;
    ASSERT_TRUE(mutexCreate(&mutex));
    struct Shared {
        void **mutex;
        int counter;
    } shared{&mutex, 0};
    auto job = [](void *data) -> int {
        Shared *s = static_cast<Shared *>(data);
        for (int i = 0; i < 1000; ++i) {
            mutexLock(s->mutex);
            ++s->counter;
            mutexUnlock(s->mutex);
        }
        return -1;
    };
    WorkerThread *a = nullptr, *b = nullptr;
    ASSERT_TRUE(workerCreate(&a, job));
    ASSERT_TRUE(workerCreate(&b, job));
    workerStart(&a, &shared, false);
    workerStart(&b, &shared, false);
    workerWaitIdle(&a, -1, 0);
    workerWaitIdle(&b, -1, 0);
    mutexLock(&mutex);
    EXPECT_EQ(shared.counter, 2000);
    mutexUnlock(&mutex);
    workerDestroy(&a);
    workerDestroy(&b);
    mutexDestroy(&mutex);
    EXPECT_EQ(mutex, nullptr);

    // Null handles are ignored.
    mutexLock(&mutex);
    mutexUnlock(&mutex);
    mutexDestroy(&mutex);
    EXPECT_FALSE(mutexCreate(nullptr));
}

} // namespace
