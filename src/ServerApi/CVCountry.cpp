/*
 * Converts countries between backend rows, property-list and JSON dictionaries, and JSON for
 * storage. The backend form uses the short keys and accepts anything, while the keyed decoders use
 * the long keys and reject a key that holds a non-text. encode() writes the long keys, so
 * decode(encode(c)) gives c back.
 */
#include "ServerApi/CVCountry.h"

namespace halvora {
namespace {

constexpr const char* kCodeKey = "countryCode";
constexpr const char* kNameKey = "countryName";
constexpr const char* kPrefixKey = "phoneExtensionCode";

} // namespace

CVCountry CVCountry::fromBackendRow(const platform::Json& row)
{
    CVCountry country;
    if (!row.is_object()) {
        return country;
    }
    // A missing or non-text key leaves that field absent. A row that is not an object gives a
    // country with all three fields absent.
    const std::pair<const char*, std::optional<std::string>*> fields[] = { { "code", &country.countryCode },
        { "name", &country.countryName }, { "prefix", &country.phoneExtensionCode } };
    for (const auto& [key, field] : fields) {
        if (const auto found = row.find(key); found != row.end() && found->is_string()) {
            *field = found->get<std::string>();
        }
    }
    return country;
}

std::optional<CVCountry> CVCountry::decode(const platform::PropertyValue& value)
{
    if (value.asDictionary() == nullptr) {
        return std::nullopt;
    }
    CVCountry country;
    const std::pair<const char*, std::optional<std::string>*> fields[] = { { kCodeKey, &country.countryCode },
        { kNameKey, &country.countryName }, { kPrefixKey, &country.phoneExtensionCode } };
    for (const auto& [key, field] : fields) {
        // An absent key leaves the field absent, but a present key holding anything but text fails
        // the whole decode.
        if (const auto* entry = value.find(key)) {
            if (entry->asString() == nullptr) {
                return std::nullopt;
            }
            *field = *entry->asString();
        }
    }
    return country;
}

std::optional<CVCountry> CVCountry::decode(const platform::Json& value)
{
    if (!value.is_object()) {
        return std::nullopt;
    }
    CVCountry country;
    const std::pair<const char*, std::optional<std::string>*> fields[] = { { kCodeKey, &country.countryCode },
        { kNameKey, &country.countryName }, { kPrefixKey, &country.phoneExtensionCode } };
    for (const auto& [key, field] : fields) {
        // The same rule as the property-list overload: a key that is present must hold text, or
        // the country is absent.
        if (const auto found = value.find(key); found != value.end()) {
            if (!found->is_string()) {
                return std::nullopt;
            }
            *field = found->get<std::string>();
        }
    }
    return country;
}

std::optional<std::vector<CVCountry>> CVCountry::decodeList(const platform::PropertyValue& value)
{
    const auto* array = value.asArray();
    if (array == nullptr) {
        return std::nullopt;
    }
    std::vector<CVCountry> countries;
    // All or nothing: one bad element makes the whole list absent rather than giving a shorter
    // list.
    for (const auto& element : *array) {
        auto country = decode(element);
        if (!country) {
            return std::nullopt;
        }
        countries.push_back(std::move(*country));
    }
    return countries;
}

platform::Json CVCountry::encode() const
{
    platform::Json json = platform::Json::object();
    // Absent fields are left out rather than written as null.
    if (countryCode) {
        json[kCodeKey] = *countryCode;
    }
    if (countryName) {
        json[kNameKey] = *countryName;
    }
    if (phoneExtensionCode) {
        json[kPrefixKey] = *phoneExtensionCode;
    }
    return json;
}

std::string CVCountry::description() const
{
    return "Country(code: " + countryCode.value_or("-") + ", name: " + countryName.value_or("-")
        + ", prefix: " + phoneExtensionCode.value_or("-") + ")";
}

} // namespace halvora
