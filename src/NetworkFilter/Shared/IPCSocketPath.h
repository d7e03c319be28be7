#pragma once
// Where the daemon's IPC socket for a service name lives, for both ends of the link:
// <runtime directory>/<service name>, the runtime directory being $RUNTIME_DIRECTORY (systemd's
// RuntimeDirectory=) or else /run/halvora-id. Stateless; any thread.

#include <filesystem>
#include <string_view>

namespace halvora {

class IPCSocketPath {
public:
    IPCSocketPath() = delete;

    static constexpr std::string_view runtimeDirectoryName = "halvora-id";

    static std::filesystem::path forService(std::string_view machServiceName);
};

} // namespace halvora
