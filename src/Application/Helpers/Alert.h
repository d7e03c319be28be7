#pragma once
// showAlert(title:message:): a modal warning box with the title as its text, the message as its
// informative text and one "OK" button; true when it ended with that first button. Callers pass the
// bundle's display name as title. Main queue.

#include <QString>

namespace halvora::app {

bool showAlert(const QString& title, const QString& message);

} // namespace halvora::app
