/*
 * Preference key names, as compile-time string_view constants on a type that cannot be
 * instantiated. The literals mix underscore and camel-case styles, so each must be used exactly as
 * written.
 */
#pragma once
// The keys of the application's preferences, defined once.

#include <string_view>

namespace halvora {

struct UserDefaultsServerApiKeys {
    UserDefaultsServerApiKeys() = delete;

    static constexpr std::string_view selectedLanguage = "selected_language";
    static constexpr std::string_view remoteConfigVersion = "remote_config_version";
    static constexpr std::string_view userEmailAddress = "userEmailAddress";
    static constexpr std::string_view availableLanguages = "available_languages";
    static constexpr std::string_view userPhoneNumber = "userPhoneNumber";
};

} // namespace halvora
