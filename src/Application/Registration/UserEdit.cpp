/*
 * Records a line edit's text, selection and caret before a user action, then works out which
 * single replacement turned that text into the new one. isPaste uses the result to tell a paste
 * from typing, and restore puts the recorded state back. takeState must run before the action so
 * that textBefore, editTo and restore describe the state the action started from.
 */
#include "Application/Registration/UserEdit.h"

#include <QLineEdit>

namespace halvora::app {

bool UserEdit::isUserAction(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Drop:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

void UserEdit::takeState(const QLineEdit& field, QEvent::Type action)
{
    // Only the action passed to this call decides whether the following edit counts as
    // input-method typing.
    m_byInputMethod = action == QEvent::InputMethod;
    m_text = field.text();
    m_selectionStart = static_cast<int>(field.selectionStart());
    m_selectionLength = static_cast<int>(field.selectionLength());
    m_cursor = static_cast<int>(field.cursorPosition());
}

UserEdit::Edit UserEdit::editTo(const QString& after) const
{
    // With a selection, the edit starts at the selection; without one, at the caret. Example:
    // "abcd" with "bc" selected, then "aXd": start 1, removed 2, inserted 3-(4-2)=1, and the check
    // gives {1, 2, "X"}.
    const int start = m_selectionLength > 0 ? m_selectionStart : m_cursor;
    const int removed = m_selectionLength;
    const qsizetype inserted = after.size() - (m_text.size() - removed);
    // Accepts the fast answer only when the text before start and the text after the inserted part
    // both match the old text exactly.
    if (inserted >= 0 && start >= 0 && start + removed <= m_text.size() && after.left(start) == m_text.left(start)
        && after.mid(start + inserted) == m_text.mid(start + removed)) {
        return { start, removed, after.mid(start, inserted) };
    }
    // Not one replacement of the selection (a drag within the field, an input method's own
    // edit): what lies between the parts the two texts begin and end with.
    qsizetype head = 0;
    // Fallback: length of the common prefix. Example: dragging within "abcd" to get "acbd" gives
    // head 1.
    while (head < m_text.size() && head < after.size() && m_text[head] == after[head]) {
        ++head;
    }
    qsizetype tail = 0;
    // The suffix is capped at size minus head on both texts, so the prefix and suffix never
    // overlap. For "aa" to "aaa": head 2, tail 0, edit {2, 0, "a"}. For the drag example: tail 1,
    // edit {1, 2, "cb"}.
    while (tail < m_text.size() - head && tail < after.size() - head
        && m_text[m_text.size() - 1 - tail] == after[after.size() - 1 - tail]) {
        ++tail;
    }
    return { static_cast<int>(head), static_cast<int>(m_text.size() - head - tail),
        after.mid(head, after.size() - head - tail) };
}

bool UserEdit::isPaste(const Edit& edit) const
{
    // Counts code points rather than UTF-16 units, so a single character outside the BMP (a
    // surrogate pair) is not taken for a paste.
    return !m_byInputMethod && edit.inserted.toStdU32String().size() > 1;
}

void UserEdit::restore(QLineEdit& field) const
{
    field.setText(m_text);
    // Puts back either the selection or the caret, the same way the edit start was chosen in
    // editTo.
    if (m_selectionLength > 0) {
        field.setSelection(m_selectionStart, m_selectionLength);
    } else {
        field.setCursorPosition(m_cursor);
    }
}

} // namespace halvora::app
