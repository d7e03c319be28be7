/*
 * Exercises the client's sign-in state through ServerApi and a few small types it uses. The
 * fixture tests move ClientFixture's clock, preferences, emulator and identity client, then run
 * calls through onMain, which runs a block and hands back its result. They cover the throttle on
 * status checks, a stored phone number with no identity user, a preferences file that partly fails
 * to read, and a damaged secret-store record that is reported and then cleared by a sign-out. They
 * also cover the single status timer, country names and CVCountry's encodings, country answers of
 * the wrong shape, notification observations that end with their scope, and stored sessions whose
 * entries have the wrong JSON types.
 */
#include "ClientFixture.h"

#include "Platform/Identity/IdentityErrorCode.h"
#include "Platform/Locale/Locale.h"
#include "Platform/SecretStore/ChosenSecretStore.h"
#include "ServerApi/AppNotificationCenter.h"
#include "ServerApi/UserDefaultsServerApiKeys.h"

#include <set>

using namespace halvora;
using namespace halvora::test;
using namespace std::chrono_literals;

namespace {

// Adds nothing of its own: every helper and member used below (m_clock, m_defaults, m_identity,
// m_emulator, onMain, await) comes from ClientFixture.
class SignInStateTest : public ClientFixture { };

} // namespace

TEST_F(SignInStateTest, ThrottleCountsFromTheStartOfTheLastCheckThatRan)
{
    // Nothing stored: every check that runs signs out and answers false at once.
    auto api = ServerApi::create(environment(), [] { return std::shared_ptr<CVBackendFunctions>(); });
    // Every offset below is measured from this one instant, so the test depends only on the gaps
    // between checks and not on the clock's starting value.
    const auto start = m_clock->now();
    std::vector<int> answered;
    // Sets the fake clock to start + offset and asks for a check with a 60-second interval; the id
    // is recorded only if the check really ran and answered, so a throttled call leaves no trace.
    auto checkAt = [&](std::chrono::seconds offset, int id) {
        m_clock->set(start + offset);
        onMain([&] {
            api->startAndIngnoreOtherCalls(60, [&answered, id](bool signedIn) {
                EXPECT_FALSE(signedIn);
                answered.push_back(id);
            });
        });
    };
    // The first check always runs because no earlier start exists to measure from.
    checkAt(0s, 0);
    // This call is ignored: 30 - 0 = 30, which is less than 60.
    checkAt(30s, 30);
    // This call runs: 61 - 0 = 61, which is at least 60. The ignored call at 30 s did not move the
    // reference point.
    checkAt(61s, 61); // counts from 0 s, not from 30 s
    // This call is ignored: 100 - 61 = 39, which is less than 60.
    checkAt(100s, 100);
    EXPECT_EQ(answered, (std::vector<int> { 0, 61 }));
    // The clock set back: the last start lies in the future until the interval has passed it.
    checkAt(10s, 10);
    // The call at 10 s was ignored and so left the reference point at 61 s. This call runs because
    // 121 - 61 = 60, which shows the interval itself is enough and the bound is inclusive.
    checkAt(121s, 121);
    EXPECT_EQ(answered, (std::vector<int> { 0, 61, 121 }));
}

// The factory returns no function set and the fixture creates no identity user, so the only trace
// of a sign-in is the phone number in the preferences.
TEST_F(SignInStateTest, StoredPhoneWithoutCurrentUserIsSignedOutAndKept)
{
    auto api = ServerApi::create(environment(), [] { return std::shared_ptr<CVBackendFunctions>(); });
    m_defaults->set(UserDefaultsServerApiKeys::userPhoneNumber, platform::PropertyValue("+40700000009"));
    std::optional<bool> answer;
    // The answer is tested right after onMain returns, so the check must call back before that
    // return, with no network round trip.
    onMain([&] { api->checkUserStatus([&](bool signedIn) { answer = signedIn; }); });
    EXPECT_EQ(answer, false);
    // A negative answer does not remove the stored number, either from the preferences or from
    // what ServerApi reports.
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::userPhoneNumber), "+40700000009");
    EXPECT_EQ(onMain([&] { return api->userPhoneNumber(); }), "+40700000009");
}

