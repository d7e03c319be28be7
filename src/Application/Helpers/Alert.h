#pragma once
// The application's alerts, built in one place: a modal warning box titled with the title, saying
// the message, with one "OK" button. The title stands once, in the window's title bar; the box is
// made wide enough for its sentence and its title, and its texts get room for their glyphs
// (GlyphRoom). After a box about a field, the field has the focus again (when it still exists and
// is shown), so the user can correct it at once.
//
// Tests answer the alerts through setAlertAnswerer instead of the user: the box is then built but
// not shown. Main queue only.

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QMessageBox;
class QWidget;

namespace halvora::app {

// showAlert(title:message:): true when the alert ended with its first button.
bool showAlert(const QString& title, const QString& message, QWidget* focusAfter = nullptr);
// Titled with the bundle's display name.
bool showAppAlert(const QString& message, QWidget* focusAfter = nullptr);
// A backend request that failed: its message, else "Something went wrong".
void showFailureAlert(const std::optional<std::string>& message, QWidget* focusAfter = nullptr);

// The box that showAlert shows, not yet shown (for the screenshot program).
std::unique_ptr<QMessageBox> makeAlert(const QString& title, const QString& message, QWidget* parent);
// Shows a box modally (or hands it to the tests' answerer) and answers the index of the button
// pressed, in the order the buttons were added; -1 when the box went without an answer (its parent
// was deleted during its event loop, which takes the box along).
int execAlert(std::unique_ptr<QMessageBox> alert);

// Widens a message box so that a sentence stays on one line (up to a width that still reads well)
// and the window manager does not cut the title. Qt sizes boxes from the screen and wraps early on
// small screens.
void fitAlertToText(QMessageBox& alert);

// Tests: while set, execAlert shows no box; the answerer reads it and answers the index of the
// button the user presses. An empty function shows boxes again.
using AlertAnswerer = std::function<int(const QMessageBox&)>;
void setAlertAnswerer(AlertAnswerer answerer);

} // namespace halvora::app
