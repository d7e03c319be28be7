#pragma once
// What one action of the user did to a masked field's text. The field takes its state before each
// action of the user reaches it (takeState on the events isUserAction names); when its text has
// changed, editTo tells exactly which characters the action replaced by which, so that a paste is
// known as such whatever brought it (Ctrl+V, the context menu, the middle button, a drop), and
// restore puts the field back as the action found it. An input method's commit is typing, however
// many characters it puts in at once. Owned by its field, on the GUI thread.

#include <QEvent>
#include <QString>

class QLineEdit;

namespace halvora::app {

class UserEdit {
public:
    // One edit: the characters from start on, removed many of them, were replaced by inserted
    // (positions in UTF-16 units, as the field counts them).
    struct Edit {
        int start = 0;
        int removed = 0;
        QString inserted;
    };

    // Whether the event is one by which the user may change the field's text.
    static bool isUserAction(QEvent::Type type);

    // Notes the field's text and its selection or caret, as the next action (an event of the type
    // given, or none) finds them.
    void takeState(const QLineEdit& field, QEvent::Type action = QEvent::None);

    // The text as the last action found it.
    const QString& textBefore() const { return m_text; }

    // The edit that made the text from the text before.
    Edit editTo(const QString& after) const;

    // Whether the edit is a paste: more than one character put in at once by anything but an
    // input method (a composing keyboard commits a group of digits, or a word, as typed).
    bool isPaste(const Edit& edit) const;

    // Puts back the text, and the selection or the caret, as the last action found them.
    void restore(QLineEdit& field) const;

private:
    QString m_text;
    int m_selectionStart = 0;
    int m_selectionLength = 0;
    int m_cursor = 0;
    bool m_byInputMethod = false;
};

} // namespace halvora::app
