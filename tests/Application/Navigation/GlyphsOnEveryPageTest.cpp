// Every text the application shows keeps its glyphs whole, in each language of the backend
// emulator's translation template (stored as a downloaded one): each page and dialog of the
// storyboards in the main window, the country and language lists, each word of the main screen's
// carousel, the network-activity overlay and the alerts. In some fonts (DejaVu Sans) the marks of
// "Ü", "É" or "Î" reach above the line and the comma of "ș" below it, and a label clips its text to
// its own rectangle.
#include "Application/Activation/CustomDialogs.h"
#include "Application/Helpers/Alert.h"
#include "Application/Helpers/BundleInfo.h"
#include "Application/Helpers/LocalizedText.h"
#include "Application/MainScreen/MainScreenViewController.h"
#include "Application/Navigation/BaseNavigationViewController.h"
#include "Application/Navigation/DialogOverViewController.h"
#include "Application/Navigation/NavigationPageViewController.h"
#include "Application/Navigation/PageData.h"
#include "Application/Navigation/Storyboard.h"
#include "Application/Startup/MainWindow.h"
#include "Platform/Backend/Json.h"
#include "ServerApi/CVBackendFunctions.h"
#include "ServerApi/ClientEnvironment.h"
#include "ServerApi/LocalizationParser.h"
#include "ServerApi/UserDefaultsServerApiKeys.h"
#include "Support/AlertCatcher.h"
#include "Support/EventLoop.h"
#include "Support/LabelGlyphs.h"

#include <QLabel>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvora::app {
namespace {

using test::labelHoldsItsGlyphs;
using test::settle;

// Checks each visible label with text under the widget; answers how many there were.
int expectGlyphsWhole(const QWidget& widget, const std::string& where)
{
    int checked = 0;
    for (const QLabel* label : widget.findChildren<QLabel*>()) {
        if (label->isVisible() && !label->text().isEmpty()) {
            EXPECT_TRUE(labelHoldsItsGlyphs(*label)) << where;
            ++checked;
        }
    }
    return checked;
}

// A page of the storyboards with the data it takes, as the application opens it; the name tells
// apart the warning page's kinds.
struct Page {
    QString storyboard;
    QString identifier;
    QVariant data;
    QString name = identifier;
};

std::vector<Page> everyPage()
{
    std::vector<Page> pages;
    for (const QString& storyboard : Storyboard::storyboardNames()) {
        for (const QString& identifier : Storyboard::identifiers(storyboard.toStdString())) {
            if (identifier == QLatin1String("WarningViewController")) {
                for (const int type : { 1, 2 }) {
                    pages.push_back({ storyboard, identifier, PageData::make(PageData::kWarningType, type),
                        identifier + QLatin1Char(' ') + QString::number(type) });
                }
            } else if (identifier == QLatin1String("RegistrationPhoneNumberViewController")) {
                pages.push_back({ storyboard, identifier,
                    PageData::make(PageData::kCountry, QVariant::fromValue(CVCountry { "RO", "Romania", "+40" })) });
            } else if (identifier == QLatin1String("RegistrationPhoneVerifyViewController")) {
                pages.push_back(
                    { storyboard, identifier, PageData::make(PageData::kPhoneNumber, QStringLiteral("+40712345678")) });
            } else {
                pages.push_back({ storyboard, identifier, {} });
            }
        }
    }
    return pages;
}

class GlyphsOnEveryPageTest : public testing::TestWithParam<const char*> {
protected:
    // The template is stored as a download stores it; at the end its files go and the preferences
    // it touched are put back, so the tests that follow in this process see the bundle's texts.
    static void SetUpTestSuite()
    {
        const auto& defaults = ClientEnvironment::standard().userDefaults;
        for (const std::string_view key : kTouchedPreferences) {
            s_preferences.emplace_back(key, defaults->object(key));
        }
        s_language = defaults->string(UserDefaultsServerApiKeys::selectedLanguage);
        std::ifstream file(HALVORA_TRANSLATION_TEMPLATE);
        const auto remoteConfig = platform::Json::parse(file, nullptr, false);
        ASSERT_FALSE(remoteConfig.is_discarded()) << HALVORA_TRANSLATION_TEMPLATE;
        ASSERT_TRUE(LocalizationParser(ClientEnvironment::standard()).parseRemoteConfig(remoteConfig));
    }
    static void TearDownTestSuite()
    {
        const ClientEnvironment& environment = ClientEnvironment::standard();
        if (const auto folder = LocalizationParser(environment).localizationFolderURL()) {
            std::filesystem::remove_all(*folder);
        }
        // Without the files, the language's table is empty: the bundle's texts again.
        CVBackendFunctions::shared()->setSelectedLanguage(s_language.value_or("en"));
        for (const auto& [key, value] : s_preferences) {
            if (value) {
                environment.userDefaults->set(key, *value);
            } else {
                environment.userDefaults->removeObject(key);
            }
        }
        s_preferences.clear();
    }

    GlyphsOnEveryPageTest() { CVBackendFunctions::shared()->setSelectedLanguage(GetParam()); }
    ~GlyphsOnEveryPageTest() override { settle(); }

