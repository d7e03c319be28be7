/*
 * Reads the two Info.plist entries from a bundle and calls fatalError when either is absent. The
 * parameterless forms each keep their own static copy of the main bundle, made on first call.
 */
#include "Application/Helpers/BundleInfo.h"

#include "NetworkFilter/Shared/FatalError.h"

namespace halvora::app {

std::string bundleDisplayName(const platform::Bundle& bundle)
{
    if (auto name = bundle.infoDictionary().string("CFBundleDisplayName")) {
        return *name;
    }
    fatalError("Failed to read bundle display name", "bundleDisplayName");
}

std::string bundleShortVersion(const platform::Bundle& bundle)
{
    if (auto version = bundle.infoDictionary().string("CFBundleShortVersionString")) {
        return *version;
    }
    fatalError("Failed to read bundle version", "bundleShortVersion");
}

std::string bundleDisplayName()
{
    // The function-local static is initialized once, on the first call, in a thread-safe way.
    static const platform::Bundle bundle = platform::Bundle::main();
    return bundleDisplayName(bundle);
}

std::string bundleShortVersion()
{
    static const platform::Bundle bundle = platform::Bundle::main();
    return bundleShortVersion(bundle);
}

} // namespace halvora::app
