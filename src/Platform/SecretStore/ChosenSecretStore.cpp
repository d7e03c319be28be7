#include "Platform/SecretStore/ChosenSecretStore.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/UntrustedFile.h"
#include "Platform/SecretStore/FileSecretStore.h"
#include "Platform/SecretStore/SecretServiceStore.h"

namespace halvora::platform {
namespace {

constexpr const char* kSecretServiceKind = "secret service";
constexpr const char* kFileKind = "file";
// The longest kind and a line feed fit with room to spare; more is not a record of ours.
constexpr std::size_t kMaxRecordBytes = 64;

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

ChosenSecretStore::Record unusable(const std::filesystem::path& file, const std::string& why)
{
    return { std::nullopt, "The record of the secret store " + file.string() + " " + why + "." };
}

} // namespace

std::filesystem::path ChosenSecretStore::recordFile(const std::filesystem::path& fallbackFolder)
{
    return fallbackFolder / "secret-store";
}

ChosenSecretStore::Record ChosenSecretStore::readRecord(const std::filesystem::path& file)
{
    // No link followed, no wait on a pipe put in its place, at most the bound read. The folder is
    // the user's own (0700): a second name there is one the user gave, as `cp -al` does.
    const auto bytes = UntrustedFile::read(file, kMaxRecordBytes, UntrustedFile::OtherNames::read);
    if (!bytes) {
        if (bytes.error().missing()) {
            return {};
        }
        return unusable(file, "cannot be used: " + bytes.error().text);
    }
    // As written ("file\n"), or as an editor leaves it without the line feed; nothing else.
    std::string_view kind = *bytes;
    if (!kind.empty() && kind.back() == '\n') {
        kind.remove_suffix(1);
    }
    if (kind == kSecretServiceKind || kind == kFileKind) {
        return { std::string(kind), std::nullopt };
    }
    return unusable(file, "names no store this version knows");
}

ChosenSecretStore::ChosenSecretStore(std::string service, std::filesystem::path fallbackFolder)
    : m_service(std::move(service))
    , m_folder(std::move(fallbackFolder))
    , m_record(recordFile(m_folder))
{
    const Record record = readRecord(m_record);
    auto store = choose(record);
    MutexLock lock(m_mutex);
    m_store = std::move(store);
    m_recordProblem = record.problem.value_or("");
    m_recorded = record.kind.has_value();
}

std::shared_ptr<SecretStore> ChosenSecretStore::choose(const Record& record) const
{
    if (record.kind) {
        return make(*record.kind);
    }
    if (record.problem) {
        return nullptr;
    }
    // Nothing recorded yet: the choice is made now.
    if (holdsSecretFiles(m_folder)) {
        return make(kFileKind);
    }
    return make(SecretServiceStore::isAvailable() ? kSecretServiceKind : kFileKind);
}

std::shared_ptr<SecretStore> ChosenSecretStore::make(const std::string& kind) const
{
    if (kind == kSecretServiceKind) {
        return std::make_shared<SecretServiceStore>(m_service);
    }
    return std::make_shared<FileSecretStore>(m_service, m_folder);
}

std::shared_ptr<SecretStore> ChosenSecretStore::chosen(std::string& problem)
{
    {
        MutexLock lock(m_mutex);
        if (m_store) {
            return m_store;
        }
    }
    // Read and chosen outside the lock: asking the bus may take a moment.
    const Record record = readRecord(m_record);
    auto store = choose(record);
    MutexLock lock(m_mutex);
    if (!m_store) {
        m_store = std::move(store);
        m_recordProblem = record.problem.value_or("");
        m_recorded = record.kind.has_value();
    }
    problem = m_recordProblem;
    return m_store;
}

std::string ChosenSecretStore::kind() const
{
    MutexLock lock(m_mutex);
    return m_store ? m_store->kind() : std::string();
}

SecretLookup ChosenSecretStore::load(const std::string& account)
{
    std::string problem;
    const auto store = chosen(problem);
    if (!store) {
        return { std::nullopt, problem, m_record };
    }
    // Outside the lock: a keyring may take its time.
    return store->load(account);
}

Result<void, std::string> ChosenSecretStore::store(const std::string& account, const std::string& secret)
{
    std::string problem;
    const auto store = chosen(problem);
    if (!store) {
        return Unexpected(problem);
    }
    if (auto stored = store->store(account, secret); !stored) {
        return stored;
    }
    MutexLock lock(m_mutex);
    if (!m_recorded) {
        // Without the record the next start may choose another store and miss this secret.
        if (auto recorded = AtomicFile::write(m_record, store->kind() + "\n", 0600, 0700); !recorded) {
            return Unexpected("The choice of secret store could not be recorded: " + recorded.error());
        }
        m_recorded = true;
    }
    return {};
}

Result<void, std::string> ChosenSecretStore::remove(const std::string& account)
{
    std::string problem;
    const auto store = chosen(problem);
    if (!store) {
        return removeEverywhere(account);
    }
    return store->remove(account);
}

Result<void, std::string> ChosenSecretStore::removeEverywhere(const std::string& account)
{
    // Which store holds the secret is unknown, so it goes from each that may hold it. The file
    // first: it is the one this folder answers for, and while it cannot go the record stays.
    if (auto removed = make(kFileKind)->remove(account); !removed) {
        return removed;
    }
    // A Secret Service that does not answer keeps its item (nothing else could remove it now): the
    // user is let out all the same. One that answers removes it.
    if (SecretServiceStore::isAvailable()) {
        (void)make(kSecretServiceKind)->remove(account);
    }
    // Whatever stands in the record's place (a folder, a link, a pipe) is the record: a link goes,
    // not what it names.
    std::error_code error;
    std::filesystem::remove_all(m_record, error);
    if (error) {
        return Unexpected(
            "The record of the secret store " + m_record.string() + " could not be removed: " + error.message() + ".");
    }
    // No store is chosen while the record could not be used: the next use reads it again, finds
    // none and chooses as a first start does.
    return {};
}

} // namespace halvora::platform
