// The sign-up pages and the help dialog in the real frame, driven through their widgets, with the
// application's own bundle resources. This program's backend is a closed port, so what the pages
// send fails; the whole sign-up against the backend emulator is in tests/SignUp.
#include "Application/Dialogs/HelpViewController.h"
#include "Application/Helpers/BundleInfo.h"
#include "Application/Helpers/LocalizedText.h"
#include "Application/Helpers/UserPreferences.h"
#include "Application/Navigation/BaseNavigationViewController.h"
#include "Application/Navigation/PageData.h"
#include "Application/Registration/CodeVerifyTextField.h"
#include "Application/Registration/PhoneNumberTextField.h"
#include "Application/Registration/RegistrationCoutriesViewController.h"
#include "Application/Registration/RegistrationCoutryTableCellView.h"
#include "Application/Registration/RegistrationLanguageViewController.h"
#include "Application/Registration/RegistrationPhoneNumberViewController.h"
#include "Application/Registration/RegistrationPhoneVerifyViewController.h"
#include "Application/Registration/RegistrationWelcomeViewController.h"
#include "Application/Registration/ScalarOrder.h"
#include "ServerApi/AppNotificationCenter.h"
#include "ServerApi/CVBackendFunctions.h"
#include "ServerApi/ServerApi.h"
#include "ServerApi/UserDefaultsServerApiKeys.h"
#include "Support/AlertCatcher.h"
#include "Support/LabelGlyphs.h"
#include "Support/PageDriving.h"
#include "Support/TempDir.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace halvora::app {

// Receives the URLs that would go to the browser.
class SignUpUrlRecorder : public QObject {
    Q_OBJECT

public:
    // Registers this object's open slot for https URLs, so anything the pages open through
    // QDesktopServices lands in opened instead of a browser. The destructor removes the
    // registration, so no later URL is routed to a destroyed object.
    SignUpUrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    ~SignUpUrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    // The URLs in the order they were opened.
    std::vector<QUrl> opened;

public slots:
    // This must be a slot, because setUrlHandler calls it by the name "open" through the
    // meta-object system.
    void open(const QUrl& url) { opened.push_back(url); }
};

namespace {

using test::child;
using test::click;
using test::clickRow;
using test::labelHoldsItsGlyphs;
using test::settle;

// Reads the name label of the cell widget in a row. Language rows are read through the same cell
// type. A row without such a cell gives "<no cell>", so a failing comparison still prints
// something readable.
QString cellName(QListWidget* table, int row)
{
    auto* cell = qobject_cast<RegistrationCoutryTableCellView*>(table->itemWidget(table->item(row)));
    return cell != nullptr ? cell->coutryLabel()->text() : QStringLiteral("<no cell>");
}

// Base for every page test: a shown frame of fixed size, so that scrolling and visibility checks
// have a real viewport to work with.
class SignUpPagesTest : public testing::Test {
protected:
    SignUpPagesTest()
    {
        // Stored preferences outlive a test, so the registered number and the language list are
        // cleared before each one. Otherwise a value stored by an earlier test would change what
        // the help dialog or the language page shows.
        UserPreferences::defaults()->removeObject(UserDefaultsServerApiKeys::userPhoneNumber);
        UserPreferences::defaults()->removeObject(UserDefaultsServerApiKeys::availableLanguages);
        frame->resize(640, 520);
        frame->show();
        settle();
    }
    ~SignUpPagesTest() override
    {
        // The frame is destroyed explicitly, so its pages are gone before settle runs and while
        // the alert catcher still exists.
        frame.reset();
        settle();
    }

    // Navigates the frame to a registration page by identifier, optionally with data, and returns
    // the new top page. If the top page is not of the asked type, the pointer is null and the
    // failure names the identifier; only an ASSERT in the caller stops the test.
    template <class Page> Page* show(const char* identifier, const QVariant& data = {})
    {
        frame->navigate(QString::fromLatin1(identifier), StoryboardType::registration, data);
        settle();
        auto* page = qobject_cast<Page*>(frame->topPage());
        EXPECT_NE(page, nullptr) << identifier;
        return page;
    }

