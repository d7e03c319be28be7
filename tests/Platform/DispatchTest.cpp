/*
 * Exercises the dispatch primitives: a SerialQueue must run tasks one at a time in per-submitter
 * order and drain pending tasks on destruction, a Semaphore's timed wait reports signal or
 * timeout, and Once runs its function a single time across threads.
 */
#include "Platform/Dispatch/Once.h"
#include "Platform/Dispatch/Semaphore.h"
#include "Platform/Dispatch/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace halvora::platform;
using namespace std::chrono_literals;

TEST(SerialQueueTest, RunsTasksOneAtATimeInSubmissionOrderFromManyThreads)
{
    std::vector<int> order;
    std::atomic<int> running { 0 };
    // Written only inside tasks, so it needs no atomic if the queue truly serialises them.
    bool overlapped = false;
    {
        SerialQueue queue("test.serial");
        std::vector<std::thread> submitters;
        for (int t = 0; t < 4; ++t) {
            submitters.emplace_back([&, t] {
                for (int i = 0; i < 250; ++i) {
                    queue.async([&, t, i] {
                        if (running.fetch_add(1) != 0) {
                            overlapped = true;
                        }
                        // Encodes submitter and index: submitter 2's task 17 records 2017.
                        order.push_back(t * 1000 + i);
                        running.fetch_sub(1);
                    });
                }
            });
        }
        for (auto& s : submitters) {
            s.join();
        }
        // An empty sync task returns only after every earlier task has run.
        queue.sync([] {});
    }
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 1000u);
    // Each submitter's own tasks keep their order.
    std::vector<int> last(4, -1);
    for (int value : order) {
        // value / 1000 picks the submitter and value % 1000 its index, which must rise for each
        // submitter.
        EXPECT_GT(value % 1000, last[value / 1000]);
        last[value / 1000] = value % 1000;
    }
}

TEST(SerialQueueTest, DestructionRunsQueuedTasksAndTaskMayReleaseItsQueue)
{
    std::atomic<int> ran { 0 };
    {
        SerialQueue queue("test.drain");
        for (int i = 0; i < 100; ++i) {
            queue.async([&] { ran++; });
        }
    }
    EXPECT_EQ(ran.load(), 100);

    auto owned = std::make_unique<SerialQueue>("test.self");
    Semaphore done;
    SerialQueue* raw = owned.get();
    raw->async([&] {
        EXPECT_TRUE(raw->isCurrent());
        // Nothing touches raw after this reset, because the queue may already be gone.
        owned.reset(); // the last owner lets go from inside a task
        done.signal();
    });
    EXPECT_TRUE(done.wait(5s));
}

TEST(SemaphoreTest, TimedWaitReportsSignalAndTimeOut)
{
    Semaphore semaphore;
    // Nothing has signalled yet, so the 20 ms wait must time out and return false.
    EXPECT_FALSE(semaphore.wait(20ms));
    std::thread signaller([&] { semaphore.signal(); });
    EXPECT_TRUE(semaphore.wait(5s));
    signaller.join();
}

TEST(OnceTest, RunsExactlyOnceAcrossThreads)
{
    Once once;
    std::atomic<int> calls { 0 };
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] { once.run([&] { calls++; }); });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(calls.load(), 1);
}
