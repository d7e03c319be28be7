/*
 * Builds the main-screen page from its .ui form. On each load it makes and starts a link to the
 * filter daemon, fills in the localised texts, plays the shield animation when the application
 * becomes active or the button is clicked, and starts the word carousel. The page keeps the link
 * in m_link so that the destructor can close it. The carousel is parented to the page, so Qt
 * deletes it along with the page.
 */
#include "Application/MainScreen/MainScreenViewController.h"

#include "Application/Activation/ActiveService.h"
#include "Application/Helpers/Alert.h"
#include "Application/Helpers/BundleInfo.h"
#include "Application/Helpers/LocalizedText.h"
#include "Application/MainScreen/MainScreenLink.h"
#include "Application/MainScreen/WordCarousel.h"
#include "Application/Navigation/Storyboard.h"
#include "Application/Qt/OnMainQueue.h"
#include "NetworkFilter/Shared/CVLog.h"

#include "ui_MainScreenViewController.h"

#include <QGuiApplication>

// The identifier string is the one the navigation frame compares with kMainScreen; a page with
// this identifier replaces the whole stack.
HALVORA_STORYBOARD_CONTROLLER("MainScreen", "MainScreenViewController", halvora::app::MainScreenViewController)

namespace halvora::app {
namespace {

// Called only once, from the constructor, so the words are in the language in force when the page
// is made.
QStringList lookUpCarouselWords()
{
    return { localizedText("home_active_carousel_word_malware"), localizedText("home_active_carousel_word_phishing"),
        localizedText("home_active_carousel_word_fraud"), localizedText("home_active_carousel_word_unwanted_apps") };
}

} // namespace

MainScreenViewController::MainScreenViewController(QWidget* parent)
    : NavigationPageViewController(parent)
    , m_ui(std::make_unique<Ui::MainScreenViewController>())
    , m_carouselWords(lookUpCarouselWords())
{
    m_ui->setupUi(this);
    setHelpButton(m_ui->helpButton, Look::picture);
}

MainScreenViewController::~MainScreenViewController()
{
    // The connection holds the link it exports: without this, link and connection would outlive
    // the screen, one more open connection per main screen.
    if (m_link) {
        m_link->close();
    }
}

void MainScreenViewController::viewDidLoad()
{
    MainScreenLink::Options options;
    options.notificationTitle = localizedText("ios_notification_phishing_title").toStdString();
    options.notificationSubtitle = bundleDisplayName();
    // From the link's queue.
    options.registrationFailed = onMainQueue(this, [](MainScreenViewController&) {
        showAppAlert(localizedText("macos_registration_activate_services_restart_label"));
    });
    // Each load makes a new link; m_link keeps it for link() and for the destructor.
    m_link = MainScreenLink::create(std::move(options));
    m_link->start();

    m_ui->titleTextField->setText(localizedText("app_top_navigation_title"));
    m_ui->filterDescriptionTextField->setText(localizedText("home_active_hv_is_protecting_you"));
    m_ui->monitoringForLabel->setText(localizedText("home_active_monitor_for"));
    // The page is the connection's context, so the lambda is dropped along with the page; going
    // inactive does nothing.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            viewDidBecomeActive();
        }
    });
    connect(m_ui->playAnimationButton, &QPushButton::clicked, this, &MainScreenViewController::onPlayAnimationClicked);
    // Read by name, not as the picture it shows.
    m_ui->playAnimationButton->setAccessibleName(localizedText("macos_play_shield_animation_accessibility"));
    // The label is the form's monitoringForStatusLabel; it keeps its designed text until the first
    // fade-out ends.
    m_carousel = new WordCarousel(m_ui->monitoringForStatusLabel, m_carouselWords, this);
    animateCarousel();
    ActiveService::installRunAtStartup();
}

void MainScreenViewController::viewDidAppear()
{
    playShieldAnimation();
}

void MainScreenViewController::viewDidBecomeActive()
{
    playShieldAnimation();
}

void MainScreenViewController::onPlayAnimationClicked()
{
    playShieldAnimation();
}

void MainScreenViewController::onShowSettingsFilterClicked()
{
}

void MainScreenViewController::animateCarousel()
{
    m_carousel->animateCarousel();
}

void MainScreenViewController::playShieldAnimation()
{
    m_ui->animationBaseView->playOpeningAnimation(m_ui->shieldView);
}

void MainScreenViewController::extensionError(ExtensionFilterErrorType type)
{
    // The enum is logged as its integer value, together with the file name and the method label.
    CVLog(LogFormat("%d"), __FILE__, "extensionError(_:)", static_cast<std::int64_t>(type));
}

} // namespace halvora::app
