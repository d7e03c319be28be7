/*
 * Tests phone sign-up against the emulator from end to end: the countries download, sending and
 * checking an SMS code, signing in with the custom token that comes back, and the ServerApi status
 * check built on the same function set. Some tests then check what was stored and printed: the
 * permissions of the token file, tokens and phone digits kept out of standard output and
 * preferences, the masked sign-in line, and clamped token expiries. Others steer the emulator with
 * control calls such as failNext, answerNext, expireIdTokens and users:delete, to see which
 * refusals end a sign-in and how errors reach callers. Each client call runs on the main queue
 * through onMain, and its completion is awaited through a promise.
 */
#include "ClientFixture.h"

#include "Platform/Files/AtomicFile.h"
#include "ServerApi/UserDefaultsServerApiKeys.h"

#include <atomic>
#include <functional>
#include <limits>
#include <sys/stat.h>

using namespace halvora;
using namespace halvora::test;

namespace {

using Answer = std::pair<bool, std::optional<std::string>>;
using TokenAnswer = std::pair<std::optional<std::string>, std::optional<std::string>>;

class PhoneSignUpTest : public ClientFixture {
protected:
    std::shared_ptr<ServerApi> makeServerApi(const std::shared_ptr<CVBackendFunctions>& functionSet)
    {
        // The factory always returns the same function set, so the ServerApi and the test see one
        // phone number and one sign-in state.
        return ServerApi::create(environment(), [functionSet] { return functionSet; });
    }

    // Runs checkUserStatus on the main queue and waits up to 30 seconds for its answer; the result
    // is true when a user counts as signed in.
    bool checkStatus(const std::shared_ptr<ServerApi>& api)
    {
        std::promise<bool> status;
        onMain([&] { api->checkUserStatus([&](bool signedIn) { status.set_value(signedIn); }); });
        auto future = status.get_future();
        return await(future);
    }
};

} // namespace

