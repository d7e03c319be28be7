#include "Application/Qt/MainQueue.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace halvora::app {
namespace {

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

    EXPECT_TRUE(QTest::qWaitFor([&] { return ran == 2; }, 5000));
    EXPECT_EQ(order, (std::vector<int> { 1, 2 }));
    EXPECT_TRUE(allOnGuiThread);
}

} // namespace
} // namespace halvora::app
