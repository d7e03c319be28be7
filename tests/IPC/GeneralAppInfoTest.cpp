// Finding the daemon's bundle inside the application's bundle, and the faults of a broken install.

#include "NetworkFilter/App/GeneralAppInfo.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace halvora;
using halvora::test::TempDir;

namespace {

// Writes a minimal Info.plist under bundle/Contents, wrapping the raw entries in one dict; it
// creates the folders first, so a fresh path works.
void writeInfo(const std::filesystem::path& bundle, const std::string& entries)
{
    std::filesystem::create_directories(bundle / "Contents");
    std::ofstream(bundle / "Contents/Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>)" << entries << "</dict></plist>";
}

} // namespace

// With no bundle given, each reader uses the running application's bundle, which here is the test
// program's own.
TEST(GeneralAppInfoTest, ReadsTheRunningApplicationsDaemonBundle)
{
    EXPECT_EQ(GeneralAppInfo::extensionIdentifier(), "com.corvane.halvora-id.NetworkFilter.tests");
    EXPECT_EQ(GeneralAppInfo::machServiceName(), "TESTTEAM01.group.com.corvane.halvora-id.tests");
    EXPECT_EQ(GeneralAppInfo::extensionDisplayName(), "Halvora ID Network Filter Tests");
}

TEST(GeneralAppInfoTest, HiddenEntriesAreSkipped)
{
    TempDir dir;
    const auto app = dir / "My App.app";
    const auto extensions = app / "Contents/Library/SystemExtensions";
    writeInfo(extensions / ".hidden.systemextension", "<key>CFBundleIdentifier</key><string>hidden</string>");
    writeInfo(extensions / "a.systemextension", "<key>CFBundleIdentifier</key><string>visible</string>");
    // Only the entry without a leading dot may be chosen, so the identifier must come from
    // a.systemextension.
    const auto bundle = GeneralAppInfo::extensionBundle(platform::Bundle(app));
    EXPECT_EQ(GeneralAppInfo::extensionIdentifier(bundle), "visible");
}

TEST(GeneralAppInfoDeathTest, ABrokenInstallStopsWithItsOwnText)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // earlier tests leave connection threads winding down
    TempDir dir;
    const auto app = dir / "My App.app";
    // The SystemExtensions folder does not exist yet, so listing it fails; the text shows the
    // folder as a file URL with the space written as %20.
    EXPECT_EXIT(GeneralAppInfo::extensionBundle(platform::Bundle(app)), testing::ExitedWithCode(1),
        "Failed to get the contents of file://.*/My%20App.app/Contents/Library/SystemExtensions/: ");
    // A folder holding only dot-prefixed entries counts as having no extensions at all.
    std::filesystem::create_directories(app / "Contents/Library/SystemExtensions/.only-hidden");
    EXPECT_EXIT(GeneralAppInfo::extensionBundle(platform::Bundle(app)), testing::ExitedWithCode(1),
        "Failed to find any system extensions");

    const auto extension = app / "Contents/Library/SystemExtensions/x.systemextension";
    // This plist has no CFBundleIdentifier, and NetworkExtension is a string where a dictionary is
    // read, so each reader below exits with code 1 and its own text.
    writeInfo(extension, "<key>NetworkExtension</key><string>not a dictionary</string>");
    const platform::Bundle bundle(extension);
    EXPECT_EXIT(
        GeneralAppInfo::extensionIdentifier(bundle), testing::ExitedWithCode(1), "Failed to read bundle identifier");
    EXPECT_EXIT(GeneralAppInfo::machServiceName(bundle), testing::ExitedWithCode(1),
        "Mach service name is missing from the Info.plist");
    EXPECT_EXIT(
        GeneralAppInfo::extensionDisplayName(bundle), testing::ExitedWithCode(1), "Failed to read bundle display name");
}
