#pragma once
// The store the user's secrets are kept in, chosen once: the first secret written records the
// kind of store that took it ("secret service" or "file") in a file of the fallback folder, and
// every later start uses the recorded kind, whether or not a Secret Service can be reached then.
// So a sign-in is read from where it was written, and a keyring that does not open is reported as
// such instead of being passed over for an empty folder. Until something is written, the choice
// is made at each start: files when the folder already holds secrets (written before the choice
// was recorded), else the Secret Service when the session bus has one, else files.
// m_mutex guards m_recorded; the stores are thread-safe.

#include "Platform/Dispatch/Mutex.h"
#include "Platform/SecretStore/SecretStore.h"

namespace halvora::platform {

class ChosenSecretStore final : public SecretStore {
public:
    ChosenSecretStore(const std::string& service, std::filesystem::path fallbackFolder);

    SecretLookup load(const std::string& account) override;
    Result<void, std::string> store(const std::string& account, const std::string& secret) override;
    Result<void, std::string> remove(const std::string& account) override;
    std::string kind() const override { return m_store->kind(); }

    // Where the choice is recorded.
    static std::filesystem::path recordFile(const std::filesystem::path& fallbackFolder);

private:
    const std::filesystem::path m_record;
    std::shared_ptr<SecretStore> m_store;
    Mutex m_mutex;
    bool m_recorded GUARDED_BY(m_mutex) = false;
};

} // namespace halvora::platform
