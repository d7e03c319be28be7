#pragma once
// The activation steps' host for a page in the navigation frame: the frame's overlay, the alerts
// titled with the bundle's display name, the settings alert, and the main screen replacing the
// page stack. Without a frame the overlay and the main screen are left out. Main queue only.

#include "Application/Activation/ActivationHost.h"

namespace halvora::app {

class NavigationPageViewController;

class FramedActivationHost final : public ActivationHost {
public:
    explicit FramedActivationHost(NavigationPageViewController& page)
        : m_page(page)
    {
    }

    void showNetworkActivity() override;
    void hideNetworkActivity() override;
    void showErrorAlert(const QString& message) override;
    QPointer<QWidget> showOpenSettingsAlert() override;
    void showMainScreen() override;

private:
    NavigationPageViewController& m_page; // the page owns this host
};

} // namespace halvora::app