// One unreadable preference costs that preference alone: the sign-in (the stored phone number) and
// the language stay, and the next start's status check finds the user signed in.
TEST_F(SignInStateTest, AnUnreadablePreferenceKeepsTheSignIn)
{
    // A real sign-in first, so that the identity client's stored session exists when the
    // preferences file is later rewritten under it.
    startBackend();
    auto functionSet = onMain([&] { return CVBackendFunctions::create(environment()); });
    signInWithPhone(functionSet, "+40700000012");
    // The file is overwritten with two valid entries and two bad ones: a language list that holds
    // a null, and a version string holding bytes the reader cannot use.
    const auto file = m_defaults->file();
    std::ofstream(file, std::ios::trunc)
        << "{\n  \"selected_language\": \"de\",\n  \"userPhoneNumber\": \"+40700000012\",\n"
           "  \"available_languages\": [\"de\", null],\n"
           "  \"remote_config_version\": \"\xff"
           "2\"\n}\n";

    // The next start: its preferences and its identity client read what the last one left.
    m_defaults = std::make_shared<platform::UserDefaults>(file);
    // The two valid keys survive the reload even though other entries in the same file are bad.
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::userPhoneNumber), "+40700000012");
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::selectedLanguage), "de");
    // Each bad entry reads as absent rather than as a partial value, so the language list is not
    // reduced to just "de".
    EXPECT_EQ(m_defaults->object(UserDefaultsServerApiKeys::availableLanguages), std::nullopt);
    EXPECT_EQ(m_defaults->object(UserDefaultsServerApiKeys::remoteConfigVersion), std::nullopt);
    // The damaged file is kept beside the original under a ".broken" suffix, while the readable
    // entries stay in the main file.
    EXPECT_TRUE(std::filesystem::exists(file.string() + ".broken"));
    // A new identity client reads the session the sign-in left behind, which is why the check
    // below can answer true.
    makeIdentity();
    auto api = ServerApi::create(environment(), [] { return std::shared_ptr<CVBackendFunctions>(); });
    std::promise<bool> answer;
    onMain([&] { api->checkUserStatus([&](bool signedIn) { answer.set_value(signedIn); }); });
    auto answerFuture = answer.get_future();
    EXPECT_TRUE(await(answerFuture));
    EXPECT_TRUE(m_identity->currentUser().has_value());
}

