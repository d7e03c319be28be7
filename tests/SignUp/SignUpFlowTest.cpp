// The whole sign-up as a user does it, against the backend emulator over HTTPS: welcome, country,
// number, the SMS code from the emulator's outbox, signed in, the activation page on top and the
// number stored; and the failures the backend can produce, each ending in the page's alert with
// the page left as it was.
#include "Application/Helpers/LocalizedText.h"
#include "Application/Helpers/UserPreferences.h"
#include "Application/Navigation/BaseNavigationViewController.h"
#include "Application/Navigation/PageData.h"
#include "Application/Registration/CodeVerifyTextField.h"
#include "Application/Registration/PhoneNumberTextField.h"
#include "Application/Registration/RegistrationCoutriesViewController.h"
#include "Application/Registration/RegistrationLanguageViewController.h"
#include "Application/Registration/RegistrationPhoneNumberViewController.h"
#include "Application/Registration/RegistrationPhoneVerifyViewController.h"
#include "ServerApi/CVBackendFunctions.h"
#include "ServerApi/ServerApi.h"
#include "ServerApi/UserDefaultsServerApiKeys.h"
#include "SignUpBackend.h"
#include "Support/AlertCatcher.h"
#include "Support/PageDriving.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace halvora::app {
namespace {

using test::AlertCatcher;
using test::child;
using test::click;
using test::clickRow;
using test::settle;
using test::SignUpBackend;

constexpr int kWait = 30000;

int callsOf(const std::string& function)
{
    int count = 0;
    const platform::Json answer = SignUpBackend::emulator().control("GET", "calls");
    for (const auto& call : answer["calls"]) {
        count += call["function"] == function ? 1 : 0;
    }
    return count;
}

class SignUpFlowTest : public testing::Test {
protected:
    SignUpFlowTest()
    {
        frame->resize(640, 520);
        frame->show();
        settle();
    }
    ~SignUpFlowTest() override
    {
        frame.reset();
        settle();
    }

    QString topIdentifier() const { return frame->topPage() ? frame->topPage()->identifier() : QString(); }
    bool waitForPage(const char* identifier)
    {
        return QTest::qWaitFor([&] { return topIdentifier() == QLatin1String(identifier); }, kWait);
    }

    // The phone-number page for Austria with the number typed, as the country page leaves it.
    RegistrationPhoneNumberViewController* phonePageWithNumber(const char* digits)
    {
        frame->navigate(QStringLiteral("RegistrationPhoneNumberViewController"), StoryboardType::registration,
            PageData::make(PageData::kCountry, QVariant::fromValue(CVCountry { "AT", "Austria", "+43" })));
        settle();
        auto* page = qobject_cast<RegistrationPhoneNumberViewController*>(frame->topPage());
        EXPECT_NE(page, nullptr);
        if (page != nullptr) {
            QTest::keyClicks(page->phoneTextField(), digits);
        }
        return page;
    }

    // The code page for a number to which the emulator has just sent a code.
    RegistrationPhoneVerifyViewController* codePageFor(const QString& number)
    {
        frame->navigate(QStringLiteral("RegistrationPhoneVerifyViewController"), StoryboardType::registration,
            PageData::make(PageData::kPhoneNumber, number));
        settle();
        auto* page = qobject_cast<RegistrationPhoneVerifyViewController*>(frame->topPage());
        EXPECT_NE(page, nullptr);
        return page;
    }

    void failNext(const std::string& function, int httpStatus, const char* details)
    {
        platform::Json failure { { "function", function }, { "httpStatus", httpStatus }, { "status", "INTERNAL" },
            { "message", "The function failed." } };
        if (details != nullptr) {
            failure["details"] = details;
        }
        SignUpBackend::emulator().control("POST", "failNext", failure);
    }

