#include "Application/Registration/PhoneNumberTextField.h"

#include "Application/Registration/DigitCharacters.h"

namespace halvora::app {
namespace {

// Lengths count Unicode scalars, so a digit outside the BMP takes one place like any other.
qsizetype scalarCount(const QString& text)
{
    return static_cast<qsizetype>(text.toStdU32String().size());
}

// The characters a written phone number is made of; blanks, dashes, dots and words drop out.
QString keepingNumberCharacters(const QString& text)
{
    QString kept;
    for (const char32_t character : text.toStdU32String()) {
        if (isDigitOrPlus(character) || character == U'(' || character == U')') {
            kept.append(QString::fromStdU32String(std::u32string(1, character)));
        }
    }
    return kept;
}

// How many characters an edit put in: what lies between the part that the old and new texts begin
// with and the part they end with.
qsizetype insertedCount(const QString& before, const QString& after)
{
    qsizetype head = 0;
    while (head < before.size() && head < after.size() && before[head] == after[head]) {
        ++head;
    }
    qsizetype tail = 0;
    while (tail < before.size() - head && tail < after.size() - head
        && before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) {
        ++tail;
    }
    return after.size() - head - tail;
}

} // namespace

std::optional<QString> PhoneNumberTextField::withoutCallingCode(const QString& pasted, const QString& prefix)
{
    QString number = keepingNumberCharacters(pasted);
    const QString code = keepingDigitsAndPlus(prefix).remove(QLatin1Char('+'));
    bool found = false;
    if (!code.isEmpty()) {
        for (const QString& written : { QLatin1Char('+') + code, QStringLiteral("00") + code }) {
            if (number.startsWith(written)) {
                number.remove(0, written.size());
                found = true;
                break;
            }
        }
    }
    // The trunk zero in brackets is dialled only inside the country: after the code it goes.
    if (number.startsWith(QStringLiteral("(0)"))) {
        number.remove(0, 3);
        found = true;
    }
    if (!found) {
        return std::nullopt;
    }
    return keepingDigitsAndPlus(number);
}

PhoneNumberTextField::PhoneNumberTextField(QWidget* parent)
    : QLineEdit(parent)
{
    // Only the user's edits are masked: texts the field or the page write are masked already.
    connect(this, &QLineEdit::textEdited, this, &PhoneNumberTextField::textDidChange);
}

void PhoneNumberTextField::resetToMask()
{
    setText(m_prefix + QLatin1Char(' ') + m_placeChar.repeated(m_availableDigits));
    m_shownText = text();
    end(false);
}

void PhoneNumberTextField::textDidChange(const QString& text)
{
    // A text one place short with a free last place means the user deleted at the end: the
    // deleted character was a placeholder, so the last typed digit goes instead.
    const bool deletedAtEnd = m_lastChar == m_placeChar
        && scalarCount(text) - scalarCount(m_prefix) - 1 < static_cast<qsizetype>(m_availableDigits);

    // A paste puts in more than one character at once. A number pasted with the country's own
    // calling code (as "+49 (0)151 ...", "0049 151 ...") would show the code twice: the field
    // already shows it as its prefix, so it goes, with a trunk zero in brackets.
    const bool pasted = insertedCount(m_shownText, text) > 1;
    std::optional<QString> pastedNumber;
    if (pasted) {
        const QString afterShown = text.startsWith(m_shownText) ? text.mid(m_shownText.size()) : QString();
        if (!afterShown.isEmpty() && keepingDigitsAndPlus(m_shownText.mid(m_prefix.size())).isEmpty()) {
            // Pasted after the empty mask.
            pastedNumber = withoutCallingCode(afterShown, m_prefix);
        } else if (text.startsWith(m_prefix)) {
            // Pasted over the whole text, beginning with the prefix.
            pastedNumber = withoutCallingCode(text.mid(m_prefix.size()), m_prefix);
        } else {
            pastedNumber = withoutCallingCode(text, m_prefix);
        }
    }

    if (!text.startsWith(m_prefix) && !pastedNumber) {
        resetToMask();
        return;
    }

    std::u32string digits
        = (pastedNumber ? *pastedNumber : keepingDigitsAndPlus(text.mid(m_prefix.size()))).toStdU32String();
    if (deletedAtEnd && !digits.empty()) {
        digits.pop_back();
    }
    if (digits.size() > static_cast<std::size_t>(m_availableDigits)) {
        digits.resize(static_cast<std::size_t>(m_availableDigits));
    }
    const int freePlaces = m_availableDigits - static_cast<int>(digits.size());
    const QString places = QString::fromStdU32String(digits) + m_placeChar.repeated(freePlaces);

    setText(m_prefix + QLatin1Char(' ') + places);
    m_shownText = QLineEdit::text();
    // The last place holds a typed character only when every place is taken.
    m_lastChar
        = freePlaces > 0 || digits.empty() ? m_placeChar : QString::fromStdU32String(digits.substr(digits.size() - 1));
    end(false);
}

} // namespace halvora::app
