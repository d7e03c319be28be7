#pragma once
// The phone-number page's masked field: it always shows the dialling prefix, one blank and a fixed
// number of digit places, each a typed digit or the place character. Every edit by the user is
// masked again at once, and the caret is put back at the end. The page sets the prefix and the
// number of places; the rest is the field's own. Lives on the GUI thread, as widgets do.

#include <QLineEdit>
#include <QString>

#include <optional>

namespace halvora::app {

class PhoneNumberTextField final : public QLineEdit {
    Q_OBJECT

public:
    explicit PhoneNumberTextField(QWidget* parent = nullptr);

    static constexpr int kDefaultAvailableDigits = 11;

    const QString& placeChar() const { return m_placeChar; }
    int availableDigits() const { return m_availableDigits; }
    void setAvailableDigits(int availableDigits) { m_availableDigits = availableDigits < 0 ? 0 : availableDigits; }
    const QString& prefix() const { return m_prefix; }
    void setPrefix(const QString& prefix) { m_prefix = prefix; }
    const QString& lastChar() const { return m_lastChar; }

    // The prefix, one blank and every place free; the caret goes to the end.
    void resetToMask();

    // The digits of a pasted number that begins with the calling code of the prefix ("+49",
    // "0049"), or with a trunk zero in brackets, without that code and zero; nothing when it
    // begins with neither. Blanks, dashes and other signs do not count.
    static std::optional<QString> withoutCallingCode(const QString& pasted, const QString& prefix);

private slots:
    void textDidChange(const QString& text);

private:
    QString m_placeChar = QStringLiteral("-");
    int m_availableDigits = kDefaultAvailableDigits;
    QString m_prefix;
    QString m_lastChar = QStringLiteral("-");
    // The text as the field last wrote it: an edit that adds more than one character is a paste.
    QString m_shownText;
};

} // namespace halvora::app
