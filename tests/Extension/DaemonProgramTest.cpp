#include "Support/ChildProcess.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using halvora::test::ChildProcess;
using halvora::test::TempDir;
using namespace std::chrono_literals;

namespace {

// Lays out a bundle around a copy of the daemon program with the given information dictionary.
std::filesystem::path makeBundle(const TempDir& dir, const std::string& infoPlist)
{
    const auto bundle = dir / "Test.systemextension";
    std::filesystem::create_directories(bundle / "Contents/MacOS");
    std::filesystem::copy_file(HALVORA_EXTENSION_PROGRAM, bundle / "Contents/MacOS/daemon");
    std::ofstream(bundle / "Contents/Info.plist") << infoPlist;
    return bundle / "Contents/MacOS/daemon";
}

} // namespace

TEST(DaemonProgramTest, StartsOnItsBundleAndStopsOnTerm)
{
    ChildProcess daemon(HALVORA_EXTENSION_PROGRAM);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(daemon.running()) << daemon.standardError();
    daemon.signal(SIGTERM);
    const auto status = daemon.wait(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

TEST(DaemonProgramTest, MissingMachServiceNameIsFatalAndSaysSo)
{
    TempDir dir;
    const auto program = makeBundle(dir, R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>x.y</string></dict></plist>)");
    ChildProcess daemon(program);
    const auto status = daemon.wait(10s);
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_NE(WEXITSTATUS(*status), 0);
    EXPECT_NE(daemon.standardError().find("Mach service name is missing from the Info.plist"), std::string::npos)
        << daemon.standardError();
}
