#pragma once
// The phone-number page of the sign-up flow: takes the chosen country from the page data, shows a
// masked field with its dialling prefix and as many places as the country's example mobile number
// has, and on Next asks the backend to send a code by SMS; when it accepts, the code page follows
// with the number. GUI thread; the backend's answer is brought back to it.

#include "Application/Navigation/NavigationPageViewController.h"
#include "Application/Registration/PhoneNumberUtility.h"
#include "ServerApi/CVCountry.h"

#include <memory>
#include <optional>
#include <string>

namespace Ui {
class RegistrationPhoneNumberViewController;
}

namespace halvora::app {

class PhoneNumberTextField;

class RegistrationPhoneNumberViewController final : public NavigationPageViewController {
    Q_OBJECT

public:
    explicit RegistrationPhoneNumberViewController(QWidget* parent = nullptr);
    ~RegistrationPhoneNumberViewController() override;

    const std::optional<CVCountry>& country() const { return m_country; }
    PhoneNumberTextField* phoneTextField() const;

public slots:
    void onNextClicked();

protected:
    void viewDidLoad() override;
    // Takes the country from the page data.
    void viewWillAppear() override;

private:
    // A pasted number with another country's calling code was refused: the alert says why.
    void onPastedNumberOfAnotherCountry(const QString& callingCode);
    void onVerificationCodeSent(bool success, const std::optional<std::string>& message, const QString& number);

    std::unique_ptr<Ui::RegistrationPhoneNumberViewController> m_ui;
    std::optional<CVCountry> m_country;
    PhoneNumberUtility m_phoneNumberUtility;
};

} // namespace halvora::app
