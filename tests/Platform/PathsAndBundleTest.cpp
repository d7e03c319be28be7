/*
 * Checks the platform helpers for folders, bundles, property lists and URLs. Paths prefers the
 * folders systemd passes in STATE_DIRECTORY and RUNTIME_DIRECTORY, and the XDG variables, falling
 * back to fixed or home-based folders. Bundle reads Contents/Info.plist through PropertyList and
 * finds files under Contents/Resources. PropertyList::parse gives nullopt for empty, unparseable
 * or damaged input, and Url keeps the exact text it parsed.
 */
#include "Platform/Bundle/Bundle.h"
#include "Platform/Bundle/PropertyList.h"
#include "Platform/Paths/Paths.h"
#include "Platform/Url/Url.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace halvora::platform;
using halvora::test::ScopedEnv;
using halvora::test::TempDir;

TEST(PathsTest, ContainerAndRuntimeFollowSystemdThenFallBack)
{
    {
        // Of a colon-separated list, the first folder is taken.
        ScopedEnv state("STATE_DIRECTORY", "/tmp/state-a:/tmp/state-b");
        ScopedEnv runtime("RUNTIME_DIRECTORY", "/tmp/run-a");
        EXPECT_EQ(Paths::applicationGroupContainer("group.x"), std::filesystem::path("/tmp/state-a"));
        EXPECT_EQ(Paths::runtimeDirectory("halvora"), std::filesystem::path("/tmp/run-a"));
    }
    // A relative STATE_DIRECTORY is ignored, and the fallback becomes /var/lib plus the group
    // name; an empty group gives no folder at all.
    ScopedEnv state("STATE_DIRECTORY", "relative/ignored");
    ScopedEnv runtime("RUNTIME_DIRECTORY", std::nullopt);
    EXPECT_EQ(Paths::applicationGroupContainer("group.x"), std::filesystem::path("/var/lib/group.x"));
    EXPECT_EQ(Paths::applicationGroupContainer(""), std::nullopt);
    // With RUNTIME_DIRECTORY unset, the fallback is /run plus the given name.
    EXPECT_EQ(Paths::runtimeDirectory("halvora"), std::filesystem::path("/run/halvora"));
}

TEST(PathsTest, XdgDirectoriesUseEnvironmentThenHome)
{
    ScopedEnv home("HOME", "/home/tester");
    {
        ScopedEnv data("XDG_DATA_HOME", "/x/data");
        ScopedEnv config("XDG_CONFIG_HOME", "/x/config");
        EXPECT_EQ(Paths::dataHome(), std::filesystem::path("/x/data"));
        EXPECT_EQ(Paths::configHome(), std::filesystem::path("/x/config"));
    }
    ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    // Unset XDG variables fall back under HOME: .local/share for data and .config for
    // configuration.
    EXPECT_EQ(Paths::dataHome(), std::filesystem::path("/home/tester/.local/share"));
    EXPECT_EQ(Paths::configHome(), std::filesystem::path("/home/tester/.config"));
}

