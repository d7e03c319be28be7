#pragma once
// The characters the masked sign-up fields accept as digits: the plus sign and every Unicode
// decimal digit (category Nd, so Arabic-Indic and other scripts' digits count too), and the
// filter that keeps only those. Texts are handled as Unicode scalars, not UTF-16 units.

#include <QString>

namespace halvora::app {

// A decimal digit of any script (never the plus sign).
bool isDecimalDigit(char32_t character);

bool isDigitOrPlus(char32_t character);

// The text with every character removed that is not a digit or a plus sign.
QString keepingDigitsAndPlus(const QString& text);

// The text with every decimal digit, of whatever script, written as the ASCII digit of its value:
// the backend and the phone-number library read numbers in ASCII. Other characters stay.
QString withAsciiDigits(const QString& text);

} // namespace halvora::app
