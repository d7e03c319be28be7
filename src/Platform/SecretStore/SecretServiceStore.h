#pragma once
// Secrets in the desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC...) through libsecret,
// stored in the default collection under the attributes "service" and "account". The libsecret
// calls are synchronous and thread-safe; the object holds no mutable state.

#include "Platform/SecretStore/SecretStore.h"

namespace halvora::platform {

class SecretServiceStore final : public SecretStore {
public:
    explicit SecretServiceStore(std::string service);

    SecretLookup load(const std::string& account) override;
    Result<void, std::string> store(const std::string& account, const std::string& secret) override;
    Result<void, std::string> remove(const std::string& account) override;
    std::string kind() const override { return "secret service"; }

    // True when the session bus answers and a Secret Service owns, or can be started for,
    // "org.freedesktop.secrets".
    static bool isAvailable();

private:
    const std::string m_service;
};

} // namespace halvora::platform
