#pragma once
// What the system knows of one system extension: identity, versions, where its bundle is and its
// state. A plain value; any thread.

#include <filesystem>
#include <string>

namespace halvora::platform {

struct SystemExtensionProperties {
    std::string bundleIdentifier;
    std::string bundleShortVersion; // CFBundleShortVersionString
    std::string bundleVersion; // CFBundleVersion
    std::filesystem::path url; // the extension's bundle
    bool isEnabled = false;
    bool isAwaitingUserApproval = false;
    bool isUninstalling = false;

    // One line for logs: <identifier> (<short version>/<build>) at <path>, with the state flags.
    std::string description() const
    {
        return "<" + bundleIdentifier + " (" + bundleShortVersion + "/" + bundleVersion + ") at " + url.string()
            + (isEnabled ? ", enabled" : ", disabled") + (isAwaitingUserApproval ? ", awaiting approval" : "")
            + (isUninstalling ? ", uninstalling" : "") + ">";
    }

    bool operator==(const SystemExtensionProperties&) const = default;
};

} // namespace halvora::platform
