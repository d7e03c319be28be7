// A blocked flow that the daemon reports to the main screen's link becomes one desktop notification
// naming the host, on a private bus with the recording notification server; the reply is true.

#include "Application/MainScreen/MainScreenLink.h"
#include "Support/EventLoop.h"
#include "Support/PrivateBus.h"

#include <gtest/gtest.h>

#include <future>

using namespace halvora;
using namespace halvora::app;
using namespace halvora::test;

TEST(BlockedFlowNotificationTest, NamesTheHostAndAnswersTrueWithOrWithoutOne)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.ready()) << bus.daemonError();
    // The process's notification centre reads the session bus address on first use, on its own
    // queue, which lives on after the test.
    ProcessEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
    StandIn server(HALVORA_NOTIFICATION_STANDIN, bus.file("notifications.record"),
        { "--address", bus.address(), "--state", bus.file("shown").string(), "--capabilities", "body" });
    ASSERT_TRUE(server.ready()) << server.error();

    MainScreenLink::Options options;
    options.notificationTitle = "Dangerous site blocked";
    options.notificationSubtitle = "Halvora ID";
    const auto link = MainScreenLink::create(options);
    const auto prompt = [&](const FlowDictionary& flow) {
        std::promise<bool> reply;
        link->promptUser(flow, [&](bool answer) { reply.set_value(answer); });
        return reply.get_future().get();
    };
    const auto notifyCalls = [&] {
        auto calls = server.calls();
        std::erase_if(calls, [](const std::string& call) { return call.rfind("Notify ", 0) != 0; });
        return calls;
    };
    EXPECT_TRUE(prompt({ { "hostname", "phishing.example" }, { "url", "https://phishing.example/" } }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifyCalls().size() >= 1; }, kPatience)) << server.error();
    EXPECT_TRUE(prompt({ { "url", "https://nameless.example/" } }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifyCalls().size() >= 2; }, kPatience)) << server.error();

    // No host: no body text, only the subtitle; the same notification is replaced. (The app name is
    // the test bundle's name.)
    EXPECT_EQ(notifyCalls(),
        (std::vector<std::string> { "Notify app=Halvora ID replaces=0 summary=Dangerous site blocked "
                                    "body=Halvora ID\\nphishing.example -> 1",
            "Notify app=Halvora ID replaces=1 summary=Dangerous site blocked body=Halvora ID -> 1" }));
}
