#include "Application/Activation/CustomDialogs.h"

#include "Application/Helpers/BundleInfo.h"
#include "Application/Helpers/LocalizedText.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace halvora::app {

bool CustomDialogs::showOpenSettingsAlert()
{
    QMessageBox alert(QApplication::activeWindow());
    alert.setIcon(QMessageBox::Information);
    alert.setWindowTitle(QString::fromStdString(bundleDisplayName()));
    alert.setText(QString::fromStdString(bundleDisplayName()));
    alert.setInformativeText(localizedText("macos_registration_activate_extension_settings_message"));
    auto* open = alert.addButton(localizedText("macos_open_system_settings_button"), QMessageBox::AcceptRole);
    auto* cancel = alert.addButton(localizedText("macos_cancel_button"), QMessageBox::RejectRole);
    alert.setDefaultButton(open);
    alert.setEscapeButton(cancel);
    alert.exec();
    return alert.clickedButton() == open;
}

} // namespace halvora::app
