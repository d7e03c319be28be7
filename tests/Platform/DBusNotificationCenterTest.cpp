#include "Platform/NotificationCenter/DBusNotificationCenter.h"
#include "Support/ErrorPrinting.h"
#include "Support/PrivateBus.h"

#include <gtest/gtest.h>

#include <future>

using namespace halvora::platform;
using halvora::test::PrivateBus;
using halvora::test::readLines;
using halvora::test::StandIn;

namespace {

// A private session bus with the recording notification server.
class NotificationFixture : public ::testing::Test {
protected:
    // Launches the recording server on the fixture's bus; the default "body" advertises plain
    // bodies only, so markup is not escaped unless a case passes "body,body-markup".
    void start(const std::string& capabilities = "body")
    {
        ASSERT_TRUE(bus.ready()) << bus.daemonError();
        server = std::make_unique<StandIn>(HALVORA_NOTIFICATION_STANDIN, bus.file("notifications.record"),
            std::vector<std::string> {
                "--address", bus.address(), "--state", bus.file("shown").string(), "--capabilities", capabilities });
        ASSERT_TRUE(server->ready()) << server->error();
    }

    std::optional<Error> add(DBusNotificationCenter& center, const std::string& identifier, NotificationContent content)
    {
        // The callback captures this promise by reference, which holds because get() below blocks
        // until the completion has run.
        std::promise<std::optional<Error>> done;
        center.add(
            { identifier, std::move(content) }, [&](std::optional<Error> error) { done.set_value(std::move(error)); });
        return done.get_future().get();
    }

    // What the server shows: "<id>\t<app>\t<summary>\t<body>" lines.
    std::vector<std::string> shown() const { return readLines(bus.file("shown")); }

    // An empty address makes the center take the session bus the environment names;
    // applicationName is what appears as the app field in every shown line and Notify call.
    DBusNotificationCenter::Options options(const std::string& address) const
    {
        DBusNotificationCenter::Options result;
        result.busAddress = address;
        result.applicationName = "Halvora ID";
        return result;
    }

    PrivateBus bus;
    std::unique_ptr<StandIn> server;
};

} // namespace

// Trace: the first "blocked" gets id 1 from the server, so the second is sent with replaces=1 and
// the server keeps one line for id 1; "other" is new, so replaces=0 and the server hands out 2.
TEST_F(NotificationFixture, TheSameIdentifierReplacesItsNotificationAndAnotherAddsOne)
{
    start();
    DBusNotificationCenter center(options(bus.address()));
    ASSERT_EQ(add(center, "blocked", { "Blocked", std::nullopt, std::string("first.example") }), std::nullopt);
    ASSERT_EQ(add(center, "blocked", { "Blocked", std::nullopt, std::string("second.example") }), std::nullopt);
    EXPECT_EQ(shown(), std::vector<std::string> { "1\tHalvora ID\tBlocked\tsecond.example" });

    ASSERT_EQ(add(center, "other", { "Other", std::nullopt, std::nullopt }), std::nullopt);
    EXPECT_EQ(
        shown(), (std::vector<std::string> { "1\tHalvora ID\tBlocked\tsecond.example", "2\tHalvora ID\tOther\t" }));
    // GetCapabilities appears once ahead of all three Notify calls, so the capabilities are asked
    // once here, not per notification.
    EXPECT_EQ(server->calls(),
        (std::vector<std::string> {
            "GetCapabilities",
            "Notify app=Halvora ID replaces=0 summary=Blocked body=first.example -> 1",
            "Notify app=Halvora ID replaces=1 summary=Blocked body=second.example -> 1",
            "Notify app=Halvora ID replaces=0 summary=Other body= -> 2",
        }));
}

