/*
 * Hands callers the standard secret store: a shared ChosenSecretStore built from the service name
 * and the fallback folder.
 */
#include "Platform/SecretStore/SecretStore.h"

#include "Platform/SecretStore/ChosenSecretStore.h"

namespace halvora::platform {

std::shared_ptr<SecretStore> SecretStore::standard(
    const std::string& service, const std::filesystem::path& fallbackFolder)
{
    return std::make_shared<ChosenSecretStore>(service, fallbackFolder);
}

} // namespace halvora::platform
