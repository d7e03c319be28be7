#pragma once
// The application's preferences: a dictionary of property values kept in one JSON file,
// "$XDG_CONFIG_HOME/<bundle id>/preferences.json" for the standard domain. Every change is
// written at once and atomically (temporary file, flush, rename), so a crash leaves the old file
// or the new one. A value that cannot be read (a null, bytes that are not UTF-8) is dropped alone:
// the others are kept, and a copy of the damaged file is left beside it as "preferences.json.broken"
// for inspection. A file that cannot be parsed at all is moved aside there whole rather than
// overwritten. m_mutex guards the values; any thread.

#include "Platform/Bundle/PropertyValue.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvora::platform {

class UserDefaults {
public:
    explicit UserDefaults(std::filesystem::path file);

    // The domain of the main bundle's identifier, made on first use.
    static std::shared_ptr<UserDefaults> standard();
    // Where a domain's file lies.
    static std::filesystem::path fileForDomain(std::string_view domain);

    std::optional<PropertyValue> object(std::string_view key) const;
    // The text under key; absent when missing or not text.
    std::optional<std::string> string(std::string_view key) const;
    // The list of texts under key; absent when missing or not a list of texts only.
    std::optional<std::vector<std::string>> stringArray(std::string_view key) const;

    // Each returns false when the file could not be written; the value is then still held in
    // memory for this process.
    bool set(std::string_view key, PropertyValue value);
    bool set(std::string_view key, const std::vector<std::string>& texts);
    bool removeObject(std::string_view key);
    // Forgets every value and deletes the file.
    bool removePersistentDomain();
    // Writes are immediate; this only reports whether the last write reached the disk.
    bool synchronize() const;

    const std::filesystem::path& file() const { return m_file; }

private:
    bool writeLocked();
    std::filesystem::path brokenFile() const;

    const std::filesystem::path m_file;
    mutable std::mutex m_mutex; // guards m_values and m_lastWriteOk
    PropertyValue::Dictionary m_values;
    bool m_lastWriteOk = true;
};

} // namespace halvora::platform
