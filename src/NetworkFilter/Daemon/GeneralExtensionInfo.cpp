#include "NetworkFilter/Daemon/GeneralExtensionInfo.h"

#include "NetworkFilter/Shared/FatalError.h"
#include "Platform/Bundle/Bundle.h"

namespace halvora {

std::string GeneralExtensionInfo::machServiceName()
{
    const auto bundle = platform::Bundle::main();
    const auto* networkExtension = bundle.objectForInfoDictionaryKey("NetworkExtension");
    if (networkExtension != nullptr) {
        if (auto name = networkExtension->string("NEMachServiceName")) {
            return *name;
        }
    }
    fatalError("Mach service name is missing from the Info.plist", "machServiceName");
}

} // namespace halvora
