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

    // A number pasted into the phone field, as the library reads it for the region.
    struct PastedNumber {
        enum class Kind {
            // Not a number the library reads, or a fragment of one: its characters go in as typed.
            asTyped,
            // A number of the field's own country: nationalNumber holds its national significant
            // digits (ASCII), without calling code and without trunk prefix.
            ownCountry,
            // A number with another country's calling code, given as "+33".
            otherCountry,
            // Two numbers or more written one after the other ("015112345678 03012345678").
            severalNumbers,
        };
        Kind kind = Kind::asTyped;
        std::string nationalNumber;
        std::string callingCode;
    };

    // Reads one written number, pasted into the field whose region and calling code (digits only,
    // as its prefix shows them) are given. A number with a calling code ("+33 ...", "0033 ..."
    // dialled from the region) is the own country's or another's wherever it is pasted; a number in
    // the region's national form ("0151 ...") loses its trunk prefix only when it is the whole
    // number (wholeNumber: no other digits stay in the field). Digits in which the library finds
    // more than one valid number are several numbers, not one.
    PastedNumber readPastedNumber(
        const std::string& text, const std::string& regionCode, const std::string& callingCode, bool wholeNumber) const;
};

} // namespace halvora::app
