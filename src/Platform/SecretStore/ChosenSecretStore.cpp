#include "Platform/SecretStore/ChosenSecretStore.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/SecretStore/FileSecretStore.h"
#include "Platform/SecretStore/SecretServiceStore.h"

namespace halvora::platform {
namespace {

bool holdsSecretFiles(const std::filesystem::path& folder)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".secret") {
            return true;
        }
    }
    return false;
}

} // namespace

std::filesystem::path ChosenSecretStore::recordFile(const std::filesystem::path& fallbackFolder)
{
    return fallbackFolder / "secret-store";
}

ChosenSecretStore::ChosenSecretStore(const std::string& service, std::filesystem::path fallbackFolder)
    : m_record(recordFile(fallbackFolder))
{
    const auto recorded = AtomicFile::read(m_record);
    {
        MutexLock lock(m_mutex);
        m_recorded = recorded.has_value();
    }
    std::string kind;
    if (recorded) {
        kind = recorded->substr(0, recorded->find('\n'));
    } else if (holdsSecretFiles(fallbackFolder)) {
        kind = "file";
    } else if (SecretServiceStore::isAvailable()) {
        kind = "secret service";
    }
    // An unknown record (a later version's kind) falls to files, which report what they lack.
    if (kind == "secret service") {
        m_store = std::make_shared<SecretServiceStore>(service);
    } else {
        m_store = std::make_shared<FileSecretStore>(service, std::move(fallbackFolder));
    }
}

SecretLookup ChosenSecretStore::load(const std::string& account)
{
    return m_store->load(account);
}

Result<void, std::string> ChosenSecretStore::store(const std::string& account, const std::string& secret)
{
    if (auto stored = m_store->store(account, secret); !stored) {
        return stored;
    }
    MutexLock lock(m_mutex);
    if (!m_recorded) {
        // Without the record the next start may choose another store and miss this secret.
        if (auto recorded = AtomicFile::write(m_record, m_store->kind() + "\n", 0600, 0700); !recorded) {
            return Unexpected("The choice of secret store could not be recorded: " + recorded.error());
        }
        m_recorded = true;
    }
    return {};
}

Result<void, std::string> ChosenSecretStore::remove(const std::string& account)
{
    return m_store->remove(account);
}

} // namespace halvora::platform
