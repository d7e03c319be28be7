/*
 * Builds the first page of the sign-up flow from its designer form and wires its three buttons to
 * two page navigations and one app link. The page fills its texts from localized strings when the
 * view loads and asks the backend for the country list each time it appears. The macro at the end
 * registers the class under the "Registration" storyboard, so navigate can create the page from
 * its name.
 */
#include "Application/Registration/RegistrationWelcomeViewController.h"

#include "Application/Helpers/AppLinks.h"
#include "Application/Helpers/LocalizedText.h"
#include "Application/Navigation/Storyboard.h"
#include "ServerApi/CVBackendFunctions.h"

#include "ui_RegistrationWelcomeViewController.h"

namespace halvora::app {

RegistrationWelcomeViewController::RegistrationWelcomeViewController(QWidget* parent)
    : NavigationPageViewController(parent)
    , m_ui(std::make_unique<Ui::RegistrationWelcomeViewController>())
{
    // setupUi creates the buttons, so it must run before any connect or any setter below touches
    // m_ui members.
    m_ui->setupUi(this);
    connect(m_ui->getStartedButton, &QPushButton::clicked, this, &RegistrationWelcomeViewController::getStartedClicked);
    connect(m_ui->languageButton, &QPushButton::clicked, this, &RegistrationWelcomeViewController::languageClicked);
    connect(m_ui->termsButton, &QPushButton::clicked, this, &RegistrationWelcomeViewController::termsConditionsClicked);
    setHelpButton(m_ui->helpButton);
    // Get started answers the Enter key and also takes the focus when the page opens.
    setDefaultButton(m_ui->getStartedButton);
    setInitialFocusWidget(m_ui->getStartedButton);
}

RegistrationWelcomeViewController::~RegistrationWelcomeViewController() = default;

void RegistrationWelcomeViewController::viewDidLoad()
{
    // The texts come from localizedText rather than from the form, so every string on the page is
    // looked up by key when the view loads.
    m_ui->languageButton->setText(localizedText("registration_button_language"));
    m_ui->appBaseNameLabel->setText(localizedText("registration_label_title"));
    m_ui->getStartedButton->setText(localizedText("registration_button_get_started"));
    m_ui->termsButton->setText(localizedText("registration_button_terms_and_conditions"));
}

void RegistrationWelcomeViewController::viewDidAppear()
{
    // The result is not read here. The call is repeated on each appearance, so coming back from
    // the countries or language page asks the backend again.
    CVBackendFunctions::shared()->getCountriesList();
}

void RegistrationWelcomeViewController::getStartedClicked()
{
    // The name must match the registered controller's name exactly, spelling included, or the
    // navigation finds no page.
    navigate(QStringLiteral("RegistrationCoutriesViewController"), StoryboardType::registration);
}

void RegistrationWelcomeViewController::languageClicked()
{
    navigate(QStringLiteral("RegistrationLanguageViewController"), StoryboardType::registration);
}

void RegistrationWelcomeViewController::termsConditionsClicked()
{
    openAppLink("TermsAndConditions");
}

} // namespace halvora::app

HALVORA_STORYBOARD_CONTROLLER(
    "Registration", "RegistrationWelcomeViewController", halvora::app::RegistrationWelcomeViewController)
