/*
 * Exercises translations end to end. LocalizationParser turns a remote-config template into one
 * ".strings" JSON file per language plus a "def" file of defaults, and records the available
 * language codes in the preferences. CVBackendFunctions runs an update sequence that asks the
 * backend for the template version and downloads only when it differs from the stored one,
 * reporting each end through its completion callback. Other tests cover a function set created
 * before the backend is configured, answers that cannot be used and must leave files, languages
 * and version untouched, failed version questions retried once at activation, and a default
 * language stored only when none is.
 */
#include "ClientFixture.h"

#include "Platform/Files/AtomicFile.h"
#include "ServerApi/LocalizationParser.h"
#include "ServerApi/UserDefaultsServerApiKeys.h"

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <utility>

using namespace halvora;
using namespace halvora::test;
using platform::Json;

namespace {

// One parser scenario: the template text, the expected return of parseRemoteConfig, the expected
// file contents keyed by language code ("def" for the defaults), and the expected set of available
// languages.
struct TemplateCase {
    const char* name;
    std::string remoteConfig;
    // Compared with the parser's return value, and it also decides whether an available-language
    // list must exist afterwards.
    bool written;
    // Language code to the expected file contents.
    std::map<std::string, nlohmann::json> files;
    // Compared as a set, so the order in which the parser stores the codes does not matter.
    std::set<std::string> available;
};

// A condition whose expression carries the language marker; the parser takes the code from inside
// its brackets, "de" here.
const char* kGerman = R"J({"name": "German", "expression": "device.language.contains(['de'])"})J";

// Joins condition objects and parameter members into one template, so withConditions("A", "B")
// gives {"conditions": [A], "parameters": {B}}.
std::string withConditions(const std::string& conditions, const std::string& parameters)
{
    return R"J({"conditions": [)J" + conditions + R"J(], "parameters": {)J" + parameters + "}}";
}

class TranslationsTest : public ClientFixture { };

} // namespace