// A damaged record of the secret store: the check names it and neither signs in nor out; a
// sign-out clears it and succeeds. A check with no stored identity signs out too, which clears it
// as well, so that a new sign-up can be kept. (Where the next secret goes: the store's tests.)
TEST_F(SignInStateTest, ADamagedStoreRecordIsNamedAndASignOutClearsIt)
{
    // Runs the test in two phases that start from the same damage: first a stored phone number
    // with an explicit sign-out, then no stored number so that the check performs the sign-out
    // itself.
    startBackend();
    const auto folder = m_dir / "identity";
    const auto record = platform::ChosenSecretStore::recordFile(folder);
    // Writes a record file the chosen secret store cannot use and builds a new identity client
    // over it. Calling it again rebuilds the damage after the first phase cleared it.
    auto startWithDamagedRecord = [&] {
        std::filesystem::create_directories(folder);
        std::ofstream(record) << "secret service \n";
        m_identity = platform::Identity::create(
            m_app, std::make_shared<platform::ChosenSecretStore>("com.corvane.halvora-id.tests", folder));
    };
    startWithDamagedRecord();
    m_defaults->set(UserDefaultsServerApiKeys::userPhoneNumber, platform::PropertyValue("+40700000013"));
    auto api = ServerApi::create(environment(), [] { return std::shared_ptr<CVBackendFunctions>(); });
    std::vector<bool> reported;
    // configure registers the listener that receives every sign-in report, so the vector collects
    // each true or false ServerApi announces.
    onMain([&] { api->configure([&](bool signedIn) { reported.push_back(signedIn); }); });
    std::optional<platform::BackendError> unreadable;
    // This overload takes a second callback for errors. Here only that one may fire, so the check
    // must neither confirm nor end the sign-in.
    onMain([&] {
        api->checkUserStatus([](bool) { ADD_FAILURE() << "neither signed in nor out"; },
            [&](const platform::BackendError& error) { unreadable = error; });
    });
    ASSERT_TRUE(unreadable.has_value());
    EXPECT_EQ(unreadable->domain, platform::kIdentityErrorDomain);
    // The error carries the identity domain and the damaged-record code, and its details name the
    // exact record file, so a caller can point to it.
    EXPECT_EQ(unreadable->code, static_cast<long>(platform::IdentityErrorCode::secretStoreRecordDamaged));
    ASSERT_TRUE(unreadable->details.has_value());
    EXPECT_EQ(unreadable->details->value("file", ""), record.string());
    // While the record is unreadable the stored phone number is left alone.
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::userPhoneNumber), "+40700000013");

    // The sign-out succeeds despite the damage, is reported once as false, deletes the record file
    // and leaves no stored user.
    EXPECT_TRUE(onMain([&] { return api->signOut(); }));
    EXPECT_EQ(reported, std::vector<bool> { false });
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_FALSE(m_identity->readStoredUser().has_value());

    // Nothing stored in the preferences: the check's own sign-out clears the record.
    startWithDamagedRecord();
    // With no stored phone number, the check answers false through its own sign-out. That sign-out
    // removes the record just as the explicit one did.
    m_defaults->removeObject(UserDefaultsServerApiKeys::userPhoneNumber);
    std::optional<bool> answer;
    onMain([&] { api->checkUserStatus([&](bool signedIn) { answer = signedIn; }); });
    EXPECT_EQ(answer, false);
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_FALSE(m_identity->readStoredUser().has_value());
}