TEST(BundleTest, ReadsInformationDictionaryAndResources)
{
    TempDir dir;
    const auto bundlePath = dir / "Test.app";
    std::filesystem::create_directories(bundlePath / "Contents/Resources/en.lproj");
    // A nested dictionary and an array holding an integer, a real and a boolean cover the value
    // types read below.
    std::ofstream(bundlePath / "Contents/Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleIdentifier</key><string>com.example.test</string>
  <key>NetworkExtension</key><dict><key>NEMachServiceName</key><string>group.example</string></dict>
  <key>Numbers</key><array><integer>3</integer><real>1.5</real><true/></array>
</dict></plist>)";
    std::ofstream(bundlePath / "Contents/Resources/en.lproj/Localizable.strings") << "x";

    const Bundle bundle(bundlePath);
    ASSERT_TRUE(bundle.hasInfoDictionary());
    EXPECT_EQ(bundle.bundleIdentifier(), "com.example.test");
    const auto* extension = bundle.objectForInfoDictionaryKey("NetworkExtension");
    ASSERT_NE(extension, nullptr);
    EXPECT_EQ(extension->string("NEMachServiceName"), "group.example");
    const auto* numbers = bundle.objectForInfoDictionaryKey("Numbers")->asArray();
    ASSERT_NE(numbers, nullptr);
    // Checked before indexing, so a short array fails here instead of reading out of range.
    ASSERT_EQ(numbers->size(), 3u);
    EXPECT_EQ(*(*numbers)[0].asInteger(), 3);
    EXPECT_DOUBLE_EQ(*(*numbers)[1].asReal(), 1.5);
    EXPECT_TRUE(*(*numbers)[2].asBool());

    // Name, type and folder resolve to Contents/Resources/en.lproj/Localizable.strings; a resource
    // that does not exist gives nullopt.
    EXPECT_EQ(bundle.pathForResource("Localizable", "strings", "en.lproj"),
        bundlePath / "Contents/Resources/en.lproj/Localizable.strings");
    EXPECT_EQ(bundle.pathForResource("Missing", "plist"), std::nullopt);
}

TEST(BundleTest, MissingOrBrokenInfoPlistGivesEmptyDictionary)
{
    TempDir dir;
    // First there is no Contents folder at all, then a plist that cannot be parsed; both leave the
    // dictionary empty, and lookups give null.
    EXPECT_FALSE(Bundle(dir.path()).hasInfoDictionary());
    std::filesystem::create_directories(dir / "Contents");
    std::ofstream(dir / "Contents/Info.plist") << "not a property list";
    const Bundle broken(dir.path());
    EXPECT_FALSE(broken.hasInfoDictionary());
    EXPECT_EQ(broken.objectForInfoDictionaryKey("anything"), nullptr);
    EXPECT_EQ(PropertyList::parse(""), std::nullopt);
}

// A damaged binary list whose dictionary has a key that is not text: refused, where the library
// would stop the process if asked for that key.
TEST(PropertyListTest, ADictionaryKeyThatIsNotTextIsRefused)
{
    std::ifstream file(HALVORA_TEST_DATA_DIR "/fuzz/property_list/dictionary-key-not-text.bplist", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Guards against the data file not being found: an empty string also parses to nullopt, so
    // without this check the next one would pass for the wrong reason.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(PropertyList::parse(bytes), std::nullopt);
    // A sound binary list with a dictionary still reads.
    std::ifstream sound(HALVORA_TEST_DATA_DIR "/fuzz/property_list/info.bplist", std::ios::binary);
    const std::string soundBytes((std::istreambuf_iterator<char>(sound)), std::istreambuf_iterator<char>());
    // A well-formed binary list still parses to a dictionary whose string values can be read.
    const auto info = PropertyList::parse(soundBytes);
    ASSERT_TRUE(info && info->asDictionary() != nullptr);
    EXPECT_EQ(info->string("CFBundleIdentifier"), "com.corvane.halvora-id");
}

TEST(UrlTest, HostComponent)
{
    struct Case {
        const char* text;
        bool parses;
        std::optional<std::string> host;
    };
    // The host keeps its case, and an IPv6 host keeps its brackets. A file URL with an empty
    // authority has no host, and plain words do not parse at all.
    const Case cases[] = {
        { "https://www.example.com/path?q=1#f", true, "www.example.com" },
        { "http://user:pw@Example.ORG:8080/", true, "Example.ORG" },
        { "http://[2001:db8::1]/", true, "[2001:db8::1]" },
        { "file:///etc/hosts", true, std::nullopt },
        { "not a url", false, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = Url::parse(c.text);
        ASSERT_EQ(url.has_value(), c.parses);
        if (url) {
            EXPECT_EQ(url->host(), c.host);
            // absoluteString gives back the exact input, letter case included.
            EXPECT_EQ(url->absoluteString(), c.text);
        }
    }
}
