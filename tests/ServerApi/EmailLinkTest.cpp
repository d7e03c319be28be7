/*
 * Tests e-mail link sign-in against the emulator. A test has the client ask the emulator to mail a
 * link, then passes links and URLs to the universal-link and URL-scheme handlers and checks which
 * ones start a sign-in. The three activation-link callbacks record events in m_events on the main
 * queue. The first error or finish callback fulfils a promise, and waitForEnd blocks on that
 * promise before it reads the events back on the main queue. Further tests cover custom-token
 * sign-in with verified and unverified addresses, the link domain taken from the application's own
 * information dictionary, and the process ending when that domain is missing.
 */
#include "ClientFixture.h"

#include "Platform/Url/Url.h"
#include "ServerApi/UserDefaultsServerApiKeys.h"

#include <fstream>
#include <iterator>

using namespace halvora;
using namespace halvora::test;
using namespace std::chrono_literals;

namespace {

// Keeps only unreserved characters (letters, digits, '-', '.', '_', '~') and percent-encodes every
// other byte, so a whole link can sit in one query value; for example ':' (0x3A) becomes "%3A" and
// '/' becomes "%2F".
std::string percentEncode(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The characters are read as unsigned char because std::isalnum is undefined for negative
    // values other than EOF, and because the shifts below must see 0..255 to index hex.
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high nibble comes first, then the low one: for 0x3A, 0x3A >> 4 is 3 and 0x3A &
            // 15 is 10, which gives "3A".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

class EmailLinkTest : public ClientFixture {
protected:
    // What the callbacks saw, in order: "start", "error:<code or none>", "finish".
    std::vector<std::string> m_events; // main queue
    // Fulfilled once, by whichever of the error or finish callbacks comes first; m_endedSet stops
    // a second set_value, which would throw on a promise that already has its value.
    std::promise<void> m_ended;
    bool m_endedSet = false;

    // Creates the function set on the main queue, where its callbacks also run. An empty finish
    // token is recorded as "finish:empty", so a test that expects "finish" fails on it instead of
    // passing.
    std::shared_ptr<CVBackendFunctions> makeFunctionSet()
    {
        return onMain([&] {
            auto functionSet = CVBackendFunctions::create(environment());
            functionSet->setActivationLinkStart([this] { m_events.push_back("start"); });
            functionSet->setActivationLinkError([this](std::optional<platform::BackendError> error) {
                m_events.push_back("error:" + (error ? std::to_string(error->code) : std::string("none")));
                end();
            });
            functionSet->setActivationLinkFinish([this](const std::string& token) {
                m_events.push_back(token.empty() ? "finish:empty" : "finish");
                end();
            });
            return functionSet;
        });
    }

    // Only called from callbacks on the main queue, so the flag needs no lock.
    void end()
    {
        if (!m_endedSet) {
            m_endedSet = true;
            m_ended.set_value();
        }
    }

    // Sends a link to the address through the client and returns the link the emulator mailed.
    std::string sendLink(const std::shared_ptr<CVBackendFunctions>& functionSet, const std::string& email)
    {
        std::promise<std::pair<bool, std::optional<std::string>>> sent;
        onMain([&] {
            functionSet->sendSignInLink(email, [&](bool ok, auto message) { sent.set_value({ ok, message }); });
        });
        auto future = sent.get_future();
        // Success is (true, no message); the link itself is then read from the emulator's record
        // of what it mailed, not from the client.
        EXPECT_EQ(await(future), std::make_pair(true, std::optional<std::string>()));
        return m_emulator->lastSignInLink(email);
    }

    // A promise's future can be taken only once, so each test can wait for the end at most once.
    std::vector<std::string> waitForEnd()
    {
        auto future = m_ended.get_future();
        EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
        return onMain([&] { return m_events; });
    }
};

} // namespace

TEST_F(EmailLinkTest, AUniversalLinkOnTheLinkDomainSignsTheUserIn)
{
    startBackend();
    auto functionSet = makeFunctionSet();
    const std::string link = sendLink(functionSet, "user@halvora.test");
    // The link must begin with the DynamicLinkDomain from the bundle's Info.plist; rfind at
    // position 0 is a prefix test.
    ASSERT_EQ(link.rfind("https://links.halvora.test/", 0), 0u) << link;
    // Sending the link stores the address in the function set, and the later sign-in depends on
    // that stored address.
    EXPECT_EQ(onMain([&] { return functionSet->emailAddresss(); }), "user@halvora.test");

    // A link of another host is ignored; then the right one completes the sign-in.
    onMain([&] { functionSet->handleUniversalLink("https://elsewhere.test/__/auth/action?mode=signIn&oobCode=x"); });
    // onMain returns only after the handler has run, so an empty list shows the wrong host fired
    // no callback while the handler ran.
    EXPECT_TRUE(onMain([&] { return m_events.empty(); }));
    onMain([&] { functionSet->handleUniversalLink(link); });
    EXPECT_EQ(waitForEnd(), (std::vector<std::string> { "start", "finish" }));
    EXPECT_EQ(onMain([&] { return functionSet->activationLink(); }), link);
    // Finish comes only after the identity holds a user whose address the emulator marked as
    // verified.
    EXPECT_TRUE(m_identity->currentUser()->emailVerified);

    onMain([&] { functionSet->saveEmailAddress(); });
    // saveEmailAddress writes to the same preferences object the fixture handed to the
    // environment, so the test reads the value back directly.
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::userEmailAddress), "user@halvora.test");
}