// Signs in for real, so a later tick can find the user gone on the emulator.
TEST_F(SignInStateTest, StatusTimerKeepsOneTimerAndReportsAVanishedUser)
{
    startBackend();
    auto functionSet = onMain([&] { return CVBackendFunctions::create(environment()); });
    signInWithPhone(functionSet, "+40700000010");
    auto api = ServerApi::create(environment(), [functionSet] { return functionSet; });
    std::vector<bool> reported;
    std::promise<void> told;
    onMain([&] {
        api->configure([&](bool signedIn) {
            reported.push_back(signedIn);
            told.set_value();
        });
        // Two starts in a row: the fixture logs each requested interval (180 s, then 86400 s),
        // while statusTimerInterval reports only the last one, which shows the second start
        // replaced the first.
        api->startStatusTimer(false);
        api->startStatusTimer(true);
    });
    EXPECT_EQ(m_timerIntervals, (std::vector<std::chrono::milliseconds> { 180s, 86400s }));
    EXPECT_EQ(onMain([&] { return api->statusTimerInterval(); }), std::optional<std::chrono::milliseconds>(86400s));

    // Deletes the user on the emulator, then fires the most recent timer tick by hand instead of
    // waiting a day.
    m_emulator->control("POST", "users:delete", { { "phoneNumber", "+40700000010" } });
    onMain([&] { m_timerTicks.back()(); });
    auto toldFuture = told.get_future();
    // The report arrives asynchronously. The wait is capped at 30 s so that a missing report fails
    // the test instead of hanging it.
    ASSERT_EQ(toldFuture.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(onMain([&] { return reported; }), std::vector<bool> { false });
    // After the vanished user has been reported as false, userLoggedIn still answers true; the
    // test pins that combination.
    EXPECT_TRUE(onMain([&] { return api->userLoggedIn(); }));
}

TEST_F(SignInStateTest, CountryNamesInTheCountrysOwnLanguage)
{
    // The table maps each region code to one language code. Many regions share a language, so 197
    // entries hold only 83 distinct languages.
    EXPECT_EQ(ServerApi::countryLanguageCodes().size(), 197u);
    std::set<std::string> languages;
    for (const auto& [region, language] : ServerApi::countryLanguageCodes()) {
        languages.insert(language);
    }
    EXPECT_EQ(languages.size(), 83u);
    // AT has an entry and is named in its own language. DE has none and falls back to the English
    // name.
    EXPECT_EQ(ServerApi::localizedCountryName("AT"), "Österreich");
    EXPECT_EQ(ServerApi::localizedCountryName("DE"), "Germany"); // no entry: English
    EXPECT_EQ(ServerApi::localizedCountryName("FR"), "France");
    EXPECT_EQ(ServerApi::localizedCountryName("JP"), "日本");
    // The lookup is case-sensitive: "at" takes English.
    EXPECT_EQ(ServerApi::localizedCountryName("at"), platform::Locale::localizedRegionName("en", "at"));
}

TEST(CVCountryTest, BothEncodingsAndTheDescription)
{
    using platform::Json;
    // A row with only a code prints "-" for the missing name and the missing prefix.
    EXPECT_EQ(
        CVCountry::fromBackendRow(Json { { "code", "AT" } }).description(), "Country(code: AT, name: -, prefix: -)");
    // A name that is not text (5) is dropped rather than rejected, and the prefix that is text is
    // kept.
    const CVCountry odd = CVCountry::fromBackendRow(Json { { "code", "AT" }, { "name", 5 }, { "prefix", "+43" } });
    EXPECT_EQ(odd, (CVCountry { "AT", std::nullopt, "+43" }));

    const CVCountry noName { "RO", std::nullopt, "+40" };
    // The stored encoding uses other keys than the backend row and leaves out a missing name
    // entirely; decode restores the same value.
    EXPECT_EQ(noName.encode().dump(), R"({"countryCode":"RO","phoneExtensionCode":"+40"})");
    EXPECT_EQ(CVCountry::decode(noName.encode()), noName);

    using platform::PropertyValue;
    // An unknown key ("other") is ignored, and a country with only its code still decodes.
    const PropertyValue list(PropertyValue::Array { PropertyValue(
        PropertyValue::Dictionary { { "countryCode", PropertyValue("AT") }, { "other", PropertyValue(true) } }) });
    ASSERT_TRUE(CVCountry::decodeList(list).has_value());
    EXPECT_EQ(CVCountry::decodeList(list)->front(), (CVCountry { "AT", std::nullopt, std::nullopt }));
    // A list whose only entry has no countryCode and a countryName that is not text fails as a
    // whole, giving nullopt rather than an empty list.
    const PropertyValue broken(PropertyValue::Array {
        PropertyValue(PropertyValue::Dictionary { { "countryName", PropertyValue(std::int64_t { 3 }) } }) });
    EXPECT_EQ(CVCountry::decodeList(broken), std::nullopt);
}

TEST_F(SignInStateTest, CountryAnswersOfTheWrongShapeChangeNothingButTheDoneFlag)
{
    startBackend();
    auto functionSet = onMain([&] { return CVBackendFunctions::create(environment()); });
    int callbacks = 0;
    onMain([&] { functionSet->setCoutriesDownloadCompleted([&] { ++callbacks; }); });
    // Polls up to 1000 times at 10 ms, about 10 s, and returns early once the condition holds. It
    // does not fail by itself; the expectations after it do.
    auto until = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 1000 && !done(); ++i) {
            std::this_thread::sleep_for(10ms);
        }
    };
    // The prefix is a number here. Per the test's name this answer sets only the done flag: the
    // list keeps its two earlier entries and the completion counter stays at zero.
    m_emulator->writeData("countries.json", { { { "code", "AT" }, { "name", "Austria" }, { "prefix", 43 } } });
    onMain([&] { functionSet->getCountriesList(); });
    until([&] { return onMain([&] { return functionSet->countriesCallDone(); }); });
    EXPECT_TRUE(onMain([&] { return functionSet->countriesCallDone(); }));
    EXPECT_EQ(onMain([&] { return functionSet->countriesList().size(); }), 2u);

    // The next countries call fails with HTTP 404. The printed line joins status, message, a
    // newline and the details as JSON.
    m_emulator->control("POST", "failNext",
        { { "function", "getCountriesList" }, { "httpStatus", 404 }, { "status", "NOT_FOUND" }, { "message", "Gone." },
            { "details", { { "a", 1 } } } });
    onMain([&] { functionSet->getCountriesList(); });
    until([&] { return printedCount("Error ") > 0; });
    EXPECT_EQ(printedCount("Error NOT_FOUND Gone. \n{\"a\":1}"), 1u);

    // A row with only a code is of the right shape. It replaces the whole list and is the only
    // answer that reaches the completion callback.
    m_emulator->writeData("countries.json", { { { "code", "RO" } } });
    onMain([&] { functionSet->getCountriesList(); });
    until([&] { return onMain([&] { return callbacks; }) > 0; });
    EXPECT_EQ(onMain([&] { return functionSet->countriesList(); }),
        (std::vector<CVCountry> { { "RO", std::nullopt, std::nullopt } }));
    EXPECT_EQ(callbacks, 1);
}

