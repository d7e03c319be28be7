/*
 * Finds the system extension in the main bundle's Contents/Library/SystemExtensions folder and
 * reads its identifier, Mach service name and display name. It logs and aborts whenever any of
 * these is missing.
 */
#include "NetworkFilter/GeneralAppInfo.h"

#include "NetworkFilter/CVLog.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace halvora {
namespace {

// Logs through CVLog and to stderr, then aborts, so every value the callers return is present.
[[noreturn]] void fatalError(const std::string& text, const char* function)
{
    CVLog(text, __FILE__, function);
    std::fprintf(stderr, "Fatal error: %s\n", text.c_str());
    std::abort();
}

} // namespace

platform::Bundle GeneralAppInfo::extensionBundle()
{
    const auto directory = platform::Bundle::main().bundlePath() / "Contents/Library/SystemExtensions";
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    // increment with an error code avoids exceptions. The first entry whose name does not start
    // with a dot is taken, so the directory's listing order decides which bundle is used when
    // there are several.
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (!it->path().filename().string().starts_with(".")) {
            return platform::Bundle(it->path());
        }
    }
    if (error) {
        fatalError("Failed to get the contents of " + directory.string() + ": " + error.message(), "extensionBundle");
    }
    // Reached when the folder lists without error but holds only hidden entries or none.
    fatalError("Failed to find any system extensions", "extensionBundle");
}

std::string GeneralAppInfo::extensionIdentifier()
{
    auto identifier = extensionBundle().bundleIdentifier();
    if (!identifier) {
        fatalError("Failed to read bundle identifier", "extensionIdentifier");
    }
    return *identifier;
}

std::string GeneralAppInfo::machServiceName()
{
    const auto bundle = extensionBundle();
    const auto* networkExtension = bundle.objectForInfoDictionaryKey("NetworkExtension");
    // The service name sits inside the NetworkExtension dictionary, and a missing dictionary is
    // treated like a missing key.
    auto name = networkExtension != nullptr ? networkExtension->string("NEMachServiceName") : std::nullopt;
    if (!name) {
        fatalError("Mach service name is missing from the Info.plist", "machServiceName");
    }
    return *name;
}

std::string GeneralAppInfo::extensionDisplayName()
{
    auto name = extensionBundle().infoDictionary().string("CFBundleDisplayName");
    if (!name) {
        fatalError("Failed to read bundle display name", "extensionDisplayName");
    }
    return *name;
}

} // namespace halvora
