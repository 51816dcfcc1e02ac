// Worker creation when the system refuses a thread. This program replaces pthread_create
// with a forwarder that can be told to fail, so it lives apart from the other tests.
#include "machine/frontend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>

namespace {

std::atomic<bool> refuseThreads{false};

} // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*body)(void *),
                              void *argument)
{
    if (refuseThreads) return EAGAIN;
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    return next ? next(thread, attributes, body, argument) : EAGAIN;
}

namespace {

class Job : public ADelegateAllow {
public:
    int runs = 0;
    int run(void *)
    {
        ++runs;
        return -1;
    }
};

TEST(FrontendThreadFailure, RefusedThreadGivesMinusOneAndNoHandle)
{
    Frontend fe;
    Job job;
    const ADelegate<int(void *)> body(&job, &Job::run);

    refuseThreads = true;
    WorkerThread *direct = reinterpret_cast<WorkerThread *>(&job); // overwritten with null
    EXPECT_FALSE(workerCreate(&direct, nullptr));
    EXPECT_EQ(direct, nullptr);
    const int refused = fe.createThread(body);
    refuseThreads = false;
    EXPECT_EQ(refused, -1);
    EXPECT_EQ(fe.threads.count(), 0); // nothing was registered (and nothing leaked)

    // The caller that got -1 does its work inline; the services ignore the bad handle.
    EXPECT_FALSE(fe.runThread(refused, nullptr));
    EXPECT_TRUE(fe.isThreadIdle(refused));
    EXPECT_TRUE(fe.waitThread(refused));
    fe.deleteThread(refused);
    EXPECT_EQ(job.runs, 0);

    // Once the system gives threads again, the first worker gets handle 0.
    const int worker = fe.createThread(body);
    ASSERT_EQ(worker, 0);
    EXPECT_TRUE(fe.runThread(worker, nullptr));
    EXPECT_TRUE(fe.waitThread(worker));
    EXPECT_EQ(job.runs, 1);
    fe.deleteThread(worker);
}

} // namespace
