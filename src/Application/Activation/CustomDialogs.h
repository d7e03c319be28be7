#pragma once
// The alert that asks the user to approve the filter daemon: informational, titled with the
// bundle's display name, with the buttons "open settings" and "cancel". Linux has no approval pane
// to open, so its first button means "ask me again": the caller submits the activation request
// again and the desktop's authentication dialog comes back. Main queue only.

namespace halvora::app {

class CustomDialogs {
public:
    CustomDialogs() = delete;

    // Modal; true when the first button closed it.
    static bool showOpenSettingsAlert();
};

} // namespace halvora::app
