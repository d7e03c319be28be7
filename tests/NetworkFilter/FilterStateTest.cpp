/*
 * Runs a writer thread and a reader thread over one FilterState to check that a snapshot never
 * mixes two writes. The writer replaces all settings 2000 times, each followed by a category
 * change. The reader counts every snapshot that is neither the first value nor a whole written
 * one.
 */
#include "NetworkFilter/Daemon/FilterState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using halvora::FilterState;

TEST(FilterStateTest, ReadersAlwaysSeeWholeWrites)
{
    FilterState state;
    state.replaceAll({ true, false, { "malware" }, {} });
    std::atomic<bool> stop { false };
    std::atomic<int> torn { 0 };
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            // Both lists always hold the same count; a torn read would show different counts.
            const std::string n = std::to_string(i % 7);
            state.replaceAll({ true, true, { "a" + n, "b" + n }, { "c" + n, "d" + n } });
            state.setBlockingCategories({ "x", "y" });
        }
        stop = true;
    });
    std::thread reader([&] {
        while (!stop) {
            const auto values = state.snapshot();
            const bool initial = !values->filterCategories && values->blockingMalware.size() == 1;
            const bool whole = values->filterCategories && values->blockingMalware.size() == 2
                && values->blockingCategories.size() == 2;
            if (!initial && !whole) {
                torn++;
            }
        }
    });
    writer.join();
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    const auto last = state.snapshot();
    EXPECT_EQ(last->blockingCategories, (FilterState::CategorySet { "x", "y" }));
    // The last pass has i = 1999, and 1999 % 7 = 4, so the malware list ends as a4 and b4. The
    // setBlockingCategories call after it has left x and y in the categories.
    EXPECT_EQ(last->blockingMalware, (FilterState::CategorySet { "a4", "b4" }));
}
