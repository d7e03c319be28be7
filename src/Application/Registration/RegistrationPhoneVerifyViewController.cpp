#include "Application/Registration/RegistrationPhoneVerifyViewController.h"

#include "Application/Helpers/Alert.h"
#include "Application/Helpers/BundleInfo.h"
#include "Application/Helpers/LocalizedText.h"
#include "Application/Navigation/BaseNavigationViewController.h"
#include "Application/Navigation/PageData.h"
#include "Application/Navigation/Storyboard.h"
#include "Application/Qt/MainQueue.h"
#include "Application/Registration/CodeVerifyTextField.h"
#include "Application/Registration/DigitCharacters.h"
#include "ServerApi/CVBackendFunctions.h"

#include "ui_RegistrationPhoneVerifyViewController.h"

#include <QPointer>
#include <QShowEvent>
#include <QVariantMap>

#include <algorithm>

namespace halvora::app {
namespace {

void showPageAlert(const std::optional<std::string>& message, QWidget* field = nullptr)
{
    showAlert(QString::fromStdString(bundleDisplayName()),
        message ? QString::fromStdString(*message) : QStringLiteral("Something went wrong"), field);
}

} // namespace

RegistrationPhoneVerifyViewController::RegistrationPhoneVerifyViewController(QWidget* parent)
    : NavigationPageViewController(parent)
    , m_ui(std::make_unique<Ui::RegistrationPhoneVerifyViewController>())
{
    m_ui->setupUi(this);
    connect(m_ui->backButton, &QPushButton::clicked, this, &RegistrationPhoneVerifyViewController::onBackClicked);
    connect(m_ui->helpButton, &QPushButton::clicked, this, &RegistrationPhoneVerifyViewController::onShowHelp);
    connect(m_ui->nextButton, &QPushButton::clicked, this, &RegistrationPhoneVerifyViewController::onNextClicked);
    connect(m_ui->resendCodeButton, &QPushButton::clicked, this,
        &RegistrationPhoneVerifyViewController::onResendCodeClicked);
    // Enter in the field, as anywhere on the page, presses Next.
    setDefaultButton(m_ui->nextButton);
    setInitialFocusWidget(m_ui->codeTextField);
}

RegistrationPhoneVerifyViewController::~RegistrationPhoneVerifyViewController() = default;

CodeVerifyTextField* RegistrationPhoneVerifyViewController::codeTextField() const
{
    return m_ui->codeTextField;
}

void RegistrationPhoneVerifyViewController::showEvent(QShowEvent* event)
{
    NavigationPageViewController::showEvent(event);
    if (!event->spontaneous() && !m_loaded) {
        m_loaded = true;
        viewDidLoad();
    }
}

void RegistrationPhoneVerifyViewController::viewDidLoad()
{
    // Only a dictionary of texts carries the number.
    if (data().typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = data().toMap();
        const bool allTexts = std::all_of(
            map.cbegin(), map.cend(), [](const QVariant& value) { return value.typeId() == QMetaType::QString; });
        if (allTexts && map.contains(PageData::kPhoneNumber)) {
            m_phoneNumber = map.value(PageData::kPhoneNumber).toString();
        }
    }
    m_ui->phoneNumberLabel->setText(m_phoneNumber.value_or(QStringLiteral("Phone Number")));
    m_ui->backButton->setText(localizedText("macos_back_button"));
    m_ui->helpButton->setText(localizedText("macos_help_button"));
    m_ui->actionTitleLabel->setText(localizedText("registration_verify_phone_number"));
    m_ui->actionDescriptionLabel->setText(localizedText("registration_enter_six_digital_code_sent_via_sms"));
    m_ui->nextButton->setText(localizedText("macos_next_button"));
    m_ui->resendCodeButton->setText(localizedText("registration_resend_code_button"));
    m_ui->codeTextField->setAccessibleName(m_ui->actionDescriptionLabel->text());
    m_ui->codeTextField->end(false);
}

void RegistrationPhoneVerifyViewController::onNextClicked()
{
    m_ui->codeTextField->clearFocus();
    const std::string code = keepingDigitsAndPlus(m_ui->codeTextField->text()).toStdString();
    if (!m_phoneNumber) {
        showAlert(
            QString::fromStdString(bundleDisplayName()), QStringLiteral("Missing phone number"), m_ui->codeTextField);
        return;
    }
    if (auto* frame = navigationController()) {
        frame->showNetworkActivity();
    }
    CVBackendFunctions::shared()->verifyCode(m_phoneNumber->toStdString(), code,
        [page = QPointer(this)](std::optional<std::string> token, std::optional<std::string> message) {
            mainQueue()([page, token = std::move(token), message = std::move(message)] {
                if (token) {
                    // The overlay stays up until the sign-in answers; the sign-in runs even when
                    // the page has gone.
                    CVBackendFunctions::shared()->signIn(
                        *token, [page](bool success, std::optional<std::string> answer) {
                            mainQueue()([page, success, answer = std::move(answer)] {
                                if (page) {
                                    page->onSignedIn(success, answer);
                                } else if (!success) {
                                    showPageAlert(answer);
                                }
                            });
                        });
                    return;
                }
                if (page) {
                    page->onCodeVerified(message);
                } else {
                    showPageAlert(message);
                }
            });
        });
}

void RegistrationPhoneVerifyViewController::onCodeVerified(const std::optional<std::string>& message)
{
    if (auto* frame = navigationController()) {
        frame->hideNetworkActivity();
    }
    showPageAlert(message, m_ui->codeTextField);
}

void RegistrationPhoneVerifyViewController::onSignedIn(bool success, const std::optional<std::string>& message)
{
    if (auto* frame = navigationController()) {
        frame->hideNetworkActivity();
    }
    if (!success) {
        showPageAlert(message, m_ui->codeTextField);
        return;
    }
    if (auto* frame = navigationController()) {
        frame->navigate(QStringLiteral("RegistrationActivateServicesViewController"), StoryboardType::registration);
    }
}

void RegistrationPhoneVerifyViewController::onResendCodeClicked()
{
    m_ui->codeTextField->clearFocus();
    if (!m_phoneNumber) {
        showAlert(
            QString::fromStdString(bundleDisplayName()), QStringLiteral("Missing phone number"), m_ui->codeTextField);
        return;
    }
    if (auto* frame = navigationController()) {
        frame->showNetworkActivity();
    }
    CVBackendFunctions::shared()->sendVerificationCode(
        m_phoneNumber->toStdString(), [page = QPointer(this)](bool, std::optional<std::string> message) {
            mainQueue()([page, message = std::move(message)] {
                if (page) {
                    page->onVerificationCodeResent(message);
                } else if (message) {
                    showAlert(QString::fromStdString(bundleDisplayName()), QString::fromStdString(*message));
                }
            });
        });
}

void RegistrationPhoneVerifyViewController::onVerificationCodeResent(const std::optional<std::string>& message)
{
    if (auto* frame = navigationController()) {
        frame->hideNetworkActivity();
    }
    // Success and a failure without a message end quietly; the typed code stays.
    if (message) {
        showAlert(QString::fromStdString(bundleDisplayName()), QString::fromStdString(*message), m_ui->codeTextField);
    }
}

} // namespace halvora::app

HALVORA_STORYBOARD_CONTROLLER(
    "Registration", "RegistrationPhoneVerifyViewController", halvora::app::RegistrationPhoneVerifyViewController)
