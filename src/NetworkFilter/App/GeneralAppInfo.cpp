/*
 * Finds the daemon's bundle inside an application bundle and reads its identifier, Mach service
 * name and display name from that bundle's info dictionary. The bundle is the first entry of
 * Contents/Library/SystemExtensions that does not start with a dot. Each no-argument reader starts
 * again from the main bundle and lists the folder anew. A folder that cannot be listed, a first
 * entry that is not a folder, a listing with no usable entry, or a missing key each end in
 * fatalError tagged with the function's name.
 */
#include "NetworkFilter/App/GeneralAppInfo.h"

#include "NetworkFilter/Shared/FatalError.h"

#include <cctype>
#include <system_error>

namespace halvora {
namespace {

// The absolute text of a folder's file URL, as the fatal texts quote it.
std::string folderUrlText(const std::filesystem::path& path)
{
    // Percent-encodes every byte except letters, digits and / - . _ ~, using two uppercase hex
    // digits. For example, a space (0x20) gives hex[2] and hex[0], so "%20". Non-ASCII names are
    // encoded byte by byte. The bytes are read as unsigned char so that isalnum gets a valid
    // argument.
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (const unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    if (out.back() != '/') {
        out += '/';
    }
    return out;
}

} // namespace

platform::Bundle GeneralAppInfo::extensionBundle(const platform::Bundle& applicationBundle)
{
    constexpr std::string_view funcName = "extensionBundle";
    const auto folder = applicationBundle.bundlePath() / "Contents/Library/SystemExtensions";
    std::error_code error;
    // The error_code overload does not throw: a missing or unreadable folder sets error instead,
    // and that leads to the fatal text.
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        fatalError("Failed to get the contents of " + folderUrlText(folder) + ": " + error.message(), funcName);
    }
    // The first entry in listing order; no sorting, no filtering by name or kind.
    for (const auto& entry : entries) {
        // Hidden entries such as ".DS_Store" are passed over; only they are skipped.
        if (entry.path().filename().string().starts_with(".")) {
            continue;
        }
        // A plain file as the first non-hidden entry is fatal rather than skipped. A failed status
        // check also makes is_directory return false.
        if (!entry.is_directory(error)) {
            fatalError("Failed to create a bundle with URL " + folderUrlText(entry.path()), funcName);
        }
        return platform::Bundle(entry.path());
    }
    // Reached when the folder is empty or holds only hidden entries.
    fatalError("Failed to find any system extensions", funcName);
}

platform::Bundle GeneralAppInfo::extensionBundle()
{
    return extensionBundle(platform::Bundle::main());
}

std::string GeneralAppInfo::extensionIdentifier(const platform::Bundle& extensionBundle)
{
    if (auto identifier = extensionBundle.bundleIdentifier()) {
        return *identifier;
    }
    fatalError("Failed to read bundle identifier", "extensionIdentifier");
}

std::string GeneralAppInfo::machServiceName(const platform::Bundle& extensionBundle)
{
    // Both the NetworkExtension dictionary and its NEMachServiceName string must be present; if
    // either is missing, the process stops.
    if (const auto* networkExtension = extensionBundle.objectForInfoDictionaryKey("NetworkExtension")) {
        if (auto name = networkExtension->string("NEMachServiceName")) {
            return *name;
        }
    }
    fatalError("Mach service name is missing from the Info.plist", "machServiceName");
}

std::string GeneralAppInfo::extensionDisplayName(const platform::Bundle& extensionBundle)
{
    if (auto name = extensionBundle.infoDictionary().string("CFBundleDisplayName")) {
        return *name;
    }
    fatalError("Failed to read bundle display name", "extensionDisplayName");
}

// Relists the folder on every call, so a changed install is seen the next time.
std::string GeneralAppInfo::extensionIdentifier()
{
    return extensionIdentifier(extensionBundle());
}

std::string GeneralAppInfo::machServiceName()
{
    return machServiceName(extensionBundle());
}

std::string GeneralAppInfo::extensionDisplayName()
{
    return extensionDisplayName(extensionBundle());
}

} // namespace halvora