TEST_F(NotificationFixture, SubtitleAndBodyMakeTheBodyAndTextIsMadeSafeForTheServer)
{
    // Each case runs against a fresh server with its own capabilities, so id numbering and
    // escaping start over.
    struct Case {
        NotificationContent content;
        std::string capabilities;
        std::string expected; // the shown line without its id and app
    };
    // Subtitle and body join with a newline (recorded as a backslash-n); markup escaping touches
    // only the body and only under body-markup; each invalid UTF-8 byte becomes a replacement
    // character while the valid é is kept.
    const std::vector<Case> cases = {
        { { "Title", std::string("Sub"), std::string("Body") }, "body", "Title\tSub\\nBody" },
        { { "Title", std::nullopt, std::string("Body") }, "body", "Title\tBody" },
        { { "Title", std::string("Sub"), std::nullopt }, "body", "Title\tSub" },
        { { "", std::string(""), std::string("") }, "body", "\t" },
        { { "a<b>", std::nullopt, std::string("x & <i>y</i>") }, "body,body-markup",
            "a<b>\tx &amp; &lt;i&gt;y&lt;/i&gt;" },
        { { "a<b>", std::nullopt, std::string("x & <i>y</i>") }, "body", "a<b>\tx & <i>y</i>" },
        { { "bad\xff", std::nullopt, std::string("caf\xc3\xa9 \xc0\xaf") }, "body",
            "bad\xef\xbf\xbd\tcaf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Stops the previous case's server before starting one with this case's capabilities.
        server.reset();
        start(c.capabilities);
        DBusNotificationCenter center(options(bus.address()));
        ASSERT_EQ(add(center, "id", c.content), std::nullopt);
        const auto lines = shown();
        ASSERT_EQ(lines.size(), 1U);
        // The offset 11 is the length of "Halvora ID\t" (10 characters plus the tab), leaving
        // "summary\tbody".
        EXPECT_EQ(lines[0].substr(lines[0].find("Halvora ID\t") + 11), c.expected);
    }
}

// The center without an address of its own takes the session bus the environment names (set before
// its queue starts), and follows that bus as it goes and comes back.
TEST_F(NotificationFixture, AMissingBusOrServerIsAnErrorValueAndTheSessionBusIsReachedWhenItIsBack)
{
    ASSERT_TRUE(bus.ready());
    // Set before the center is made, so its queue sees this address.
    halvora::test::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
    DBusNotificationCenter center(options(""));

    // No bus at all.
    bus.stop();
    const auto failure = add(center, "blocked", { "Blocked", std::nullopt, std::nullopt });
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->localizedDescription.find("Cannot connect to the session bus"), std::string::npos);

    // Nothing on the bus yet: no permission, and the notification fails without harm.
    ASSERT_TRUE(bus.start()) << bus.daemonError();
    // With a bus but no server, authorization is refused with an error in the center's own domain
    // rather than left unanswered.
    std::promise<std::pair<bool, std::optional<Error>>> answer;
    center.requestAuthorization(
        NotificationCenter::alert | NotificationCenter::sound, [&](bool granted, std::optional<Error> error) {
            answer.set_value({ granted, error });
        });
    const auto [granted, error] = answer.get_future().get();
    EXPECT_FALSE(granted);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain, NotificationCenter::kErrorDomain);
    EXPECT_TRUE(add(center, "blocked", { "Blocked", std::nullopt, std::nullopt }).has_value());

    // The server arrives: the same center now reaches it and is granted.
    start();
    ASSERT_EQ(add(center, "blocked", { "Blocked", std::nullopt, std::nullopt }), std::nullopt);
    EXPECT_EQ(shown().size(), 1U);
    std::promise<bool> granted2;
    center.requestAuthorization(
        NotificationCenter::alert, [&](bool yes, std::optional<Error>) { granted2.set_value(yes); });
    EXPECT_TRUE(granted2.get_future().get());

    // A new session bus (its server numbers from 1 again): the old id is not passed as replaces_id.
    // The connection to the old bus is found dead at the next call, which may fail for it; the one
    // after is on the new bus.
    bus.stop();
    ASSERT_TRUE(bus.start()) << bus.daemonError();
    start();
    // This request only absorbs the call that finds the old connection dead; its result is ignored
    // on purpose, since it may fail.
    std::promise<void> asked;
    center.requestAuthorization(NotificationCenter::alert, [&](bool, std::optional<Error>) { asked.set_value(); });
    asked.get_future().get();
    ASSERT_EQ(add(center, "blocked", { "Again", std::nullopt, std::nullopt }), std::nullopt);
    // replaces=0 shows that id 1 remembered from the old server is not reused on the new bus.
    EXPECT_EQ(server->calls().back(), "Notify app=Halvora ID replaces=0 summary=Again body= -> 1");
}

TEST_F(NotificationFixture, AServerThatWentAwayIsReachedAgainAfterItComesBack)
{
    start();
    DBusNotificationCenter center(options(bus.address()));
    ASSERT_EQ(add(center, "blocked", { "One", std::nullopt, std::nullopt }), std::nullopt);
    // Destroying the StandIn stops the server while the center keeps its connection to the bus.
    server.reset(); // killed
    EXPECT_TRUE(add(center, "blocked", { "Two", std::nullopt, std::nullopt }).has_value());
    start();
    ASSERT_EQ(add(center, "blocked", { "Three", std::nullopt, std::nullopt }), std::nullopt);
    // Dropping everything up to the first tab removes the id, which may differ after the server
    // restarts.
    EXPECT_EQ(shown().back().substr(shown().back().find("\t") + 1), "Halvora ID\tThree\t");
}
