#pragma once
// The store the user's secrets are kept in, chosen once: the first secret written records the
// kind of store that took it ("secret service" or "file") in a file of the fallback folder, and
// every later start uses the recorded kind, whether or not a Secret Service can be reached then.
// So a sign-in is read from where it was written, and a keyring that does not open is reported as
// such instead of being passed over for an empty folder. Until something is written, the choice
// is made at each start: files when the folder already holds secrets (written before the choice
// was recorded), else the Secret Service when the session bus has one, else files.
//
// Only a missing record leaves the choice open. A record that is there but cannot be read, or
// names no kind this version knows, is a failure of the store: loading and storing report it (and
// no store is chosen in its place, which could hide the user's secrets or write them elsewhere),
// and each later call reads the record again, so a record put right (or removed) is taken up.
// Removing a secret while the record cannot be used (a sign-out) is the way out: the secret is
// removed from every store that may hold it and can be reached (the file; the Secret Service's
// item when the service answers, while one that does not answer keeps it, as nothing could remove
// it now), then the record, so that the next write chooses as a first start does.
// m_mutex guards the chosen store and the record's state; the stores are thread-safe.

#include "Platform/Dispatch/Mutex.h"
#include "Platform/SecretStore/SecretStore.h"

#include <optional>
#include <string>

namespace halvora::platform {

class ChosenSecretStore final : public SecretStore {
public:
    ChosenSecretStore(std::string service, std::filesystem::path fallbackFolder);

    SecretLookup load(const std::string& account) override;
    Result<void, std::string> store(const std::string& account, const std::string& secret) override;
    Result<void, std::string> remove(const std::string& account) override;
    // Empty while the record cannot be used.
    std::string kind() const override;

    // Where the choice is recorded.
    static std::filesystem::path recordFile(const std::filesystem::path& fallbackFolder);

    // What a record holds: neither field set when there is none; the kind it names ("secret
    // service" or "file", as written: the name and one line feed, or the name alone); or why it
    // cannot be used. Reads at most a few bytes and follows no link; a record with other names (a
    // backup restored by hard links) is read as any other, in a folder only the user writes.
    struct Record {
        std::optional<std::string> kind;
        std::optional<std::string> problem;
    };
    static Record readRecord(const std::filesystem::path& file);

private:
    // The recorded store, reading a record that could not be used before once more; null with
    // the problem when it still cannot be used.
    std::shared_ptr<SecretStore> chosen(std::string& problem);
    // The store a record names, the one chosen now when there is none, or null.
    std::shared_ptr<SecretStore> choose(const Record& record) const;
    std::shared_ptr<SecretStore> make(const std::string& kind) const;
    // Removes the account's secret from each store that may hold it, then the record.
    Result<void, std::string> removeEverywhere(const std::string& account);

    const std::string m_service;
    const std::filesystem::path m_folder;
    const std::filesystem::path m_record;
    mutable Mutex m_mutex;
    std::shared_ptr<SecretStore> m_store GUARDED_BY(m_mutex); // null while the record cannot be used
    std::string m_recordProblem GUARDED_BY(m_mutex);
    bool m_recorded GUARDED_BY(m_mutex) = false;
};

} // namespace halvora::platform
