#pragma once
// The last page of the sign-up flow: asks the system to activate the filter daemon and enable the
// content filter (the activation steps, ServiceActivation), then the main screen replaces the page
// stack. Owns its steps (m_steps) and, through them, its filter object; that object's delegate
// holds the page only weakly. Main queue only.

#include "Application/Activation/FramedActivationHost.h"
#include "Application/Navigation/NavigationPageViewController.h"
#include "NetworkFilter/App/ExtensionFilter.h"

#include <memory>

namespace Ui {
class RegistrationActivateServicesViewController;
}

namespace halvora::app {

class ServiceActivation;

class RegistrationActivateServicesViewController : public NavigationPageViewController {
    Q_OBJECT

public:
    explicit RegistrationActivateServicesViewController(QWidget* parent = nullptr);
    // With the filter object's environment (tests put a scripted system behind it).
    explicit RegistrationActivateServicesViewController(
        ExtensionFilter::Environment environment, QWidget* parent = nullptr);
    ~RegistrationActivateServicesViewController() override;

    const std::shared_ptr<ExtensionFilter>& extensionFilter() const;

public slots:
    void onActivateServicesClicked();
    // Asks for notifications, then the two activation steps.
    virtual void activateNetworkExtension();

protected:
    void viewDidLoad() override;

private:
    std::unique_ptr<Ui::RegistrationActivateServicesViewController> m_ui;
    FramedActivationHost m_host { *this };
    std::unique_ptr<ServiceActivation> m_steps; // goes before the host it calls
};

} // namespace halvora::app
