#pragma once
// One country of the sign-up flow: region code, name and international dialling prefix, each
// possibly absent. Read from the bundle's "Countries" list (keys "countryCode", "countryName",
// "phoneExtensionCode") or from a backend row ("code", "name", "prefix"). A value type.

#include "Platform/Backend/Json.h"
#include "Platform/Bundle/PropertyValue.h"

#include <optional>
#include <string>
#include <vector>

namespace halvora {

struct CVCountry {
    std::optional<std::string> countryCode;
    std::optional<std::string> countryName;
    std::optional<std::string> phoneExtensionCode;

    // From a backend row: each field only when present as text; never fails.
    static CVCountry fromBackendRow(const platform::Json& row);

    // Keyed decoding from a property-list dictionary or a JSON object: absent when the value is
    // not a dictionary or one of the three keys holds something other than text.
    static std::optional<CVCountry> decode(const platform::PropertyValue& value);
    static std::optional<CVCountry> decode(const platform::Json& value);
    // A list of countries; absent when the value is not a list or any element fails to decode.
    static std::optional<std::vector<CVCountry>> decodeList(const platform::PropertyValue& value);

    // Keyed encoding: the present fields only, under the field names.
    platform::Json encode() const;

    // "Country(code: AT, name: Austria, prefix: +43)", "-" for an absent field.
    std::string description() const;

    bool operator==(const CVCountry&) const = default;
};

} // namespace halvora