TEST_F(TranslationsTest, TemplatesBecomeOneFilePerLanguage)
{
    // The parser takes the text inside the marker's brackets as one code, so "['de', 'fr']"
    // becomes the single code de', 'fr. A code that is empty, path-like, spans lines or equals
    // "def" is dropped, and the other languages are still written.
    const std::vector<TemplateCase> cases = {
        { "one language with a default and a conditional text",
            withConditions(kGerman, R"J("Welcome": {"defaultValue": {"value": "Welcome"},
                                                     "conditionalValues": {"German": {"value": "Willkommen"}}})J"),
            true, { { "def", { { "Welcome", "Welcome" } } }, { "de", { { "Welcome", "Willkommen" } } } }, { "de" } },
        { "a language without its own text gets the default; without a default the key is missing",
            withConditions(std::string(kGerman) + R"J(, {"name": "French", "expression": "x.contains(['fr'])"})J",
                R"J("Welcome": {"defaultValue": {"value": "Welcome"},
                                              "conditionalValues": {"German": {"value": "Willkommen"}}},
                                  "Something_went_wrong": {"conditionalValues": {"French": {"value": "Erreur"}}})J"),
            true,
            { { "def", { { "Welcome", "Welcome" } } }, { "de", { { "Welcome", "Willkommen" } } },
                { "fr", { { "Welcome", "Welcome" }, { "Something_went_wrong", "Erreur" } } } },
            { "de", "fr" } },
        { "keys match the base table with blanks turned into underscores; other names are ignored",
            withConditions(kGerman, R"J("Choose_your_country": {"defaultValue": {"value": "Choose"}},
                                           "Choose your country": {"defaultValue": {"value": "blank"}},
                                           "NotInTheBaseTable": {"defaultValue": {"value": "x"}})J"),
            true,
            { { "def", { { "Choose_your_country", "Choose" } } }, { "de", { { "Choose_your_country", "Choose" } } } },
            { "de" } },
        { "a default value with a non-text member gives no default text",
            withConditions(kGerman, R"J("Welcome": {"defaultValue": {"value": "Welcome", "n": 1}})J"), true,
            { { "def", nlohmann::json::object() }, { "de", nlohmann::json::object() } }, { "de" } },
        { "two languages in one bracket make one code; an expression without the marker names none",
            withConditions(R"J({"name": "Both", "expression": "l.contains(['de', 'fr'])"},
                                  {"name": "None", "expression": "device.os == 'mac'"})J",
                R"J("Welcome": {"conditionalValues": {"Both": {"value": "B"}, "None": {"value": "N"}}})J"),
            true, { { "def", nlohmann::json::object() }, { "de', 'fr", { { "Welcome", "B" } } } }, { "de', 'fr" } },
        { "a template without conditions and parameters writes only the default file", "{}", true,
            { { "def", nlohmann::json::object() } }, {} },
        { "a condition list with a non-text value is ignored whole",
            withConditions(std::string(kGerman) + R"J(, {"name": "Odd", "expression": 3})J",
                R"J("Welcome": {"defaultValue": {"value": "Welcome"}})J"),
            true, { { "def", { { "Welcome", "Welcome" } } } }, {} },
        { "a language code that is no plain file name is left out alone; the others are stored",
            withConditions(std::string(kGerman) + R"J(, {"name": "Evil", "expression": "x.contains(['../../evil'])"},
                                  {"name": "Empty", "expression": "x.contains([''])"},
                                  {"name": "Line", "expression": "x.contains(['a\nb'])"})J",
                R"J("Welcome": {"defaultValue": {"value": "Welcome"},
                                "conditionalValues": {"German": {"value": "Willkommen"}, "Evil": {"value": "x"}}})J"),
            true, { { "def", { { "Welcome", "Welcome" } } }, { "de", { { "Welcome", "Willkommen" } } } }, { "de" } },
        { "a language named \"def\" is unusable too: the default texts stay the template's own",
            withConditions(std::string(kGerman) + R"J(, {"name": "Def", "expression": "x.contains(['def'])"})J",
                R"J("Welcome": {"defaultValue": {"value": "Welcome"},
                                "conditionalValues": {"German": {"value": "Willkommen"}, "Def": {"value": "Taken"}}})J"),
            true, { { "def", { { "Welcome", "Welcome" } } }, { "de", { { "Welcome", "Willkommen" } } } }, { "de" } },
    };
    // The parser writes into this folder below the fixture's directory; each file is named by its
    // language code plus ".strings".
    const auto folder = m_dir / "data/com.corvane.halvora-id.tests/Localization";
    const ClientEnvironment env = environment();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing both the folder and the preferences before each case keeps files and language
        // lists from an earlier case out of this one's comparison.
        std::filesystem::remove_all(folder);
        m_defaults->removePersistentDomain();
        EXPECT_EQ(LocalizationParser(env).parseRemoteConfig(Json::parse(c.remoteConfig)), c.written);
        std::map<std::string, nlohmann::json> files;
        // Rebuilds the written result as language code to parsed contents: "de.strings" becomes
        // key "de". An unreadable file parses as JSON null and so fails the comparison.
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            files[name.substr(0, name.size() - std::string(".strings").size())]
                = nlohmann::json::parse(platform::AtomicFile::read(entry.path()).value_or("null"));
        }
        EXPECT_EQ(files, c.files);
        const auto available = m_defaults->stringArray(UserDefaultsServerApiKeys::availableLanguages);
        // A template that reports nothing written must also leave no language list behind.
        if (c.written) {
            ASSERT_TRUE(available.has_value());
            EXPECT_EQ(std::set<std::string>(available->begin(), available->end()), c.available);
        } else {
            EXPECT_EQ(available, std::nullopt);
        }
        // Even with the path-like code "../../evil", no file named from it appears in the test
        // directory.
        EXPECT_FALSE(std::filesystem::exists(m_dir / "evil.strings"));
    }
}