    static constexpr std::string_view kTouchedPreferences[] = { UserDefaultsServerApiKeys::selectedLanguage,
        UserDefaultsServerApiKeys::availableLanguages, UserDefaultsServerApiKeys::remoteConfigVersion };
    static inline std::vector<std::pair<std::string, std::optional<platform::PropertyValue>>> s_preferences;
    static inline std::optional<std::string> s_language;

    // A page shown in a main window of its own: the page, or its dialog over the main screen.
    struct Shown {
        std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>();
        QWidget* top = nullptr;
    };
    static Shown show(const Page& page)
    {
        Shown shown;
        shown.window->show();
        BaseNavigationViewController& frame = *shown.window->navigationController();
        if (page.storyboard == QLatin1String("Dialogs")) {
            frame.navigate(QStringLiteral("MainScreenViewController"), StoryboardType::mainscreen);
            shown.top = frame.showDialog(page.identifier, page.data);
        } else {
            if (page.identifier != QLatin1String("LoadingViewController")) {
                frame.navigate(page.identifier, storyboardType(page.storyboard), page.data);
            }
            NavigationPageViewController* top = frame.topPage();
            shown.top = top != nullptr && top->identifier() == page.identifier ? top : nullptr;
        }
        settle();
        return shown;
    }

    static StoryboardType storyboardType(const QString& storyboard)
    {
        return storyboard == QLatin1String("Registration") ? StoryboardType::registration
            : storyboard == QLatin1String("Main")          ? StoryboardType::main
                                                           : StoryboardType::mainscreen;
    }

    std::string where(const QString& what) const { return std::string(GetParam()) + " " + what.toStdString(); }

    // No filter daemon listens in the process's runtime folder (ApplicationTestMain): the main
    // screen's registration is refused, and its alert answered unshown.
    test::AlertCatcher m_alerts;
};

TEST_P(GlyphsOnEveryPageTest, PagesAndDialogs)
{
    // The template's texts are the ones shown.
    EXPECT_NE(localizedText("home_active_monitor_for"), "home_active_monitor_for");
    if (std::string(GetParam()) == "de") {
        EXPECT_EQ(localizedText("home_active_monitor_for"), QStringLiteral("Überwacht auf"));
    }
    int checked = 0;
    for (const Page& page : everyPage()) {
        // The test program's own controllers have no place in the application.
        if (page.identifier.startsWith(QLatin1String("Test"))) {
            continue;
        }
        const Shown shown = show(page);
        ASSERT_NE(shown.top, nullptr) << where(page.identifier);
        checked += expectGlyphsWhole(*shown.top, where(page.name));
    }
    EXPECT_GT(checked, 20);
}

TEST_P(GlyphsOnEveryPageTest, EachWordOfTheCarousel)
{
    const Shown shown = show({ QStringLiteral("MainScreen"), QStringLiteral("MainScreenViewController"), {} });
    auto* screen = qobject_cast<MainScreenViewController*>(shown.top);
    ASSERT_NE(screen, nullptr);
    auto* word = screen->findChild<QLabel*>(QStringLiteral("monitoringForStatusLabel"));
    ASSERT_NE(word, nullptr);
    // As the carousel puts them in, each laid out before it is checked.
    for (const QString& text : screen->carouselWords()) {
        word->setText(text);
        settle();
        EXPECT_TRUE(labelHoldsItsGlyphs(*word)) << where(text);
    }
}

TEST_P(GlyphsOnEveryPageTest, NetworkActivityOverlay)
{
    const Shown shown = show({ QStringLiteral("Registration"), QStringLiteral("RegistrationPhoneNumberViewController"),
        PageData::make(PageData::kCountry, QVariant::fromValue(CVCountry { "RO", "Romania", "+40" })) });
    BaseNavigationViewController& frame = *shown.window->navigationController();
    frame.showNetworkActivity();
    settle();
    auto* overlay = frame.findChild<QWidget*>(QStringLiteral("networkActivityView"));
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(expectGlyphsWhole(*overlay, where(QStringLiteral("network activity"))), 1);
}

TEST_P(GlyphsOnEveryPageTest, Alerts)
{
    MainWindow window;
    window.show();
    // The application's alerts with their texts in this language.
    for (const char* key : { "macos_registration_activate_services_restart_label", "macos_keyring_could_not_be_opened",
             "macos_secret_store_record_damaged", "macos_phone_number_of_another_country",
             "macos_pasted_text_not_one_phone_number", "macos_pasted_phone_number_too_long",
             "macos_pasted_text_holds_no_code", "macos_link_could_not_be_opened", "Something_went_wrong" }) {
        const std::unique_ptr<QMessageBox> alert
            = makeAlert(QString::fromStdString(bundleDisplayName()), localizedText(key), &window);
        alert->setModal(false);
        alert->show();
        settle();
        EXPECT_GE(expectGlyphsWhole(*alert, where(QString::fromLatin1(key))), 1);
    }
    // The one asking to approve the filter daemon.
    QMessageBox* settings = CustomDialogs::showOpenSettingsAlert(&window);
    settle();
    EXPECT_EQ(expectGlyphsWhole(*settings, where(QStringLiteral("settings alert"))), 2);
    settings->close();
    settle();
}

INSTANTIATE_TEST_SUITE_P(Languages, GlyphsOnEveryPageTest, testing::Values("en", "de", "fr", "ro"),
    [](const testing::TestParamInfo<const char*>& language) { return std::string(language.param); });

} // namespace
} // namespace halvora::app
