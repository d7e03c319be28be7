#include "NetworkFilter/Daemon/GeneralExtensionInfo.h"

#include "NetworkFilter/Shared/FatalError.h"
#include "Platform/Bundle/Bundle.h"

#include <string_view>

namespace halvora {
namespace {

// The name becomes a file name in the runtime folder (the socket) and in the state folder (the
// store's container): at most one plain component, so that it cannot point anywhere else. (An
// empty name has no container: the store stops the process for that with its own message.)
bool isPlainFileName(std::string_view name)
{
    return name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

// The name as it may stand in a log line: control characters shown as "?".
std::string printable(std::string_view name)
{
    std::string out;
    for (const char c : name.substr(0, 256)) {
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    }
    return out;
}

} // namespace

std::string GeneralExtensionInfo::machServiceName()
{
    const auto bundle = platform::Bundle::main();
    const auto* networkExtension = bundle.objectForInfoDictionaryKey("NetworkExtension");
    if (networkExtension != nullptr) {
        if (auto name = networkExtension->string("NEMachServiceName")) {
            if (!isPlainFileName(*name)) {
                fatalError("Mach service name \"" + printable(*name)
                        + "\" in the Info.plist is not a plain file name (no \"/\", not \".\" or \"..\")",
                    "machServiceName");
            }
            return *name;
        }
    }
    fatalError("Mach service name is missing from the Info.plist", "machServiceName");
}

} // namespace halvora
