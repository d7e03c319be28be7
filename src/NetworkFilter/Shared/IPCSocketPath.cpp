/*
 * Joins the platform runtime directory for runtimeDirectoryName with the service name, which
 * becomes the socket's file name.
 */
#include "NetworkFilter/Shared/IPCSocketPath.h"

#include "Platform/Paths/Paths.h"

#include <string>

namespace halvora {

std::filesystem::path IPCSocketPath::forService(std::string_view machServiceName)
{
    return platform::Paths::runtimeDirectory(runtimeDirectoryName) / std::string(machServiceName);
}

} // namespace halvora
