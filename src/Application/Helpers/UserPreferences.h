#pragma once
// The application's preferences: the standard user defaults (the main bundle identifier's domain),
// taken once on first use, and clearAll(), which deletes every preference of the application (the
// stored identity, the interface language, the translation version, the available languages).
// Thread-safe, as UserDefaults is.

#include "Platform/UserDefaults/UserDefaults.h"

#include <memory>

namespace halvora::app {

class UserPreferences final {
public:
    UserPreferences() = delete;

    static const std::shared_ptr<platform::UserDefaults>& defaults();
    static void clearAll();
};

} // namespace halvora::app
