/*
 * Orders sign-up texts by Unicode code point after NFC composition, so the result does not depend
 * on the user's locale. The normalised helper converts UTF-8 to an ICU string and composes it, and
 * lessByScalars compares two such strings. sortCountriesByName builds each key once and then
 * sorts. scalarOrderLess and sortedLanguageCodes instead normalise both texts on every comparison.
 */
#include "Application/Registration/ScalarOrder.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <utility>

namespace halvora::app {
namespace {

// NFC keeps "Å" (U+00C5) one scalar beyond "z"; decomposing would put it among the A's.
icu::UnicodeString normalised(const std::string& text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(text);
    // If the NFC instance cannot be obtained, or normalising fails, the raw converted text is
    // used. Comparison still works, just without composition.
    if (U_FAILURE(status) || nfc == nullptr) {
        return source;
    }
    icu::UnicodeString result = nfc->normalize(source, status);
    return U_FAILURE(status) ? source : result;
}

// compareCodePointOrder, unlike operator<, orders supplementary characters above U+FFFF.
bool lessByScalars(const icu::UnicodeString& a, const icu::UnicodeString& b)
{
    return a.compareCodePointOrder(b) < 0;
}

} // namespace

bool scalarOrderLess(const std::string& a, const std::string& b)
{
    return lessByScalars(normalised(a), normalised(b));
}

void sortCountriesByName(std::vector<CVCountry>& countries)
{
    std::vector<std::pair<icu::UnicodeString, CVCountry>> keyed;
    keyed.reserve(countries.size());
    for (auto& country : countries) {
        // The key is computed once per country instead of twice per comparison. Each country is
        // moved into the pair, so the input vector holds moved-from values until the copy-back
        // loop below.
        keyed.emplace_back(normalised(country.countryName.value_or("zzz")), std::move(country));
    }
    // Stable sort: countries whose normalised names are equal keep their input order, and that
    // includes every nameless one, since each of them sorts as "zzz".
    std::stable_sort(keyed.begin(), keyed.end(),
        [](const auto& left, const auto& right) { return lessByScalars(left.first, right.first); });
    for (std::size_t index = 0; index < keyed.size(); ++index) {
        // keyed has exactly countries.size() entries, so each slot is overwritten and no
        // moved-from value remains.
        countries[index] = std::move(keyed[index].second);
    }
}

std::vector<std::string> sortedLanguageCodes(std::vector<std::string> codes)
{
    // Normalises both codes on every comparison, about n log n conversions, which is acceptable
    // for short lists of codes.
    std::stable_sort(codes.begin(), codes.end(), scalarOrderLess);
    return codes;
}

} // namespace halvora::app
