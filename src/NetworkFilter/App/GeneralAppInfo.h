#pragma once
// What the application learns about the filter daemon from the daemon's bundle, which it carries
// in "Contents/Library/SystemExtensions": the first entry that listing that folder returns, hidden
// entries skipped. Looked up afresh on every read, nothing cached. A missing or malformed bundle
// is a fault of the application's install and stops the process with its own text. Stateless; any
// thread.

#include "Platform/Bundle/Bundle.h"

#include <string>

namespace halvora {

class GeneralAppInfo {
public:
    GeneralAppInfo() = delete;

    // For the running application.
    static platform::Bundle extensionBundle();
    static std::string extensionIdentifier();
    static std::string machServiceName();
    static std::string extensionDisplayName();

    // The same, inside the given application bundle.
    static platform::Bundle extensionBundle(const platform::Bundle& applicationBundle);
    static std::string extensionIdentifier(const platform::Bundle& extensionBundle);
    static std::string machServiceName(const platform::Bundle& extensionBundle);
    static std::string extensionDisplayName(const platform::Bundle& extensionBundle);
};

} // namespace halvora