TEST_F(TranslationsTest, UpdateSequenceDownloadsOnlyNewVersions)
{
    startBackend();
    // With "de" selected, creation loads the German table and runs an update sequence of its own.
    m_defaults->set(UserDefaultsServerApiKeys::selectedLanguage, platform::PropertyValue("de"));
    std::vector<bool> completed; // main queue
    std::promise<void> firstDone;
    auto functionSet = onMain([&] {
        // Creation loads the stored language (no file yet: empty, version "0") and runs the sequence.
        auto created = CVBackendFunctions::create(environment());
        created->setTranslationDownloadCompleted([&](bool ok) {
            completed.push_back(ok);
            if (completed.size() == 1) {
                firstDone.set_value();
            }
        });
        return created;
    });
    auto firstFuture = firstDone.get_future();
    // Waits up to 30 s for the first sequence started by creation; the promise is kept only on the
    // first end.
    ASSERT_EQ(firstFuture.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(onMain([&] { return completed; }), std::vector<bool> { true });
    // After that first download the stored version is "2" and the German text is loaded from the
    // new file.
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::remoteConfigVersion), "2");
    EXPECT_EQ(onMain([&] { return functionSet->translationList().at("Welcome"); }), "Willkommen");
    const auto available
        = m_defaults->stringArray(UserDefaultsServerApiKeys::availableLanguages).value_or(std::vector<std::string> {});
    EXPECT_EQ(
        std::set<std::string>(available.begin(), available.end()), (std::set<std::string> { "de", "en", "fr", "ro" }));

    // Runs an update (by hand, or the retry of a failed one at activation) and waits for its end.
    auto runSequence = [&](bool retry = false) {
        std::promise<bool> done;
        onMain([&] {
            functionSet->setTranslationDownloadCompleted([&](bool ok) { done.set_value(ok); });
            retry ? functionSet->retryFailedTranslationUpdate() : functionSet->updateTranslationsIfNeeded();
        });
        auto future = done.get_future();
        return await(future);
    };
    // Same version: nothing downloaded.
    EXPECT_FALSE(runSequence());
    // Three calls in all: the question and the download from creation, then this question alone.
    EXPECT_EQ(m_emulator->control("GET", "calls")["calls"].size(), 3u); // question, download, question

    // A newer version whose template lacks "version": nothing written, the version and the table
    // kept, and the page told false; the retry at the next activation stores the whole template.
    m_emulator->control("POST", "answerNext",
        { { "function", "getRemoteConfigs" },
            { "result", { { "version", { { "versionNumber", "3" }, { "updateTime", "t" } } } } } });
    Json changed = Json::parse(platform::AtomicFile::read(m_emulator->dataDirectory() / "remote-config.json").value());
    changed["parameters"]["Welcome"]["conditionalValues"]["German"]["value"] = "Hallo";
    changed.erase("version");
    m_emulator->writeData("remote-config.json", changed);
    // The unusable download keeps the stored version "2" and the loaded German text.
    EXPECT_FALSE(runSequence());
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::remoteConfigVersion), "2");
    EXPECT_EQ(onMain([&] { return functionSet->translationList().at("Welcome"); }), "Willkommen");
    // With the version put back, the retry stores the whole template and loads the changed German
    // text.
    changed["version"] = { { "versionNumber", "3" }, { "updateTime", "t" } };
    m_emulator->writeData("remote-config.json", changed);
    EXPECT_TRUE(runSequence(true));
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::remoteConfigVersion), "3");
    EXPECT_EQ(onMain([&] { return functionSet->translationList().at("Welcome"); }), "Hallo");

    // Choosing a language without a file: empty table and "0", so the next question downloads.
    m_defaults->set(UserDefaultsServerApiKeys::remoteConfigVersion, platform::PropertyValue("2"));
    // No "xx" file exists, so the table becomes empty and the version drops to "0"; the next
    // version question then differs and leads to a download.
    onMain([&] { functionSet->setSelectedLanguage("xx"); });
    EXPECT_TRUE(onMain([&] { return functionSet->translationList().empty(); }));
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::remoteConfigVersion), "0");
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::selectedLanguage), "xx");
}

