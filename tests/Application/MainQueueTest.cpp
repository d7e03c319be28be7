/*
 * Exercises the two ways work reaches the GUI thread: mainQueue() posts tasks onto the event loop
 * of the test program's QApplication, and onMainQueue() wraps a receiver's callback so that it
 * runs there later, or goes to a fallback, or is dropped, if the receiver was deleted first. Each
 * test posts its work and then spins the loop with QTest::qWaitFor or processEvents, because
 * nothing posted runs before the loop turns. Results are collected in local vectors captured by
 * reference.
 */
#include "Application/Qt/MainQueue.h"
#include "Application/Qt/OnMainQueue.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace halvora::app {
namespace {

// Both tasks are posted before the loop spins: the first from this thread, the second from a
// worker that is joined. They therefore run in posting order, 1 then 2, and both run on the GUI
// thread.
TEST(MainQueueTest, TasksFromAnyThreadRunOnTheGuiThreadInOrderAfterTheCurrentEvent)
{
    const auto queue = mainQueue();
    std::vector<int> order;
    std::atomic<int> ran { 0 };
    const auto guiThread = std::this_thread::get_id();
    bool allOnGuiThread = true;

    queue([&] {
        order.push_back(1);
        allOnGuiThread = allOnGuiThread && std::this_thread::get_id() == guiThread;
        ++ran;
    });
    EXPECT_TRUE(order.empty()) << "a posted task must not run inside the call";
    std::thread worker([&] {
        queue([&] {
            order.push_back(2);
            allOnGuiThread = allOnGuiThread && std::this_thread::get_id() == guiThread;
            ++ran;
        });
    });
    worker.join();

    // Spins the event loop for up to 5000 ms until both tasks have run.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran == 2; }, 5000));
    EXPECT_EQ(order, (std::vector<int> { 1, 2 }));
    EXPECT_TRUE(allOnGuiThread);
}

TEST(MainQueueTest, OnMainQueueCallsTheReceiverOnTheGuiThreadOrTheFallbackWhenItHasGone)
{
    const auto guiThread = std::this_thread::get_id();
    std::vector<std::string> calls;
    auto receiver = std::make_unique<QObject>();
    auto completion = onMainQueue(
        receiver.get(),
        [&](QObject& alive, bool success, std::optional<std::string> message) {
            EXPECT_EQ(std::this_thread::get_id(), guiThread);
            static_cast<void>(alive);
            // std::to_string(true) gives "1", and a missing message gives "-", so the first call
            // records "receiver 1 sent".
            calls.push_back("receiver " + std::to_string(success) + " " + message.value_or("-"));
        },
        [&](bool success, std::optional<std::string> message) {
            calls.push_back("gone " + std::to_string(success) + " " + message.value_or("-"));
        });

    std::thread worker([&] { completion(true, std::string("sent")); });
    worker.join();
    EXPECT_TRUE(calls.empty()) << "the call waits for the main queue";
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.size() == 1; }, 10000));

    // Answered while the receiver lives, run after it went.
    completion(false, std::nullopt);
    receiver.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.size() == 2; }, 10000));
    EXPECT_EQ(calls, (std::vector<std::string> { "receiver 1 sent", "gone 0 -" }));

    // Without a fallback, the call is dropped.
    int ran = 0;
    auto other = std::make_unique<QObject>();
    auto dropped = onMainQueue(other.get(), [&](QObject&) { ++ran; });
    dropped();
    other.reset();
    // Runs the posted call, which finds its receiver gone and has no fallback to take it.
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 0);
}

TEST(MainQueueTest, OnMainQueueWithAGivenQueueHopsThroughThatQueue)
{
    std::vector<platform::Task> posted;
    // A queue that only collects tasks, so the test chooses when each one runs.
    const platform::Executor queue = [&](platform::Task task) { posted.push_back(std::move(task)); };
    std::vector<int> answers;
    auto receiver = std::make_unique<QObject>();
    auto completion = onMainQueue(queue, receiver.get(), [&](QObject&, int answer) { answers.push_back(answer); });

    completion(1);
    completion(2);
    ASSERT_EQ(posted.size(), 2u);
    posted.at(0)();
    receiver.reset();
    // The receiver went before this task ran, so its answer 2 never arrives.
    posted.at(1)(); // the receiver went in between: dropped
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, (std::vector<int> { 1 }));
}

} // namespace
} // namespace halvora::app
