#pragma once
// The code page's masked field: six places grouped three and three ("- - -  - - -"), each a typed
// digit or "-". It keeps what the user typed, unmasked, in internalStringValue, which may hold
// more than the six characters shown. Lives on the GUI thread, as widgets do.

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

protected:
    // Reached by keyboard, the field selects only what was typed.
    void focusInEvent(QFocusEvent* event) override;

private slots:
    void textDidChange(const QString& text);

private:
    QString m_internalStringValue;
};

} // namespace halvora::app