TEST_F(EmailLinkTest, UrlSchemeLinksNeedTheFirstSchemeOfAnEntryAHostAndALinkItem)
{
    startBackend();
    auto functionSet = makeFunctionSet();
    // The fixture's Info.plist has three URL type entries; only the first scheme of an entry
    // counts and the entry without schemes adds nothing, so "halvora-second" is absent.
    EXPECT_EQ(onMain([&] { return functionSet->appURLSchemes(); }), (std::vector<std::string> { "halvoraid", "hid" }));
    const std::string link = sendLink(functionSet, "scheme@halvora.test");
    // The mailed link is encoded whole so that its own '?', '&' and '=' do not split the outer
    // query.
    const std::string item = "link=" + percentEncode(link);

    const char* ignored[] = {
        "halvora-second://signin?", // second scheme of its entry
        "other://signin?", // not ours
        "halvoraid:signin?", // no host (does not even parse as a URL with one)
        "halvoraid://signin?nolink=", // no "link" item
    };
    for (const char* prefix : ignored) {
        SCOPED_TRACE(prefix);
        // Every prefix gets the same encoded item, so the prefix alone decides whether the URL is
        // refused.
        onMain([&] { functionSet->handleSignInURL(std::string(prefix) + item); });
    }
    onMain([&] { functionSet->handleSignInURL("halvoraid://signin?link"); }); // no value
    onMain([&] {
        functionSet->handleSignInURL("halvoraid://signin?link=https%3A%2F%2Fx.test%2Fplain");
    }); // not a sign-in link
    // Lets any work the handlers queued run before the events are checked.
    drain();
    EXPECT_TRUE(onMain([&] { return m_events.empty(); }));

    // "hid" is the first scheme of the third entry, so this URL is accepted.
    onMain([&] { functionSet->handleSignInURL("hid://signin?" + item); });
    EXPECT_EQ(waitForEnd(), (std::vector<std::string> { "start", "finish" }));
}

TEST_F(EmailLinkTest, NothingHappensWithoutAnAddressAndFailuresReachTheErrorCallback)
{
    startBackend();
    auto functionSet = makeFunctionSet();
    // A sign-in link, but no address was ever sent one: not even the start callback.
    onMain([&] { functionSet->handleSignInLink("https://links.halvora.test/__/auth/action?mode=signIn&oobCode=abc"); });
    drain();
    EXPECT_TRUE(onMain([&] { return m_events.empty(); }));

    // The address is now set, but the emulator never issued the code "used"; the service refuses
    // it, and the error callback receives code 17030 after start.
    sendLink(functionSet, "late@halvora.test");
    onMain(
        [&] { functionSet->handleSignInLink("https://links.halvora.test/__/auth/action?mode=signIn&oobCode=used"); });
    EXPECT_EQ(waitForEnd(), (std::vector<std::string> { "start", "error:17030" }));
}

