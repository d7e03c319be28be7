#pragma once
// Where secrets (sign-in tokens) are kept: the desktop's secret store (the Secret Service on the
// session bus, through libsecret) when one runs, otherwise files that only the user can read.
// Secrets are named by a service and an account. Implementations are thread-safe.

#include "Platform/Error/Result.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace halvora::platform {

struct SecretLookup {
    std::optional<std::string> secret; // absent when nothing is stored
    std::optional<std::string> error; // set when the store could not be asked
    // Set with the error when the cause is the record of the chosen store (ChosenSecretStore): the
    // record's file, which cannot be used.
    std::optional<std::filesystem::path> damagedRecord;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;

    virtual SecretLookup load(const std::string& account) = 0;
    // The error says what failed.
    virtual Result<void, std::string> store(const std::string& account, const std::string& secret) = 0;
    // Removing what is not there succeeds.
    virtual Result<void, std::string> remove(const std::string& account) = 0;
    // "secret service" or "file", for the record.
    virtual std::string kind() const = 0;

    // The Secret Service or files in fallbackFolder (mode 0700, each file 0600), whichever took the
    // first secret written (ChosenSecretStore); before that the Secret Service when the session bus
    // has one (running or activatable), else files. A record of that choice which cannot be used
    // makes loading and storing fail until it can; removing a secret then clears it.
    static std::shared_ptr<SecretStore> standard(
        const std::string& service, const std::filesystem::path& fallbackFolder);
};

} // namespace halvora::platform
