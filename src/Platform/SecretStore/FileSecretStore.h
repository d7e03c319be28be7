#pragma once
// Secrets as files in one folder: the folder 0700, each file 0600, written atomically. The file
// name is the service and the account, with anything but letters, digits, '.', '-' and '_'
// turned into '_'. m_mutex serialises writers in this process.

#include "Platform/SecretStore/SecretStore.h"

#include <mutex>

namespace halvora::platform {

class FileSecretStore final : public SecretStore {
public:
    FileSecretStore(std::string service, std::filesystem::path folder);

    SecretLookup load(const std::string& account) override;
    Result<void, std::string> store(const std::string& account, const std::string& secret) override;
    Result<void, std::string> remove(const std::string& account) override;
    std::string kind() const override { return "file"; }

    std::filesystem::path fileFor(const std::string& account) const;

private:
    const std::string m_service;
    const std::filesystem::path m_folder;
    std::mutex m_mutex;
};

} // namespace halvora::platform
