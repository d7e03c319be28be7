// The whole sign-up as a user does it, against the backend emulator over HTTPS: welcome, country,
// number, the SMS code from the emulator's outbox, signed in, the activation page on top and the
// number stored; pasted numbers and codes, and digits of other scripts, as the backend receives
// them, and the pastes that are refused; a page while its request is under way; and the failures
// the backend can produce, each ending in the page's alert with the page left as it was.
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

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace halvora::app {
namespace {

using test::AlertCatcher;
using test::child;
using test::click;
using test::clickRow;
using test::paste;
using test::settle;
using test::SignUpBackend;
using test::typeText;

// The timeout in milliseconds for every QTest::qWaitFor here: a wait for a page, an alert count or
// the emulator gives up after 30 seconds and returns false, which fails the ASSERT around it.
constexpr int kWait = 30000;

// Counts the calls of one function in the emulator's log of calls. The emulator serves the whole
// process, so the log also holds calls from earlier tests; callers compare a count taken before
// with one taken after, never with an absolute number.
int callsOf(const std::string& function)
{
    int count = 0;
    // The log is fetched afresh on each call, so callsOf can poll inside a qWaitFor predicate and
    // see calls that arrive while it waits.
    const platform::Json answer = SignUpBackend::emulator().control("GET", "calls");
    for (const auto& call : answer["calls"]) {
        // Entries of other functions add zero. Only an exact match of the "function" field counts.
        count += call["function"] == function ? 1 : 0;
    }
    return count;
}

// The data of the last call of the function that the emulator received.
platform::Json lastCallOf(const std::string& function)
{
    // If the function was never called, found stays a default Json and the caller's comparison
    // fails.
    platform::Json found;
    const platform::Json answer = SignUpBackend::emulator().control("GET", "calls");
    for (const auto& call : answer["calls"]) {
        // A later match overwrites an earlier one, so the entry that comes last in the log is
        // returned.
        if (call["function"] == function) {
            found = call["data"];
        }
    }
    return found;
}

// The object name of the focused widget, used to check where focus went. "<nothing>" stands in for
// no focus so that a failed expectation prints a readable value rather than an empty one.
std::string focusName()
{
    QWidget* focused = QApplication::focusWidget();
    return focused != nullptr ? focused->objectName().toStdString() : std::string("<nothing>");
}

// Countries built directly, without fetching them. The third value is the calling code that the
// phone field shows before its digits and that a pasted number's own code is checked against.
const CVCountry kAustria { "AT", "Austria", "+43" };
const CVCountry kGermany { "DE", "Germany", "+49" };
const CVCountry kItaly { "IT", "Italy", "+39" };
const CVCountry kUnitedStates { "US", "United States", "+1" };

// Each test gets a new navigation frame and a new alert catcher, but shares the one emulator. Each
// test therefore uses its own phone number (664000001, 664000002, …), so that lastSmsCode and the
// call log of one test do not pick up another's.
class SignUpFlowTest : public testing::Test {
protected:
    SignUpFlowTest()
    {
        // The frame is sized and shown, and events are processed, before any test types or clicks,
        // so that its pages are laid out and can take focus.
        frame->resize(640, 520);
        frame->show();
        settle();
    }
    // The frame is destroyed explicitly and then settled, so its pages go and their queued events
    // run while the alert catcher still exists and before the next test builds a frame.
    ~SignUpFlowTest() override
    {
        frame.reset();
        settle();
    }

    // Gives an empty string when no page is on top, so comparing it with a page name is false
    // rather than a null dereference.
    QString topIdentifier() const { return frame->topPage() ? frame->topPage()->identifier() : QString(); }
    // Polls the top page's identifier until it matches or kWait runs out, and returns whether it
    // matched.
    bool waitForPage(const char* identifier)
    {
        return QTest::qWaitFor([&] { return topIdentifier() == QLatin1String(identifier); }, kWait);
    }

    // The phone-number page for the country with the number typed, as the country page leaves it.
    RegistrationPhoneNumberViewController* phonePageWithNumber(
        const QString& digits, const CVCountry& country = kAustria)
    {
        // Opens the phone page directly with the country as page data, skipping the country list.
        // After settle the page is on top, ready for typing.
        frame->navigate(QStringLiteral("RegistrationPhoneNumberViewController"), StoryboardType::registration,
            PageData::make(PageData::kCountry, QVariant::fromValue(country)));
        settle();
        auto* page = qobject_cast<RegistrationPhoneNumberViewController*>(frame->topPage());
        // EXPECT rather than ASSERT, because a gtest fatal assertion can only be used in a
        // function returning void. Callers assert on the returned pointer again.
        EXPECT_NE(page, nullptr);
        if (page != nullptr) {
            typeText(page->phoneTextField(), digits);
        }
        return page;
    }

    // The code page for a number to which the emulator has just sent a code.
    RegistrationPhoneVerifyViewController* codePageFor(const QString& number)
    {
        // Opens the code page directly with the number as page data. The helper itself asks the
        // emulator for no code, so unless the test sent one, the number has no code pending.
        frame->navigate(QStringLiteral("RegistrationPhoneVerifyViewController"), StoryboardType::registration,
            PageData::make(PageData::kPhoneNumber, number));
        settle();
        auto* page = qobject_cast<RegistrationPhoneVerifyViewController*>(frame->topPage());
        EXPECT_NE(page, nullptr);
        return page;
    }

    // Tells the emulator to fail the next call of the function with this HTTP status. As the tests
    // show, a details text becomes the alert's message: 503 with "The SMS service is busy…" shows
    // exactly that text, and nullptr shows "Something went wrong".
    void failNext(const std::string& function, int httpStatus, const char* details)
    {
        platform::Json failure { { "function", function }, { "httpStatus", httpStatus }, { "status", "INTERNAL" },
            { "message", "The function failed." } };
        if (details != nullptr) {
            // The "details" key is set only when a text is given, so a null details leaves the
            // failure without one rather than with an empty string.
            failure["details"] = details;
        }
        SignUpBackend::emulator().control("POST", "failNext", failure);
    }

    // Records the alerts shown during this test, indexed from 0 in the order shown. Tests that
    // expect several alerts use indexes 1 and 2, and loops use a count taken before each step.
    AlertCatcher alerts;
    // Built in its member initializer, before the constructor body shows it. It is declared after
    // alerts, so it is created after the catcher.
    std::unique_ptr<BaseNavigationViewController> frame = std::make_unique<BaseNavigationViewController>();
};

TEST_F(SignUpFlowTest, AUserSignsUpFromWelcomeToTheActivationPage)
{
    frame->navigate(QStringLiteral("RegistrationWelcomeViewController"), StoryboardType::registration);
    settle();
    // The welcome page's fetch lands in the shared CVBackendFunctions. The wait polls its list
    // until it holds the emulator's ten countries.
    ASSERT_TRUE(QTest::qWaitFor([] { return CVBackendFunctions::shared()->countriesList().size() == 10; }, kWait))
        << "the welcome page fetched the emulator's ten countries";

    click(frame->topPage(), "getStartedButton");
    ASSERT_EQ(topIdentifier(), "RegistrationCoutriesViewController");
    auto* countries = qobject_cast<RegistrationCoutriesViewController*>(frame->topPage());
    auto* table = child<QListWidget>(countries, "tableView");
    ASSERT_EQ(table->count(), 10);
    // Finds Austria's row by its code in the page's list, assuming the table's rows follow
    // countriesList in order. It stays -1 if Austria is absent, and the next ASSERT catches that.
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
    // Austria's field has nine places, shown as nine dashes after "+43 ". This matches
    // moreDigitsThan(9) in the paste cases.
    EXPECT_EQ(phonePage->phoneTextField()->text(), "+43 ---------");
    QTest::keyClicks(phonePage->phoneTextField(), "664123456");
    click(phonePage, "nextButton");
    // Either the busy bar is still shown or the answer has already moved the page on. Both are
    // valid, because the emulator may answer before this line runs.
    EXPECT_TRUE(frame->isNetworkActivityShown() || topIdentifier() == "RegistrationPhoneVerifyViewController");
    ASSERT_TRUE(waitForPage("RegistrationPhoneVerifyViewController"));
    EXPECT_FALSE(frame->isNetworkActivityShown());

    // The emulator's outbox is keyed by the number as sent: calling code and digits, with no
    // blank.
    const std::string code = SignUpBackend::emulator().lastSmsCode("+43664123456");
    ASSERT_EQ(code.size(), 6u) << "the emulator's outbox holds the SMS code";
    auto* codePage = qobject_cast<RegistrationPhoneVerifyViewController*>(frame->topPage());
    EXPECT_EQ(child<QLabel>(codePage, "phoneNumberLabel")->text(), "+43664123456");
    QTest::keyClicks(codePage->codeTextField(), QString::fromStdString(code));
    click(codePage, "nextButton");
    ASSERT_TRUE(waitForPage("RegistrationActivateServicesViewController"));
    EXPECT_FALSE(frame->isNetworkActivityShown());

    // After sign-in the number is stored in the user defaults in the same form as it was sent.
    EXPECT_EQ(UserPreferences::defaults()->string(UserDefaultsServerApiKeys::userPhoneNumber),
        std::optional<std::string>("+43664123456"));
    EXPECT_EQ(alerts.count(), 0u);
}

TEST_F(SignUpFlowTest, TheWelcomePageAsksForCountriesOnEveryAppearance)
{
    // Relative to earlier calls, because other tests have already fetched countries.
    const int before = callsOf("getCountriesList");
    frame->navigate(QStringLiteral("RegistrationWelcomeViewController"), StoryboardType::registration);
    settle();
    click(frame->topPage(), "languageButton");
    ASSERT_EQ(topIdentifier(), "RegistrationLanguageViewController");
    frame->goBack();
    settle();
    // Two fetches: one when the welcome page first appears, and one when it reappears after Back
    // from the language page.
    ASSERT_TRUE(QTest::qWaitFor([&] { return callsOf("getCountriesList") == before + 2; }, kWait));
}

TEST_F(SignUpFlowTest, ADownloadedLanguageIsOfferedAtOnceAndSpeaksOnceChosen)
{
    // Back to English when the test ends, however it ends.
    struct EnglishAfterwards {
        // Runs when the test function returns, including an early return from a failed ASSERT, so
        // later tests do not find German selected.
        ~EnglishAfterwards() { ServerApi::setLanguage("en"); }
    } backToEnglish;
    frame->navigate(QStringLiteral("RegistrationLanguageViewController"), StoryboardType::registration);
    settle();
    auto* page = qobject_cast<RegistrationLanguageViewController*>(frame->topPage());
    // Clears the stored config version before asking for translations. The test then expects the
    // language list to grow to four.
    UserPreferences::defaults()->removeObject(UserDefaultsServerApiKeys::remoteConfigVersion);
    CVBackendFunctions::shared()->updateTranslationsIfNeeded();
    // The emulator's template holds English, German, French and Romanian.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->languagesList().size() == 4; }, kWait));
    // The list is in alphabetical order, so row 0 is German and row 1 English; the two clickRow
    // calls below rely on this.
    EXPECT_EQ(page->languagesList(), (std::vector<std::string> { "de", "en", "fr", "ro" }));
    auto* table = child<QListWidget>(page, "tableView");
    ASSERT_EQ(table->count(), 4);

    // Choosing German: the pages made from then on speak it, every text of them.
    clickRow(table, 0);
    EXPECT_EQ(UserPreferences::defaults()->string(UserDefaultsServerApiKeys::selectedLanguage),
        std::optional<std::string>("de"));
    // Every key of the bundled English strings must have a German text; a key without one is named
    // in the failure.
    const auto german = CVBackendFunctions::shared()->translationList();
    ASSERT_FALSE(bundleLocalizedStrings().empty());
    for (const auto& [key, english] : bundleLocalizedStrings()) {
        EXPECT_TRUE(german.count(key) == 1) << key << " has no German text";
    }
    // Only pages made after the choice are checked, so a new welcome page is opened and its button
    // text compared.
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

TEST_F(SignUpFlowTest, AWrongCodeEndsInTheBackendsMessageAndTheCodeStaysSelected)
{
    auto* phonePage = phonePageWithNumber("664000001");
    click(phonePage, "nextButton");
    ASSERT_TRUE(waitForPage("RegistrationPhoneVerifyViewController"));
    auto* codePage = qobject_cast<RegistrationPhoneVerifyViewController*>(frame->topPage());
    const std::string code = SignUpBackend::emulator().lastSmsCode("+43664000001");
    // Chooses a code that cannot equal the real one: "111111" if the real code is "000000",
    // otherwise "000000".
    const std::string wrong = code == "000000" ? "111111" : "000000";
    QTest::keyClicks(codePage->codeTextField(), QString::fromStdString(wrong));
    click(codePage, "nextButton");

    ASSERT_TRUE(alerts.waitFor(1));
    EXPECT_EQ(alerts.at(0).title, "Halvora ID");
    EXPECT_EQ(alerts.at(0).message, "The code is not valid.");
    settle();
    EXPECT_EQ(frame->topPage(), codePage);
    EXPECT_FALSE(frame->isNetworkActivityShown());
    // internalStringValue holds the bare digits, while text() is the formatted display checked
    // elsewhere.
    EXPECT_EQ(codePage->codeTextField()->internalStringValue(), QString::fromStdString(wrong));

    // The wrong code is selected and has the focus: the right one typed over it signs in.
    EXPECT_EQ(focusName(), "codeTextField");
    // The whole text is selected, so typing the right code replaces the wrong one rather than
    // adding to it, as the next check shows.
    EXPECT_EQ(codePage->codeTextField()->selectedText(), codePage->codeTextField()->text());
    QTest::keyClicks(QApplication::focusWidget(), QString::fromStdString(code));
    EXPECT_EQ(codePage->codeTextField()->internalStringValue(), QString::fromStdString(code));
    click(codePage, "nextButton");
    ASSERT_TRUE(waitForPage("RegistrationActivateServicesViewController"));
}

TEST_F(SignUpFlowTest, ABackendErrorWithAMessageShowsItAndThePageStays)
{
    auto* phonePage = phonePageWithNumber("664000002");
    // Set just before the click, so the failure hits this request and no other.
    failNext("sendVerificationCode", 503, "The SMS service is busy. Try again in a minute.");
    click(phonePage, "nextButton");
    ASSERT_TRUE(alerts.waitFor(1));
    EXPECT_EQ(alerts.at(0).message, "The SMS service is busy. Try again in a minute.");
    settle();
    EXPECT_EQ(frame->topPage(), phonePage);
    EXPECT_FALSE(frame->isNetworkActivityShown());
    // The field still shows the typed number after the failure: nothing was cleared.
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
    // The alert index continues from the phone page's alert, so this is the second alert, at index
    // 1.
    ASSERT_TRUE(alerts.waitFor(2));
    EXPECT_EQ(alerts.at(1).message, "Something went wrong");

    // A resend that fails without a message shows no alert. The test waits for the busy bar to go
    // instead, since there is no alert to wait for.
    failNext("sendVerificationCode", 500, nullptr);
    click(codePage, "resendCodeButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frame->isNetworkActivityShown(); }, kWait));
    failNext("sendVerificationCode", 500, "Too many codes for this number.");
    click(codePage, "resendCodeButton");
    ASSERT_TRUE(alerts.waitFor(3));
    EXPECT_EQ(alerts.at(2).message, "Too many codes for this number.");
    // Three alerts in all confirm that the quiet resend added none.
    EXPECT_EQ(alerts.count(), 3u) << "the resend without a message ended quietly";
    // The display puts a blank between digits and a double blank between the two groups of three:
    // "123456" shows as "1 2 3  4 5 6".
    EXPECT_EQ(codePage->codeTextField()->text(), "1 2 3  4 5 6");
    EXPECT_EQ(frame->topPage(), codePage);
}

TEST_F(SignUpFlowTest, ResendSendsANewCodeAndKeepsWhatWasTyped)
{
    auto* codePage = codePageFor("+43664000004");
    QTest::keyClicks(codePage->codeTextField(), "12");
    // Relative, because earlier tests have already called sendVerificationCode.
    const int before = callsOf("sendVerificationCode");
    click(codePage, "resendCodeButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frame->isNetworkActivityShown(); }, kWait));
    EXPECT_EQ(callsOf("sendVerificationCode"), before + 1);
    EXPECT_EQ(SignUpBackend::emulator().lastSmsCode("+43664000004").size(), 6u);
    // Two typed digits and four dashes for the empty places, unchanged by the resend.
    EXPECT_EQ(codePage->codeTextField()->text(), "1 2 -  - - -");
    EXPECT_EQ(alerts.count(), 0u);
}

// A number pasted into the phone field gives exactly the one number it holds, as the country's
// own number: without its calling code or trunk prefix, in the script it was pasted in, and sent in
// ASCII. A paste that holds no one number (two numbers, a plus sign within one, no digit), a number
// of another country, or more digits than the places take is refused with an alert that says why,
// and the field keeps what the user had: never a cut or merged number.
struct PasteCase {
    // Used as the SCOPED_TRACE label, so a failure names its row.
    const char* name;
    CVCountry country;
    // Digits typed into the phone page before the paste; an empty string leaves only the
    // placeholders.
    const char* typed;
    bool overEverything; // Ctrl+A before the paste
    QString pasted;
    // The field's text right after the paste. For a refused row it is also what the field must
    // still show after the alert.
    QString shown;
    const char* sent; // nullptr: refused
    QString alert; // the refusal's
};

// The refusal text shared by every paste that holds no single number.
const QString kNotOneNumber
    = QStringLiteral("The pasted text is not one phone number. Copy the number alone, or type it.");

// For example, belongsTo("+33") gives "This number belongs to +33. Choose its country first."
QString belongsTo(const char* callingCode)
{
    return QStringLiteral("This number belongs to %1. Choose its country first.").arg(QLatin1String(callingCode));
}

// The count is the field's number of places: 9 for Austria and 11 for Germany, matching the dashes
// in the shown texts.
QString moreDigitsThan(int places)
{
    return QStringLiteral(
        "The number would have more than %1 digits, the most this field takes. Check the number and the country "
        "you chose.")
        .arg(places);
}

TEST_F(SignUpFlowTest, APastedNumberIsExactlyTheOneNumberItHoldsOrRefused)
{
    // The Arabic-Indic form of "0151 1234 5678". The row expects the trunk zero (U+0660) dropped,
    // the rest shown in that script, and ASCII "+4915112345678" sent.
    const QString arabicIndic
        = QStringLiteral("\u0660\u0661\u0665\u0661 \u0661\u0662\u0663\u0664 \u0665\u0666\u0667\u0668");
    for (const PasteCase& row : {
             PasteCase { "the national form with its trunk zero", kGermany, "", false, "0151 12345678",
                 "+49 15112345678", "+4915112345678", {} },
             PasteCase { "the national form in one", kGermany, "", false, "015112345678", "+49 15112345678",
                 "+4915112345678", {} },
             PasteCase { "the own calling code", kGermany, "", false, "+49 151 12345678", "+49 15112345678",
                 "+4915112345678", {} },
             PasteCase { "the own calling code dialled with 00", kGermany, "", false, "0049 151 12345678",
                 "+49 15112345678", "+4915112345678", {} },
             PasteCase { "the own code and a trunk zero in brackets, in a sentence", kGermany, "", false,
                 "Call me at +49 (0)151 1234 5678, thanks", "+49 15112345678", "+4915112345678", {} },
             PasteCase { "the own number over the whole field", kGermany, "999", true, "+49 151 12345678",
                 "+49 15112345678", "+4915112345678", {} },
             PasteCase { "the own number after typed digits takes their place", kGermany, "999", false,
                 "+49 151 12345678", "+49 15112345678", "+4915112345678", {} },
             PasteCase { "a fragment of a number after typed digits", kGermany, "151", false, "1234 5678",
                 "+49 15112345678", "+4915112345678", {} },
             PasteCase { "digits of another script", kGermany, "", false, arabicIndic,
                 QStringLiteral("+49 \u0661\u0665\u0661\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668"),
                 "+4915112345678", {} },
             PasteCase { "a North American number", kUnitedStates, "", false, "+1 (415) 555-0100", "+1 4155550100",
                 "+14155550100", {} },
             PasteCase { "an Italian number keeps its leading zero", kItaly, "", false, "+39 06 1234 5678",
                 "+39 0612345678", "+390612345678", {} },
             PasteCase { "an Austrian number in national form", kAustria, "", false, "0664 123456", "+43 664123456",
                 "+43664123456", {} },
             PasteCase { "slashes and dots between the digits", kAustria, "", false, "0664/123.456", "+43 664123456",
                 "+43664123456", {} },
             PasteCase { "a web page's fixed blank and soft hyphen", kAustria, "", false,
                 QStringLiteral("0664\u00A0123\u00AD456"), "+43 664123456", "+43664123456", {} },
             PasteCase { "a valid number longer than the places", kAustria, "", false, "+43 664 1234567",
                 "+43 ---------", nullptr, moreDigitsThan(9) },
             PasteCase { "a fragment that would overflow the typed digits", kGermany, "151", false, "1234 56789",
                 "+49 151--------", nullptr, moreDigitsThan(11) },
             PasteCase { "a plus sign within the number", kAustria, "", false, "0664 +1234567", "+43 ---------",
                 nullptr, kNotOneNumber },
             PasteCase { "another country's code within the number", kAustria, "", false, "664+33612345",
                 "+43 ---------", nullptr, kNotOneNumber },
             PasteCase { "two numbers in a sentence", kAustria, "", false,
                 "Handy +43 664 1234567 oder Festnetz 01 2345", "+43 ---------", nullptr, kNotOneNumber },
             PasteCase { "a label's digit before the number", kAustria, "", false, "Tel 1: 0664 123456",
                 "+43 ---------", nullptr, kNotOneNumber },
             PasteCase { "two numbers with only a blank between, over the selected number", kGermany, "15112345678",
                 true, "015112345678 03012345678", "+49 15112345678", nullptr, kNotOneNumber },
             PasteCase {
                 "a text without digits", kAustria, "664", false, "call me", "+43 664------", nullptr, kNotOneNumber },
             PasteCase { "another country's code into the empty field", kGermany, "", false, "+33 6 12 34 56 78",
                 "+49 -----------", nullptr, belongsTo("+33") },
             PasteCase { "another country's code dialled with 00", kGermany, "", false, "0033 6 12 34 56 78",
                 "+49 -----------", nullptr, belongsTo("+33") },
             PasteCase { "a North American number in Germany", kGermany, "", false, "+1 (415) 555-0100",
                 "+49 -----------", nullptr, belongsTo("+1") },
             PasteCase { "another country's code after typed digits", kGermany, "151", false, "+33 6 12 34 56 78",
                 "+49 151--------", nullptr, belongsTo("+33") },
             PasteCase { "another country's code over the selected number", kGermany, "15112345678", true,
                 "+33 6 12 34 56 78", "+49 15112345678", nullptr, belongsTo("+33") },
         }) {
        // Failures inside the loop carry the row's name.
        SCOPED_TRACE(row.name);
        // Each row opens a new phone page for its country with the row's typed digits.
        auto* page = phonePageWithNumber(QString::fromLatin1(row.typed), row.country);
        ASSERT_NE(page, nullptr);
        PhoneNumberTextField* field = page->phoneTextField();
        if (row.overEverything) {
            // Selects the whole field, so the paste replaces the typed number rather than joining
            // it.
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        }
        // Alerts accumulate across rows, so each row reads its own alert at the index counted
        // before its paste.
        const std::size_t alertsBefore = alerts.count();
        paste(field, row.pasted);
        settle();
        // Checked right after the paste, before any alert is awaited: the field already shows its
        // final text.
        EXPECT_EQ(field->text(), row.shown);

        if (row.sent == nullptr) {
            ASSERT_TRUE(alerts.waitFor(alertsBefore + 1));
            EXPECT_EQ(alerts.at(alertsBefore).message, row.alert);
            settle();
            EXPECT_EQ(field->text(), row.shown) << "what the user had stays";
            // After a refusal the focus returns to the phone field.
            EXPECT_EQ(focusName(), "phoneTextField");
            if (row.overEverything) {
                EXPECT_EQ(field->selectedText(), field->text()) << "and stays selected";
            }
            // A refused row stops here, so nothing is sent for it.
            continue;
        }
        EXPECT_EQ(alerts.count(), alertsBefore);
        click(page, "nextButton");
        ASSERT_TRUE(waitForPage("RegistrationPhoneVerifyViewController"));
        // The phone number that the emulator received must be the ASCII number, whatever form or
        // script was pasted.
        EXPECT_EQ(lastCallOf("sendVerificationCode")["phone"], row.sent);
    }
}

// A code pasted into the code field: the pasted text's one run of six digits (a blank or a dash may
// stand inside it) replaces what the field held, and Next sends it; runs of other lengths are no
// code. A paste without exactly one such run is refused with an alert, the field keeps what it had,
// and nothing goes to the backend. The number has no code pending, so no check uses up an attempt
// of a real code.
struct CodePasteCase {
    const char* name;
    const char* typed;
    QString pasted;
    // The bare characters, in the script they were pasted in; for a refused row, what was typed
    // before the paste.
    QString held; // the field's characters after the paste
    const char* sent; // nullptr: refused
};

TEST_F(SignUpFlowTest, APastedCodeIsTheOneRunOfSixDigitsItHoldsOrRefused)
{
    const QString noCode
        = QStringLiteral("The pasted text does not hold one six-digit code. Copy the code alone, or type it.");
    for (const CodePasteCase& row : {
             // "2FA" holds a single digit, and "Halvora" none, so "123456" is the message's only
             // run of six.
             CodePasteCase { "the message of the SMS", "", "Halvora ID 2FA code 123456", "123456", "123456" },
             CodePasteCase { "a plus sign before the code", "", "+123456", "123456", "123456" },
             CodePasteCase { "a blank within the run", "", "123 456", "123456", "123456" },
             CodePasteCase { "a dash within the run, in a sentence", "", "Code: 123-456.", "123456", "123456" },
             CodePasteCase {
                 "a validity in minutes is no code", "", "654321 is valid for 10 minutes", "654321", "654321" },
             CodePasteCase { "the code takes the place of typed digits", "99", "123456", "123456", "123456" },
             CodePasteCase { "digits of another script", "", QStringLiteral("\u0661\u0662\u0663\u0664\u0665\u0666"),
                 QStringLiteral("\u0661\u0662\u0663\u0664\u0665\u0666"), "123456" },
             CodePasteCase { "no run of six", "12", "Halvora ID 2FA code 12345", "12", nullptr },
             CodePasteCase { "two runs of six", "", "123456 or 654321", "", nullptr },
             CodePasteCase { "a run of seven", "", "1234567", "", nullptr },
             CodePasteCase { "a phone number is no code", "1", "+43 664 123456", "1", nullptr },
             CodePasteCase { "a text without digits", "", "code", "", nullptr },
         }) {
        SCOPED_TRACE(row.name);
        // Every row uses the same number, for which no code was sent, so the checks of accepted
        // rows fail at the backend and use up no real code.
        auto* page = codePageFor(QStringLiteral("+43664000010"));
        ASSERT_NE(page, nullptr);
        CodeVerifyTextField* field = page->codeTextField();
        // Typed digits come first, so the refused rows can show that the field keeps "12" or "1".
        QTest::keyClicks(field, QString::fromLatin1(row.typed));
        const int checksBefore = callsOf("verifyCode");
        const std::size_t alertsBefore = alerts.count();
        paste(field, row.pasted);
        settle();
        EXPECT_EQ(field->internalStringValue(), row.held);
        // The display must equal the formatting of the held characters, so the stored value and
        // the shown one stay in step.
        EXPECT_EQ(field->text(), CodeVerifyTextField::formattedCode(row.held));

        if (row.sent == nullptr) {
            ASSERT_TRUE(alerts.waitFor(alertsBefore + 1));
            EXPECT_EQ(alerts.at(alertsBefore).message, noCode);
            settle();
            EXPECT_EQ(field->internalStringValue(), row.held) << "what the user had stays";
            EXPECT_EQ(focusName(), "codeTextField");
            // A refused paste sends no verifyCode call.
            EXPECT_EQ(callsOf("verifyCode"), checksBefore) << "nothing was sent";
            continue;
        }
        EXPECT_EQ(alerts.count(), alertsBefore);
        click(page, "nextButton");
        // An accepted code is still rejected by the backend, since no code is pending for the
        // number. The test checks only what was sent.
        ASSERT_TRUE(alerts.waitFor(alertsBefore + 1)) << "the backend has no code pending for the number";
        // The code arrives as ASCII digits: the Arabic-Indic row sends "123456".
        EXPECT_EQ(lastCallOf("verifyCode")["code"], row.sent);
    }
}

TEST_F(SignUpFlowTest, TheSmsMessagePastedWholeSignsIn)
{
    auto* phonePage = phonePageWithNumber("664000011");
    click(phonePage, "nextButton");
    ASSERT_TRUE(waitForPage("RegistrationPhoneVerifyViewController"));
    const std::string code = SignUpBackend::emulator().lastSmsCode("+43664000011");
    ASSERT_EQ(code.size(), 6u);
    auto* codePage = qobject_cast<RegistrationPhoneVerifyViewController*>(frame->topPage());
    const int checksBefore = callsOf("verifyCode");
    paste(codePage->codeTextField(),
        QStringLiteral("Halvora ID 2FA code %1. It is valid for 10 minutes.").arg(QString::fromStdString(code)));
    click(codePage, "nextButton");
    ASSERT_TRUE(waitForPage("RegistrationActivateServicesViewController"));
    // Exactly one check: the paste does not trigger a check of its own before Next.
    EXPECT_EQ(callsOf("verifyCode"), checksBefore + 1) << "one check, one attempt";
    EXPECT_EQ(lastCallOf("verifyCode")["code"], code);
    EXPECT_EQ(alerts.count(), 0u);
}

TEST_F(SignUpFlowTest, DigitsOfAnotherScriptReachTheBackendAsAsciiDigits)
{
    // Arabic-Indic digits, typed.
    auto* phonePage = phonePageWithNumber(QStringLiteral("\u0666\u0666\u0664\u0660\u0660\u0660\u0660\u0660\u0666"));
    ASSERT_NE(phonePage, nullptr);
    EXPECT_EQ(phonePage->phoneTextField()->text(),
        QStringLiteral("+43 \u0666\u0666\u0664\u0660\u0660\u0660\u0660\u0660\u0666"))
        << "shown as typed";
    click(phonePage, "nextButton");
    ASSERT_TRUE(waitForPage("RegistrationPhoneVerifyViewController"));
    // The field shows the digits as typed, but the request carries ASCII.
    EXPECT_EQ(lastCallOf("sendVerificationCode")["phone"], "+43664000006");
    auto* codePage = qobject_cast<RegistrationPhoneVerifyViewController*>(frame->topPage());
    EXPECT_EQ(child<QLabel>(codePage, "phoneNumberLabel")->text(), "+43664000006");

    QString code;
    for (const char digit : SignUpBackend::emulator().lastSmsCode("+43664000006")) {
        // Turns each ASCII digit d into U+0660 + d: '7' becomes U+0667, so the typed code is the
        // real one in another script.
        code.append(QChar(static_cast<char16_t>(0x0660 + (digit - '0'))));
    }
    typeText(codePage->codeTextField(), code);
    click(codePage, "nextButton");
    ASSERT_TRUE(waitForPage("RegistrationActivateServicesViewController"));
    // The backend receives the ASCII code that it sent.
    EXPECT_EQ(lastCallOf("verifyCode")["code"], SignUpBackend::emulator().lastSmsCode("+43664000006"));
    EXPECT_EQ(alerts.count(), 0u);
}

// While the code request is under way (the emulator holds it), the page under the busy bar takes
// neither focus nor clicks; the answer moves the page on and the bar goes. A page that the user
// leaves (Close, then Back) takes its bar along, and its late answer changes nothing.
TEST_F(SignUpFlowTest, WhileARequestIsUnderWayThePageTakesNoInputAndItsBarGoesWithIt)
{
    // Releases held sendVerificationCode calls when an iteration ends, including an early return
    // from a failed ASSERT, so a held request does not outlast the test.
    struct Release {
        ~Release() { SignUpBackend::emulator().control("POST", "release", { { "function", "sendVerificationCode" } }); }
    };
    frame->navigate(QStringLiteral("RegistrationCoutriesViewController"), StoryboardType::registration);
    settle();
    auto* countries = frame->topPage();
    // Two rounds: in the first the held answer is released and moves the page on; in the second
    // the bar is closed and the page left before the answer comes.
    for (const char* digits : { "664000007", "664000008" }) {
        SCOPED_TRACE(digits);
        Release release;
        // Held before the click, so the request cannot complete and the bar stays up while the
        // test probes it.
        SignUpBackend::emulator().control("POST", "hold", { { "function", "sendVerificationCode" } });
        auto* page = phonePageWithNumber(QString::fromLatin1(digits));
        ASSERT_NE(page, nullptr);
        click(page, "nextButton");
        // No wait is needed: the held request keeps the bar shown from the click on.
        ASSERT_TRUE(frame->isNetworkActivityShown());
        EXPECT_EQ(focusName(), "networkActivityCloseButton");
        for (int press = 0; press < 4; ++press) {
            // Alternates Tab and Backtab four times. Each press must leave the focus on the bar's
            // close button.
            QTest::keyClick(QApplication::focusWidget(), press % 2 == 0 ? Qt::Key_Tab : Qt::Key_Backtab);
            EXPECT_EQ(focusName(), "networkActivityCloseButton") << "Tab stays on the bar";
        }
        // Clicks on Back and on the field behind the bar must change neither the page nor the
        // focus.
        QTest::mouseClick(child<QAbstractButton>(page, "backButton"), Qt::LeftButton);
        QTest::mouseClick(page->phoneTextField(), Qt::LeftButton);
        settle();
        EXPECT_EQ(frame->topPage(), page) << "a click on Back behind the bar does nothing";
        EXPECT_EQ(focusName(), "networkActivityCloseButton");

        if (std::string(digits) == "664000007") {
            SignUpBackend::emulator().control("POST", "release", { { "function", "sendVerificationCode" } });
            ASSERT_TRUE(waitForPage("RegistrationPhoneVerifyViewController"));
            EXPECT_FALSE(frame->isNetworkActivityShown());
            // Two steps back, from the code page to the phone page and then to the country page,
            // so the second round starts from the same stack.
            frame->goBack();
            frame->goBack();
            settle();
            continue;
        }
        // Space presses Close, the one control on the bar; Back then leaves the page.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        settle();
        EXPECT_FALSE(frame->isNetworkActivityShown());
        EXPECT_EQ(frame->topPage(), page);
        click(page, "backButton");
        ASSERT_EQ(frame->topPage(), countries);
        EXPECT_FALSE(frame->isNetworkActivityShown());
        SignUpBackend::emulator().control("POST", "release", { { "function", "sendVerificationCode" } });
        // Waits until the emulator has sent the code for 664000008, which shows that the released
        // request completed after its page had gone.
        ASSERT_TRUE(
            QTest::qWaitFor([] { return !SignUpBackend::emulator().lastSmsCode("+43664000008").empty(); }, kWait));
        // Gives the app time to handle the late answer before checking that nothing moved.
        test::spinFor(std::chrono::milliseconds(300));
        settle();
        EXPECT_EQ(frame->topPage(), countries) << "the late answer of a page that has gone changes nothing";
        EXPECT_FALSE(frame->isNetworkActivityShown());
        // The country page must not be left disabled by a bar that belonged to a page that has
        // gone.
        EXPECT_TRUE(countries->isEnabled());
    }
    // Neither round may show an alert.
    EXPECT_EQ(alerts.count(), 0u);
}

// Last: it stops the emulator for the rest of the process.
TEST_F(SignUpFlowTest, ZNetworkDownEndsInTheTransportsDescriptionAndThePageStays)
{
    auto* phonePage = phonePageWithNumber("664000005");
    // Stopped before the click, so the request meets no server.
    SignUpBackend::emulator().stop();
    click(phonePage, "nextButton");
    ASSERT_TRUE(alerts.waitFor(1));
    EXPECT_FALSE(alerts.at(0).message.isEmpty());
    // The alert shows the transport's own description: not empty, and not the generic text.
    EXPECT_NE(alerts.at(0).message, "Something went wrong") << "the connection failure's own description";
    settle();
    EXPECT_EQ(frame->topPage(), phonePage);
    EXPECT_FALSE(frame->isNetworkActivityShown());
    // The typed number stays in the field.
    EXPECT_EQ(phonePage->phoneTextField()->text(), "+43 664000005");
}

} // namespace
} // namespace halvora::app
