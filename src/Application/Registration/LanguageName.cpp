/*
 * Implements the language-name helpers with ICU's C locale API and UnicodeString, passing UTF-16
 * straight between QString and ICU's UChar buffers; both functions are stateless.
 */
#include "Application/Registration/LanguageName.h"

#include <unicode/locid.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <array>

namespace halvora::app {

std::optional<QString> languageNameInItself(const std::string& code)
{
    if (code.empty()) {
        return std::nullopt;
    }
    // A name longer than these 256 units makes ICU report a buffer-overflow failure, so the
    // function returns nothing rather than a cut name.
    std::array<UChar, 256> buffer {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getDisplayLanguage(
        code.c_str(), code.c_str(), buffer.data(), static_cast<int32_t>(buffer.size()), &status);
    // ICU answers an unknown code with the code itself and this warning.
    if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || length <= 0) {
        return std::nullopt;
    }
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer.data()), length);
}

QString capitalisedWords(const QString& text)
{
    icu::UnicodeString words(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
    // With a null break iterator ICU finds word boundaries itself; the root locale keeps
    // language-specific casing rules out of the result.
    words.toTitle(nullptr, icu::Locale::getRoot());
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(words.getBuffer()), words.length());
}

} // namespace halvora::app
