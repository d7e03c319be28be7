/*
 * Builds the approval alert, parents it to the owner, and opens it window-modally before returning
 * it.
 */
#include "Application/Activation/CustomDialogs.h"

#include "Application/Helpers/BundleInfo.h"
#include "Application/Helpers/LocalizedText.h"
#include "Application/Views/GlyphRoom.h"

#include <QMessageBox>
#include <QPushButton>

namespace halvora::app {

QMessageBox* CustomDialogs::showOpenSettingsAlert(QWidget* owner)
{
    // Owned by the Qt parent: it goes with the owner or, once closed, by itself.
    auto* alert = new QMessageBox(owner);
    // The alert deletes itself once closed, so any QPointer kept to it becomes null at that
    // moment.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setIcon(QMessageBox::Information);
    alert->setWindowTitle(QString::fromStdString(bundleDisplayName()));
    alert->setText(QString::fromStdString(bundleDisplayName()));
    alert->setInformativeText(localizedText("macos_registration_activate_extension_settings_message"));
    auto* open = alert->addButton(localizedText("macos_open_system_settings_button"), QMessageBox::AcceptRole);
    auto* cancel = alert->addButton(localizedText("macos_cancel_button"), QMessageBox::RejectRole);
    // Enter triggers "open" and Escape triggers "cancel"; both roles only close the alert.
    alert->setDefaultButton(open);
    alert->setEscapeButton(cancel);
    GlyphRoom::give(*alert);
    // Unlike exec(), open() returns at once, so the caller gets the pointer while the alert is
    // still up.
    alert->open();
    return alert;
}

} // namespace halvora::app