TEST(AppNotificationCenterTest, ObserversHearTheirNameUntilTheirObservationEnds)
{
    // The observation returned by addObserver keeps the observer registered; leaving the inner
    // block ends it.
    auto center = AppNotificationCenter::create();
    int signOuts = 0;
    {
        auto observation = center->addObserver(std::string(AppNotificationCenter::userSignOut), [&] { ++signOuts; });
        // Of the two posts inside the block only userSignOut is counted, because each observer
        // hears only its own name.
        center->post(AppNotificationCenter::userSignOut);
        center->post(AppNotificationCenter::changeLanguage);
    }
    // Posted after the observation has ended, so the count stays at 1.
    center->post(AppNotificationCenter::userSignOut);
    EXPECT_EQ(signOuts, 1);
}

// A stored session is outside input too (another program, an older release, a damaged file): an
// entry of the wrong type never throws out of the client. A user with a readable record is kept,
// with tokens taken as expired; one without is not.
TEST(StoredSessionTest, EntriesOfTheWrongTypeAreReadSafely)
{
    // Options for a backend app that is built but never asked anything here: the test only reads
    // stored sessions while the identity client is created.
    platform::BackendOptions options;
    options.apiKey = "key";
    options.projectId = "project";
    options.bundleId = "com.corvane.halvora-id.tests";
    options.functionsUrl = "https://127.0.0.1:9/functions";
    options.identityUrl = "https://127.0.0.1:9/identity";
    const auto app = std::make_shared<platform::BackendApp>(options, std::make_shared<platform::UrlSession>());
    // Each case pairs raw stored text with the uid expected after loading, where nullopt means no
    // current user.
    const struct {
        const char* stored;
        std::optional<std::string> uid;
    } cases[] = {
        { R"({"user":{"localId":"u1"},"idToken":"i","refreshToken":"r","expiresAt":"soon"})", "u1" },
        { R"({"user":{"localId":"u2","emailVerified":"yes"},"refreshToken":"r","expiresAt":1.5})", "u2" },
        { R"({"user":"u3","refreshToken":"r","expiresAt":1})", std::nullopt },
        { R"({"user":{"localId":7},"refreshToken":"r"})", std::nullopt },
        { R"([1,2,3])", std::nullopt },
        { "not json", std::nullopt },
    };
    // Each case gets its own temporary directory, so no stored session leaks into the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        TempDir dir;
        auto secrets = std::make_shared<platform::FileSecretStore>("com.corvane.halvora-id.tests", dir / "secrets");
        // Writes the raw text under the key the identity client reads at creation, bypassing any
        // encoding the client would apply.
        ASSERT_TRUE(secrets->store("user.project", c.stored).has_value());
        std::shared_ptr<platform::Identity> identity;
        // Creation must not throw for any case. The first two keep their user even though a field
        // is text where another type is expected or the id token is missing; the others have no
        // usable localId and yield no user.
        ASSERT_NO_THROW(identity = platform::Identity::create(app, secrets));
        const auto user = identity->currentUser();
        EXPECT_EQ(user ? std::optional<std::string>(user->uid) : std::nullopt, c.uid);
    }
}
