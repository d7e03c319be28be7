#pragma once
// What the activation steps ask of the page that runs them (the activation page and the warning
// page): the frame's overlay, the alerts and the way on to the main screen. Main queue only.

#include <QPointer>
#include <QString>
#include <QWidget>

namespace halvora::app {

class ActivationHost {
public:
    virtual ~ActivationHost() = default;

    virtual void showNetworkActivity() = 0;
    virtual void hideNetworkActivity() = 0;
    // The alert titled with the display name, with the error's description.
    virtual void showErrorAlert(const QString& message) = 0;
    // The system waits for the user's approval of the request under way: the settings alert,
    // opened without waiting for an answer (no nested event loop, so the page may go while it is
    // up; the alert then goes with it). Either button only closes it. Answers the alert, or null
    // where none is shown.
    virtual QPointer<QWidget> showOpenSettingsAlert() = 0;
    // Both steps succeeded: the main screen replaces the page stack.
    virtual void showMainScreen() = 0;
};

} // namespace halvora::app