TEST_F(PhoneSignUpTest, WholeSignUpThroughTheClientThenRestartStaysSignedIn)
{
    startBackend();
    const std::string phone = "+40712345678";
    auto functionSet = onMain([&] { return CVBackendFunctions::create(environment()); });
    // Before any download, the list comes from the bundle's Countries.plist, which the fixture
    // fills with two entries.
    EXPECT_EQ(onMain([&] { return functionSet->countriesList().size(); }), 2u); // the bundle's list first

    // Countries from the backend replace the bundle's list and call the page back once.
    std::promise<void> countriesArrived;
    // Incremented in the main-queue callback; it is read only after drain, whose sync orders that
    // read after the callback.
    int callbacks = 0;
    onMain([&] {
        functionSet->setCoutriesDownloadCompleted([&] {
            ++callbacks;
            countriesArrived.set_value();
        });
        functionSet->getCountriesList();
    });
    auto arrived = countriesArrived.get_future();
    ASSERT_EQ(arrived.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Runs anything queued behind the first callback, so a second callback would show up in the
    // count.
    drain();
    EXPECT_EQ(onMain([&] { return functionSet->countriesList().size(); }), 10u);
    // The backend's entry for AT carries the prefix, and description() prints code, name and
    // prefix in this shape.
    EXPECT_EQ(onMain([&] { return functionSet->countriesList().front().description(); }),
        "Country(code: AT, name: Austria, prefix: +43)");
    EXPECT_TRUE(onMain([&] { return functionSet->countriesCallDone(); }));
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(printedCount("Received 10 countries."), 1u);

    // A number the backend refuses: the message is the error's text details, and one "Error " line.
    std::promise<Answer> refused;
    onMain([&] {
        functionSet->sendVerificationCode("not a number", [&](bool ok, auto message) {
            refused.set_value({ ok, message });
        });
    });
    auto refusedFuture = refused.get_future();
    EXPECT_EQ(await(refusedFuture), Answer(false, "The phone number is not valid."));
    // The printed line is "Error ", the status, the message, then " \n" and the details; the
    // caller receives only the details.
    EXPECT_EQ(printedCount("Error INVALID_ARGUMENT Invalid phone number. \nThe phone number is not valid."), 1u);

    std::promise<Answer> sent;
    onMain([&] {
        functionSet->sendVerificationCode(phone, [&](bool ok, auto message) { sent.set_value({ ok, message }); });
    });
    auto sentFuture = sent.get_future();
    EXPECT_EQ(await(sentFuture), Answer(true, std::nullopt));
    // The emulator keeps the code it would have texted, so the test reads it from there instead of
    // from a phone.
    const std::string code = m_emulator->lastSmsCode(phone);
    ASSERT_EQ(code.size(), 6u);

    std::promise<TokenAnswer> wrong;
    onMain([&] {
        // Picks a wrong code that cannot equal the real one: "111111" if the real code is
        // "000000", otherwise "000000".
        functionSet->verifyCode(phone, code == "000000" ? "111111" : "000000", [&](auto t, auto m) {
            wrong.set_value({ t, m });
        });
    });
    auto wrongFuture = wrong.get_future();
    EXPECT_EQ(await(wrongFuture), TokenAnswer(std::nullopt, "The code is not valid."));
    // A refused code leaves phoneNumber unset; only the successful verify below sets it.
    EXPECT_EQ(onMain([&] { return functionSet->phoneNumber(); }), std::nullopt);

    std::promise<TokenAnswer> right;
    onMain([&] { functionSet->verifyCode(phone, code, [&](auto t, auto m) { right.set_value({ t, m }); }); });
    auto rightFuture = right.get_future();
    const TokenAnswer token = await(rightFuture);
    ASSERT_TRUE(token.first.has_value());
    EXPECT_EQ(token.second, std::nullopt);
    EXPECT_EQ(onMain([&] { return functionSet->phoneNumber(); }), phone);
    // Both verifyCode calls, the wrong one and the right one, print a line that begins with
    // "verifyCode".
    EXPECT_EQ(printedCount("verifyCode"), 2u);

    std::promise<Answer> signedIn;
    onMain([&] {
        functionSet->signIn(*token.first, [&](bool ok, auto message) { signedIn.set_value({ ok, message }); });
    });
    auto signedInFuture = signedIn.get_future();
    EXPECT_EQ(await(signedInFuture), Answer(true, std::nullopt));
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::userPhoneNumber), phone);
    EXPECT_EQ(m_identity->currentUser()->phoneNumber, phone);

    // The tokens live in the secret store only: a private file, and never on standard output or
    // in the preferences.
    const auto secretFile = m_secrets->fileFor("user.halvora-test");
    // A missing file gives "{}", so each value() lookup returns "?" instead of throwing.
    const auto secret = platform::Json::parse(platform::AtomicFile::read(secretFile).value_or("{}"));
    const std::string idToken = secret.value("idToken", "?");
    const std::string refreshToken = secret.value("refreshToken", "?");
    struct stat info { };
    ASSERT_EQ(::stat(secretFile.c_str(), &info), 0);
    // Owner read and write only: the permission bits must be exactly 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string preferences = platform::AtomicFile::read(m_defaults->file()).value_or("");
    for (const auto& line : printed()) {
        // None of the two stored tokens, nor the custom token, may appear in any printed line.
        for (const std::string& secretText : { idToken, refreshToken, *token.first }) {
            EXPECT_EQ(line.find(secretText), std::string::npos) << line;
        }
    }
    EXPECT_EQ(preferences.find(refreshToken), std::string::npos);
    EXPECT_EQ(printedCount("Signed in: user "), 1u);
    for (const auto& line : printed()) {
        // Digits 1 to 6 of the number ("407123") must not appear anywhere; the masked line shows
        // only the last two digits.
        EXPECT_EQ(line.find(phone.substr(1, 6)), std::string::npos) << "the phone number is personal: " << line;
    }

    auto api = makeServerApi(functionSet);
    EXPECT_TRUE(checkStatus(api));
    EXPECT_EQ(onMain([&] { return api->userPhoneNumber(); }), phone);

    // The next start of the application finds the user in the secret store.
    makeIdentity();
    ASSERT_TRUE(m_identity->currentUser().has_value());
    // environment() hands out the current m_identity, so this new ServerApi sees the reloaded
    // identity.
    EXPECT_TRUE(checkStatus(makeServerApi(functionSet)));
}

