#pragma once
// The first page of the sign-up flow, shown to a signed-out user: the product title and three
// actions (get started, choose the interface language, read the terms and conditions). Each time
// it is shown it asks the backend for a fresh country list. GUI thread.

#include "Application/Navigation/NavigationPageViewController.h"

#include <memory>

namespace Ui {
class RegistrationWelcomeViewController;
}

namespace halvora::app {

class RegistrationWelcomeViewController final : public NavigationPageViewController {
    Q_OBJECT

public:
    explicit RegistrationWelcomeViewController(QWidget* parent = nullptr);
    ~RegistrationWelcomeViewController() override;

public slots:
    void getStartedClicked();
    void languageClicked();
    void termsConditionsClicked();

protected:
    void viewDidLoad() override;
    // Asks for a fresh country list.
    void viewDidAppear() override;

private:
    std::unique_ptr<Ui::RegistrationWelcomeViewController> m_ui;
};

} // namespace halvora::app
