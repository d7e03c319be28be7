#pragma once
// A bundle on disk: <path>/Contents/Info.plist (the information dictionary) and
// <path>/Contents/Resources/... (resources, optionally in "<lang>.lproj" folders). The main bundle
// is the one that holds the running program at <bundle>/Contents/MacOS/<program>.
// Bundle is an immutable value (the dictionary is read once, at construction); any thread.

#include "Platform/Bundle/PropertyValue.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halvora::platform {

class Bundle {
public:
    explicit Bundle(std::filesystem::path bundlePath);

    // The bundle of the running program, found from /proc/self/exe.
    static Bundle main();

    const std::filesystem::path& bundlePath() const { return m_bundlePath; }
    std::filesystem::path contentsPath() const { return m_bundlePath / "Contents"; }
    std::filesystem::path resourcePath() const { return contentsPath() / "Resources"; }

    // False when Contents/Info.plist is missing or unreadable; the dictionary is then empty.
    bool hasInfoDictionary() const { return m_hasInfo; }
    const PropertyValue& infoDictionary() const { return m_info; }
    const PropertyValue* objectForInfoDictionaryKey(std::string_view key) const { return m_info.find(key); }

    std::optional<std::string> bundleIdentifier() const { return m_info.string("CFBundleIdentifier"); }

    // The path of resource "<name>.<type>" in Resources (or Resources/<subdirectory>), when it exists.
    std::optional<std::filesystem::path> pathForResource(
        std::string_view name, std::string_view type, std::string_view subdirectory = {}) const;

private:
    std::filesystem::path m_bundlePath;
    PropertyValue m_info;
    bool m_hasInfo = false;
};

} // namespace halvora::platform
