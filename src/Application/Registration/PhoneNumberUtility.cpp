#include "Application/Registration/PhoneNumberUtility.h"

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace halvora::app {
namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberMatch;
using i18n::phonenumbers::PhoneNumberMatcher;
using i18n::phonenumbers::PhoneNumberUtil;

// The matcher tries this many candidates at most; one written number offers only a few.
constexpr int kMatcherTries = 16;

// Whether the library finds more than one valid number in the text, as when two numbers were
// copied with only blanks between them.
bool holdsSeveralNumbers(const PhoneNumberUtil& utility, const std::string& text, const std::string& region)
{
    PhoneNumberMatcher matcher(utility, text, region, PhoneNumberMatcher::VALID, kMatcherTries);
    int found = 0;
    PhoneNumberMatch match;
    while (found < 2 && matcher.HasNext() && matcher.Next(&match)) {
        ++found;
    }
    return found > 1;
}

std::string upperCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// The region whose dialling rules (its international prefix, its trunk prefix) read a pasted
// number: the field's own when the library knows it, else the main region of its calling code.
std::string parsingRegion(const PhoneNumberUtil& utility, const std::string& regionCode, const std::string& callingCode)
{
    const std::string region = upperCase(regionCode);
    if (utility.GetCountryCodeForRegion(region) != 0) {
        return region;
    }
    std::string fromCode = "ZZ";
    if (!callingCode.empty() && callingCode.size() <= 3) {
        utility.GetRegionCodeForCountryCode(std::stoi(callingCode), &fromCode);
    }
    return fromCode;
}

} // namespace

PhoneNumberUtility::PhoneNumberUtility()
{
    // Loads the library's metadata now rather than on the first keystroke.
    PhoneNumberUtil::GetInstance();
}

std::optional<std::string> PhoneNumberUtility::exampleMobileNumber(const std::string& regionCode) const
{
    const std::string region = upperCase(regionCode);
    const PhoneNumberUtil& utility = *PhoneNumberUtil::GetInstance();
    PhoneNumber number;
    if (!utility.GetExampleNumberForType(region, PhoneNumberUtil::MOBILE, &number)) {
        return std::nullopt;
    }
    std::string digits;
    utility.GetNationalSignificantNumber(number, &digits);
    if (digits.empty()) {
        return std::nullopt;
    }
    return digits;
}

int PhoneNumberUtility::numberOfPlaces(const std::string& regionCode) const
{
    const auto example = exampleMobileNumber(regionCode);
    return example ? static_cast<int>(example->size()) : kPlacesWithoutExample;
}

PhoneNumberUtility::PastedNumber PhoneNumberUtility::readPastedNumber(
    const std::string& text, const std::string& regionCode, const std::string& callingCode, bool wholeNumber) const
{
    using Kind = PastedNumber::Kind;
    const PhoneNumberUtil& utility = *PhoneNumberUtil::GetInstance();
    const std::string region = parsingRegion(utility, regionCode, callingCode);
    if (holdsSeveralNumbers(utility, text, region)) {
        return { Kind::severalNumbers, {}, {} };
    }
    PhoneNumber number;
    if (utility.ParseAndKeepRawInput(text, region, &number) != PhoneNumberUtil::NO_PARSING_ERROR) {
        return {};
    }
    std::string national;
    utility.GetNationalSignificantNumber(number, &national);
    const auto source = number.country_code_source();
    const bool withCode = source == PhoneNumber::FROM_NUMBER_WITH_PLUS_SIGN
        || source == PhoneNumber::FROM_NUMBER_WITH_IDD
        || (wholeNumber && source == PhoneNumber::FROM_NUMBER_WITHOUT_PLUS_SIGN);
    if (!withCode) {
        // Digits without a code: a whole number in national form, else a fragment of one.
        if (wholeNumber && !national.empty()) {
            return { Kind::ownCountry, national, {} };
        }
        return {};
    }
    if (callingCode.empty()) {
        // A field without a calling code of its own takes the number with its code, as typed.
        return {};
    }
    // The prefix may name more than the calling code (a North American area code after "+1"):
    // the pasted number belongs to the field when its digits begin with the whole prefix.
    const std::string international = std::to_string(number.country_code()) + national;
    if (international.size() > callingCode.size() && international.compare(0, callingCode.size(), callingCode) == 0) {
        return { Kind::ownCountry, international.substr(callingCode.size()), {} };
    }
    return { Kind::otherCountry, {}, "+" + std::to_string(number.country_code()) };
}

} // namespace halvora::app
