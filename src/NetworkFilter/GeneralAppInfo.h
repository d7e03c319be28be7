#pragma once
// The system-extension bundle that the running application carries, and what ExtensionFilter reads
// from it. Nothing is cached: every value lists the folder again. A missing or malformed bundle stops
// the process. Stateless; any thread.

#include "Platform/Bundle/Bundle.h"

#include <string>

namespace halvora {

class GeneralAppInfo {
public:
    GeneralAppInfo() = delete;

    static platform::Bundle extensionBundle();
    static std::string extensionIdentifier();
    static std::string machServiceName();
    static std::string extensionDisplayName();
};

} // namespace halvora