    AlertCatcher alerts;
    std::unique_ptr<BaseNavigationViewController> frame = std::make_unique<BaseNavigationViewController>();
};

TEST_F(SignUpFlowTest, AUserSignsUpFromWelcomeToTheActivationPage)
{
    frame->navigate(QStringLiteral("RegistrationWelcomeViewController"), StoryboardType::registration);
    settle();
    ASSERT_TRUE(QTest::qWaitFor([] { return CVBackendFunctions::shared()->countriesList().size() == 10; }, kWait))
        << "the welcome page fetched the emulator's ten countries";

    click(frame->topPage(), "getStartedButton");
    ASSERT_EQ(topIdentifier(), "RegistrationCoutriesViewController");
    auto* countries = qobject_cast<RegistrationCoutriesViewController*>(frame->topPage());
    auto* table = child<QListWidget>(countries, "tableView");
    ASSERT_EQ(table->count(), 10);
    int austria = -1;
    for (int row = 0; row < table->count(); ++row) {
        if (countries->countriesList()[static_cast<std::size_t>(row)].countryCode == "AT") {
            austria = row;
        }
    }
    ASSERT_GE(austria, 0);
    clickRow(table, austria);

    ASSERT_EQ(topIdentifier(), "RegistrationPhoneNumberViewController");
    auto* phonePage = qobject_cast<RegistrationPhoneNumberViewController*>(frame->topPage());
    EXPECT_EQ(phonePage->phoneTextField()->text(), "+43 ---------");
    QTest::keyClicks(phonePage->phoneTextField(), "664123456");
    click(phonePage, "nextButton");
    EXPECT_TRUE(frame->isNetworkActivityShown() || topIdentifier() == "RegistrationPhoneVerifyViewController");
    ASSERT_TRUE(waitForPage("RegistrationPhoneVerifyViewController"));
    EXPECT_FALSE(frame->isNetworkActivityShown());

    const std::string code = SignUpBackend::emulator().lastSmsCode("+43664123456");
    ASSERT_EQ(code.size(), 6u) << "the emulator's outbox holds the SMS code";
    auto* codePage = qobject_cast<RegistrationPhoneVerifyViewController*>(frame->topPage());
    EXPECT_EQ(child<QLabel>(codePage, "phoneNumberLabel")->text(), "+43664123456");
    QTest::keyClicks(codePage->codeTextField(), QString::fromStdString(code));
    click(codePage, "nextButton");
    ASSERT_TRUE(waitForPage("RegistrationActivateServicesViewController"));
    EXPECT_FALSE(frame->isNetworkActivityShown());

    EXPECT_EQ(UserPreferences::defaults()->string(UserDefaultsServerApiKeys::userPhoneNumber),
        std::optional<std::string>("+43664123456"));
    EXPECT_EQ(alerts.count(), 0u);
}

TEST_F(SignUpFlowTest, TheWelcomePageAsksForCountriesOnEveryAppearance)
{
    const int before = callsOf("getCountriesList");
    frame->navigate(QStringLiteral("RegistrationWelcomeViewController"), StoryboardType::registration);
    settle();
    click(frame->topPage(), "languageButton");
    ASSERT_EQ(topIdentifier(), "RegistrationLanguageViewController");
    frame->goBack();
    settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return callsOf("getCountriesList") == before + 2; }, kWait));
}

TEST_F(SignUpFlowTest, ADownloadedLanguageIsOfferedAtOnceAndSpeaksOnceChosen)
{
    // Back to English when the test ends, however it ends.
    struct EnglishAfterwards {
        ~EnglishAfterwards() { ServerApi::setLanguage("en"); }
    } backToEnglish;
    frame->navigate(QStringLiteral("RegistrationLanguageViewController"), StoryboardType::registration);
    settle();
    auto* page = qobject_cast<RegistrationLanguageViewController*>(frame->topPage());
    UserPreferences::defaults()->removeObject(UserDefaultsServerApiKeys::remoteConfigVersion);
    CVBackendFunctions::shared()->updateTranslationsIfNeeded();
    // The emulator's template holds English, German, French and Romanian.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->languagesList().size() == 4; }, kWait));
    EXPECT_EQ(page->languagesList(), (std::vector<std::string> { "de", "en", "fr", "ro" }));
    auto* table = child<QListWidget>(page, "tableView");
    ASSERT_EQ(table->count(), 4);

    // Choosing German: the pages made from then on speak it, every text of them.
    clickRow(table, 0);
    EXPECT_EQ(UserPreferences::defaults()->string(UserDefaultsServerApiKeys::selectedLanguage),
        std::optional<std::string>("de"));
    const auto german = CVBackendFunctions::shared()->translationList();
    ASSERT_FALSE(bundleLocalizedStrings().empty());
    for (const auto& [key, english] : bundleLocalizedStrings()) {
        EXPECT_TRUE(german.count(key) == 1) << key << " has no German text";
    }
    frame->navigate(QStringLiteral("RegistrationWelcomeViewController"), StoryboardType::registration);
    settle();
    EXPECT_EQ(child<QPushButton>(frame->topPage(), "getStartedButton")->text(), QStringLiteral("Los geht's"));

    // And back to English the same way.
    frame->navigate(QStringLiteral("RegistrationLanguageViewController"), StoryboardType::registration);
    settle();
    auto* again = child<QListWidget>(frame->topPage(), "tableView");
    ASSERT_EQ(again->count(), 4);
    clickRow(again, 1);
    EXPECT_EQ(UserPreferences::defaults()->string(UserDefaultsServerApiKeys::selectedLanguage),
        std::optional<std::string>("en"));
    frame->navigate(QStringLiteral("RegistrationWelcomeViewController"), StoryboardType::registration);
    settle();
    EXPECT_EQ(child<QPushButton>(frame->topPage(), "getStartedButton")->text(), QStringLiteral("Get started"));
}