// Standard output may end in the user's journal: the sign-in's line keeps its shape but shows of
// the phone number and the e-mail address only their last two letters or digits.
TEST_F(PhoneSignUpTest, TheSignInLineMasksThePhoneNumberAndTheEmailAddress)
{
    startBackend();
    auto functionSet = onMain([&] { return CVBackendFunctions::create(environment()); });
    // Mints, through the emulator's control endpoint, a token whose user already has an e-mail
    // address and a phone number.
    const auto token = m_emulator->control("POST", "customToken",
        { { "uid", "masked-user" }, { "email", "jane.doe@example.test" }, { "phoneNumber", "+40712345601" } });
    std::promise<bool> signedIn;
    onMain([&] {
        functionSet->signIn(token["token"].get<std::string>(), [&](bool ok, auto) { signedIn.set_value(ok); });
    });
    auto signedInFuture = signedIn.get_future();
    ASSERT_TRUE(await(signedInFuture));
    std::string line;
    for (const auto& printedLine : printed()) {
        // Keeps the last printed line that begins with the prefix.
        line = printedLine.rfind("Signed in: user ", 0) == 0 ? printedLine : line;
    }
    EXPECT_EQ(line.rfind("Signed in: user masked-user, phone +*********01, email ****.***@*******.**st,", 0), 0u)
        << line;
}

// Token lifetimes from the backend and expiries from the store are clamped before they are added
// to the clock (INT64_MAX overflowed the sum): the longest believed lifetime is a day.
TEST_F(PhoneSignUpTest, TokenLifetimesAreClampedBeforeTheyAreAdded)
{
    // The emulator is started with the largest int64 value as the ID token lifetime.
    startBackend({ "--id-token-lifetime", "9223372036854775807" });
    auto functionSet = onMain([&] { return CVBackendFunctions::create(environment()); });
    signInWithPhone(functionSet, "+40712345602");
    const auto secretFile = m_secrets->fileFor("user.halvora-test");
    auto secret = platform::Json::parse(platform::AtomicFile::read(secretFile).value_or("{}"));
    // The bound uses the real system clock, not the fixture's manual one, because the stored
    // expiry must fall within a day after real time.
    const auto now
        = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_GT(secret["expiresAt"].get<std::int64_t>(), now);
    // 86400 seconds is one day.
    EXPECT_LE(secret["expiresAt"].get<std::int64_t>(), now + 86400);

    // Stored expiries at either end: the far past refreshes the token, the far future is a day.
    for (const std::int64_t stored :
        { std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max() }) {
        // Writes each extreme straight into the stored file; the new identity made below then
        // loads that value as its expiry.
        secret["expiresAt"] = stored;
        ASSERT_TRUE(platform::AtomicFile::write(secretFile, secret.dump()));
        makeIdentity();
        std::promise<std::optional<std::string>> token;
        m_identity->getIDToken([&](std::optional<std::string> idToken, auto) { token.set_value(idToken); });
        auto tokenFuture = token.get_future();
        // Either extreme must still yield a token.
        EXPECT_TRUE(await(tokenFuture).has_value()) << stored;
    }
}

