#pragma once
// The names of the filter's settings. Their raw texts key the store's settings rows and travel
// over IPC, so both ends name a setting by the same text. Plain values; any thread.

#include <optional>
#include <string_view>

namespace halvora {

enum class SettingsKey {
    filterMalware, // switch of the malware family: "1" on, "0" off
    filterCategories, // switch of the parental family
    blockingCategories, // parental block list, names joined with ","
    blockingMalware, // malware block list, names joined with ","
};

// The raw text, equal to the case name.
std::string_view rawValue(SettingsKey key);

// The key whose raw text is exactly this text (case-sensitive); absent for any other text.
std::optional<SettingsKey> settingsKey(std::string_view rawValue);

} // namespace halvora
