#pragma once
// showAlert(title:message:): a modal warning box titled with the title, saying the message, with one
// "OK" button; true when it ended with that first button. Callers pass the bundle's display name as
// title. The title stands once, in the window's title bar; the box is made wide enough for its
// sentence and its title. Main queue.

#include <QString>

#include <memory>

class QMessageBox;
class QWidget;

namespace halvora::app {

bool showAlert(const QString& title, const QString& message);

// The box that showAlert shows, not yet shown (for the screenshot program).
std::unique_ptr<QMessageBox> makeAlert(const QString& title, const QString& message, QWidget* parent);
// The same; afterwards the field the alert is about has the focus again (when it still exists and
// is shown), so the user can correct it at once.
bool showAlert(const QString& title, const QString& message, QWidget* focusAfter);

// Widens a message box so that a sentence stays on one line (up to a width that still reads well)
// and the window manager does not cut the title. Qt sizes boxes from the screen and wraps early on
// small screens.
void fitAlertToText(QMessageBox& alert);

} // namespace halvora::app
