#pragma once
// The phone-number library as the phone-number page needs it: the example mobile number of a
// region, from libphonenumber's own metadata. The library's utility is a process-wide, read-only
// singleton, so any thread may ask.

#include <optional>
#include <string>

namespace halvora::app {

class PhoneNumberUtility {
public:
    PhoneNumberUtility();

    // The national significant digits of the region's example mobile number; absent when the
    // library does not know the region or has no mobile example for it. The region code is looked
    // up in upper case.
    std::optional<std::string> exampleMobileNumber(const std::string& regionCode) const;

    // How many digit places the phone field offers for the region: the example number's length,
    // 11 without one.
    int numberOfPlaces(const std::string& regionCode) const;

    static constexpr int kPlacesWithoutExample = 11;
};

} // namespace halvora::app
