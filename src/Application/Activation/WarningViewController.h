#pragma once
// The page routing shows instead of the main screen: the content filter is off (its button runs the
// activation steps, ServiceActivation, then the main screen replaces the page stack) or the
// application does not run from the applications folder (no button). The type comes from the page
// data ("warningType") and is fixed when the page loads; without one the page shows placeholders.
// Owns its steps (m_steps) and, through them, its filter object, whose delegate holds the page only
// weakly. Main queue only.

#include "Application/Activation/FramedActivationHost.h"
#include "Application/Activation/WarningViewControllerType.h"
#include "Application/Navigation/NavigationPageViewController.h"
#include "NetworkFilter/App/ExtensionFilter.h"

#include <memory>
#include <optional>

namespace Ui {
class WarningViewController;
}

namespace halvora::app {

class ServiceActivation;

class WarningViewController : public NavigationPageViewController {
    Q_OBJECT

public:
    explicit WarningViewController(QWidget* parent = nullptr);
    // With the filter object's environment (tests put a scripted system behind it).
    explicit WarningViewController(ExtensionFilter::Environment environment, QWidget* parent = nullptr);
    ~WarningViewController() override;

    std::optional<WarningViewControllerType> warningType() const { return m_warningType; }
    const std::shared_ptr<ExtensionFilter>& extensionFilter() const;

public slots:
    virtual void onActionClicked();
    virtual void activateNetworkExtension();

protected:
    // Takes the type from the page data and fills the texts.
    void viewDidLoad() override;

private:
    std::unique_ptr<Ui::WarningViewController> m_ui;
    FramedActivationHost m_host { *this };
    std::unique_ptr<ServiceActivation> m_steps; // goes before the host it calls
    std::optional<WarningViewControllerType> m_warningType;
};

} // namespace halvora::app
