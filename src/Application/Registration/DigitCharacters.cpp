/*
 * Implements the digit tests and the two filters by walking each text as UTF-32 scalars, so that a
 * digit outside the BMP is tested and kept whole; category Nd alone decides what counts as a
 * digit.
 */
#include "Application/Registration/DigitCharacters.h"

#include <QChar>

#include <string>

namespace halvora::app {

bool isDecimalDigit(char32_t character)
{
    return QChar::category(character) == QChar::Number_DecimalDigit;
}

bool isDigitOrPlus(char32_t character)
{
    return character == U'+' || isDecimalDigit(character);
}

QString keepingDigitsAndPlus(const QString& text)
{
    std::u32string kept;
    for (const char32_t character : text.toStdU32String()) {
        if (isDigitOrPlus(character)) {
            kept.push_back(character);
        }
    }
    return QString::fromStdU32String(kept);
}

QString withAsciiDigits(const QString& text)
{
    std::u32string written;
    for (const char32_t character : text.toStdU32String()) {
        // Nd is checked first because digitValue also answers for other numerals, such as
        // superscript two, which must stay as they are; an Arabic-Indic three (U+0663) has value 3
        // and is written '3'.
        const int value = QChar::category(character) == QChar::Number_DecimalDigit ? QChar::digitValue(character) : -1;
        written.push_back(value >= 0 ? static_cast<char32_t>(U'0' + value) : character);
    }
    return QString::fromStdU32String(written);
}

} // namespace halvora::app
