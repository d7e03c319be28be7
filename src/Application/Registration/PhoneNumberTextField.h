#pragma once
// The phone-number page's masked field: it always shows the dialling prefix, one blank and a fixed
// number of digit places, each a typed digit or the place character. Every edit by the user is
// masked again at once, and the caret is put back at the end. The page sets the prefix, the number
// of places and the region; the rest is the field's own. Lives on the GUI thread, as widgets do.
//
// A paste must give exactly the one number it holds, or nothing: it is read as a phone number of
// the region (a calling code that is the prefix's, or a trunk prefix before a whole national
// number, goes). A paste that holds more than one number, a plus sign within a number, a number
// with another country's code, or more digits than the places take is refused: the field stays
// as it was and a signal says why. What an input method commits is typing, as keys are: its digits
// take places, its other characters are dropped.

#include "Application/Registration/PhoneNumberUtility.h"
#include "Application/Registration/UserEdit.h"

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
    // The region whose dialling rules read a pasted number (a two-letter code such as "DE").
    const QString& regionCode() const { return m_regionCode; }
    void setRegionCode(const QString& regionCode) { m_regionCode = regionCode; }

    // The prefix, one blank and every place free; the caret goes to the end.
    void resetToMask();

signals:
    // A pasted number was refused: it carries this other country's calling code ("+33").
    void pastedNumberOfAnotherCountry(const QString& callingCode);
    // A paste was refused: it holds more than one number, or a plus sign within one.
    void pastedTextNotOneNumber();
    // A paste was refused: with it the number would have more digits than the places.
    void pastedNumberTooLong(int places);

protected:
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private slots:
    void textDidChange(const QString& text);

private:
    // Masks a paste, or refuses it and puts the field back as it was.
    void maskPaste(const UserEdit::Edit& edit);
    // Writes the prefix, a blank and the places with the digits; the caret goes to the end.
    void writePlaces(std::u32string digits);

    QString m_placeChar = QStringLiteral("-");
    int m_availableDigits = kDefaultAvailableDigits;
    QString m_prefix;
    QString m_lastChar = QStringLiteral("-");
    QString m_regionCode;
    PhoneNumberUtility m_phoneNumberUtility;
    // Taken before each user action reaches the field, so that an edit is known exactly.
    UserEdit m_beforeAction;
};

} // namespace halvora::app
