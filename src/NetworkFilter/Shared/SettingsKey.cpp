/*
 * Maps each SettingsKey to its raw text and back through one table, so both directions always
 * agree.
 */
#include "NetworkFilter/Shared/SettingsKey.h"

#include <array>
#include <utility>

namespace halvora {
namespace {

constexpr std::array<std::pair<SettingsKey, std::string_view>, 4> kRawValues { {
    { SettingsKey::filterMalware, "filterMalware" },
    { SettingsKey::filterCategories, "filterCategories" },
    { SettingsKey::blockingCategories, "blockingCategories" },
    { SettingsKey::blockingMalware, "blockingMalware" },
} };

} // namespace

std::string_view rawValue(SettingsKey key)
{
    for (const auto& [candidate, text] : kRawValues) {
        if (candidate == key) {
            return text;
        }
    }
    // All four enum cases are in the table, so only a value outside the enum reaches this empty
    // result.
    return {};
}

std::optional<SettingsKey> settingsKey(std::string_view rawValue)
{
    for (const auto& [key, text] : kRawValues) {
        // The comparison is exact, so "FilterMalware" gives absent.
        if (text == rawValue) {
            return key;
        }
    }
    return std::nullopt;
}

} // namespace halvora