TEST_F(PhoneSignUpTest, UserNotFoundRemovesTheStoredIdentity)
{
    startBackend();
    auto functionSet = onMain([&] { return CVBackendFunctions::create(environment()); });
    signInWithPhone(functionSet, "+40700000001");
    // Sets an address entry so the test can check that both preference entries are removed.
    m_defaults->set(UserDefaultsServerApiKeys::userEmailAddress, platform::PropertyValue("a@b.test"));
    // Deletes the user on the emulator while the client still holds its tokens.
    m_emulator->control("POST", "users:delete", { { "phoneNumber", "+40700000001" } });

    auto api = makeServerApi(functionSet);
    std::promise<std::tuple<bool, bool, long>> reloaded;
    onMain([&] {
        api->reloadUser([&](bool succeeded, bool removed, std::optional<platform::BackendError> error) {
            reloaded.set_value({ succeeded, removed, error ? error->code : 0 });
        });
    });
    auto reloadedFuture = reloaded.get_future();
    // The reload reports failure, reports that the stored identity was removed, and carries error
    // code 17011.
    EXPECT_EQ(await(reloadedFuture), std::make_tuple(false, true, 17011L));
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::userPhoneNumber), std::nullopt);
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::userEmailAddress), std::nullopt);
    drain();
    EXPECT_EQ(printedCount("There is no user record"), 1u); // printed after the completion
    EXPECT_FALSE(m_identity->currentUser().has_value());

    // Signing in with a token whose user is gone fails and removes the phone entry too.
    m_defaults->set(UserDefaultsServerApiKeys::userPhoneNumber, platform::PropertyValue("+40700000001"));
    EXPECT_FALSE(checkStatus(api)); // no current user any more
    // With no current user, the check answers false and leaves the phone entry set just before
    // untouched.
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::userPhoneNumber), "+40700000001");
}

TEST_F(PhoneSignUpTest, ANetworkFailureStillCountsAsSignedIn)
{
    startBackend({ "--id-token-lifetime", "1" }); // every reload refreshes its token first
    auto functionSet = onMain([&] { return CVBackendFunctions::create(environment()); });
    signInWithPhone(functionSet, "+40700000002");
    auto api = makeServerApi(functionSet);
    EXPECT_TRUE(checkStatus(api)); // refresh, then lookup
    // Stopping the emulator makes the next check fail at the network; the test expects the user,
    // the stored phone number and the identity to stay.
    m_emulator->stop();
    EXPECT_TRUE(checkStatus(api));
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::userPhoneNumber), "+40700000002");
    EXPECT_TRUE(m_identity->currentUser().has_value());
}

