/*
 * Backspace is checked first, so it always becomes a deletion and never inserted text. Without a
 * delegate, each press goes only to QWidget's handler, which is still called in every case.
 */
#include "Application/Views/TextInputView.h"

#include <QKeyEvent>

namespace halvora::app {

TextInputView::TextInputView(QWidget* parent)
    : QWidget(parent)
{
    // Takes part in the window's tab order.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
}

void TextInputView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Backspace) {
        if (m_textDelegate) {
            m_textDelegate->didDeleteBackward();
        }
    } else if (!event->text().isEmpty() && m_textDelegate) {
        m_textDelegate->didInsertText(event->text());
    }
    QWidget::keyPressEvent(event);
}

} // namespace halvora::app