    // Gives an empty string when the frame has no top page.
    QString topIdentifier() const { return frame->topPage() ? frame->topPage()->identifier() : QString(); }

    // Declared before frame, so in the implicit destruction order the frame goes first and the
    // catcher still exists while pages close.
    test::AlertCatcher alerts;
    std::unique_ptr<BaseNavigationViewController> frame = std::make_unique<BaseNavigationViewController>();
};

// The desktop's locale (LC_ALL), given to the process before the fixture starts its threads, which
// may read the environment to the end: the country page reads its region from it as it loads.
class DesktopLocale {
protected:
    explicit DesktopLocale(const char* lcAll)
        : m_lcAll("LC_ALL", lcAll)
    {
    }

private:
    // Holds the LC_ALL setting for as long as the fixture lives.
    test::ProcessEnv m_lcAll;
};

// Base order matters here: DesktopLocale is constructed before SignUpPagesTest, so LC_ALL is
// already set when the fixture creates and shows the frame. It is also destroyed after the
// fixture.
class SignUpPagesInAustriaTest : public DesktopLocale, public SignUpPagesTest {
protected:
    SignUpPagesInAustriaTest()
        : DesktopLocale("de_AT.UTF-8")
    {
    }
};

// "C.UTF-8" names no region, so the country page has no region to scroll to.
class SignUpPagesWithoutARegionTest : public DesktopLocale, public SignUpPagesTest {
protected:
    SignUpPagesWithoutARegionTest()
        : DesktopLocale("C.UTF-8")
    {
    }
};

TEST_F(SignUpPagesTest, WelcomeShowsItsTextsAndLeadsToCountriesLanguageAndTerms)
{
    auto* page = show<RegistrationWelcomeViewController>("RegistrationWelcomeViewController");
    EXPECT_EQ(child<QLabel>(page, "appBaseNameLabel")->text(), localizedText("registration_label_title"));
    EXPECT_EQ(child<QPushButton>(page, "getStartedButton")->text(), localizedText("registration_button_get_started"));
    EXPECT_EQ(child<QPushButton>(page, "languageButton")->text(), localizedText("registration_button_language"));
    EXPECT_EQ(
        child<QPushButton>(page, "termsButton")->text(), localizedText("registration_button_terms_and_conditions"));
    // Without this check, the equalities above would also pass if both the widgets and
    // localizedText produced the bare key.
    EXPECT_NE(localizedText("registration_button_get_started"), "registration_button_get_started")
        << "the bundle carries the text";

    // The recorder is created just before the click, so only the terms URL is recorded. The page
    // is expected to stay on top after opening it.
    SignUpUrlRecorder browser;
    click(page, "termsButton");
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_EQ(browser.opened[0].host(), "halvora.id");
    EXPECT_EQ(topIdentifier(), "RegistrationWelcomeViewController");

    click(page, "getStartedButton");
    EXPECT_EQ(topIdentifier(), "RegistrationCoutriesViewController");
    // The button is clicked on the same page object again after goBack, which relies on the frame
    // keeping the welcome page alive under the pushed one.
    frame->goBack();
    settle();
    click(page, "languageButton");
    EXPECT_EQ(topIdentifier(), "RegistrationLanguageViewController");
}

TEST_F(SignUpPagesInAustriaTest, CountriesAreSortedByNameScrolledToTheRegionAndNeverKeepAChoice)
{
    auto* page = show<RegistrationCoutriesViewController>("RegistrationCoutriesViewController");
    ASSERT_EQ(page->regionCode(), std::optional<std::string>("AT"));
    auto* table = child<QListWidget>(page, "tableView");

    // The expected list is the backend's country list sorted with the same ordering function. The
    // page's table and its countriesList must match it row for row.
    std::vector<CVCountry> expected = CVBackendFunctions::shared()->countriesList();
    sortCountriesByName(expected);
    ASSERT_FALSE(expected.empty()) << "the bundle's Countries resource";
    ASSERT_EQ(table->count(), static_cast<int>(expected.size()));
    EXPECT_EQ(page->countriesList(), expected);

    // The user's region is the current row, scrolled into view, and not chosen.
    const int austria = table->currentRow();
    ASSERT_GE(austria, 0);
    EXPECT_EQ(expected[static_cast<std::size_t>(austria)].countryCode, std::optional<std::string>("AT"));
    EXPECT_TRUE(table->viewport()->rect().intersects(table->visualItemRect(table->item(austria))));
    EXPECT_TRUE(table->selectedItems().isEmpty());
    // Cells name the country in its own language, with its prefix.
    EXPECT_EQ(cellName(table, austria), QString::fromStdString(*ServerApi::localizedCountryName("AT")));
    // Every row's name and prefix labels must render all their glyphs, not just the region's row.
    for (int row = 0; row < table->count(); ++row) {
        auto* cell = qobject_cast<RegistrationCoutryTableCellView*>(table->itemWidget(table->item(row)));
        ASSERT_NE(cell, nullptr);
        EXPECT_TRUE(labelHoldsItsGlyphs(*cell->coutryLabel())) << cellName(table, row).toStdString();
        EXPECT_TRUE(labelHoldsItsGlyphs(*cell->prefixLabel())) << cellName(table, row).toStdString();
    }

    clickRow(table, austria);
    ASSERT_EQ(topIdentifier(), "RegistrationPhoneNumberViewController");
    // The next page receives the chosen country as a CVCountry stored under kCountry in its data.
    const QVariant sent = PageData::value(frame->topPage()->data(), PageData::kCountry);
    ASSERT_EQ(sent.typeId(), qMetaTypeId<CVCountry>());
    EXPECT_EQ(sent.value<CVCountry>().countryCode, std::optional<std::string>("AT"));

    frame->goBack();
    settle();
    EXPECT_EQ(frame->topPage(), page);
    // Clicking a row moves forward without leaving it selected, so clicking the same row after
    // coming back still moves forward.
    EXPECT_TRUE(table->selectedItems().isEmpty()) << "coming back shows nothing selected";
    clickRow(table, austria);
    EXPECT_EQ(topIdentifier(), "RegistrationPhoneNumberViewController") << "the same row goes forward again";
}

TEST_F(SignUpPagesWithoutARegionTest, CountriesWithoutARegionStayAtTheTopAndTheKeyboardWalksWithoutChoosing)
{
    auto* page = show<RegistrationCoutriesViewController>("RegistrationCoutriesViewController");
    EXPECT_EQ(page->regionCode(), std::nullopt);
    auto* table = child<QListWidget>(page, "tableView");
    // Without a region the table stays scrolled to the top.
    EXPECT_EQ(table->verticalScrollBar()->value(), 0);

    table->setFocus();
    // Arrow keys only move the current row. Return then moves forward with the country of whatever
    // row is current.
    QTest::keyClick(table, Qt::Key_Down);
    QTest::keyClick(table, Qt::Key_Down);
    settle();
    EXPECT_EQ(topIdentifier(), "RegistrationCoutriesViewController") << "arrows only move the focus";
    const int row = table->currentRow();
    QTest::keyClick(table, Qt::Key_Return);
    settle();
    ASSERT_EQ(topIdentifier(), "RegistrationPhoneNumberViewController");
    EXPECT_EQ(PageData::value(frame->topPage()->data(), PageData::kCountry).value<CVCountry>(),
        page->countriesList()[static_cast<std::size_t>(row)]);
}

// regionCodeFrom is given a lookup function instead of the real environment, so each case sets
// every variable it reads. The rows show the order: a non-empty LC_ALL decides even without a
// region ("C.UTF-8" gives none despite LC_TIME), then LC_TIME, then LC_MONETARY, then LANG. A
// region may be numeric ("419"), and a modifier is dropped ("sr_RS@latin" gives "RS").
TEST(CountryPageRegionTest, ComesFromTheLocaleVariables)
{
    struct Case {
        const char* lcAll;
        const char* formats; // LC_TIME
        const char* monetary; // LC_MONETARY
        const char* lang;
        std::optional<std::string> region;
    };
    for (const Case& row : {
             Case { "", "", "", "ro_RO.UTF-8", "RO" },
             Case { "en_GB", "", "", "de_DE.UTF-8", "GB" },
             Case { "C.UTF-8", "de_AT.UTF-8", "", "de_DE.UTF-8", std::nullopt }, // LC_ALL wins
             Case { "", "de_AT.UTF-8", "", "en_US.UTF-8", "AT" }, // the desktop's formats region
             Case { "", "C", "fr_CH.UTF-8", "en_US.UTF-8", "CH" }, // a category without a region
             Case { "", "", "", "en", std::nullopt },
             Case { "", "", "", "C", std::nullopt },
             Case { "", "", "", "es_419.UTF-8", "419" },
             Case { "", "", "", "sr_RS@latin", "RS" },
             Case { "", "", "", "", std::nullopt },
         }) {
        const std::map<std::string, std::string> variables {
            { "LC_ALL", row.lcAll },
            { "LC_TIME", row.formats },
            { "LC_MONETARY", row.monetary },
            { "LC_MESSAGES", "ja_JP.UTF-8" }, // the language only
            { "LANG", row.lang },
        };
        // An unset variable reads as an empty string, the same as one set to empty.
        const auto variable = [&](const char* name) {
            const auto found = variables.find(name);
            return found != variables.end() ? found->second : std::string();
        };
        EXPECT_EQ(RegistrationCoutriesViewController::regionCodeFrom(variable), row.region)
            << row.lcAll << "|" << row.formats << "|" << row.monetary << "|" << row.lang;
    }
}

// Each row opens the phone page with its data and then goes back, so every row starts from a fresh
// page. The expected text is the prefix, a blank and one '-' per place. An unknown region gets 11
// places. A missing code or missing country data leaves the field empty.
TEST_F(SignUpPagesTest, PhoneFieldIsSetUpFromTheCountry)
{
    struct Case {
        const char* name;
        QVariant data;
        QString expected;
    };
    // A null code or prefix becomes nullopt in the CVCountry, rather than an empty string.
    const auto country = [](const char* code, const char* prefix) {
        return PageData::make(PageData::kCountry,
            QVariant::fromValue(CVCountry { code ? std::optional<std::string>(code) : std::nullopt, "Name",
                prefix ? std::optional<std::string>(prefix) : std::nullopt }));
    };
    for (const Case& row : {
             Case { "a region with a 9-digit example", country("AT", "+43"), "+43 ---------" },
             Case { "a region with an 11-digit example", country("DE", "+49"), "+49 -----------" },
             Case { "a region the library does not know", country("XX", "+999"), "+999 -----------" },
             Case { "no prefix: the empty prefix stays", country("AT", nullptr), " ---------" },
             Case { "no code: no setup", country(nullptr, "+43"), "" },
             Case { "no country in the data", PageData::make(PageData::kPhoneNumber, "+43"), "" },
             Case { "no data", QVariant(), "" },
         }) {
        auto* page = show<RegistrationPhoneNumberViewController>("RegistrationPhoneNumberViewController", row.data);
        EXPECT_EQ(page->phoneTextField()->text(), row.expected) << row.name;
        frame->goBack();
        settle();
    }
}

TEST_F(SignUpPagesTest, PhoneNumberPageKeepsTheNumberWhenTheUserComesBack)
{
    const auto austria = PageData::make(PageData::kCountry, QVariant::fromValue(CVCountry { "AT", "Austria", "+43" }));
    auto* page = show<RegistrationPhoneNumberViewController>("RegistrationPhoneNumberViewController", austria);
    EXPECT_EQ(child<QLabel>(page, "enterPhoneLabel")->text(), localizedText("registration_enter_your_phone_number"));
    EXPECT_EQ(page->phoneTextField()->placeholderText(), localizedText("macos_enter_phone_number_placeholder"));
    // The verify page is pushed without settling and then popped, and the phone page must still
    // hold the typed digits.
    QTest::keyClicks(page->phoneTextField(), "664");
    frame->navigate(QStringLiteral("RegistrationPhoneVerifyViewController"), StoryboardType::registration);
    frame->goBack();
    settle();
    EXPECT_EQ(page->phoneTextField()->text(), "+43 664------");
}

// The backend is unreachable here, so Next must end in exactly one alert. After that, the activity
// indicator must be off, the page must still be on top and the number unchanged.
TEST_F(SignUpPagesTest, PhoneNumberNextWithoutABackendAlertsAndLeavesThePage)
{
    const auto austria = PageData::make(PageData::kCountry, QVariant::fromValue(CVCountry { "AT", "Austria", "+43" }));
    auto* page = show<RegistrationPhoneNumberViewController>("RegistrationPhoneNumberViewController", austria);
    QTest::keyClicks(page->phoneTextField(), "664123456");
    click(page, "nextButton");
    ASSERT_TRUE(alerts.waitFor(1));
    EXPECT_EQ(alerts.at(0).title, "Halvora ID");
    EXPECT_FALSE(alerts.at(0).message.isEmpty());
    settle();
    EXPECT_FALSE(frame->isNetworkActivityShown());
    EXPECT_EQ(frame->topPage(), page);
    EXPECT_EQ(page->phoneTextField()->text(), "+43 664123456");
}

TEST_F(SignUpPagesTest, CodePageWithoutANumberSaysSoAndSendsNothing)
{
    // Three kinds of data that carry no phone number: none at all, a country only, and a plain map
    // with a "phoneNumber" key that was not built by PageData::make. None of them may be read as a
    // number.
    for (const QVariant& data : { QVariant(), PageData::make(PageData::kCountry, QVariant::fromValue(CVCountry {})),
             QVariant(QVariantMap { { "phoneNumber", "+43664" }, { "other", 1 } }) }) {
        auto* page = show<RegistrationPhoneVerifyViewController>("RegistrationPhoneVerifyViewController", data);
        EXPECT_EQ(page->phoneNumber(), std::nullopt);
        EXPECT_EQ(child<QLabel>(page, "phoneNumberLabel")->text(), "Phone Number");
        QTest::keyClicks(page->codeTextField(), "123");
        // Alerts from earlier loop rounds stay in the catcher, so indices are taken relative to
        // the count before this round's clicks.
        const std::size_t before = alerts.count();
        click(page, "nextButton");
        click(page, "resendCodeButton");
        ASSERT_TRUE(alerts.waitFor(before + 2));
        EXPECT_EQ(alerts.at(before).message, "Missing phone number");
        EXPECT_EQ(alerts.at(before + 1).message, "Missing phone number");
        EXPECT_FALSE(frame->isNetworkActivityShown()) << "nothing was sent";
        // Neither button clears the typed code.
        EXPECT_EQ(page->codeTextField()->text(), "1 2 3  - - -");
        frame->goBack();
        settle();
    }
}

TEST_F(SignUpPagesTest, CodePageShowsTheNumberItWasGiven)
{
    auto* page = show<RegistrationPhoneVerifyViewController>(
        "RegistrationPhoneVerifyViewController", PageData::make(PageData::kPhoneNumber, "+43664123456"));
    EXPECT_EQ(page->phoneNumber(), std::optional<QString>("+43664123456"));
    EXPECT_EQ(child<QLabel>(page, "phoneNumberLabel")->text(), "+43664123456");
    EXPECT_EQ(child<QPushButton>(page, "resendCodeButton")->text(), localizedText("registration_resend_code_button"));
    EXPECT_EQ(page->codeTextField()->text(), "- - -  - - -");
}

// The language list is read when the page loads. The test therefore stores languages, goes back
// and shows a new page. The list is sorted by code, so "xx" comes last, and its cell has no name.
TEST_F(SignUpPagesTest, LanguagesInCodeOrderEachNamedInItself)
{
    auto* page = show<RegistrationLanguageViewController>("RegistrationLanguageViewController");
    auto* table = child<QListWidget>(page, "tableView");
    EXPECT_EQ(table->count(), 0) << "nothing stored yet";
    EXPECT_EQ(child<QLabel>(page, "selectLanguageLabel")->text(), localizedText("registration_choose_language"));

    UserPreferences::defaults()->set(
        UserDefaultsServerApiKeys::availableLanguages, std::vector<std::string> { "fr", "xx", "de", "en" });
    frame->goBack();
    page = show<RegistrationLanguageViewController>("RegistrationLanguageViewController");
    table = child<QListWidget>(page, "tableView");
    EXPECT_EQ(page->languagesList(), (std::vector<std::string> { "de", "en", "fr", "xx" }));
    ASSERT_EQ(table->count(), 4);
    EXPECT_EQ(cellName(table, 0), "Deutsch");
    EXPECT_EQ(cellName(table, 1), "English");
    EXPECT_EQ(cellName(table, 2), QStringLiteral("Fran\u00E7ais"));
    EXPECT_EQ(cellName(table, 3), "") << "a code without a name leaves the cell as it was";
}

TEST_F(SignUpPagesTest, ChoosingALanguageStoresItAndAnnouncesItOnce)
{
    // Back to English when the test ends, however it ends.
    struct EnglishAfterwards {
        ~EnglishAfterwards() { ServerApi::setLanguage("en"); }
    } backToEnglish;
    UserPreferences::defaults()->set(
        UserDefaultsServerApiKeys::availableLanguages, std::vector<std::string> { "fr", "de" });
    auto* page = show<RegistrationLanguageViewController>("RegistrationLanguageViewController");
    int announced = 0;
    // The observation is kept in a local for the whole test, and the lambda counts every
    // change-language announcement.
    const auto observation = AppNotificationCenter::defaultCenter()->addObserver(
        std::string(AppNotificationCenter::changeLanguage), [&] { ++announced; });

    auto* table = child<QListWidget>(page, "tableView");
    // Row 1 is "fr", because the stored codes sort as "de", "fr".
    clickRow(table, 1);
    EXPECT_EQ(UserPreferences::defaults()->string(UserDefaultsServerApiKeys::selectedLanguage),
        std::optional<std::string>("fr"));
    EXPECT_EQ(announced, 1);
    EXPECT_TRUE(table->selectedItems().isEmpty());
    EXPECT_EQ(frame->topPage(), page) << "the page itself never navigates";
    // No translation file for "fr" here: the pages fall back to the bundle's texts.
    EXPECT_EQ(
        localizedText("macos_next_button"), QString::fromStdString(bundleLocalizedStrings().at("macos_next_button")));
}

TEST_F(SignUpPagesTest, HelpDialogShowsNameVersionAndTheRegisteredNumber)
{
    show<RegistrationWelcomeViewController>("RegistrationWelcomeViewController");
    auto* dialog = qobject_cast<HelpViewController*>(frame->showDialog(QStringLiteral("HelpViewController")));
    ASSERT_NE(dialog, nullptr);
    settle();
    const QString version = QString::fromStdString(bundleShortVersion());
    EXPECT_FALSE(version.isEmpty());
    // The name label must read as the app name, a blank and the bundle's short version, which must
    // not be empty.
    EXPECT_EQ(child<QLabel>(dialog, "appNameLabel")->text(), "Halvora ID " + version);
    EXPECT_EQ(child<QLabel>(dialog, "registeredWithLabel")->text(),
        localizedText("macos_help_and_support_support_registered_with_label") + " ")
        << "no number stored: the text and a blank";
    EXPECT_EQ(child<QLabel>(dialog, "titleLabel")->text(), localizedText("help_and_support_label_title"));
    frame->closeDialog();
    settle();

    // The number is stored after the first dialog has closed. The dialog opened next must show it
    // after the label text and a blank.
    UserPreferences::defaults()->set(UserDefaultsServerApiKeys::userPhoneNumber, std::string("+43664123456"));
    dialog = qobject_cast<HelpViewController*>(frame->showDialog(QStringLiteral("HelpViewController")));
    settle();
    EXPECT_EQ(child<QLabel>(dialog, "registeredWithLabel")->text(),
        localizedText("macos_help_and_support_support_registered_with_label") + " +43664123456");
}

// Each of the three help buttons opens exactly one URL, in click order, and the dialog must still
// be shown above the pages afterwards.
TEST_F(SignUpPagesTest, HelpDialogOpensLinksAndStaysOpen)
{
    show<RegistrationWelcomeViewController>("RegistrationWelcomeViewController");
    auto* dialog = frame->showDialog(QStringLiteral("HelpViewController"));
    settle();
    SignUpUrlRecorder browser;
    click(dialog, "faqButton");
    click(dialog, "supportButton");
    click(dialog, "termsButton");
    ASSERT_EQ(browser.opened.size(), 3u);
    EXPECT_EQ(browser.opened[0].path(), "/faq");
    EXPECT_EQ(browser.opened[1].path(), "/support");
    EXPECT_EQ(browser.opened[2].path(), "/terms");
    EXPECT_EQ(frame->dialogOverViewController(), dialog);
}

// The change-language button closes the dialog and pushes the language page directly above the
// page that was under the dialog.
TEST_F(SignUpPagesTest, HelpDialogLeadsToTheLanguagePageAboveThePageUnderIt)
{
    auto* welcome = show<RegistrationWelcomeViewController>("RegistrationWelcomeViewController");
    auto* dialog = frame->showDialog(QStringLiteral("HelpViewController"));
    settle();
    click(dialog, "changeLanguageButton");
    EXPECT_EQ(frame->dialogOverViewController(), nullptr);
    ASSERT_EQ(topIdentifier(), "RegistrationLanguageViewController");
    const auto pages = frame->pages();
    ASSERT_GE(pages.size(), 2u);
    EXPECT_EQ(pages[pages.size() - 2], welcome);
}

TEST_F(SignUpPagesTest, HelpDialogAnnouncesSignOutOnce)
{
    show<RegistrationWelcomeViewController>("RegistrationWelcomeViewController");
    auto* dialog = frame->showDialog(QStringLiteral("HelpViewController"));
    settle();
    // A single click on sign out must produce exactly one sign-out announcement.
    int announced = 0;
    const auto observation = AppNotificationCenter::defaultCenter()->addObserver(
        std::string(AppNotificationCenter::userSignOut), [&] { ++announced; });
    click(dialog, "signOutButton");
    EXPECT_EQ(announced, 1);
}

// Every text key the pages and the help dialog use must exist in the bundle's strings. count gives
// 0 or 1 and is read as a bool.
TEST_F(SignUpPagesTest, EveryTextOfThePagesComesFromTheBundle)
{
    for (const char* key :
        { "registration_button_language", "registration_label_title", "registration_button_get_started",
            "registration_button_terms_and_conditions", "registration_select_your_country",
            "registration_enter_your_phone_number", "registration_six_digits_registration_code_will_be_sent",
            "macos_next_button", "registration_use_your_phone_to_manage_device", "macos_enter_phone_number_placeholder",
            "registration_verify_phone_number", "registration_enter_six_digital_code_sent_via_sms",
            "registration_resend_code_button", "registration_choose_language", "help_and_support_faq_button_label",
            "help_and_support_label_title", "help_and_support_support_change_language_button_label",
            "macos_help_and_support_sign_out_button_label", "help_and_support_terms_and_conditions_button_label",
            "macos_help_and_support_support_registered_with_label", "macos_help_and_support_support_button_label",
            "macos_help_button", "macos_back_button", "macos_close_button" }) {
        EXPECT_TRUE(bundleLocalizedStrings().count(key)) << key;
    }
}

} // namespace
} // namespace halvora::app

#include "SignUpPagesTest.moc"
