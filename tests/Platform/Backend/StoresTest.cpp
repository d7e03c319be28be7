#include "Platform/Files/AtomicFile.h"
#include "Platform/Locale/Locale.h"
#include "Platform/SecretStore/ChosenSecretStore.h"
#include "Platform/SecretStore/FileSecretStore.h"
#include "Platform/Url/Url.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Support/PrivateBus.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

using namespace halvora::platform;
using halvora::test::TempDir;

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
constexpr bool kThreadSanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool kThreadSanitizer = false;
#endif

mode_t modeOf(const std::filesystem::path& path)
{
    struct stat info { };
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

std::size_t entriesIn(const std::filesystem::path& folder)
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

} // namespace

TEST(UserDefaultsTest, ValuesSurviveARestartAndEveryWriteIsWholeAndPrivate)
{
    TempDir dir;
    const auto file = dir / "domain/preferences.json";
    {
        UserDefaults defaults(file);
        EXPECT_TRUE(defaults.set("selected_language", PropertyValue("de")));
        EXPECT_TRUE(defaults.set("available_languages", std::vector<std::string> { "de", "fr" }));
        EXPECT_TRUE(defaults.set("count", PropertyValue(std::int64_t { 3 })));
        EXPECT_TRUE(defaults.removeObject("count"));
    }
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(entriesIn(file.parent_path()), 1u); // no temporary file left behind

    UserDefaults reread(file);
    EXPECT_EQ(reread.string("selected_language"), "de");
    EXPECT_EQ(reread.stringArray("available_languages"), (std::vector<std::string> { "de", "fr" }));
    EXPECT_EQ(reread.object("count"), std::nullopt);
    EXPECT_EQ(reread.string("available_languages"), std::nullopt); // not text

    EXPECT_TRUE(reread.removePersistentDomain());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(reread.string("selected_language"), std::nullopt);
}

TEST(UserDefaultsTest, AnUnreadableFileIsKeptAsideNotOverwritten)
{
    TempDir dir;
    const auto file = dir / "preferences.json";
    std::ofstream(file) << "{\"selected_language\": \"de\""; // cut short
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.string("selected_language"), std::nullopt);
    EXPECT_TRUE(defaults.set("selected_language", PropertyValue("en")));
    EXPECT_EQ(AtomicFile::read(dir / "preferences.json.broken"), "{\"selected_language\": \"de\"");
    EXPECT_EQ(UserDefaults(file).string("selected_language"), "en");
}

