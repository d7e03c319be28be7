#pragma once
// The code page's masked field: six places grouped three and three ("- - -  - - -"), each a typed
// digit or "-". It keeps what the user typed, unmasked, in internalStringValue, which may hold
// more than the six characters shown. Lives on the GUI thread, as widgets do.
//
// A paste gives the code only when the pasted text holds exactly one run of six digits (a blank
// or a dash may stand between two of them, as in "123 456"), so that a whole message from the SMS
// can be pasted; the code then replaces what the field held. Any other paste is refused: the field
// stays as it was and pastedTextWithoutCode says so. What an input method commits is typing, as
// keys are: its digits take places, its other characters are dropped.

#include "Application/Registration/UserEdit.h"

#include <QLineEdit>
#include <QString>

namespace halvora::app {

class CodeVerifyTextField final : public QLineEdit {
    Q_OBJECT

public:
    explicit CodeVerifyTextField(QWidget* parent = nullptr);

    static constexpr int kPlaces = 6;

    const QString& internalStringValue() const { return m_internalStringValue; }

    // The twelve-character text for the characters: p1 p2 p3, two blanks, p4 p5 p6, each place the
    // character or "-"; characters beyond the sixth are not shown.
    static QString formattedCode(const QString& characters);

    // Selects the places that show typed characters, so that typing replaces them; with none, no
    // placeholder is selected and the caret stands at the end.
    void selectTypedCode();

signals:
    // A paste was refused: it holds no run of six digits, or more than one.
    void pastedTextWithoutCode();

protected:
    bool event(QEvent* event) override;
    // Reached by keyboard, the field selects only what was typed.
    void focusInEvent(QFocusEvent* event) override;

private slots:
    void textDidChange(const QString& text);

private:
    QString m_internalStringValue;
    // Taken before each user action reaches the field, so that a paste is known exactly.
    UserEdit m_beforeAction;
};

} // namespace halvora::app
