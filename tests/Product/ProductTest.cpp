// The product's whole job, as a user meets it, in network namespaces made for the test (root only):
// a fresh user signs up through the application's pages against the backend emulator, the
// activation page's button activates the filter through the service manager (which starts the real
// daemon program), the main screen bringing the daemon's
// lists and switches in line, a phishing name refused at once while a clean one connects, and one
// desktop notification naming the blocked host (one a minute for the same host).

#include "Application/Helpers/LocalizedText.h"
#include "Application/MainScreen/CategoriesGroup.h"
#include "Application/Navigation/BaseNavigationViewController.h"
#include "Application/Navigation/NavigationPageViewController.h"
#include "Application/Qt/MainQueue.h"
#include "Application/Registration/CodeVerifyTextField.h"
#include "Application/Registration/PhoneNumberTextField.h"
#include "Application/Registration/RegistrationCoutriesViewController.h"
#include "Application/Registration/RegistrationPhoneNumberViewController.h"
#include "Application/Registration/RegistrationPhoneVerifyViewController.h"
#include "Platform/Backend/BackendApp.h"
#include "Product/DaemonProgram.h"
#include "Product/ProductLab.h"
#include "ServerApi/CVBackendFunctions.h"
#include "Support/AlertWatcher.h"
#include "Support/EventLoop.h"
#include "Support/PageDriving.h"

#include <QApplication>
#include <QListWidget>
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

    // The backend the application reaches: the emulator, over HTTPS.
    platform::BackendApp::setDefault(
        std::make_shared<platform::BackendApp>(lab.backend().options(), lab.backend().makeSession(), mainQueue()));

    // A fresh user: the window's frame on the welcome page, as routing shows it, and the sign-up.
    BaseNavigationViewController frame;
    frame.resize(640, 560);
    frame.show();
    const auto top = [&] { return frame.topPage() != nullptr ? frame.topPage()->identifier() : QString(); };
    frame.navigate("RegistrationWelcomeViewController", StoryboardType::registration);
    ASSERT_TRUE(
        QTest::qWaitFor([] { return CVBackendFunctions::shared()->countriesList().size() == 10; }, 3 * kPatience));
    click(frame.topPage(), "getStartedButton");
    ASSERT_EQ(top(), "RegistrationCoutriesViewController");
    auto* countries = qobject_cast<RegistrationCoutriesViewController*>(frame.topPage());
    auto* table = child<QListWidget>(countries, "tableView");
    int austria = -1;
    for (int row = 0; row < table->count(); ++row) {
        if (countries->countriesList()[static_cast<std::size_t>(row)].countryCode == "AT") {
            austria = row;
        }
    }
    ASSERT_GE(austria, 0);
    clickRow(table, austria);
    ASSERT_EQ(top(), "RegistrationPhoneNumberViewController");
    auto* phonePage = qobject_cast<RegistrationPhoneNumberViewController*>(frame.topPage());
    QTest::keyClicks(phonePage->phoneTextField(), "664123456");
    click(phonePage, "nextButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return top() == "RegistrationPhoneVerifyViewController"; }, 3 * kPatience))
        << testing::PrintToString(alerts.alerts);
    const std::string code = lab.backend().lastSmsCode("+43664123456");
    ASSERT_EQ(code.size(), 6u);
    auto* codePage = qobject_cast<RegistrationPhoneVerifyViewController*>(frame.topPage());
    QTest::keyClicks(codePage->codeTextField(), QString::fromStdString(code));
    click(codePage, "nextButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return top() == "RegistrationActivateServicesViewController"; }, 3 * kPatience))
        << testing::PrintToString(alerts.alerts);
    auto* activate = frame.topPage()->findChild<QPushButton*>("activateButtonLabel");
    ASSERT_NE(activate, nullptr);

    // The button: the service manager enables and starts the daemon, the filter is enabled, and
    // the main screen replaces the pages.
    QTest::mouseClick(activate, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return frame.topPage() != nullptr && frame.topPage()->identifier() == "MainScreenViewController"; },
        3 * kPatience))
        << lab.daemonLog() << testing::PrintToString(alerts.alerts);
    EXPECT_EQ(frame.pages().size(), 1u);
    EXPECT_NE(lab.daemonLog().find("Filter started"), std::string::npos) << lab.daemonLog();

    // The main screen's chain ends with the parental switch. (No second client may connect
    // meanwhile: the daemon prompts over the newest connection.)
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return lab.daemonLog().find("update filterCategories 1") != std::string::npos; }, 3 * kPatience))
        << lab.daemonLog();
    EXPECT_TRUE(alerts.alerts.empty()) << testing::PrintToString(alerts.alerts);

    const auto phishing = lab.visit("phishing.example");
    EXPECT_FALSE(phishing.answered);
    EXPECT_EQ(phishing.error, ECONNRESET);
    const auto clean = lab.visit("clean.example");
    EXPECT_TRUE(clean.answered) << clean.error;
    EXPECT_EQ(lab.web().requestsFor("phishing.example"), 0u);
    EXPECT_EQ(lab.web().requestsFor("clean.example"), 1u);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !lab.notifyCalls().empty(); }, 3 * kPatience)) << lab.daemonLog();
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