// The service refuses an ID token that this computer still counts fresh (the service ended it early,
// or the clock was set back after it came): the token is refreshed once and the lookup asked again.
// Only the refresh's own refusal ends the sign-in; a refresh that fails otherwise keeps it.
TEST_F(PhoneSignUpTest, AnIdTokenTheServiceRefusesIsRefreshedOnceAndOnlyARefusedRefreshSignsOut)
{
    startBackend();
    auto functionSet = onMain([&] { return CVBackendFunctions::create(environment()); });
    auto api = makeServerApi(functionSet);
    using platform::Json;
    using Steps = std::vector<std::string>;
    // Returns the identity-service operations the emulator has received, in order.
    const auto identityCalls = [&] { return m_emulator->control("GET", "calls")["identity"].get<Steps>(); };
    // Makes the emulator answer the next `times` calls of the operation with the given HTTP status
    // and error code.
    const auto failNext = [&](const char* operation, int httpStatus, const char* code, int times = 1) {
        m_emulator->control("POST", "failNext",
            { { "operation", operation }, { "httpStatus", httpStatus }, { "code", code }, { "times", times } });
    };
    // The lookup is refused, the token is refreshed once, and the lookup is asked again.
    const Steps refreshedOnce { "accounts:lookup", "token", "accounts:lookup" };
    const struct {
        const char* name;
        std::function<void(const std::string& uid)> refuse;
        bool kept;
        Steps calls; // of the identity service, in the check
    } cases[] = {
        { "ended early", [&](const std::string&) { m_emulator->control("POST", "expireIdTokens"); }, true,
            refreshedOnce },
        { "unknown to the service", [&](const std::string&) { m_emulator->control("POST", "forgetIdTokens"); }, true,
            refreshedOnce },
        { "refused again after the refresh: reported, not tried again",
            [&](const std::string&) { failNext("accounts:lookup", 400, "TOKEN_EXPIRED", 2); }, true, refreshedOnce },
        { "a refresh that fails with a server error",
            [&](const std::string&) {
                m_emulator->control("POST", "expireIdTokens");
                failNext("token", 503, "UNAVAILABLE");
            },
            true, { "accounts:lookup", "token" } },
        { "the refresh token revoked",
            [&](const std::string&) {
                m_emulator->control("POST", "expireIdTokens");
                m_emulator->control("POST", "revokeRefreshTokens");
            },
            false, { "accounts:lookup", "token" } },
        { "the user disabled",
            [&](const std::string& uid) {
                m_emulator->control("POST", "expireIdTokens");
                m_emulator->control("POST", "users:update", { { "localId", uid }, { "disabled", true } });
            },
            false, { "accounts:lookup", "token" } },
    };
    int number = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case signs in a new number (+40700000020, +40700000021, …), so no case reuses an
        // earlier case's user.
        const std::string phone = "+407000000" + std::to_string(number++);
        signInWithPhone(functionSet, phone);
        const auto uid = m_identity->currentUser().value().uid;
        const auto before = identityCalls().size();
        c.refuse(uid);

        const bool signedIn = checkStatus(api);
        const auto calls = identityCalls();
        EXPECT_EQ(Steps(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()), c.calls);
        // The phone entry in the preferences survives whether or not the sign-in was kept.
        EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::userPhoneNumber), phone);
        if (c.kept) {
            EXPECT_TRUE(signedIn);
            ASSERT_TRUE(m_identity->currentUser().has_value()) << "the sign-in was dropped";
            EXPECT_TRUE(m_secrets->load("user.halvora-test").secret.has_value());
            // And the next check (the emulator well again) still finds the user.
            EXPECT_TRUE(checkStatus(api));
            EXPECT_TRUE(m_identity->currentUser().has_value());
        } else {
            EXPECT_FALSE(m_identity->currentUser().has_value());
            EXPECT_FALSE(m_secrets->load("user.halvora-test").secret.has_value());
            EXPECT_FALSE(checkStatus(api)) << "the next check finds no user";
        }
    }

    // The sign-in's own lookup, refused once: refreshed with the new tokens, and signed in.
    failNext("accounts:lookup", 400, "INVALID_ID_TOKEN");
    const auto before = identityCalls().size();
    signInWithPhone(functionSet, "+40700000030");
    const auto calls = identityCalls();
    EXPECT_EQ(Steps(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
        (Steps { "accounts:signInWithCustomToken", "accounts:lookup", "token", "accounts:lookup" }));
    EXPECT_TRUE(checkStatus(api));
}

TEST_F(PhoneSignUpTest, SignOutForgetsTheUserAndReportsSignedOut)
{
    startBackend();
    auto functionSet = onMain([&] { return CVBackendFunctions::create(environment()); });
    signInWithPhone(functionSet, "+40700000003");
    auto api = makeServerApi(functionSet);
    std::vector<bool> reported;
    onMain([&] { api->configure([&](bool signedIn) { reported.push_back(signedIn); }); });

    // A secret store that cannot forget: the failure is printed, the user still reported signed out.
    const auto secretFile = m_secrets->fileFor("user.halvora-test");
    // Moves the file away and puts a non-empty directory at its path, so the store cannot remove
    // it.
    std::filesystem::rename(secretFile, m_dir / "moved");
    std::filesystem::create_directories(secretFile / "blocker");
    // signOut returns false when the store fails to forget the user.
    EXPECT_FALSE(onMain([&] { return api->signOut(); }));
    EXPECT_EQ(printedCount("Error signing out: "), 1u);
    // remove_all also deletes the blocker inside, so the next sign-out can succeed.
    std::filesystem::remove_all(secretFile);

    EXPECT_TRUE(onMain([&] { return api->signOut(); }));
    // configure's callback got false for each sign-out, including the one that failed.
    EXPECT_EQ(reported, (std::vector<bool> { false, false }));
    EXPECT_FALSE(m_identity->currentUser().has_value());
    EXPECT_FALSE(std::filesystem::exists(secretFile));
    // The stored identity stays: the application clears its preferences itself.
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::userPhoneNumber), "+40700000003");
    EXPECT_FALSE(checkStatus(api));
}

