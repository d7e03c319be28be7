#include "NetworkFilter/App/CVLocalNotification.h"
#include "Support/CapturingLogSink.h"
#include "Support/PrivateBus.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <thread>

using halvora::CVLocalNotification;
using halvora::test::eventually;
using halvora::test::PrivateBus;
using halvora::test::ProcessEnv;
using halvora::test::readLines;
using halvora::test::StandIn;

namespace {

// A private session bus with the recording notification server, named by DBUS_SESSION_BUS_ADDRESS
// for the rest of the process: the process's notification centre reads it on its queue, which
// outlives the test.
class LocalNotificationFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.ready()) << bus.daemonError();
        ASSERT_NO_FATAL_FAILURE(startServer());
        session = std::make_unique<ProcessEnv>("DBUS_SESSION_BUS_ADDRESS", bus.address());
    }

    void startServer()
    {
        server = std::make_unique<StandIn>(HALVORA_NOTIFICATION_STANDIN, bus.file("record"),
            std::vector<std::string> { "--address", bus.address(), "--state", bus.file("shown").string() });
        ASSERT_TRUE(server->ready()) << server->error();
    }

    // Waits for the server to have taken `count` notifications in all, then answers what it shows as
    // "<summary>|<body>" texts.
    std::vector<std::string> shownAfter(std::size_t count)
    {
        const auto notified = [&] {
            std::size_t n = 0;
            for (const auto& call : server->calls()) {
                n += call.starts_with("Notify ") ? 1 : 0;
            }
            return n;
        };
        EXPECT_TRUE(eventually([&] { return notified() >= count; })) << "only " << notified() << " notifications came";
        std::vector<std::string> texts;
        for (const auto& line : readLines(bus.file("shown"))) {
            std::vector<std::string> fields;
            std::stringstream parts(line);
            for (std::string field; std::getline(parts, field, '\t');) {
                fields.push_back(field);
            }
            fields.resize(4);
            texts.push_back(fields[2] + "|" + fields[3]);
        }
        return texts;
    }

    PrivateBus bus;
    std::unique_ptr<StandIn> server;
    std::unique_ptr<ProcessEnv> session;
};

} // namespace

TEST(CVLocalNotificationIdentifierTest, TheFixedIdentifierIsOneUuidPerProcessAndAppIdentifiersLoseTheirWhitespace)
{
    // The test program has no bundle identifier: a random UUID, the same for every caller.
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (auto& text : seen) {
        threads.emplace_back([&text] { text = CVLocalNotification::notificationIdentifier(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1U);
    EXPECT_TRUE(
        std::regex_match(seen[0], std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << seen[0];

    const std::pair<std::string, std::string> cases[] = {
        { "My App", "MyApp" },
        { "\tMy\tOther  App\n", "MyOtherApp" },
        { "   \t\r\n", "" },
        { "", "" },
        { "Caf\xc3\xa9\xc2\xa0"
          "Bar\xe3\x80\x80"
          "Baz\xe2\x80\xa8",
            "Caf\xc3\xa9"
            "BarBaz" }, // no-break, ideographic space, line separator
        { "A\xe2\x80\x8b"
          "B",
            "A\xe2\x80\x8b"
            "B" }, // a zero-width space is not whitespace
        { "bad\xff byte",
            "bad\xff"
            "byte" },
    };
    for (const auto& [app, stem] : cases) {
        EXPECT_EQ(
            CVLocalNotification::filteredAppNotificationIdentifier(app), stem + ".local.app.filtered.notification")
            << app;
    }
}

TEST_F(LocalNotificationFixture, ANewNotificationReplacesTheLastAndEmptyPartsAreLeftOut)
{
    CVLocalNotification::sendNotification("Blocked", "", "first.example");
    EXPECT_EQ(shownAfter(1), std::vector<std::string> { "Blocked|first.example" });
    CVLocalNotification::sendNotification("Blocked again", "Malware", "second.example");
    EXPECT_EQ(shownAfter(2), std::vector<std::string> { "Blocked again|Malware\\nsecond.example" });
    CVLocalNotification::sendNotification("", "", "");
    EXPECT_EQ(shownAfter(3), std::vector<std::string> { "|" });
}

TEST_F(LocalNotificationFixture, EachApplicationNameKeepsOneNotificationBesideTheFixedOne)
{
    CVLocalNotification::sendNotification("Blocked", "", "");
    CVLocalNotification::sendFilteredAppNotification("My App", "One", "", "");
    CVLocalNotification::sendFilteredAppNotification("My\tApp", "Two", "Sub", "");
    CVLocalNotification::sendFilteredAppNotification(" \t", "Blank", "", "");
    CVLocalNotification::sendFilteredAppNotification("", "Empty", "", "");
    EXPECT_EQ(shownAfter(5), (std::vector<std::string> { "Blocked|", "Two|Sub", "Empty|" }));
}

TEST_F(LocalNotificationFixture, AMissingBusIsReportedNowhereAndNeverFatal)
{
    halvora::test::ScopedLogCapture log;
    bus.stop(); // the address leads nowhere
    CVLocalNotification::sendNotification("Lost", "", "");
    CVLocalNotification::sendFilteredAppNotification("App", "Lost", "", "");
    // Nothing reports back: give the center time to try while the bus is missing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // The process goes on, and so do later notifications once there is a bus again.
    ASSERT_TRUE(bus.start()) << bus.daemonError();
    ASSERT_NO_FATAL_FAILURE(startServer());
    CVLocalNotification::sendNotification("After", "", "");
    EXPECT_TRUE(eventually([&] {
        for (const auto& line : readLines(bus.file("shown"))) {
            if (line.find("\tAfter\t") != std::string::npos) {
                return true;
            }
        }
        return false;
    }));
    EXPECT_TRUE(log->lines().empty());
}
