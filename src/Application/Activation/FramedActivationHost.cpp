/*
 * Forwards each host request to the page the host was made with. The overlay calls and navigation
 * go to the page, error alerts go to the application's alert helper, and the settings alert is
 * parented to the page.
 */
#include "Application/Activation/FramedActivationHost.h"

#include "Application/Activation/CustomDialogs.h"
#include "Application/Helpers/Alert.h"
#include "Application/Navigation/NavigationPageViewController.h"

#include <QMessageBox> // the settings alert, returned as its widget

namespace halvora::app {

void FramedActivationHost::showNetworkActivity()
{
    m_page.showNetworkActivity();
}

void FramedActivationHost::hideNetworkActivity()
{
    m_page.hideNetworkActivity();
}

void FramedActivationHost::showErrorAlert(const QString& message)
{
    showAppAlert(message);
}

QPointer<QWidget> FramedActivationHost::showOpenSettingsAlert()
{
    // The QMessageBox pointer becomes a QPointer<QWidget>, which turns null when the alert deletes
    // itself on close.
    return CustomDialogs::showOpenSettingsAlert(&m_page);
}

void FramedActivationHost::showMainScreen()
{
    m_page.navigate(QStringLiteral("MainScreenViewController"), StoryboardType::mainscreen);
}

} // namespace halvora::app
