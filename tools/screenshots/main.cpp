// Renders every page and dialog that the storyboards know, at a fixed window size, with a light and
// a dark palette, into PNG files: <name>-light.png and <name>-dark.png, where the name is the
// identifier without "Registration" and "ViewController", in kebab case ("main-screen"). Pages that
// take data get a typical value. Run offscreen by scripts/screenshots.sh.
//
// Before rendering, the backend emulator's translation template is stored as a downloaded one would
// be, so the language page lists its languages. A second pass selects German and renders the
// sign-up pages and the help dialog again as <name>-de-light.png and <name>-de-dark.png. A few pages
// are also shown as a user leaves them: the focus on a flat control, on a list row and on a link of
// the help dialog, the network-activity overlay over typed digits, and an alert (focus-*, alert,
// network-activity).
//
//   halvora-screenshots <output folder>
#include "Application/Helpers/Alert.h"
#include "Application/Helpers/BundleInfo.h"
#include "Application/Navigation/BaseNavigationViewController.h"
#include "Application/Navigation/NavigationPageViewController.h"
#include "Application/Navigation/PageData.h"
#include "Application/Navigation/Storyboard.h"
#include "Application/Qt/MainQueue.h"
#include "Application/Startup/MainWindow.h"
#include "NetworkFilter/App/ExtensionFilter.h"
#include "ServerApi/CVBackendFunctions.h"
#include "ServerApi/ClientEnvironment.h"
#include "ServerApi/LocalizationParser.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPalette>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <vector>

using namespace halvora;
using namespace halvora::app;

namespace {

constexpr QSize kWindowSize(720, 560);

struct Shot {
    QString name;
    QString storyboard;
    QString identifier;
    QVariant data;
};

QString shotName(const QString& identifier)
{
    QString name = identifier;
    name.remove(QRegularExpression(QStringLiteral("^Registration")));
    name.remove(QRegularExpression(QStringLiteral("ViewController$")));
    name.replace(QRegularExpression(QStringLiteral("([a-z0-9])([A-Z])")), QStringLiteral("\\1-\\2"));
    return name.toLower();
}

std::vector<Shot> shots()
{
    std::vector<Shot> result;
    for (const QString& storyboard : Storyboard::storyboardNames()) {
        for (const QString& identifier : Storyboard::identifiers(storyboard.toStdString())) {
            const QString name = shotName(identifier);
            if (identifier == QLatin1String("WarningViewController")) {
                result.push_back({ name + QStringLiteral("-deactivated-services"), storyboard, identifier,
                    PageData::make(PageData::kWarningType, 1) });
                result.push_back({ name + QStringLiteral("-install-app"), storyboard, identifier,
                    PageData::make(PageData::kWarningType, 2) });
            } else if (identifier == QLatin1String("RegistrationPhoneNumberViewController")) {
                CVCountry country { "RO", "Romania", "+40" };
                result.push_back(
                    { name, storyboard, identifier, PageData::make(PageData::kCountry, QVariant::fromValue(country)) });
            } else if (identifier == QLatin1String("RegistrationPhoneVerifyViewController")) {
                result.push_back({ name, storyboard, identifier,
                    PageData::make(PageData::kPhoneNumber, QStringLiteral("+40712345678")) });
            } else {
                result.push_back({ name, storyboard, identifier, {} });
            }
        }
    }
    return result;
}

QPalette darkPalette()
{
    QPalette palette;
    const QColor window(0x2b, 0x2d, 0x31);
    const QColor base(0x1f, 0x21, 0x25);
    const QColor text(0xe8, 0xe9, 0xeb);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3d, 0x42));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9c, 0xa0));
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Highlight, QColor(0x3d, 0x7b, 0xf0));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x79, 0xa6, 0xf6));
    palette.setColor(QPalette::Light, QColor(0x4a, 0x4d, 0x52));
    palette.setColor(QPalette::Midlight, QColor(0x40, 0x43, 0x48));
    palette.setColor(QPalette::Mid, QColor(0x33, 0x35, 0x3a));
    palette.setColor(QPalette::Dark, QColor(0x18, 0x19, 0x1c));
    palette.setColor(QPalette::Shadow, Qt::black);
    for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText }) {
        palette.setColor(QPalette::Disabled, role, QColor(0x80, 0x82, 0x86));
    }
    return palette;
}

// Pages may ask something of a backend that the screenshot run does not have: their alerts close.
void closeModalsAsTheyOpen(QApplication& application)
{
    auto* timer = new QTimer(&application);
    QObject::connect(timer, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            modal->close();
        }
    });
    timer->start(20);
}

// Stores the template the way a download does; the language list then names its languages.
bool storeTranslationTemplate(const char* path)
{
    std::ifstream file(path);
    const auto remoteConfig = platform::Json::parse(file, nullptr, false);
    if (remoteConfig.is_discarded()
        || !LocalizationParser(ClientEnvironment::standard()).parseRemoteConfig(remoteConfig)) {
        std::fprintf(stderr, "cannot store the translation template %s\n", path);
        return false;
    }
    return true;
}

// The pages a user meets before choosing a language, and the help dialog that offers to change it.
bool translatedShot(const Shot& shot)
{
    return shot.storyboard == QLatin1String("Registration") || shot.identifier == QLatin1String("HelpViewController");
}

