#pragma once
// The phone-number page's masked field: it always shows the dialling prefix, one blank and a fixed
// number of digit places, each a typed digit or the place character. Every edit by the user is
// masked again at once, and the caret is put back at the end. The page sets the prefix and the
// number of places; the rest is the field's own. Lives on the GUI thread, as widgets do.

#include <QLineEdit>
#include <QString>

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

private slots:
    void textDidChange(const QString& text);

private:
    QString m_placeChar = QStringLiteral("-");
    int m_availableDigits = kDefaultAvailableDigits;
    QString m_prefix;
    QString m_lastChar = QStringLiteral("-");
};

} // namespace halvora::app
