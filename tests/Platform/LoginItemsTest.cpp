/*
 * Checks LoginItems, which keeps one autostart desktop entry file per identifier, named identifier
 * plus .desktop, in a folder given at construction. registerItem writes or replaces the entry and
 * makes any missing folders. status and isRegistered read the entry back, honouring Hidden and
 * X-GNOME-Autostart-enabled in the [Desktop Entry] group only, and unregisterItem deletes it.
 * Written entries go through the desktop's validator, and bad identifiers or program paths are
 * refused before anything touches the disk.
 */
#include "Platform/LoginItems/LoginItems.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace halvora::platform {
namespace {

using test::ChildProcess;
using test::ScopedEnv;
using test::TempDir;

std::string contents(const std::filesystem::path& file)
{
    std::ifstream stream(file);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// Returns permission bits from stat, with setuid, setgid and sticky included; gives 0 when stat
// fails, so a missing path never matches an expected mode.
unsigned modeOf(const std::filesystem::path& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The desktop's own checker of entry files, as installed by desktop-file-utils.
void expectValidEntry(const std::filesystem::path& file)
{
    ChildProcess validator(HALVORA_DESKTOP_FILE_VALIDATE_PROGRAM, { file.string() });
    const auto status = validator.wait(std::chrono::seconds(30));
    // Passes only when the validator exited normally with status 0 within 30 seconds, and an empty
    // status from wait fails too; on failure the validator's output and the file are printed.
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << validator.standardOutput() << validator.standardError() << "\n"
        << contents(file);
}

TEST(LoginItemsTest, RegisteringWritesAValidEnabledEntryInANewPrivateFolder)
{
    TempDir dir;
    const LoginItems items(dir / "config/autostart");
    EXPECT_EQ(items.status("com.example.app"), LoginItemStatus::notRegistered);

    ASSERT_TRUE(items.registerItem("com.example.app", "/opt/Example.app/Contents/MacOS/example", "Example"));
    const auto file = dir / "config/autostart/com.example.app.desktop";
    EXPECT_EQ(items.entryPath("com.example.app"), file);
    EXPECT_EQ(contents(file),
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Version=1.0\n"
        "Name=Example\n"
        "TryExec=/opt/Example.app/Contents/MacOS/example\n"
        "Exec=\"/opt/Example.app/Contents/MacOS/example\"\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n");
    expectValidEntry(file);
    EXPECT_EQ(modeOf(file), 0644u);
    // Registration made the missing config folder itself, private to its owner at 0700, while the
    // entry itself is 0644.
    EXPECT_EQ(modeOf(dir / "config"), 0700u);
    EXPECT_EQ(items.status("com.example.app"), LoginItemStatus::enabled);
    EXPECT_TRUE(items.isRegistered("com.example.app"));

    // Registering again replaces the entry: one file, the new name.
    ASSERT_TRUE(items.registerItem("com.example.app", "/opt/Example.app/Contents/MacOS/example", "Example 2"));
    EXPECT_NE(contents(file).find("\nName=Example 2\n"), std::string::npos);
    // Exactly one file is left in the folder: the second registration overwrote the entry instead
    // of adding one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

TEST(LoginItemsTest, ProgramPathsAndNamesAreQuotedAsEntryFilesRequire)
{
    TempDir dir;
    const LoginItems items(dir.path());
    struct Case {
        std::string program;
        std::string name;
        std::string execLine;
        std::string nameLine;
    };
    const std::vector<Case> cases {
        { "/opt/My App/run", "My App", R"(Exec="/opt/My App/run")", "Name=My App" },
        { "/opt/100%/run", "100%", R"(Exec="/opt/100%%/run")", "Name=100%" },
        { R"(/opt/a"b$c`d/run)", "a\"b", R"(Exec="/opt/a\\"b\\$c\\`d/run")", "Name=a\"b" },
        { R"(/opt/back\slash/run)", "back\\slash", R"(Exec="/opt/back\\\\slash/run")", R"(Name=back\\slash)" },
        { "/opt/x/run", "two\nlines", R"(Exec="/opt/x/run")", R"(Name=two\nlines)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        // The same identifier is used each round, so each registration replaces the previous
        // entry.
        ASSERT_TRUE(items.registerItem("quoted", c.program, c.name));
        const std::string text = contents(items.entryPath("quoted"));
        EXPECT_NE(text.find("\n" + c.execLine + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\n" + c.nameLine + "\n"), std::string::npos) << text;
        expectValidEntry(items.entryPath("quoted"));
    }
}

TEST(LoginItemsTest, UnregisteringRemovesTheEntryAndSucceedsWhenThereIsNone)
{
    TempDir dir;
    const LoginItems items(dir.path());
    ASSERT_TRUE(items.registerItem("com.example.app", "/usr/bin/example", "Example"));
    ASSERT_TRUE(items.unregisterItem("com.example.app"));
    EXPECT_FALSE(std::filesystem::exists(dir / "com.example.app.desktop"));
    EXPECT_EQ(items.status("com.example.app"), LoginItemStatus::notRegistered);
    EXPECT_TRUE(items.unregisterItem("com.example.app"));
    EXPECT_TRUE(LoginItems(dir / "missing").unregisterItem("com.example.app"));
}

TEST(LoginItemsTest, AnEntryTheDesktopTurnedOffIsDisabled)
{
    TempDir dir;
    const LoginItems items(dir.path());
    // Hidden=true or X-GNOME-Autostart-enabled=false disables the entry, and spaces around = are
    // allowed. An explicit Hidden=false together with enabled=true stays enabled.
    const std::vector<std::pair<std::string, LoginItemStatus>> cases {
        { "[Desktop Entry]\nType=Application\nExec=/usr/bin/x\nHidden=true\n", LoginItemStatus::disabled },
        { "[Desktop Entry]\nExec=/usr/bin/x\nX-GNOME-Autostart-enabled = false\n", LoginItemStatus::disabled },
        { "[Desktop Entry]\nExec=/usr/bin/x\nHidden=false\nX-GNOME-Autostart-enabled=true\n",
            LoginItemStatus::enabled },
        // Keys of other groups do not count.
        { "[Desktop Entry]\nExec=/usr/bin/x\n[Desktop Action off]\nHidden=true\n", LoginItemStatus::enabled },
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        std::ofstream(dir / "item.desktop", std::ios::trunc) << text;
        EXPECT_EQ(items.status("item"), expected);
        // isRegistered is true only for an enabled entry, never for a disabled one.
        EXPECT_EQ(items.isRegistered("item"), expected == LoginItemStatus::enabled);
    }
}

TEST(LoginItemsTest, IdentifiersThatAreNoPlainFileNameAndRelativeProgramsAreRefused)
{
    TempDir dir;
    const LoginItems items(dir / "autostart");
    // These are empty, with a slash, starting with a dot, .., and with a space. Each is refused
    // alike by register, unregister and status, and the register error names the identifier.
    for (const std::string identifier : { "", "../escape", "a/b", ".hidden", "..", "a b" }) {
        SCOPED_TRACE(identifier);
        const auto registered = items.registerItem(identifier, "/usr/bin/example", "Example");
        ASSERT_FALSE(registered);
        EXPECT_NE(registered.error().find("identifier"), std::string::npos) << registered.error();
        EXPECT_FALSE(items.unregisterItem(identifier));
        EXPECT_EQ(items.status(identifier), LoginItemStatus::notRegistered);
    }
    // Programs must be absolute paths without a newline.
    for (const std::string program : { "example", "bin/example", "/usr/bin/new\nline" }) {
        SCOPED_TRACE(program);
        EXPECT_FALSE(items.registerItem("com.example.app", program, "Example"));
    }
    // Refusals come before any folder is made, so neither the autostart folder nor a file outside
    // it exists.
    EXPECT_FALSE(std::filesystem::exists(dir / "autostart"));
    EXPECT_FALSE(std::filesystem::exists(dir / "escape.desktop"));
}

TEST(LoginItemsTest, AFolderThatCannotBeMadeFailsTheRegistration)
{
    TempDir dir;
    std::ofstream(dir / "plain") << "x";
    // The autostart folder would sit under a regular file, so making it fails, and registerItem
    // returns that error instead of succeeding.
    const auto registered = LoginItems(dir / "plain/autostart").registerItem("app", "/usr/bin/app", "App");
    ASSERT_FALSE(registered);
    EXPECT_NE(registered.error().find("Not a folder"), std::string::npos) << registered.error();
}

TEST(LoginItemsTest, TheCurrentUsersFolderFollowsXdgConfigHomeElseHome)
{
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/tmp/config-home");
        // A set XDG_CONFIG_HOME is used directly, with autostart appended.
        EXPECT_EQ(LoginItems::forCurrentUser().directory(), "/tmp/config-home/autostart");
    }
    ScopedEnv home("HOME", "/tmp/some-home");
    // An empty XDG_CONFIG_HOME counts as unset, so HOME/.config/autostart is used instead.
    ScopedEnv config("XDG_CONFIG_HOME", "");
    EXPECT_EQ(LoginItems::forCurrentUser().directory(), "/tmp/some-home/.config/autostart");
}

} // namespace
} // namespace halvora::platform
