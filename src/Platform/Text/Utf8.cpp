/*
 * Builds a new string from the bytes, copying ASCII and each complete well-formed UTF-8 sequence
 * and writing the replacement text for each ill-formed piece. The lead byte sets the sequence
 * length and the second byte's range.
 */
#include "Platform/Text/Utf8.h"

#include <cstddef>

namespace halvora::platform {
namespace {

bool isContinuation(unsigned char c)
{
    return c >= 0x80 && c <= 0xBF;
}

} // namespace

std::string replaceIllFormedUtf8(std::string_view bytes, std::string_view replacement)
{
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            text += static_cast<char>(lead);
            ++i;
            continue;
        }
        // Length of the sequence and the range its second byte must fall in (which rules out
        // overlong forms, surrogates and values above U+10FFFF).
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead == 0xE0) {
            length = 3;
            low = 0xA0;
        } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
            length = 3;
        } else if (lead == 0xED) {
            length = 3;
            high = 0x9F;
        } else if (lead == 0xF0) {
            length = 4;
            low = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            length = 4;
        } else if (lead == 0xF4) {
            length = 4;
            high = 0x8F;
        } else {
            text.append(replacement);
            ++i;
            continue;
        }
        // Example: E0 80 80 stops at its second byte (E0 needs A0–BF), giving one replacement;
        // each 80 then hits the final else branch, for three replacements in all.
        std::size_t valid = 1;
        while (valid < length && i + valid < bytes.size()) {
            const auto c = static_cast<unsigned char>(bytes[i + valid]);
            const bool fits = valid == 1 ? (c >= low && c <= high) : isContinuation(c);
            if (!fits) {
                break;
            }
            ++valid;
        }
        if (valid == length) {
            text.append(bytes.substr(i, length));
        } else {
            text.append(replacement);
        }
        // Advancing by valid re-reads the breaking byte as a new lead; a sequence cut off at the
        // end, such as E2 82, becomes one replacement.
        i += valid;
    }
    return text;
}

} // namespace halvora::platform
