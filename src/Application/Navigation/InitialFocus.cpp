#include "Application/Navigation/InitialFocus.h"

#include <QWidget>

namespace halvora::app {

void focusInitialControl(QWidget& root, QWidget* preferred)
{
    if (preferred != nullptr && preferred->isVisibleTo(&root) && preferred->isEnabled()) {
        preferred->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The root's tab order: the first control after the root that lies inside it.
    for (QWidget* next = root.nextInFocusChain(); next != nullptr && next != &root; next = next->nextInFocusChain()) {
        if (root.isAncestorOf(next) && next->isVisibleTo(&root) && next->isEnabled()
            && (next->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) {
            next->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

} // namespace halvora::app
