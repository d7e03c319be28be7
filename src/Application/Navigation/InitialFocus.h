#pragma once
// Gives the focus to the control a page or dialog names, when it is shown and enabled; else to the
// first control of the root's tab order. Pages and dialogs call it when they appear. Main queue.

class QWidget;

namespace halvora::app {

void focusInitialControl(QWidget& root, QWidget* preferred);

} // namespace halvora::app
