/*
 * The sign-up page's controller. The constructor wires the activate button and creates the steps
 * with this page's host. A click first asks for notification permission, then runs the steps;
 * extensionFilter() exposes the filter object the steps own.
 */
#include "Application/Activation/RegistrationActivateServicesViewController.h"

#include "Application/Activation/ActiveService.h"
#include "Application/Activation/ServiceActivation.h"
#include "Application/Helpers/LocalizedText.h"
#include "Application/Navigation/Storyboard.h"
#include "Platform/NotificationCenter/NotificationCenter.h"

#include "ui_RegistrationActivateServicesViewController.h"

HALVORA_STORYBOARD_CONTROLLER("Registration", "RegistrationActivateServicesViewController",
    halvora::app::RegistrationActivateServicesViewController)

namespace halvora::app {

// Uses the system environment whose request callbacks go through the application's main queue.
RegistrationActivateServicesViewController::RegistrationActivateServicesViewController(QWidget* parent)
    : RegistrationActivateServicesViewController(activationEnvironment(), parent)
{
}

RegistrationActivateServicesViewController::RegistrationActivateServicesViewController(
    ExtensionFilter::Environment environment, QWidget* parent)
    : NavigationPageViewController(parent)
    , m_ui(std::make_unique<Ui::RegistrationActivateServicesViewController>())
{
    m_ui->setupUi(this);
    connect(m_ui->activateButtonLabel, &QPushButton::clicked, this,
        &RegistrationActivateServicesViewController::onActivateServicesClicked);
    setDefaultButton(m_ui->activateButtonLabel);
    setInitialFocusWidget(m_ui->activateButtonLabel);
    // With no QObject parent, the unique_ptr is the steps' only owner. They are created after
    // setupUi, once the button they follow is wired.
    m_steps = std::make_unique<ServiceActivation>(m_host, std::move(environment), nullptr);
}

RegistrationActivateServicesViewController::~RegistrationActivateServicesViewController() = default;

void RegistrationActivateServicesViewController::viewDidLoad()
{
    // Every label text is an interface key looked up through localizedText.
    m_ui->appNameLabel->setText(localizedText("app_top_navigation_title"));
    m_ui->titleLabel->setText(localizedText("home_welcome_label_title"));
    m_ui->descriptionLabel->setText(localizedText("macos_registration_activate_services_description_label"));
    m_ui->activateButtonLabel->setText(localizedText("macos_registration_activate_services_action_button"));
}

const std::shared_ptr<ExtensionFilter>& RegistrationActivateServicesViewController::extensionFilter() const
{
    // A reference into the steps. It stays valid while the page lives, and it points to the same
    // filter object from construction on.
    return m_steps->extensionFilter();
}

void RegistrationActivateServicesViewController::onActivateServicesClicked()
{
    activateNetworkExtension();
}

void RegistrationActivateServicesViewController::activateNetworkExtension()
{
    // The desktop's notification server needs no permission; asked all the same, answer unused.
    platform::NotificationCenter::current()->requestAuthorization(
        platform::NotificationCenter::alert | platform::NotificationCenter::sound, [](bool, auto) {});
    // The steps start right away without waiting for the authorization answer, which the empty
    // callback ignores.
    m_steps->activateNetworkExtension();
}

} // namespace halvora::app