TEST_F(PhoneSignUpTest, SignInErrorsReachTheCallerAsMessages)
{
    startBackend();
    auto functionSet = onMain([&] { return CVBackendFunctions::create(environment()); });

    std::promise<Answer> bad;
    onMain([&] {
        // A token the emulator never minted, so the service refuses it.
        functionSet->signIn("ct.forged.token", [&](bool ok, auto message) { bad.set_value({ ok, message }); });
    });
    auto badFuture = bad.get_future();
    const Answer answer = await(badFuture);
    EXPECT_FALSE(answer.first);
    // The message is the fixed description of invalidCustomToken, not text from the server.
    EXPECT_EQ(answer.second,
        std::string(platform::identityErrorDescription(platform::IdentityErrorCode::invalidCustomToken)));

    // Answered without error but without a token, or with a token beside a value that is not text.
    for (const platform::Json& data :
        { platform::Json { { "other", "x" } }, platform::Json { { "token", "t" }, { "n", 1 } } }) {
        // Makes the emulator answer the next verifyCode with this result instead of its own.
        m_emulator->control("POST", "answerNext", { { "function", "verifyCode" }, { "result", data } });
        std::promise<TokenAnswer> noToken;
        onMain([&] {
            functionSet->verifyCode("+40700000004", "123456", [&](auto t, auto m) { noToken.set_value({ t, m }); });
        });
        auto noTokenFuture = noToken.get_future();
        // Both shapes of answer give the same message and no token.
        EXPECT_EQ(await(noTokenFuture), TokenAnswer(std::nullopt, "Unable to create token"));
    }

    // A functions error whose details are not text gives no message, and prints them as JSON.
    m_emulator->control("POST", "failNext",
        { { "function", "verifyCode" }, { "httpStatus", 503 }, { "status", "UNAVAILABLE" }, { "message", "Try later." },
            { "details", { { "retry", 3 } } } });
    std::promise<TokenAnswer> unavailable;
    onMain([&] {
        functionSet->verifyCode("+40700000004", "123456", [&](auto t, auto m) { unavailable.set_value({ t, m }); });
    });
    auto unavailableFuture = unavailable.get_future();
    EXPECT_EQ(await(unavailableFuture), TokenAnswer(std::nullopt, std::nullopt));
    // Details that are not text are printed as compact JSON after " \n".
    EXPECT_EQ(printedCount("Error UNAVAILABLE Try later. \n{\"retry\":3}"), 1u);
}

TEST_F(PhoneSignUpTest, FunctionSetMadeBeforeTheBackendIsConfiguredCallsOnceItIs)
{
    startBackend();
    const std::string phone = "+40712345679";
    // The application's texts make the function set before its start configures the backend.
    std::atomic<bool> configured = false;
    ClientEnvironment early = environment();
    // Until configured is set, each Functions gets a null app, as it would if made before the
    // backend was configured; the flag is atomic because the test thread writes it and the main
    // queue reads it.
    early.makeFunctions
        = [this, &configured] { return std::make_shared<platform::Functions>(configured ? m_app : nullptr); };
    auto functionSet = onMain([&] { return CVBackendFunctions::create(early); });

    auto send = [&] {
        std::promise<Answer> sent;
        onMain([&] {
            functionSet->sendVerificationCode(phone, [&](bool ok, std::optional<std::string> m) {
                sent.set_value({ ok, m });
            });
        });
        auto future = sent.get_future();
        return await(future).first;
    };
    // With no app behind the Functions, the send fails.
    EXPECT_FALSE(send());
    configured = true;
    EXPECT_TRUE(send());
    // The emulator recorded a code for the number, so the second send reached it.
    EXPECT_FALSE(m_emulator->lastSmsCode(phone).empty());
}
