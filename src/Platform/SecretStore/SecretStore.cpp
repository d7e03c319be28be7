#include "Platform/SecretStore/SecretStore.h"

#include "Platform/SecretStore/FileSecretStore.h"
#include "Platform/SecretStore/SecretServiceStore.h"

namespace halvora::platform {

std::shared_ptr<SecretStore> SecretStore::standard(
    const std::string& service, const std::filesystem::path& fallbackFolder)
{
    if (SecretServiceStore::isAvailable()) {
        return std::make_shared<SecretServiceStore>(service);
    }
    return std::make_shared<FileSecretStore>(service, fallbackFolder);
}

} // namespace halvora::platform
