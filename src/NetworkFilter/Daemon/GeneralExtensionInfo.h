#pragma once
// What the daemon's own bundle says about it. Read from the information dictionary on every use,
// never cached; stateless, any thread.

#include <string>

namespace halvora {

class GeneralExtensionInfo {
public:
    GeneralExtensionInfo() = delete;

    // The "NEMachServiceName" text of the "NetworkExtension" dictionary: the IPC service's name and
    // the identifier of the shared container that holds the store. Stops the process when missing,
    // and when it is not a plain file name (it names a socket file and a folder).
    static std::string machServiceName();
};

} // namespace halvora
