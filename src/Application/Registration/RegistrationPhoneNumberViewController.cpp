/*
 * Runs the phone-number page: viewWillAppear reads the chosen country from the page data and sets
 * the masked field's prefix, number of places and region; Next reduces the typed text to an ASCII
 * number and asks the backend to send a code. The answer is brought back to the GUI thread for
 * this page, or to a second callback when the page has gone. A successful send navigates to the
 * code page with the exact number that was sent; a failure leaves the field as it was and shows
 * the backend's message there. Pastes the field refuses are reported by queued alerts.
 */
#include "Application/Registration/RegistrationPhoneNumberViewController.h"

#include "Application/Helpers/Alert.h"
#include "Application/Helpers/LocalizedText.h"
#include "Application/Navigation/PageData.h"
#include "Application/Navigation/Storyboard.h"
#include "Application/Qt/OnMainQueue.h"
#include "Application/Registration/DigitCharacters.h"
#include "Application/Registration/PhoneNumberTextField.h"
#include "ServerApi/CVBackendFunctions.h"

#include "ui_RegistrationPhoneNumberViewController.h"

#include <iostream>

namespace halvora::app {

RegistrationPhoneNumberViewController::RegistrationPhoneNumberViewController(QWidget* parent)
    : NavigationPageViewController(parent)
    , m_ui(std::make_unique<Ui::RegistrationPhoneNumberViewController>())
{
    m_ui->setupUi(this);
    setBackButton(m_ui->backButton);
    setHelpButton(m_ui->helpButton);
    connect(m_ui->nextButton, &QPushButton::clicked, this, &RegistrationPhoneNumberViewController::onNextClicked);
    // Enter in the field, as anywhere on the page, presses Next.
    setDefaultButton(m_ui->nextButton);
    setInitialFocusWidget(m_ui->phoneTextField);
    // A refused paste is said once the paste's key press is over, not from inside the field's edit.
    PhoneNumberTextField* field = m_ui->phoneTextField;
    connect(field, &PhoneNumberTextField::pastedNumberOfAnotherCountry, this,
        &RegistrationPhoneNumberViewController::onPastedNumberOfAnotherCountry, Qt::QueuedConnection);
    connect(
        field, &PhoneNumberTextField::pastedTextNotOneNumber, this,
        [this] { showAppAlert(localizedText("macos_pasted_text_not_one_phone_number"), m_ui->phoneTextField); },
        Qt::QueuedConnection);
    connect(
        field, &PhoneNumberTextField::pastedNumberTooLong, this,
        [this](int places) {
            // The field passes the number of places allowed; with 10, the %1 in the localized text
            // becomes 10.
            showAppAlert(localizedText("macos_pasted_phone_number_too_long")
                             .replace(QStringLiteral("%1"), QString::number(places)),
                m_ui->phoneTextField);
        },
        Qt::QueuedConnection);
}

RegistrationPhoneNumberViewController::~RegistrationPhoneNumberViewController() = default;

PhoneNumberTextField* RegistrationPhoneNumberViewController::phoneTextField() const
{
    return m_ui->phoneTextField;
}

void RegistrationPhoneNumberViewController::viewDidLoad()
{
    m_ui->enterPhoneLabel->setText(localizedText("registration_enter_your_phone_number"));
    m_ui->actionDescriptionLabel->setText(localizedText("registration_six_digits_registration_code_will_be_sent"));
    m_ui->nextButton->setText(localizedText("macos_next_button"));
    m_ui->informationLabel->setText(localizedText("registration_use_your_phone_to_manage_device"));
    m_ui->phoneTextField->setPlaceholderText(localizedText("macos_enter_phone_number_placeholder"));
    m_ui->phoneTextField->setAccessibleName(m_ui->enterPhoneLabel->text());
}

void RegistrationPhoneNumberViewController::viewWillAppear()
{
    const QVariant entry = PageData::value(data(), PageData::kCountry);
    // Page data that is not a CVCountry leaves the page and field as they were, including a
    // country set on an earlier appearance.
    if (entry.typeId() != qMetaTypeId<CVCountry>()) {
        return;
    }
    const CVCountry country = entry.value<CVCountry>();
    // A country without a code is skipped as well, since both the places and the region are taken
    // from it.
    if (!country.countryCode) {
        return;
    }
    m_country = country;
    std::cout << country.description() << std::endl;

    PhoneNumberTextField& field = *m_ui->phoneTextField;
    // Without a dialling prefix the field keeps whatever prefix it already had.
    if (country.phoneExtensionCode) {
        field.setPrefix(QString::fromStdString(*country.phoneExtensionCode));
    }
    // Places and region are set again on every appearance that carries a country, so choosing
    // another country updates them even when the typed text is kept below.
    field.setAvailableDigits(m_phoneNumberUtility.numberOfPlaces(*country.countryCode));
    field.setRegionCode(QString::fromStdString(*country.countryCode));
    // Coming back from the code page keeps the number as it was left.
    if (field.text().isEmpty()) {
        field.resetToMask();
    }
}

void RegistrationPhoneNumberViewController::onNextClicked()
{
    m_ui->phoneTextField->clearFocus();
    // Digits of any script are typed; the backend reads the number in ASCII.
    const QString number = withAsciiDigits(keepingDigitsAndPlus(m_ui->phoneTextField->text()));
    // The indicator stays up until the backend answers this page; onVerificationCodeSent hides it.
    showNetworkActivity();
    // The first callback runs on this page while it still exists, the second once it has gone.
    CVBackendFunctions::shared()->sendVerificationCode(number.toStdString(),
        onMainQueue(
            this,
            [number](RegistrationPhoneNumberViewController& page, bool success, std::optional<std::string> message) {
                // The number is captured by value, so the code page gets exactly the text that was
                // sent, even if the field changes in the meantime.
                page.onVerificationCodeSent(success, message, number);
            },
            [](bool success, std::optional<std::string> message) {
                // The page has gone, but the user still learns that no code was sent.
                if (!success) {
                    showFailureAlert(message);
                }
            }));
}

void RegistrationPhoneNumberViewController::onPastedNumberOfAnotherCountry(const QString& callingCode)
{
    // The pasted number's calling code takes the place of %1 in the localized text.
    showAppAlert(localizedText("macos_phone_number_of_another_country").replace(QStringLiteral("%1"), callingCode),
        m_ui->phoneTextField);
}

void RegistrationPhoneNumberViewController::onVerificationCodeSent(
    bool success, const std::optional<std::string>& message, const QString& number)
{
    hideNetworkActivity();
    if (success) {
        // The code page reads the number back from the page data under kPhoneNumber, as a string.
        navigate(QStringLiteral("RegistrationPhoneVerifyViewController"), StoryboardType::registration,
            PageData::make(PageData::kPhoneNumber, number));
        return;
    }
    // On failure the field keeps its text so the user can correct it, and the alert is placed at
    // the field.
    showFailureAlert(message, m_ui->phoneTextField);
}

} // namespace halvora::app

// Names this class for the "Registration" storyboard under the identifier other pages pass to
// navigate.
HALVORA_STORYBOARD_CONTROLLER(
    "Registration", "RegistrationPhoneNumberViewController", halvora::app::RegistrationPhoneNumberViewController)
