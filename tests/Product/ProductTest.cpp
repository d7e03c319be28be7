// The product's whole job, as a user meets it, in network namespaces made for the test (root only):
// the application's window on the activation page, its button activating the filter through the
// service manager (which starts the real daemon program), the main screen bringing the daemon's
// lists and switches in line, a phishing name refused at once while a clean one connects, and one
// desktop notification naming the blocked host (one a minute for the same host).

#include "Application/Helpers/LocalizedText.h"
#include "Application/MainScreen/CategoriesGroup.h"
#include "Application/Navigation/BaseNavigationViewController.h"
#include "Application/Navigation/NavigationPageViewController.h"
#include "Product/DaemonProgram.h"
#include "Product/ProductLab.h"
#include "Support/AlertWatcher.h"
#include "Support/EventLoop.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace halvora;
using namespace halvora::app;
using namespace halvora::test;
using namespace std::chrono_literals;

namespace {

nlohmann::json classifications()
{
    const auto answer = [](int statusCode, const char* threat, std::vector<std::string> categories) {
        nlohmann::json body { { "status_code", statusCode }, { "categories", categories } };
        if (threat != nullptr) {
            body["status_message"] = threat;
        }
        return nlohmann::json { { "body", body } };
    };
    return { { "phishing.example", answer(1, "phishing", {}) }, { "*", answer(0, nullptr, { "news" }) } };
}

} // namespace

TEST(ProductTest, TheUserActivatesProtectionAndAPhishingNameIsRefusedAndReportedOnce)
{
    if (const auto why = ProductLab::unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const auto started = std::chrono::steady_clock::now();
    ProductLab lab(classifications());
    AlertWatcher alerts;

    // The application's window, signed in, on the page the sign-up's code page leads to.
    BaseNavigationViewController frame;
    frame.resize(640, 560);
    frame.show();
    frame.navigate("RegistrationActivateServicesViewController", StoryboardType::registration);
    ASSERT_NE(frame.topPage(), nullptr);
    ASSERT_EQ(frame.topPage()->identifier(), "RegistrationActivateServicesViewController");
    auto* activate = frame.topPage()->findChild<QPushButton*>("activateButtonLabel");
    ASSERT_NE(activate, nullptr);

    // The button: the service manager enables and starts the daemon, the filter is enabled, and
    // the main screen replaces the pages.
    QTest::mouseClick(activate, Qt::LeftButton);
    ASSERT_TRUE(spinUntil(
        [&] { return frame.topPage() != nullptr && frame.topPage()->identifier() == "MainScreenViewController"; }, 30s))
        << lab.daemonLog() << testing::PrintToString(alerts.alerts);
    EXPECT_EQ(frame.pages().size(), 1u);
    EXPECT_NE(lab.daemonLog().find("Filter started"), std::string::npos) << lab.daemonLog();

    // The main screen's chain ends with the parental switch. (No second client may connect
    // meanwhile: the daemon prompts over the newest connection.)
    ASSERT_TRUE(spinUntil([&] { return lab.daemonLog().find("update filterCategories 1") != std::string::npos; }, 30s))
        << lab.daemonLog();
    EXPECT_TRUE(alerts.alerts.empty()) << testing::PrintToString(alerts.alerts);

    const auto phishing = lab.visit("phishing.example");
    EXPECT_FALSE(phishing.answered);
    EXPECT_EQ(phishing.error, ECONNRESET);
    const auto clean = lab.visit("clean.example");
    EXPECT_TRUE(clean.answered) << clean.error;
    EXPECT_EQ(lab.web().requestsFor("phishing.example"), 0u);
    EXPECT_EQ(lab.web().requestsFor("clean.example"), 1u);

    ASSERT_TRUE(spinUntil([&] { return !lab.notifyCalls().empty(); }, 30s)) << lab.daemonLog();
    const auto title = localizedText("ios_notification_phishing_title").toStdString();
    EXPECT_NE(lab.notifyCalls()[0].find("summary=" + title + " body=Halvora ID\\nphishing.example"), std::string::npos)
        << lab.notifyCalls()[0];
    EXPECT_EQ(lab.visit("phishing.example").error, ECONNRESET);
    spinFor(300ms);
    EXPECT_EQ(lab.notifyCalls().size(), 1u) << "one notification a minute for the same host";
    EXPECT_EQ(lab.classifierRequests("phishing.example"), 1u) << "the second visit is answered from the cache";

    // What the daemon holds, and the login item.
    const auto status = daemonStatus();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status,
        (FilterStatus { true, true, CategoriesGroup::malwareCategories(), CategoriesGroup::parentalCategories() }));
    EXPECT_TRUE(
        std::filesystem::exists(lab.dir() / "xdg-config/autostart/com.corvane.halvora-id.product-tests.desktop"));

    std::cout
        << "Product run took "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
        << " ms\n";
}
