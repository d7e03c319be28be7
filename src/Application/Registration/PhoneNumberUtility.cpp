#include "Application/Registration/PhoneNumberUtility.h"

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <algorithm>
#include <cctype>

namespace halvora::app {
namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

} // namespace

PhoneNumberUtility::PhoneNumberUtility()
{
    // Loads the library's metadata now rather than on the first keystroke.
    PhoneNumberUtil::GetInstance();
}

std::optional<std::string> PhoneNumberUtility::exampleMobileNumber(const std::string& regionCode) const
{
    std::string region = regionCode;
    std::transform(region.begin(), region.end(), region.begin(), [](unsigned char c) { return std::toupper(c); });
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

} // namespace halvora::app