TEST(UserDefaultsTest, AnUnreadableValueIsDroppedAloneAndTheDamagedFileKeptBeside)
{
    TempDir dir;
    const auto file = dir / "preferences.json";
    // A null deep inside one value, a byte that is not UTF-8 in one key.
    const std::string damaged = "{\"a\": \"x\", \"b\xff\": \"y\", \"c\": [\"1\", null], \"d\": \"\xef\xbf\xbd\"}";
    std::ofstream(file) << damaged;
    {
        UserDefaults defaults(file);
        EXPECT_EQ(defaults.string("a"), "x");
        EXPECT_EQ(defaults.string("d"), "\xef\xbf\xbd") << "a replacement character of its own is no damage";
        EXPECT_EQ(defaults.object("c"), std::nullopt);
        EXPECT_EQ(defaults.object("b\xff"), std::nullopt);
    }
    EXPECT_EQ(AtomicFile::read(dir / "preferences.json.broken"), damaged);
    EXPECT_EQ(modeOf(dir / "preferences.json.broken"), 0600u);
    // Written again without the damage: the next start reads it clean and sets nothing aside.
    std::filesystem::remove(dir / "preferences.json.broken");
    EXPECT_EQ(UserDefaults(file).string("a"), "x");
    EXPECT_FALSE(std::filesystem::exists(dir / "preferences.json.broken"));

    // A stray byte between values breaks the document itself: it is set aside whole, as before.
    std::ofstream(file) << "{\"a\": \"x\",\xff \"b\": \"y\"}";
    EXPECT_EQ(UserDefaults(file).string("a"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(std::filesystem::exists(dir / "preferences.json.broken"));
}

TEST(FileSecretStoreTest, SecretsAreFilesOnlyTheUserCanReadAndForeignReadableOnesAreRefused)
{
    TempDir dir;
    FileSecretStore store("com.example.app", dir / "secrets");
    EXPECT_EQ(store.load("user.a").secret, std::nullopt);
    ASSERT_TRUE(store.store("user.a", "token-1").has_value());
    ASSERT_TRUE(store.store("user.a", "token-2").has_value());
    EXPECT_EQ(store.load("user.a").secret, "token-2");
    EXPECT_EQ(modeOf(store.fileFor("user.a")), 0600u);
    EXPECT_EQ(modeOf(dir / "secrets"), 0700u);
    // Account names never leave the folder.
    EXPECT_EQ(store.fileFor("../../x").parent_path(), dir / "secrets");

    ::chmod(store.fileFor("user.a").c_str(), 0644);
    const auto lookup = store.load("user.a");
    EXPECT_EQ(lookup.secret, std::nullopt);
    EXPECT_TRUE(lookup.error.has_value());

    EXPECT_TRUE(store.remove("user.a").has_value());
    EXPECT_TRUE(store.remove("user.a").has_value());
    EXPECT_FALSE(std::filesystem::exists(store.fileFor("user.a")));
}

// A session bus whose Secret Service is activatable but does not start (a broken keyring daemon).
// Such a store is reported as unreachable, never taken for an empty one; and the store recorded
// as the one that took the sign-in is the one every start reads, whatever the bus offers then.
TEST(ChosenSecretStoreTest, AKeyringThatDoesNotStartIsReportedAndTheRecordedChoiceHolds)
{
    if (kThreadSanitizer) {
        // libsecret talks through GDBus, whose worker thread and allocator use GLib's own locks,
        // which Debian's GLib hides from ThreadSanitizer: every bus call shows as races in GLib.
        GTEST_SKIP() << "GLib is not built with ThreadSanitizer";
    }
    TempDir dir;
    halvora::test::PrivateBus bus(
        std::vector<halvora::test::PrivateBus::ActivatableName> { { "org.freedesktop.secrets", "/bin/false" } });
    ASSERT_TRUE(bus.ready()) << bus.daemonError();
    // For the rest of the process: GLib's bus threads, which read it, outlive the test.
    halvora::test::ProcessEnv sessionBus("DBUS_SESSION_BUS_ADDRESS", bus.address());
    const auto folder = dir / "Identity";

    ChosenSecretStore keyring("com.example.app", folder);
    EXPECT_EQ(keyring.kind(), "secret service");
    const auto lookup = keyring.load("user.a");
    EXPECT_EQ(lookup.secret, std::nullopt);
    ASSERT_TRUE(lookup.error.has_value()) << "a keyring that does not start is not an empty one";
    EXPECT_NE(lookup.error->find("could not be read"), std::string::npos) << *lookup.error;
    EXPECT_FALSE(keyring.store("user.a", "token").has_value());
    EXPECT_FALSE(std::filesystem::exists(ChosenSecretStore::recordFile(folder))) << "nothing was written";

    // A sign-in an earlier start wrote to files is read from the files, keyring or not...
    ASSERT_TRUE(FileSecretStore("com.example.app", folder).store("user.a", "token").has_value());
    ASSERT_TRUE(AtomicFile::write(ChosenSecretStore::recordFile(folder), "file\n"));
    ChosenSecretStore files("com.example.app", folder);
    EXPECT_EQ(files.kind(), "file");
    EXPECT_EQ(files.load("user.a").secret, "token");
    // ...also when it was written before the choice was recorded: the folder's files count.
    std::filesystem::remove(ChosenSecretStore::recordFile(folder));
    EXPECT_EQ(ChosenSecretStore("com.example.app", folder).load("user.a").secret, "token");
    // And a recorded keyring stays the choice, reachable or not.
    ASSERT_TRUE(AtomicFile::write(ChosenSecretStore::recordFile(folder), "secret service\n"));
    ChosenSecretStore recorded("com.example.app", folder);
    EXPECT_EQ(recorded.kind(), "secret service");
    EXPECT_TRUE(recorded.load("user.a").error.has_value());
}

// The first secret written records the store that took it.
TEST(ChosenSecretStoreTest, TheFirstWriteRecordsItsStore)
{
    TempDir dir;
    // For the rest of the process: GLib's bus threads, which read it, outlive the test.
    halvora::test::ProcessEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
    const auto folder = dir / "Identity";
    ChosenSecretStore files("com.example.app", folder);
    EXPECT_EQ(files.kind(), "file");
    EXPECT_EQ(files.load("user.a").secret, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(ChosenSecretStore::recordFile(folder)));
    ASSERT_TRUE(files.store("user.a", "token").has_value());
    EXPECT_EQ(AtomicFile::read(ChosenSecretStore::recordFile(folder)), "file\n");
    EXPECT_EQ(modeOf(ChosenSecretStore::recordFile(folder)), 0600u);
}

// The record of the chosen store is read as written. Only a missing record lets this start choose;
// a record that is there but cannot be used is a store that fails (it never falls to files, which
// would show a keyring user signed out and then write the next sign-in to files), until it is put
// right. Without a session bus, where files would be the choice.
TEST(ChosenSecretStoreTest, ARecordThatCannotBeUsedIsAFailureNeverFiles)
{
    TempDir dir;
    // For the rest of the process: GLib's bus threads, which read it, outlive the test.
    halvora::test::ProcessEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
    enum class Expect { failure, file, keyring, choice };
    const struct {
        const char* name;
        std::string contents; // written as the record, unless make is set
        Expect expect;
        std::function<void(const std::filesystem::path&)> make = {};
    } cases[] = {
        { "as written", "file\n", Expect::file },
        { "without its line feed", "file", Expect::file },
        { "the keyring as written", "secret service\n", Expect::keyring },
        { "the keyring without its line feed", "secret service", Expect::keyring },
        { "CR LF", "secret service\r\n", Expect::failure },
        { "a trailing blank", "secret service \n", Expect::failure },
        { "two line feeds", "file\n\n", Expect::failure },
        { "a leading line feed", "\nfile", Expect::failure },
        { "other letter case", "Secret Service\n", Expect::failure },
        { "empty", "", Expect::failure },
        { "a NUL byte", std::string("file\0\n", 6), Expect::failure },
        { "NUL bytes only", std::string(8, '\0'), Expect::failure },
        { "a byte-order mark",
            "\xEF\xBB\xBF"
            "file\n",
            Expect::failure },
        { "a kind of a later version", "portal\n", Expect::failure },
        { "too large", std::string(1 << 20, 'f'), Expect::failure },
        { "a folder in its place", "", Expect::failure,
            [](const std::filesystem::path& record) { std::filesystem::create_directories(record / "x"); } },
        { "a link to a good record elsewhere", "", Expect::failure,
            [](const std::filesystem::path& record) {
                const auto elsewhere = record.parent_path().parent_path() / "elsewhere";
                std::ofstream(elsewhere) << "file\n";
                std::filesystem::create_symlink(elsewhere, record);
            } },
        { "a pipe (not waited on)", "", Expect::failure,
            [](const std::filesystem::path& record) { ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0); } },
        { "a second name, as a backup restored by hard links has", "", Expect::file,
            [](const std::filesystem::path& record) {
                const auto backup = record.parent_path().parent_path() / "backup-secret-store";
                std::ofstream(backup) << "file\n";
                std::filesystem::create_hard_link(backup, record);
            } },
        { "missing", "", Expect::choice, [](const std::filesystem::path&) {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = dir / c.name / "Identity";
        const auto record = ChosenSecretStore::recordFile(folder);
        std::filesystem::create_directories(folder);
        // A sign-in an earlier start kept in files; a keyring user has none, which the file store
        // would then report as "nothing stored".
        FileSecretStore files("com.example.app", folder);
        ASSERT_TRUE(files.store("user.a", "kept").has_value());
        if (c.make) {
            c.make(record);
        } else {
            std::ofstream(record, std::ios::binary) << c.contents;
        }

        ChosenSecretStore chosen("com.example.app", folder);
        const auto lookup = chosen.load("user.a");
        switch (c.expect) {
        case Expect::file:
        case Expect::choice: // the folder's secret files make files the choice
            EXPECT_EQ(chosen.kind(), "file");
            EXPECT_EQ(lookup.secret, "kept");
            break;
        case Expect::keyring:
            EXPECT_EQ(chosen.kind(), "secret service");
            EXPECT_TRUE(lookup.error.has_value()) << "no session bus: the keyring cannot be read";
            break;
        case Expect::failure: {
            EXPECT_EQ(chosen.kind(), "");
            EXPECT_EQ(lookup.secret, std::nullopt);
            ASSERT_TRUE(lookup.error.has_value()) << "a damaged record is a store that fails";
            EXPECT_NE(lookup.error->find(record.string()), std::string::npos) << *lookup.error;
            EXPECT_EQ(lookup.damagedRecord, record);
            const auto stored = chosen.store("user.a", "new sign-in");
            EXPECT_FALSE(stored.has_value()) << "the next sign-in is not written to files";
            EXPECT_EQ(files.load("user.a").secret, "kept");
            // Put right, the same store takes it up at its next use.
            std::filesystem::remove_all(record);
            ASSERT_TRUE(AtomicFile::write(record, "file\n"));
            EXPECT_EQ(chosen.load("user.a").secret, "kept");
            EXPECT_EQ(chosen.kind(), "file");
            break;
        }
        }
    }
}

namespace {

// One start of the secret store in a process of its own, with the session bus handed down in its
// environment (libsecret looks for the Secret Service on the process's session bus alone): the
// probe's line for each step, in order (see SecretStoreProbe/main.cpp).
std::vector<std::string> startStore(
    const std::string& busAddress, const std::filesystem::path& folder, std::vector<std::string> steps)
{
    steps.insert(steps.begin(), folder.string());
    halvora::test::ChildProcess probe(
        HALVORA_SECRET_STORE_PROBE, steps, { { "DBUS_SESSION_BUS_ADDRESS", busAddress } });
    const auto status = probe.wait(std::chrono::seconds(120));
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << probe.standardError();
    std::vector<std::string> lines;
    std::istringstream output(probe.standardOutput());
    for (std::string line; std::getline(output, line);) {
        lines.push_back(line);
    }
    return lines;
}

using Lines = std::vector<std::string>;

// A sign-out is the way out of a record that cannot be used: the secret goes from the files, then
// the record itself, whatever stands in its place, and the store chooses again as a first start
// does. Without a session bus, where files are that choice.
TEST(ChosenSecretStoreTest, ARemovalWithADamagedRecordRemovesTheSecretThenTheRecord)
{
    TempDir dir;
    const std::string noBus = "unix:path=" + (dir / "no-bus").string();
    const auto elsewhere = dir / "elsewhere";
    std::ofstream(elsewhere) << "file\n";
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
    } cases[] = {
        { "other letter case",
            [](const std::filesystem::path& record) { std::ofstream(record) << "Secret Service\n"; } },
        { "too large", [](const std::filesystem::path& record) { std::ofstream(record) << std::string(4096, 'f'); } },
        { "a folder holding files",
            [](const std::filesystem::path& record) {
                std::filesystem::create_directories(record / "x");
                std::ofstream(record / "x" / "y") << "y";
            } },
        { "a link", [&](const std::filesystem::path& record) { std::filesystem::create_symlink(elsewhere, record); } },
        { "a pipe", [](const std::filesystem::path& record) { ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = dir / c.name / "Identity";
        const auto record = ChosenSecretStore::recordFile(folder);
        FileSecretStore files("com.example.app", folder);
        ASSERT_TRUE(files.store("user.a", "kept").has_value());
        c.damage(record);

        EXPECT_EQ(startStore(noBus, folder, { "load", "remove", "load", "kind" }),
            (Lines { "damaged " + record.string(), "removed", "nothing", "kind file" }));
        EXPECT_FALSE(std::filesystem::exists(files.fileFor("user.a")));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(record))) << "the record is gone";
        EXPECT_EQ(AtomicFile::read(elsewhere), "file\n") << "a link goes, not what it names";
        EXPECT_EQ(startStore(noBus, folder, { "store=next sign-in" }), Lines { "stored" });
        EXPECT_EQ(AtomicFile::read(record), "file\n");
        EXPECT_EQ(files.load("user.a").secret, "next sign-in");
    }

    // While the secret's file cannot go, the record stays: without it the next start would find
    // the file and take the old sign-in up again.
    const auto folder = dir / "stuck" / "Identity";
    const auto record = ChosenSecretStore::recordFile(folder);
    std::filesystem::create_directories(FileSecretStore("com.example.app", folder).fileFor("user.a") / "x");
    std::ofstream(record) << "Secret Service\n";
    EXPECT_EQ(startStore(noBus, folder, { "remove", "load" }), (Lines { "refused", "damaged " + record.string() }));
    EXPECT_EQ(AtomicFile::read(record), "Secret Service\n");
}

// The desktop's keyring, answering: gnome-keyring's Secret Service on a private bus, its login
// keyring made and unlocked with a password at its start, its files in a temp dir. It ends with
// its bus.
class AnsweringKeyring {
public:
    AnsweringKeyring()
    {
        std::filesystem::create_directories(m_dir / "data");
        std::filesystem::create_directories(m_dir / "run");
        std::filesystem::permissions(m_dir / "run", std::filesystem::perms::owner_all);
        std::ofstream(m_dir / "password") << "keyring-password";
        if (!m_bus.ready()) {
            return;
        }
        m_daemon = std::make_unique<halvora::test::ChildProcess>("/bin/sh",
            std::vector<std::string> { "-c",
                "exec /usr/bin/gnome-keyring-daemon --foreground --unlock --components=secrets < "
                    + (m_dir / "password").string() },
            std::map<std::string, std::string> { { "DBUS_SESSION_BUS_ADDRESS", m_bus.address() },
                { "XDG_DATA_HOME", (m_dir / "data").string() }, { "XDG_RUNTIME_DIR", (m_dir / "run").string() } });
        // Nothing on this bus starts a Secret Service: one is there once the keyring owns its name.
        m_ready
            = halvora::test::eventually(
                  [&] {
                      return !m_daemon->running()
                          || startStore(m_bus.address(), m_dir / "probe", { "available" }) == Lines { "available yes" };
                  },
                  std::chrono::seconds(60))
            && m_daemon->running();
    }

    bool ready() const { return m_ready; }
    const std::string& address() const { return m_bus.address(); }
    std::string error() const { return m_daemon ? m_daemon->standardError() : m_bus.daemonError(); }

private:
    TempDir m_dir;
    halvora::test::PrivateBus m_bus;
    std::unique_ptr<halvora::test::ChildProcess> m_daemon;
    bool m_ready = false;
};

} // namespace

// With a keyring that answers, the first write goes there and is recorded; a sign-out with a
// damaged record removes the keyring's item and the file an earlier start left, then the record,
// and the next write takes the keyring again.
TEST(ChosenSecretStoreTest, AKeyringThatAnswersTakesTheSecretAndASignOutWithADamagedRecordRemovesItsItem)
{
    if (kThreadSanitizer) {
        GTEST_SKIP() << "GLib is not built with ThreadSanitizer";
    }
    AnsweringKeyring keyring;
    ASSERT_TRUE(keyring.ready()) << keyring.error();
    TempDir dir;
    const auto folder = dir / "Identity";
    const auto record = ChosenSecretStore::recordFile(folder);
    EXPECT_EQ(startStore(keyring.address(), folder, { "kind", "store=in the keyring", "load" }),
        (Lines { "kind secret service", "stored", "secret in the keyring" }));
    EXPECT_EQ(AtomicFile::read(record), "secret service\n");

    // Damaged; and a file an earlier start wrote before the choice was recorded.
    FileSecretStore files("com.example.app", folder);
    ASSERT_TRUE(files.store("user.a", "in a file").has_value());
    ASSERT_TRUE(AtomicFile::write(record, "secret service\r\n"));
    EXPECT_EQ(startStore(keyring.address(), folder, { "load", "remove", "load", "kind" }),
        (Lines { "damaged " + record.string(), "removed", "nothing", "kind secret service" }));
    EXPECT_FALSE(std::filesystem::exists(files.fileFor("user.a")));
    EXPECT_FALSE(std::filesystem::exists(record));
    // The keyring's item went too: read there, nothing.
    ASSERT_TRUE(AtomicFile::write(record, "secret service\n"));
    EXPECT_EQ(startStore(keyring.address(), folder, { "load" }), Lines { "nothing" });

    std::filesystem::remove(record);
    EXPECT_EQ(startStore(keyring.address(), folder, { "store=next sign-in", "load" }),
        (Lines { "stored", "secret next sign-in" }));
    EXPECT_EQ(AtomicFile::read(record), "secret service\n") << "chosen as at a first start with a keyring";
}

// A keyring that does not answer (activatable, but its program does not start) keeps its item; the
// sign-out goes on: the file and the record go. The first start's choice then takes that keyring
// again and is refused there: nothing goes to files by itself.
TEST(ChosenSecretStoreTest, ASignOutWithADamagedRecordPassesOverAKeyringThatDoesNotAnswer)
{
    if (kThreadSanitizer) {
        GTEST_SKIP() << "GLib is not built with ThreadSanitizer";
    }
    halvora::test::PrivateBus bus(
        std::vector<halvora::test::PrivateBus::ActivatableName> { { "org.freedesktop.secrets", "/bin/false" } });
    ASSERT_TRUE(bus.ready()) << bus.daemonError();
    TempDir dir;
    const auto folder = dir / "Identity";
    const auto record = ChosenSecretStore::recordFile(folder);
    FileSecretStore files("com.example.app", folder);
    ASSERT_TRUE(files.store("user.a", "in a file").has_value());
    ASSERT_TRUE(AtomicFile::write(record, ""));

    EXPECT_EQ(startStore(bus.address(), folder, { "load", "remove", "load", "kind", "store=next sign-in" }),
        (Lines { "damaged " + record.string(), "removed", "unreadable", "kind secret service", "refused" }));
    EXPECT_FALSE(std::filesystem::exists(files.fileFor("user.a")));
    EXPECT_FALSE(std::filesystem::exists(record));
}

TEST(UrlTest, QueryItemsAreDecodedAndMalformedEscapesRejected)
{
    const auto components = Url::parse("halvoraid://signin?link=https%3A%2F%2Fx.test%2Fa%3Fb%3D1&flag&e=a+b");
    ASSERT_TRUE(components.has_value());
    EXPECT_EQ(components->scheme(), "halvoraid");
    EXPECT_EQ(components->host(), "signin");
    ASSERT_NE(components->firstQueryItem("link"), nullptr);
    EXPECT_EQ(components->firstQueryItem("link")->value, "https://x.test/a?b=1");
    EXPECT_EQ(components->firstQueryItem("flag")->value, std::nullopt);
    EXPECT_EQ(components->firstQueryItem("e")->value, "a+b");
    const auto malformed = Url::parse("x://h?link=%zz");
    ASSERT_TRUE(malformed.has_value());
    EXPECT_EQ(malformed->queryItems(), std::nullopt);
    EXPECT_EQ(malformed->firstQueryItem("link"), nullptr);
    EXPECT_FALSE(Url::parse("no scheme").has_value());
    EXPECT_EQ(Url::parse("file:///path?x=1")->host(), std::nullopt);
}

TEST(LocaleTest, RegionNamesInTheAskedLanguage)
{
    EXPECT_EQ(Locale::localizedRegionName("de", "AT"), "Österreich");
    EXPECT_EQ(Locale::localizedRegionName("en", "DE"), "Germany");
    EXPECT_EQ(Locale::localizedRegionName("en", "QQ"), std::nullopt);
    EXPECT_EQ(Locale::localizedRegionName("en", "A_B"), std::nullopt);
}
