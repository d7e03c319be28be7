// The interface translations as the application's real start gets them: the program itself (its
// own delegate and standard environment) against the backend emulator, and a start while the
// backend cannot be reached, whose failed update runs again when the application next becomes
// active instead of never.
#include "RoutingFixture.h"

#include "Platform/Files/AtomicFile.h"
#include "ServerApi/LocalizationParser.h"
#include "Support/ChildProcess.h"
#include "Support/PrivateBus.h"

#include <csignal>
#include <set>

using namespace halvora;
using namespace halvora::test;
using namespace std::chrono_literals;

namespace {

// The program's bundle, laid out again in the folder with its backend configuration pointing at
// the emulator: the bundle's own files are linked (copied where links cannot be made), never
// written through.
std::filesystem::path bundleAgainst(const BackendEmulator& emulator, const std::filesystem::path& folder)
{
    const std::filesystem::path source
        = std::filesystem::path(HALVORA_APP_PROGRAM).parent_path().parent_path().parent_path();
    const std::filesystem::path bundle = folder / source.filename();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(source)) {
        const auto target = bundle / std::filesystem::relative(entry.path(), source);
        if (entry.is_directory()) {
            std::filesystem::create_directories(target);
            continue;
        }
        std::error_code linkError;
        std::filesystem::create_hard_link(entry.path(), target, linkError);
        if (linkError) {
            std::filesystem::copy_file(entry.path(), target);
        }
    }
    const auto options = emulator.options();
    const auto configuration = bundle / "Contents/Resources/BackendService-Info.plist";
    std::filesystem::remove(configuration);
    std::ofstream(configuration) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                 << "<key>API_KEY</key><string>" << options.apiKey << "</string>"
                                 << "<key>PROJECT_ID</key><string>" << options.projectId << "</string>"
                                 << "<key>BUNDLE_ID</key><string>com.corvane.halvora-id</string>"
                                 << "<key>FUNCTIONS_URL</key><string>" << options.functionsUrl << "</string>"
                                 << "<key>IDENTITY_URL</key><string>" << options.identityUrl << "</string>"
                                 << "</dict></plist>\n";
    return bundle / "Contents/MacOS" / std::filesystem::path(HALVORA_APP_PROGRAM).filename();
}

std::multiset<std::string> remoteConfigCalls(const BackendEmulator& emulator)
{
    std::multiset<std::string> calls;
    const auto record = emulator.control("GET", "calls");
    for (const auto& call : record["calls"]) {
        if (call["function"] == "getRemoteConfigs") {
            calls.insert(call["data"].dump());
        }
    }
    return calls;
}

