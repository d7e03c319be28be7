// The daemon's watch on its filter configuration's folder: which changes wake it, as the application
// saves (a finished file renamed over the record), as editors save (in place, or the old file moved
// away and a new one written) and as administrators remove or make the folder.

#include "Extension/ConfigurationWatch.h"
#include "Support/TempDir.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <fstream>

using halvora::ConfigurationWatch;
using halvora::test::TempDir;

namespace {

// Whether the watch reports a change within a moment.
bool changed(ConfigurationWatch& watch)
{
    pollfd fd { watch.fd(), POLLIN, 0 };
    bool any = false;
    while (poll(&fd, 1, 100) > 0) {
        any = watch.takeEvents() || any;
    }
    return any;
}

} // namespace

TEST(ConfigurationWatchTest, ChangesOfTheRecordAndItsFolderWakeTheDaemonOthersDoNot)
{
    TempDir dir;
    const auto folder = dir / "etc";
    const auto record = folder / "filter-configuration.json";
    std::filesystem::create_directories(folder);
    ConfigurationWatch watch(record);
    ASSERT_EQ(watch.problem(), std::nullopt);
    ASSERT_GE(watch.fd(), 0);

    struct Case {
        const char* what;
        std::function<void()> change;
        bool wakes;
    };
    const Case cases[] = {
        { "a finished file renamed over it",
            [&] {
                std::ofstream(folder / ".filter-configuration.json.tmp") << "{}";
                std::filesystem::rename(folder / ".filter-configuration.json.tmp", record);
            },
            true },
        { "written in place", [&] { std::ofstream(record, std::ios::trunc) << R"({"enabled": true})"; }, true },
        { "moved away", [&] { std::filesystem::rename(record, folder / "backup.json"); }, true },
        { "another file in the folder", [&] { std::ofstream(folder / "other.json") << "{}"; }, false },
        { "written anew", [&] { std::ofstream(record) << "{}"; }, true },
        { "deleted", [&] { std::filesystem::remove(record); }, true },
        { "the folder deleted", [&] { std::filesystem::remove_all(folder); }, true },
        { "another folder made beside it", [&] { std::filesystem::create_directories(dir / "other"); }, false },
        { "the folder made again", [&] { std::filesystem::create_directories(folder); }, true },
        { "the record in the new folder", [&] { std::ofstream(record) << "{}"; }, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        EXPECT_EQ(changed(watch), c.wakes);
    }
}

TEST(ConfigurationWatchTest, WithNothingToWatchItSaysWhy)
{
    TempDir dir;
    ConfigurationWatch watch(dir / "no/such/folder/filter-configuration.json");
    ASSERT_TRUE(watch.problem().has_value());
    EXPECT_NE(watch.problem()->find("cannot watch"), std::string::npos) << *watch.problem();
    EXPECT_FALSE(watch.takeEvents());
}