// The window asks for its first texts (and so makes the function set) before start-up configures
// the backend: the update waits for the configuration instead of failing, so a later start with an
// older stored version still downloads the newer template.
TEST_F(TranslationsTest, AFunctionSetMadeBeforeTheBackendIsConfiguredUpdatesOnceItIs)
{
    startBackend();
    m_defaults->set(UserDefaultsServerApiKeys::selectedLanguage, platform::PropertyValue("de"));
    // A stored version that differs from the backend's "2", so the update must download once it
    // can run.
    m_defaults->set(UserDefaultsServerApiKeys::remoteConfigVersion, platform::PropertyValue("old"));
    // Takes the backend away from the environment handed out next, so the function set is created
    // with no configured backend.
    const auto backend = std::exchange(m_app, nullptr); // not configured yet
    std::promise<bool> done;
    auto functionSet = onMain([&] {
        auto created = CVBackendFunctions::create(environment());
        created->setTranslationDownloadCompleted([&](bool ok) { done.set_value(ok); });
        return created;
    });
    // After the queued work drains, no call has reached the emulator and no error line has been
    // printed: the update is waiting, not failed.
    drain();
    EXPECT_EQ(m_emulator->control("GET", "calls")["calls"].size(), 0u);
    EXPECT_EQ(printedCount("Error "), 0u) << "no \"The backend is not configured\" line";

    // Restoring m_app and configuring through a ServerApi that shares the same function set lets
    // the waiting update run.
    m_app = backend; // start-up configures the backend
    auto api = ServerApi::create(environment(), [functionSet] { return functionSet; });
    onMain([&] { api->configure([](bool) {}); });
    auto future = done.get_future();
    EXPECT_TRUE(await(future));
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::remoteConfigVersion), "2");
    EXPECT_EQ(onMain([&] { return functionSet->translationList().at("Welcome"); }), "Willkommen");

    // Once only: a second configuration asks nothing more.
    const auto calls = m_emulator->control("GET", "calls")["calls"].size();
    onMain([&] { api->configure([](bool) {}); });
    drain();
    EXPECT_EQ(m_emulator->control("GET", "calls")["calls"].size(), calls);
}

TEST_F(TranslationsTest, VersionAndDownloadAnswersThatCannotBeUsed)
{
    startBackend();
    // With no country list in the bundle, the only requests are the ones this test sends.
    writeBundle(kInfoPlist, nullptr); // without a country list, creation runs no update of its own
    auto functionSet = onMain([&] { return CVBackendFunctions::create(environment()); });
    using Answer = std::pair<bool, std::optional<std::string>>;
    // Runs either a download or a version question and returns its (ok, message) pair once the
    // completion fires.
    auto ask = [&](bool download) {
        std::promise<Answer> done;
        onMain([&] {
            auto completion = [&](bool ok, std::optional<std::string> message) { done.set_value({ ok, message }); };
            download ? functionSet->downloadRemoteConfig(completion)
                     : functionSet->checkRemoteConfigVersion(completion);
        });
        auto future = done.get_future();
        return await(future);
    };
    // A version number that is a number rather than text makes the version question fail with its
    // own message.
    m_emulator->control("POST", "answerNext",
        { { "function", "getRemoteConfigs" }, { "result", { { "version", { { "versionNumber", 2 } } } } } });
    EXPECT_EQ(ask(false), Answer(false, "Unable to get translation version."));
    // A template that is a JSON array is rejected by the download.
    m_emulator->control("POST", "answerNext", { { "function", "getRemoteConfigs" }, { "result", Json::array() } });
    EXPECT_EQ(ask(true), Answer(false, "Unable to read translations."));
    // A failure with text details uses those details as the message and prints one line joining
    // status, message and details.
    m_emulator->control("POST", "failNext",
        { { "function", "getRemoteConfigs" }, { "httpStatus", 500 }, { "status", "INTERNAL" }, { "message", "Boom." },
            { "details", "Translations are unavailable." } });
    EXPECT_EQ(ask(true), Answer(false, "Translations are unavailable."));
    EXPECT_EQ(printedCount("Error INTERNAL Boom. \nTranslations are unavailable."), 1u);
    // Files that cannot be written (the folder is taken by a file): the download still answers.
    const auto library = m_dir / "data/com.corvane.halvora-id.tests";
    std::filesystem::create_directories(library);
    std::ofstream(library / "Localization") << "not a folder";
    // The download answers instead of hanging, and no version is stored, so the next update still
    // treats the template as new.
    EXPECT_EQ(ask(true), Answer(false, "Unable to store translations."));
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::remoteConfigVersion), std::nullopt);
}

