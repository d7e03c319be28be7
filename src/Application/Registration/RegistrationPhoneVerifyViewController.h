#pragma once
// The code page of the sign-up flow: shows the number the code went to, takes the six-character
// code in a masked field, and on Next has the backend check it; the token it answers signs the
// user in at once, and the activation page follows. It can also ask for a new code. GUI thread;
// the backend's answers are brought back to it.

#include "Application/Navigation/NavigationPageViewController.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>

namespace Ui {
class RegistrationPhoneVerifyViewController;
}

namespace halvora::app {

class CodeVerifyTextField;

class RegistrationPhoneVerifyViewController final : public NavigationPageViewController {
    Q_OBJECT

public:
    explicit RegistrationPhoneVerifyViewController(QWidget* parent = nullptr);
    ~RegistrationPhoneVerifyViewController() override;

    const std::optional<QString>& phoneNumber() const { return m_phoneNumber; }
    CodeVerifyTextField* codeTextField() const;

public slots:
    void onNextClicked();
    void onResendCodeClicked();

protected:
    // Takes the number from the page data.
    void viewDidLoad() override;

private:
    // Says so when the page has no number to send a code to; true when it has one.
    bool hasPhoneNumber();
    // The sign-in with the token the code check answered; it runs even when the page has gone.
    static void signIn(const std::string& token, RegistrationPhoneVerifyViewController* page);
    void onCodeVerified(const std::optional<std::string>& message);
    void onSignedIn(bool success, const std::optional<std::string>& message);
    void onVerificationCodeResent(const std::optional<std::string>& message);

    std::unique_ptr<Ui::RegistrationPhoneVerifyViewController> m_ui;
    std::optional<QString> m_phoneNumber;
};

} // namespace halvora::app
