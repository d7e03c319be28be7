#include "Application/Registration/PhoneNumberTextField.h"

#include "Application/Registration/DigitCharacters.h"

namespace halvora::app {
namespace {

// Lengths count Unicode scalars, so a digit outside the BMP takes one place like any other.
qsizetype scalarCount(const QString& text)
{
    return static_cast<qsizetype>(text.toStdU32String().size());
}

} // namespace

PhoneNumberTextField::PhoneNumberTextField(QWidget* parent)
    : QLineEdit(parent)
{
    // Only the user's edits are masked: texts the field or the page write are masked already.
    connect(this, &QLineEdit::textEdited, this, &PhoneNumberTextField::textDidChange);
}

void PhoneNumberTextField::resetToMask()
{
    setText(m_prefix + QLatin1Char(' ') + m_placeChar.repeated(m_availableDigits));
    end(false);
}

void PhoneNumberTextField::textDidChange(const QString& text)
{
    // A text one place short with a free last place means the user deleted at the end: the
    // deleted character was a placeholder, so the last typed digit goes instead.
    const bool deletedAtEnd = m_lastChar == m_placeChar
        && scalarCount(text) - scalarCount(m_prefix) - 1 < static_cast<qsizetype>(m_availableDigits);

    if (!text.startsWith(m_prefix)) {
        resetToMask();
        return;
    }

    std::u32string digits = keepingDigitsAndPlus(text.mid(m_prefix.size())).toStdU32String();
    if (deletedAtEnd && !digits.empty()) {
        digits.pop_back();
    }
    if (digits.size() > static_cast<std::size_t>(m_availableDigits)) {
        digits.resize(static_cast<std::size_t>(m_availableDigits));
    }
    const int freePlaces = m_availableDigits - static_cast<int>(digits.size());
    const QString places = QString::fromStdU32String(digits) + m_placeChar.repeated(freePlaces);

    setText(m_prefix + QLatin1Char(' ') + places);
    // The last place holds a typed character only when every place is taken.
    m_lastChar
        = freePlaces > 0 || digits.empty() ? m_placeChar : QString::fromStdU32String(digits.substr(digits.size() - 1));
    end(false);
}

} // namespace halvora::app