bool render(const Shot& shot, const QString& folder, const QString& variant)
{
    MainWindow window;
    window.resize(kWindowSize);
    window.show();
    BaseNavigationViewController& frame = *window.navigationController();
    if (shot.storyboard == QLatin1String("Dialogs")) {
        frame.navigate(QStringLiteral("MainScreenViewController"), StoryboardType::mainscreen);
        if (frame.showDialog(shot.identifier, shot.data) == nullptr) {
            return false;
        }
    } else if (shot.identifier != QLatin1String("LoadingViewController")) {
        const auto type = shot.storyboard == QLatin1String("Registration") ? StoryboardType::registration
                                                                           : StoryboardType::mainscreen;
        frame.navigate(shot.identifier, type, shot.data);
    }
    // Let pages settle: posted work, layouts, the first frames of animations.
    QTest::qWait(700);
    const QString file = folder + QLatin1Char('/') + shot.name + QLatin1Char('-') + variant + QStringLiteral(".png");
    const bool saved = window.grab().save(file);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(file));
    return saved;
}

// A page in a state a user brings it to: the focus on a control, typed digits, the network-activity
// overlay. The window is active, so the focus shows as it does on the desktop.
bool renderState(const QString& name, const QString& identifier, const QVariant& data,
    const std::function<void(BaseNavigationViewController&)>& act, const QString& folder, const QString& variant)
{
    MainWindow window;
    window.resize(kWindowSize);
    window.show();
    window.activateWindow();
    static_cast<void>(QTest::qWaitForWindowActive(&window));
    BaseNavigationViewController& frame = *window.navigationController();
    frame.navigate(identifier, StoryboardType::registration, data);
    QTest::qWait(300);
    act(frame);
    QTest::qWait(400);
    const QString file = folder + QLatin1Char('/') + name + QLatin1Char('-') + variant + QStringLiteral(".png");
    const bool saved = window.grab().save(file);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(file));
    return saved;
}

template <class T> T* find(BaseNavigationViewController& frame, const char* name)
{
    return frame.findChild<T*>(QString::fromLatin1(name));
}

bool renderStates(const QString& folder, const QString& variant)
{
    const QVariant romania
        = PageData::make(PageData::kCountry, QVariant::fromValue(CVCountry { "RO", "Romania", "+40" }));
    bool ok = renderState(
        QStringLiteral("focus-welcome-language"), QStringLiteral("RegistrationWelcomeViewController"), {},
        [](BaseNavigationViewController& frame) {
            if (auto* button = find<QAbstractButton>(frame, "languageButton")) {
                button->setFocus(Qt::TabFocusReason);
            }
        },
        folder, variant);
    ok = renderState(
             QStringLiteral("focus-coutries-row"), QStringLiteral("RegistrationCoutriesViewController"), {},
             [](BaseNavigationViewController& frame) {
                 if (auto* table = find<QListWidget>(frame, "tableView")) {
                     table->setFocus(Qt::TabFocusReason);
                     table->setCurrentRow(2, QItemSelectionModel::NoUpdate);
                 }
             },
             folder, variant)
        && ok;
    ok = renderState(
             QStringLiteral("focus-help-link"), QStringLiteral("RegistrationWelcomeViewController"), {},
             [](BaseNavigationViewController& frame) {
                 frame.showDialog(QStringLiteral("HelpViewController"));
                 if (auto* button = find<QAbstractButton>(frame, "supportButton")) {
                     button->setFocus(Qt::TabFocusReason);
                 }
             },
             folder, variant)
        && ok;
    ok = renderState(
             QStringLiteral("network-activity"), QStringLiteral("RegistrationPhoneNumberViewController"), romania,
             [](BaseNavigationViewController& frame) {
                 if (auto* field = find<QLineEdit>(frame, "phoneTextField")) {
                     QTest::keyClicks(field, "712345678");
                 }
                 frame.showNetworkActivity();
             },
             folder, variant)
        && ok;

    // An alert as the code page shows it; grabbed on its own, as it is a window of its own.
    const std::unique_ptr<QMessageBox> alert
        = makeAlert(QString::fromStdString(bundleDisplayName()), QStringLiteral("The code is not valid."), nullptr);
    alert->setModal(false);
    alert->show();
    QTest::qWait(200);
    const QString file = folder + QStringLiteral("/alert-") + variant + QStringLiteral(".png");
    const bool saved = alert->grab().save(file);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(file));
    return saved && ok;
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir home;
    for (const char* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR" }) {
        const QString folder = home.path() + QLatin1Char('/') + QString::fromLatin1(name);
        QDir().mkpath(folder);
        setenv(name, folder.toLocal8Bit().constData(), 1);
    }
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    ClientEnvironment::setStandardMainQueue(mainQueue());
    ExtensionFilter::Environment::setStandardMainQueue(mainQueue());
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    closeModalsAsTheyOpen(application);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);

    bool ok = storeTranslationTemplate(HALVORA_TRANSLATION_TEMPLATE);

    const QPalette light = QApplication::style()->standardPalette();
    const std::pair<QString, QPalette> palettes[]
        = { { QStringLiteral("light"), light }, { QStringLiteral("dark"), darkPalette() } };
    for (const auto& [variant, palette] : palettes) {
        QApplication::setPalette(palette);
        for (const Shot& shot : shots()) {
            ok = render(shot, folder, variant) && ok;
        }
        ok = renderStates(folder, variant) && ok;
    }
    CVBackendFunctions::shared()->setSelectedLanguage("de");
    for (const auto& [variant, palette] : palettes) {
        QApplication::setPalette(palette);
        for (const Shot& shot : shots()) {
            if (translatedShot(shot)) {
                ok = render(shot, folder, QStringLiteral("de-") + variant) && ok;
            }
        }
    }
    return ok ? 0 : 1;
}