TEST_F(SignUpFlowTest, AWrongCodeEndsInTheBackendsMessageAndTheCodeStays)
{
    auto* phonePage = phonePageWithNumber("664000001");
    click(phonePage, "nextButton");
    ASSERT_TRUE(waitForPage("RegistrationPhoneVerifyViewController"));
    auto* codePage = qobject_cast<RegistrationPhoneVerifyViewController*>(frame->topPage());
    const std::string code = SignUpBackend::emulator().lastSmsCode("+43664000001");
    const std::string wrong = code == "000000" ? "111111" : "000000";
    QTest::keyClicks(codePage->codeTextField(), QString::fromStdString(wrong));
    click(codePage, "nextButton");

    ASSERT_TRUE(alerts.waitFor(1));
    EXPECT_EQ(alerts.at(0).title, "Halvora ID");
    EXPECT_EQ(alerts.at(0).message, "The code is not valid.");
    settle();
    EXPECT_EQ(frame->topPage(), codePage);
    EXPECT_FALSE(frame->isNetworkActivityShown());
    EXPECT_EQ(codePage->codeTextField()->internalStringValue(), QString::fromStdString(wrong));

    // The right code on the same page still signs in.
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(codePage->codeTextField(), Qt::Key_Backspace);
    }
    QTest::keyClicks(codePage->codeTextField(), QString::fromStdString(code));
    click(codePage, "nextButton");
    ASSERT_TRUE(waitForPage("RegistrationActivateServicesViewController"));
}

TEST_F(SignUpFlowTest, ABackendErrorWithAMessageShowsItAndThePageStays)
{
    auto* phonePage = phonePageWithNumber("664000002");
    failNext("sendVerificationCode", 503, "The SMS service is busy. Try again in a minute.");
    click(phonePage, "nextButton");
    ASSERT_TRUE(alerts.waitFor(1));
    EXPECT_EQ(alerts.at(0).message, "The SMS service is busy. Try again in a minute.");
    settle();
    EXPECT_EQ(frame->topPage(), phonePage);
    EXPECT_FALSE(frame->isNetworkActivityShown());
    EXPECT_EQ(phonePage->phoneTextField()->text(), "+43 664000002");
}

TEST_F(SignUpFlowTest, ABackendErrorWithoutAMessageShowsTheGenericText)
{
    auto* phonePage = phonePageWithNumber("664000003");
    failNext("sendVerificationCode", 500, nullptr);
    click(phonePage, "nextButton");
    ASSERT_TRUE(alerts.waitFor(1));
    EXPECT_EQ(alerts.at(0).message, "Something went wrong");
    settle();
    EXPECT_EQ(frame->topPage(), phonePage);
    EXPECT_EQ(phonePage->phoneTextField()->text(), "+43 664000003");

    // On the code page: a check that fails without a message, and a resend that fails without one
    // (no alert) and with one.
    auto* codePage = codePageFor("+43664000003");
    QTest::keyClicks(codePage->codeTextField(), "123456");
    failNext("verifyCode", 500, nullptr);
    click(codePage, "nextButton");
    ASSERT_TRUE(alerts.waitFor(2));
    EXPECT_EQ(alerts.at(1).message, "Something went wrong");

    failNext("sendVerificationCode", 500, nullptr);
    click(codePage, "resendCodeButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frame->isNetworkActivityShown(); }, kWait));
    failNext("sendVerificationCode", 500, "Too many codes for this number.");
    click(codePage, "resendCodeButton");
    ASSERT_TRUE(alerts.waitFor(3));
    EXPECT_EQ(alerts.at(2).message, "Too many codes for this number.");
    EXPECT_EQ(alerts.count(), 3u) << "the resend without a message ended quietly";
    EXPECT_EQ(codePage->codeTextField()->text(), "1 2 3  4 5 6");
    EXPECT_EQ(frame->topPage(), codePage);
}

TEST_F(SignUpFlowTest, ResendSendsANewCodeAndKeepsWhatWasTyped)
{
    auto* codePage = codePageFor("+43664000004");
    QTest::keyClicks(codePage->codeTextField(), "12");
    const int before = callsOf("sendVerificationCode");
    click(codePage, "resendCodeButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frame->isNetworkActivityShown(); }, kWait));
    EXPECT_EQ(callsOf("sendVerificationCode"), before + 1);
    EXPECT_EQ(SignUpBackend::emulator().lastSmsCode("+43664000004").size(), 6u);
    EXPECT_EQ(codePage->codeTextField()->text(), "1 2 -  - - -");
    EXPECT_EQ(alerts.count(), 0u);
}

// Last: it stops the emulator for the rest of the process.
TEST_F(SignUpFlowTest, ZNetworkDownEndsInTheTransportsDescriptionAndThePageStays)
{
    auto* phonePage = phonePageWithNumber("664000005");
    SignUpBackend::emulator().stop();
    click(phonePage, "nextButton");
    ASSERT_TRUE(alerts.waitFor(1));
    EXPECT_FALSE(alerts.at(0).message.isEmpty());
    EXPECT_NE(alerts.at(0).message, "Something went wrong") << "the connection failure's own description";
    settle();
    EXPECT_EQ(frame->topPage(), phonePage);
    EXPECT_FALSE(frame->isNetworkActivityShown());
    EXPECT_EQ(phonePage->phoneTextField()->text(), "+43 664000005");
}

} // namespace
} // namespace halvora::app