TEST_F(EmailLinkTest, CustomTokenSignInOfAnUnverifiedAddressSaysSoOnce)
{
    startBackend();
    auto functionSet = makeFunctionSet();
    // Mints, through the emulator's control endpoint, a custom token for user u1 whose address is
    // not marked as verified.
    const auto unverified
        = m_emulator->control("POST", "customToken", { { "uid", "u1" }, { "email", "u1@halvora.test" } });
    std::promise<std::optional<platform::BackendError>> first;
    onMain([&] {
        functionSet->signInWithVerifiedEmail(unverified["token"], [&](auto error) { first.set_value(error); });
    });
    auto firstFuture = first.get_future();
    // The sign-in still reports no error; the unverified address only prints one line and leaves
    // emailAddresss empty.
    EXPECT_FALSE(await(firstFuture).has_value());
    drain();
    EXPECT_EQ(printedCount("User NOT verified by passwordless email"), 1u);
    EXPECT_EQ(onMain([&] { return functionSet->emailAddresss(); }), std::nullopt);

    const auto verified = m_emulator->control(
        "POST", "customToken", { { "uid", "u2" }, { "email", "u2@halvora.test" }, { "emailVerified", true } });
    std::promise<std::optional<platform::BackendError>> second;
    onMain(
        [&] { functionSet->signInWithVerifiedEmail(verified["token"], [&](auto error) { second.set_value(error); }); });
    auto secondFuture = second.get_future();
    EXPECT_FALSE(await(secondFuture).has_value());
    EXPECT_EQ(onMain([&] { return functionSet->emailAddresss(); }), "u2@halvora.test");
    // The count is still one, so the verified user added no such line.
    EXPECT_EQ(printedCount("User NOT verified by passwordless email"), 1u);
}

TEST_F(EmailLinkTest, UniversalLinksWithoutHostsMatchADomainWithoutHost)
{
    // A link domain with the file scheme has no host, which is the case this test needs.
    writeBundle(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleIdentifier</key><string>com.corvane.halvora-id.tests</string>
  <key>DynamicLinkDomain</key><string>file:///links</string>
</dict></plist>)",
        kCountriesPlist);
    startBackend();
    auto functionSet = makeFunctionSet();
    // The address is set by asking for a link; the emulator refuses a continue URL that is not https.
    std::promise<bool> sent;
    onMain([&] { functionSet->sendSignInLink("x@halvora.test", [&](bool ok, auto) { sent.set_value(ok); }); });
    auto sentFuture = sent.get_future();
    EXPECT_FALSE(await(sentFuture));
    onMain([&] { functionSet->handleUniversalLink("file:///other?mode=signIn&oobCode=zzz"); });
    // It passed the host comparison and went to the service, which does not know the code.
    EXPECT_EQ(waitForEnd(), (std::vector<std::string> { "start", "error:17030" }));
}

TEST_F(EmailLinkTest, TheApplicationsOwnInformationDictionaryCarriesTheLinkDomainAndItsSchemes)
{
    // Reads the application's real Info.plist from the path named by HALVORA_APP_INFO_PLIST into
    // one string.
    std::ifstream file(HALVORA_APP_INFO_PLIST);
    const std::string info((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(info.empty());
    writeBundle(info.c_str(), kCountriesPlist);
    startBackend();
    auto functionSet = makeFunctionSet();
    EXPECT_EQ(onMain([&] { return functionSet->appURLSchemes(); }), (std::vector<std::string> { "halvoraid" }));
    const std::string link = sendLink(functionSet, "app@halvora.test"); // does not stop the process
    // The link domain must come from the application's own file, not from the fixture's.
    EXPECT_EQ(link.rfind("https://links.halvora.id/", 0), 0u) << link;
}

TEST_F(EmailLinkTest, AMissingLinkDomainStopsTheProcess)
{
    // No DynamicLinkDomain, and passing nullptr removes Countries.plist as well.
    writeBundle(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>x.y</string></dict></plist>)",
        nullptr);
    // The environment is built before the death test, so the statement run in the child only
    // creates the function set and sends.
    const ClientEnvironment env = environment();
    // With the "threadsafe" style, gtest re-runs the test binary for the death test instead of
    // forking the current process as it is; gtest recommends this when other threads may be
    // running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The dot is escaped so the regular expression matches only a literal full stop.
    EXPECT_DEATH(
        {
            auto functionSet = CVBackendFunctions::create(env);
            functionSet->sendSignInLink("a@b.test", [](bool, std::optional<std::string>) {});
        },
        "Add dynamicLink to Info file\\.");
}
