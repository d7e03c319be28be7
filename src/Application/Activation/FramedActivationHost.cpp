#include "Application/Activation/FramedActivationHost.h"

#include "Application/Activation/CustomDialogs.h"
#include "Application/Helpers/Alert.h"
#include "Application/Helpers/BundleInfo.h"
#include "Application/Navigation/BaseNavigationViewController.h"
#include "Application/Navigation/NavigationPageViewController.h"

#include <QMessageBox>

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

QPointer<QWidget> FramedActivationHost::showOpenSettingsAlert()
{
    return CustomDialogs::showOpenSettingsAlert(&m_page);
}

void FramedActivationHost::showMainScreen()
{
    if (auto* frame = m_page.navigationController()) {
        frame->navigate(QStringLiteral("MainScreenViewController"), StoryboardType::mainscreen);
    }
}

} // namespace halvora::app