// A download answer is read whole before anything is written: one that cannot be used (no version,
// no template, a language's text that is not text) leaves the stored files, languages and version
// as they were. Each answer differs from the stored template in a text and a language, so that
// anything written would show.
TEST_F(TranslationsTest, ADownloadAnswerThatCannotBeUsedWritesNothing)
{
    startBackend();
    writeBundle(kInfoPlist, nullptr); // without a country list, creation runs no update of its own
    auto functionSet = onMain([&] { return CVBackendFunctions::create(environment()); });
    using Answer = std::pair<bool, std::optional<std::string>>;
    // With an answer, the emulator returns it once for the next getRemoteConfigs; with nullopt,
    // the emulator's own stored template is used.
    auto download = [&](const std::optional<Json>& answer) {
        if (answer) {
            m_emulator->control("POST", "answerNext", { { "function", "getRemoteConfigs" }, { "result", *answer } });
        }
        std::promise<Answer> done;
        onMain([&] {
            functionSet->downloadRemoteConfig([&](bool ok, std::optional<std::string> message) {
                done.set_value({ ok, message });
            });
        });
        auto future = done.get_future();
        return await(future);
    };
    const auto folder = m_dir / "data/com.corvane.halvora-id.tests/Localization";
    // Snapshots every file in the folder as raw bytes, so even a rewrite with identical JSON in
    // another layout would count as a change.
    const auto files = [&] {
        std::map<std::string, std::string> bytes;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            bytes[entry.path().filename().string()] = platform::AtomicFile::read(entry.path()).value_or("");
        }
        return bytes;
    };
    const auto available = [&] {
        auto codes = m_defaults->stringArray(UserDefaultsServerApiKeys::availableLanguages)
                         .value_or(std::vector<std::string> { "<none>" });
        return std::set<std::string>(codes.begin(), codes.end());
    };

    // A first good download gives the baseline that every rejected answer below must leave
    // untouched.
    ASSERT_EQ(download(std::nullopt), Answer(true, std::nullopt));
    const auto stored = files();
    ASSERT_EQ(stored.count("de.strings"), 1u);
    ASSERT_EQ(available(), (std::set<std::string> { "de", "en", "fr", "ro" }));

    // Raises the version, changes a German text and adds an Italian condition, so any write would
    // show in the files, the language set or the version.
    Json newer = Json::parse(platform::AtomicFile::read(m_emulator->dataDirectory() / "remote-config.json").value());
    newer["version"]["versionNumber"] = "3";
    newer["parameters"]["Welcome"]["conditionalValues"]["German"]["value"] = "Hallo";
    newer["conditions"].push_back({ { "name", "Italian" }, { "expression", "app.language.contains(['it'])" } });
    // Faults in the version part share one message and faults in the template part share another.
    // The test checks which of the two each fault produces.
    const char* noVersion = "Failed to read version.";
    const char* noTemplate = "Unable to read translations.";
    const struct {
        const char* name;
        std::function<void(Json&)> spoil;
        const char* message;
    } cases[] = {
        { "an empty object", [](Json& t) { t = Json::object(); }, noVersion },
        { "no version", [](Json& t) { t.erase("version"); }, noVersion },
        { "a version that is text", [](Json& t) { t["version"] = "3"; }, noVersion },
        { "a version number that is no text", [](Json& t) { t["version"]["versionNumber"] = 3; }, noVersion },
        { "a version without its update time", [](Json& t) { t["version"].erase("updateTime"); }, noVersion },
        { "no parameters", [](Json& t) { t.erase("parameters"); }, noTemplate },
        { "parameters that are a list", [](Json& t) { t["parameters"] = Json::array(); }, noTemplate },
        { "a parameter that is text", [](Json& t) { t["parameters"]["Welcome"] = "Welcome"; }, noTemplate },
        { "no conditions", [](Json& t) { t.erase("conditions"); }, noTemplate },
        { "conditions that are an object", [](Json& t) { t["conditions"] = Json::object(); }, noTemplate },
        { "a condition whose expression is no text", [](Json& t) { t["conditions"][1]["expression"] = 3; },
            noTemplate },
        { "a default text that is no text",
            [](Json& t) { t["parameters"]["Welcome"]["defaultValue"]["value"] = Json::array({ "Welcome" }); },
            noTemplate },
        { "one language's text that is no text",
            [](Json& t) { t["parameters"]["Welcome"]["conditionalValues"]["French"]["value"] = 1; }, noTemplate },
        { "conditional values that are a list",
            [](Json& t) { t["parameters"]["Welcome"]["conditionalValues"] = Json::array(); }, noTemplate },
    };
    // Each case spoils a fresh copy of the newer template. Some shapes the parser alone tolerates,
    // such as a condition whose expression is a number, are still rejected here with the template
    // message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json answer = newer;
        c.spoil(answer);
        EXPECT_EQ(download(answer), Answer(false, c.message));
        EXPECT_EQ(files(), stored);
        EXPECT_EQ(available(), (std::set<std::string> { "de", "en", "fr", "ro" }));
        EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::remoteConfigVersion), "2");
    }

    // A text the template leaves to the application ({"useInAppDefault": true} in place of a
    // value) is no fault: the key takes the default text, or none.
    newer["parameters"]["Welcome"]["conditionalValues"]["French"] = { { "useInAppDefault", true } };
    newer["parameters"]["Choose_your_country"]["defaultValue"] = { { "useInAppDefault", true } };
    // With useInAppDefault in place of a value the download succeeds. The added Italian condition
    // then shows up as "it" in the available languages.
    EXPECT_EQ(download(newer), Answer(true, std::nullopt));
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::remoteConfigVersion), "3");
    EXPECT_EQ(available(), (std::set<std::string> { "de", "en", "fr", "it", "ro" }));
    const Json french = Json::parse(platform::AtomicFile::read(folder / "fr.strings").value_or("null"));
    // French has no text of its own for Welcome now, so it takes the default "Welcome".
    EXPECT_EQ(french.value("Welcome", ""), "Welcome");
    const Json defaults = Json::parse(platform::AtomicFile::read(folder / "def.strings").value_or("null"));
    // The default value is left to the application, so the defaults file has no entry for this key
    // at all.
    EXPECT_FALSE(defaults.contains("Choose_your_country"));
    EXPECT_EQ(
        Json::parse(platform::AtomicFile::read(folder / "de.strings").value_or("null")).value("Welcome", ""), "Hallo");
}

