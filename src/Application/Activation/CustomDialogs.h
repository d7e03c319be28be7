#pragma once
// The alert that asks the user to approve the filter daemon: informational, titled with the
// bundle's display name, with the buttons "open settings" and "cancel". Linux has no approval pane
// to open, and the desktop's authentication dialog is already up for the request under way, so
// both buttons only close the alert. Main queue only.

class QMessageBox;
class QWidget;

namespace halvora::app {

class CustomDialogs {
public:
    CustomDialogs() = delete;

    // Opens the alert over the owner's window without waiting for it (window-modal, no nested
    // event loop). The owner owns it: the alert goes with the owner, or when it is closed.
    static QMessageBox* showOpenSettingsAlert(QWidget* owner);
};

} // namespace halvora::app
