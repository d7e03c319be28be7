/*
 * Tests a bounded pool in which trySubmit either starts a task on a thread at once or returns
 * false when every thread is busy, while busyCount and threadCount report running tasks and live
 * threads. The second test checks that a thread idle past the pool's time limit ends, and that
 * shutdown waits for a running task and then refuses new ones.
 */
#include "Platform/ContentFilter/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <semaphore>

using halvora::platform::WorkerPool;
using namespace std::chrono_literals;

TEST(WorkerPoolTest, RunsTasksAtOnceUpToItsLimitThenRefuses)
{
    WorkerPool pool("test-pool", 3);
    std::counting_semaphore<16> release(0);
    // Opens only when all three tasks are running together, so a pool that ran them one after
    // another would hang at the wait.
    std::latch allStarted(3);
    std::atomic<int> finished { 0 };
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(pool.trySubmit([&] {
            allStarted.count_down();
            release.acquire();
            ++finished;
        }));
    }
    allStarted.wait(); // three tasks block at once: none waited behind another
    EXPECT_EQ(pool.busyCount(), 3u);
    EXPECT_FALSE(pool.trySubmit([] {})); // saturated: the caller decides without the pool

    release.release(3);
    // Polls until the pool marks every thread idle, so the following counts cannot race the tasks'
    // endings.
    while (pool.busyCount() != 0) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(finished, 3);
    EXPECT_EQ(pool.threadCount(), 3u);
    std::latch reused(1);
    EXPECT_TRUE(pool.trySubmit([&] { reused.count_down(); })); // an idle thread takes it
    reused.wait();
    EXPECT_EQ(pool.threadCount(), 3u);
}

TEST(WorkerPoolTest, ShutdownWaitsForRunningTasksAndIdleThreadsEnd)
{
    std::atomic<bool> finished { false };
    {
        // A 20 ms idle limit lets the test see threadCount fall to zero quickly.
        WorkerPool pool("test-pool", 2, 20ms);
        ASSERT_TRUE(pool.trySubmit([] {}));
        while (pool.threadCount() != 0) { // idle past its limit: the thread ends
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(pool.trySubmit([&] {
            std::this_thread::sleep_for(100ms);
            finished = true;
        }));
        pool.shutdown();
        EXPECT_TRUE(finished);
        EXPECT_FALSE(pool.trySubmit([] {}));
    }
}