// A version question that fails is a failed update, whatever message its error gives: none, for
// an error without text details (a busy backend, a deadline passed), which was taken for "the
// stored template is current", so the update never ran again. It runs again when asked.
TEST_F(TranslationsTest, AVersionQuestionThatFailsWithoutAMessageIsTriedAgain)
{
    startBackend();
    writeBundle(kInfoPlist, nullptr); // without a country list, creation runs no update of its own
    auto functionSet = onMain([&] { return CVBackendFunctions::create(environment()); });
    // Counts the backend calls the emulator has logged so far.
    const auto calls = [&] { return m_emulator->control("GET", "calls")["calls"].size(); };
    std::vector<bool> ends; // main queue: each sequence's end, in order
    onMain([&] { functionSet->setTranslationDownloadCompleted([&](bool ok) { ends.push_back(ok); }); });
    // Polls up to 3000 times at 10 ms, about 30 s, until at least count ends have been recorded,
    // then returns them all.
    const auto endsAfter = [&](std::size_t count) {
        for (int i = 0; i < 3000 && onMain([&] { return ends.size(); }) < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return onMain([&] { return ends; });
    };
    const struct {
        const char* name;
        int httpStatus;
        const char* status;
        Json details;
    } cases[] = {
        { "unavailable", 503, "UNAVAILABLE", nullptr },
        { "deadline exceeded", 504, "DEADLINE_EXCEEDED", nullptr },
        { "details that are not text", 500, "INTERNAL", { { "retry", 3 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the version means a successful run would store "2", which makes success and
        // failure easy to tell apart.
        m_defaults->removeObject(UserDefaultsServerApiKeys::remoteConfigVersion);
        Json failure { { "function", "getRemoteConfigs" }, { "httpStatus", c.httpStatus }, { "status", c.status } };
        if (!c.details.is_null()) {
            failure["details"] = c.details;
        }
        // Only the next call fails, so the retry below reaches the backend normally.
        m_emulator->control("POST", "failNext", failure);
        // The end count is read in the same main-queue block that starts the update, so the wait
        // below is for this sequence's end.
        const auto first = onMain([&] {
            functionSet->updateTranslationsIfNeeded();
            return ends.size();
        });
        ASSERT_EQ(endsAfter(first + 1).size(), first + 1);
        // The failed question ends the sequence with false and stores no version.
        EXPECT_EQ(onMain([&] { return ends.back(); }), false);
        EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::remoteConfigVersion), std::nullopt);

        // The retry runs because the last update failed, and this time it stores "2".
        onMain([&] { functionSet->retryFailedTranslationUpdate(); });
        ASSERT_EQ(endsAfter(first + 2).size(), first + 2) << "not tried again";
        EXPECT_EQ(onMain([&] { return ends.back(); }), true);
        EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::remoteConfigVersion), "2");

        // Done once it worked: asked again, only the sequence started by hand runs (and finds the
        // stored template current).
        const auto before = calls();
        // The retry does nothing now that the last update worked. Only the hand-started sequence
        // runs: it asks once, finds "2" current and ends with false.
        onMain([&] {
            functionSet->retryFailedTranslationUpdate();
            functionSet->updateTranslationsIfNeeded();
        });
        // At least one more end must arrive. draining afterwards then shows that no second end
        // follows, so the retry started nothing.
        ASSERT_GE(endsAfter(first + 3).size(), first + 3);
        drain();
        EXPECT_EQ(onMain([&] { return ends.back(); }), false);
        EXPECT_EQ(onMain([&] { return ends.size(); }), first + 3);
        EXPECT_EQ(calls(), before + 1);
    }
}

TEST_F(TranslationsTest, DefaultLanguageIsStoredOnlyWhenNoneIs)
{
    int created = 0;
    m_defaults->set(UserDefaultsServerApiKeys::selectedLanguage, platform::PropertyValue("de"));
    // A language is already stored, so "en" is not written and the function-set factory is never
    // called.
    ServerApi::setDefaultLanguageIfNone("en", *m_defaults, [&] {
        ++created;
        return std::shared_ptr<CVBackendFunctions>();
    });
    EXPECT_EQ(created, 0);
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::selectedLanguage), "de");
}