std::set<std::string> filesIn(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

const std::set<std::string> kTemplateFiles { "de.strings", "def.strings", "en.strings", "fr.strings", "ro.strings" };

TEST(TranslationsAtStartTest, TheProgramsFirstStartDownloadsTheTranslations)
{
    TempDir dir;
    BackendEmulator emulator(dir.path() / "backend");
    const auto program = bundleAgainst(emulator, dir.path());
    std::filesystem::create_directories(dir.path() / "run");
    std::filesystem::permissions(dir.path() / "run", std::filesystem::perms::owner_all);
    ChildProcess started(program, {},
        { { "XDG_CONFIG_HOME", (dir.path() / "config").string() }, { "XDG_DATA_HOME", (dir.path() / "data").string() },
            { "XDG_CACHE_HOME", (dir.path() / "cache").string() }, { "XDG_RUNTIME_DIR", (dir.path() / "run").string() },
            { "QT_QPA_PLATFORM", "offscreen" }, { "HALVORA_CA_FILE", emulator.authority().certificateFile().string() },
            { "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string() } });

    const auto folder = dir.path() / "data/com.corvane.halvora-id/Localization";
    const auto preferences = dir.path() / "config/com.corvane.halvora-id/preferences.json";
    EXPECT_TRUE(eventually(
        [&] {
            return filesIn(folder) == kTemplateFiles
                && platform::UserDefaults(preferences).string(UserDefaultsServerApiKeys::remoteConfigVersion) == "2";
        },
        // A whole start of the sanitized program: generous, as a loaded machine may take long.
        90s))
        << started.standardOutput() << started.standardError();
    const auto calls = remoteConfigCalls(emulator);
    EXPECT_GE(calls.count(R"({"os":"mac","versionOnly":true})"), 1u);
    EXPECT_GE(calls.count(R"({"os":"mac"})"), 1u);
    const auto languages
        = platform::UserDefaults(preferences).stringArray(UserDefaultsServerApiKeys::availableLanguages);
    ASSERT_TRUE(languages.has_value());
    EXPECT_EQ(std::set<std::string>(languages->begin(), languages->end()),
        (std::set<std::string> { "de", "en", "fr", "ro" }));

    started.signal(SIGTERM);
    EXPECT_EQ(started.wait(20s), 0);
}

class TranslationsRetryTest : public RoutingFixture {
protected:
    // A fresh function set and backend client (the state of a first start), whose download
    // callback counts the update sequences that end, and whether they succeeded.
    void startFresh()
    {
        m_functionSet = CVBackendFunctions::create(clientEnvironment());
        m_functionSet->setTranslationDownloadCompleted([this](bool ok) { m_ended.push_back(ok); });
        m_serverApi = ServerApi::create(clientEnvironment(), [this] { return m_functionSet; });
    }

    std::vector<bool> m_ended; // main queue
};

TEST_F(TranslationsRetryTest, AnUpdateThatFailedAtStartRunsAgainAtTheNextActivation)
{
    // The fixture's own function set is asking already (its answers wait for the event loop): let
    // it end, then start from nothing.
    bool fixtureUpdateEnded = false;
    m_functionSet->setTranslationDownloadCompleted([&](bool) { fixtureUpdateEnded = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixtureUpdateEnded; }, 20000));
    m_defaults->removePersistentDomain();
    const auto folder = LocalizationParser(clientEnvironment()).localizationFolderURL();
    ASSERT_TRUE(folder.has_value());
    std::filesystem::remove_all(*folder);

    m_emulator.stop(); // the backend is not up yet when the application starts
    startFresh();
    launch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_ended.size() == 2; }, 20000)) << "creation's and the default language's";
    EXPECT_EQ(m_ended, (std::vector<bool> { false, false }));
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::remoteConfigVersion), "0");
    EXPECT_EQ(m_defaults->object(UserDefaultsServerApiKeys::availableLanguages), std::nullopt);
    // Each activation while the backend stays away tries once more, and fails again.
    activate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_ended.size() == 3; }, 20000));
    EXPECT_FALSE(m_ended.back());

    m_emulator.restart();
    activate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_ended.size() == 4; }, 20000)) << "no update ran again";
    EXPECT_TRUE(m_ended.back());
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::remoteConfigVersion), "2");
    EXPECT_TRUE(m_defaults->stringArray(UserDefaultsServerApiKeys::availableLanguages).has_value());
    EXPECT_EQ(filesIn(*folder), kTemplateFiles);
    EXPECT_FALSE(m_functionSet->translationList().empty()) << "the English table is read from its new file";

    // Once it has succeeded, becoming active asks nothing more.
    const auto calls = remoteConfigCalls(m_emulator).size();
    m_clock->advance(std::chrono::seconds(61));
    activate();
    settle();
    EXPECT_EQ(remoteConfigCalls(m_emulator).size(), calls);
    EXPECT_EQ(m_ended.size(), 4u);
}

// The backend is up but fails the version question with an error that carries no text (a busy
// backend's 503 UNAVAILABLE): a failed update all the same, run again at the next activation.
TEST_F(TranslationsRetryTest, AVersionQuestionFailedWithoutAMessageRunsAgainAtTheNextActivation)
{
    bool fixtureUpdateEnded = false;
    m_functionSet->setTranslationDownloadCompleted([&](bool) { fixtureUpdateEnded = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixtureUpdateEnded; }, 20000));
    m_defaults->removePersistentDomain();

    // Both of the start's sequences (creation's and the default language's) are refused.
    m_emulator.control("POST", "failNext",
        { { "function", "getRemoteConfigs" }, { "httpStatus", 503 }, { "status", "UNAVAILABLE" }, { "times", 2 } });
    startFresh();
    launch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_ended.size() == 2; }, 20000));
    EXPECT_EQ(m_ended, (std::vector<bool> { false, false }));
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::remoteConfigVersion), std::nullopt);

    activate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_ended.size() == 3; }, 20000)) << "no update ran again";
    EXPECT_TRUE(m_ended.back());
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::remoteConfigVersion), "2");
    EXPECT_FALSE(m_functionSet->translationList().empty());
}

} // namespace
