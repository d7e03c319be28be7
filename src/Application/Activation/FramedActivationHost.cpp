#include "Application/Activation/FramedActivationHost.h"

#include "Application/Activation/CustomDialogs.h"
#include "Application/Helpers/Alert.h"
#include "Application/Helpers/BundleInfo.h"
#include "Application/Navigation/BaseNavigationViewController.h"
#include "Application/Navigation/NavigationPageViewController.h"

namespace halvora::app {

void FramedActivationHost::showNetworkActivity()
{
    if (auto* frame = m_page.navigationController()) {
        frame->showNetworkActivity();
    }
}

void FramedActivationHost::hideNetworkActivity()
{
    if (auto* frame = m_page.navigationController()) {
        frame->hideNetworkActivity();
    }
}

void FramedActivationHost::showErrorAlert(const QString& message)
{
    showAlert(QString::fromStdString(bundleDisplayName()), message);
}

bool FramedActivationHost::showOpenSettingsAlert()
{
    return CustomDialogs::showOpenSettingsAlert();
}

void FramedActivationHost::showMainScreen()
{
    if (auto* frame = m_page.navigationController()) {
        frame->navigate(QStringLiteral("MainScreenViewController"), StoryboardType::mainscreen);
    }
}

} // namespace halvora::app
