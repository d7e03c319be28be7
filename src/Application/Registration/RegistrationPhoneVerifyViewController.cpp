/*
 * Runs the code page: viewDidLoad takes the number from the page data, Next sends that number and
 * the typed code to the backend, and an answered token goes straight to the backend's sign-in,
 * whose success navigates to the activation page. Each backend answer is brought back to the GUI
 * thread for this page; a second callback handles it once the page has gone, still signing in on a
 * token and still reporting failures. The network activity overlay shown before a request is
 * hidden by whichever handler ends that exchange, so after a token it stays up across both calls.
 * Resend asks for a new code for the same number without touching the typed one.
 */
#include "Application/Registration/RegistrationPhoneVerifyViewController.h"

#include "Application/Helpers/Alert.h"
#include "Application/Helpers/LocalizedText.h"
#include "Application/Navigation/PageData.h"
#include "Application/Navigation/Storyboard.h"
#include "Application/Qt/OnMainQueue.h"
#include "Application/Registration/CodeVerifyTextField.h"
#include "Application/Registration/DigitCharacters.h"
#include "ServerApi/CVBackendFunctions.h"

#include "ui_RegistrationPhoneVerifyViewController.h"

#include <QVariantMap>

#include <algorithm>

namespace halvora::app {

RegistrationPhoneVerifyViewController::RegistrationPhoneVerifyViewController(QWidget* parent)
    : NavigationPageViewController(parent)
    , m_ui(std::make_unique<Ui::RegistrationPhoneVerifyViewController>())
{
    m_ui->setupUi(this);
    setBackButton(m_ui->backButton);
    setHelpButton(m_ui->helpButton);
    connect(m_ui->nextButton, &QPushButton::clicked, this, &RegistrationPhoneVerifyViewController::onNextClicked);
    connect(m_ui->resendCodeButton, &QPushButton::clicked, this,
        &RegistrationPhoneVerifyViewController::onResendCodeClicked);
    // Enter in the field, as anywhere on the page, presses Next.
    setDefaultButton(m_ui->nextButton);
    setInitialFocusWidget(m_ui->codeTextField);
    // A refused paste is said once the paste's key press is over, not from inside the field's edit.
    connect(
        m_ui->codeTextField, &CodeVerifyTextField::pastedTextWithoutCode, this,
        [this] { showAppAlert(localizedText("macos_pasted_text_holds_no_code"), m_ui->codeTextField); },
        Qt::QueuedConnection);
}

RegistrationPhoneVerifyViewController::~RegistrationPhoneVerifyViewController() = default;

CodeVerifyTextField* RegistrationPhoneVerifyViewController::codeTextField() const
{
    return m_ui->codeTextField;
}

void RegistrationPhoneVerifyViewController::viewDidLoad()
{
    // Only a dictionary of texts carries the number.
    if (data().typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = data().toMap();
        // A map holding any non-text value is ignored as a whole, so the number is taken only when
        // every entry is a string.
        const bool allTexts = std::all_of(
            map.cbegin(), map.cend(), [](const QVariant& value) { return value.typeId() == QMetaType::QString; });
        if (allTexts && map.contains(PageData::kPhoneNumber)) {
            m_phoneNumber = map.value(PageData::kPhoneNumber).toString();
        }
    }
    // Without a number the label falls back to the fixed text "Phone Number", and both Next and
    // Resend stop with an alert.
    m_ui->phoneNumberLabel->setText(m_phoneNumber.value_or(QStringLiteral("Phone Number")));
    m_ui->actionTitleLabel->setText(localizedText("registration_verify_phone_number"));
    m_ui->actionDescriptionLabel->setText(localizedText("registration_enter_six_digital_code_sent_via_sms"));
    m_ui->nextButton->setText(localizedText("macos_next_button"));
    m_ui->resendCodeButton->setText(localizedText("registration_resend_code_button"));
    // The field's accessible name is read back from the description label, so that label has to be
    // set first.
    m_ui->codeTextField->setAccessibleName(m_ui->actionDescriptionLabel->text());
    m_ui->codeTextField->end(false);
}

bool RegistrationPhoneVerifyViewController::hasPhoneNumber()
{
    // The alert is placed at the code field; callers return on false before showing any network
    // activity.
    if (!m_phoneNumber) {
        showAppAlert(QStringLiteral("Missing phone number"), m_ui->codeTextField);
    }
    return m_phoneNumber.has_value();
}

void RegistrationPhoneVerifyViewController::onNextClicked()
{
    m_ui->codeTextField->clearFocus();
    // Digits of any script are typed; the backend reads the code in ASCII.
    const std::string code = withAsciiDigits(keepingDigitsAndPlus(m_ui->codeTextField->text())).toStdString();
    if (!hasPhoneNumber()) {
        return;
    }
    showNetworkActivity();
    using Answer = std::optional<std::string>;
    // The number sent is the one the page was given, so it matches the number the code went to.
    CVBackendFunctions::shared()->verifyCode(m_phoneNumber->toStdString(), code,
        onMainQueue(
            this,
            [](RegistrationPhoneVerifyViewController& page, Answer token, Answer message) {
                if (token) {
                    // The overlay stays up until the sign-in answers.
                    signIn(*token, &page);
                } else {
                    // Without a token the check failed: onCodeVerified hides the overlay and shows
                    // the message.
                    page.onCodeVerified(message);
                }
            },
            [](Answer token, Answer message) {
                if (token) {
                    // Sign-in still runs after the page has gone, with no page to report to.
                    signIn(*token, nullptr);
                } else {
                    showFailureAlert(message);
                }
            }));
}

void RegistrationPhoneVerifyViewController::signIn(
    const std::string& token, RegistrationPhoneVerifyViewController* page)
{
    // The page is null when the code check answered after the page had gone.
    CVBackendFunctions::shared()->signIn(token,
        onMainQueue(
            page,
            [](RegistrationPhoneVerifyViewController& alive, bool success, std::optional<std::string> answer) {
                // onSignedIn hides the overlay shown by onNextClicked, which stayed up through the
                // code check.
                alive.onSignedIn(success, answer);
            },
            [](bool success, std::optional<std::string> answer) {
                if (!success) {
                    showFailureAlert(answer);
                }
            }));
}

void RegistrationPhoneVerifyViewController::onCodeVerified(const std::optional<std::string>& message)
{
    hideNetworkActivity();
    // The code stays, selected: typing the right one replaces it.
    m_ui->codeTextField->selectTypedCode();
    showFailureAlert(message, m_ui->codeTextField);
}

void RegistrationPhoneVerifyViewController::onSignedIn(bool success, const std::optional<std::string>& message)
{
    hideNetworkActivity();
    // A refused sign-in keeps the user on this page, with the alert placed at the code field.
    if (!success) {
        showFailureAlert(message, m_ui->codeTextField);
        return;
    }
    // The activation page is given no page data.
    navigate(QStringLiteral("RegistrationActivateServicesViewController"), StoryboardType::registration);
}

void RegistrationPhoneVerifyViewController::onResendCodeClicked()
{
    m_ui->codeTextField->clearFocus();
    if (!hasPhoneNumber()) {
        return;
    }
    showNetworkActivity();
    // The number the first code went to is reused; both callbacks ignore the success flag and show
    // only a message when one comes.
    CVBackendFunctions::shared()->sendVerificationCode(m_phoneNumber->toStdString(),
        onMainQueue(
            this,
            [](RegistrationPhoneVerifyViewController& page, bool, std::optional<std::string> message) {
                page.onVerificationCodeResent(message);
            },
            [](bool, std::optional<std::string> message) {
                // With the page gone, the message is shown with no anchor.
                if (message) {
                    showAppAlert(QString::fromStdString(*message));
                }
            }));
}

void RegistrationPhoneVerifyViewController::onVerificationCodeResent(const std::optional<std::string>& message)
{
    hideNetworkActivity();
    // Success and a failure without a message end quietly; the typed code stays.
    if (message) {
        showAppAlert(QString::fromStdString(*message), m_ui->codeTextField);
    }
}

} // namespace halvora::app

// Names this class for the "Registration" storyboard under the identifier the phone-number page
// passes to navigate.
HALVORA_STORYBOARD_CONTROLLER(
    "Registration", "RegistrationPhoneVerifyViewController", halvora::app::RegistrationPhoneVerifyViewController)
