/*
 * Keeps track of which nf_tables filter tables the daemon made, through a small record file of
 * family names and table handles checked against nft's listing of each table. Each public method
 * reads the record afresh and runs nft, found through CommandRunner::find, to list the family's
 * table. The record is rewritten when an entry is added, given its handle, or dropped. claim()
 * comes before the daemon's first rule, settle() after it, and release() or releaseRecorded() once
 * its rules are gone. QueueRules builds nft's arguments and reads its listing.
 */
#include "Platform/ContentFilter/FilterTables.h"

#include "Platform/ContentFilter/CommandRunner.h"
#include "Platform/ContentFilter/QueueRules.h"
#include "Platform/Log/LogSink.h"

#include <sys/socket.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <system_error>

namespace halvora::platform {
namespace {

// Family name → the handle of the table the daemon made (absent: not known yet).
using Record = std::map<std::string, std::optional<std::uint64_t>>;

// Any family other than AF_INET6 maps to "ip".
std::string familyName(int family)
{
    return family == AF_INET6 ? "ip6" : "ip";
}

// An empty path means there is no record. A missing file also gives an empty record, since the
// first getline fails.
Record readRecord(const std::filesystem::path& record)
{
    Record families;
    if (record.empty()) {
        return families;
    }
    std::ifstream file(record);
    for (std::string line; std::getline(file, line);) {
        // "ip6 42" gives family ip6 with handle 42. A lone "ip" gives an absent handle, which
        // matches whatever handle the table has.
        const auto space = line.find(' ');
        const std::string family = line.substr(0, space);
        if (family != "ip" && family != "ip6") {
            continue;
        }
        std::optional<std::uint64_t> handle;
        if (space != std::string::npos) {
            std::uint64_t value = 0;
            const char* begin = line.data() + space + 1;
            const char* end = line.data() + line.size();
            const auto parsed = std::from_chars(begin, end, value);
            // The whole rest of the line must be a number. "ip 42x", "ip " and "ip -1" are skipped
            // entirely.
            if (parsed.ec != std::errc() || parsed.ptr != end) {
                continue; // not a line of ours
            }
            handle = value;
        }
        // A later line for the same family replaces an earlier one.
        families[family] = handle;
    }
    return families;
}

// Replaces the record in one step (a temporary file renamed over it); an empty one is removed.
void writeRecord(const std::filesystem::path& record, const Record& families)
{
    if (record.empty()) {
        return;
    }
    std::error_code error;
    if (families.empty()) {
        std::filesystem::remove(record, error);
        return;
    }
    // Renaming the temporary over the record replaces it in one step, so a reader sees either the
    // old content or the new.
    const auto temporary = record.string() + ".new";
    {
        std::ofstream file(temporary, std::ios::trunc);
        for (const auto& [family, handle] : families) {
            file << family;
            if (handle) {
                file << ' ' << *handle;
            }
            file << '\n';
        }
        // On a write failure, the old record stays as it was.
        if (!file.flush()) {
            logLine("FilterTables: cannot record the daemon's filter tables in " + temporary);
            return;
        }
    }
    std::filesystem::rename(temporary, record, error);
    if (error) {
        logLine(
            "FilterTables: cannot record the daemon's filter tables in " + record.string() + ": " + error.message());
    }
}

void forget(const std::filesystem::path& record, Record& recorded, const std::string& family)
{
    // The file is rewritten only when the family was recorded, so forgetting an unrecorded family
    // writes nothing.
    if (recorded.erase(family) > 0) {
        writeRecord(record, recorded);
    }
}

// Whether the recorded entry names the table nft lists now.
bool sameTable(const std::optional<std::uint64_t>& recordedHandle, const std::string& listing)
{
    // With recorded handle 42, a listing showing handle 57, or none, gives false.
    return !recordedHandle || QueueRules::nftTableHandle(listing) == recordedHandle;
}

} // namespace

bool FilterTables::claim(const std::filesystem::path& record, int family, const std::string& iptables)
{
    // Without nft the tables cannot be told apart, so nothing is claimed.
    const auto nft = CommandRunner::find("nft");
    if (!nft) {
        return false;
    }
    auto recorded = readRecord(record);
    const std::string name = familyName(family);
    const auto listing = CommandRunner::run(*nft, QueueRules::nftListTable(family));
    // The listing succeeds only when the family's table already exists.
    if (listing.succeeded()) {
        // Made by an earlier run of the daemon when recorded with this handle; else someone else's.
        const auto entry = recorded.find(name);
        // An existing table missing from the record belongs to someone else.
        if (entry == recorded.end()) {
            return false;
        }
        if (!sameTable(entry->second, listing.output)) {
            logLine("FilterTables: the " + name
                + " filter table the daemon made was deleted, and another program made it anew: it is not the "
                  "daemon's");
            forget(record, recorded, name);
            return false;
        }
        return true;
    }
    // The table does not exist yet. Only the nf_tables back end names "nf_tables" in its version
    // text, and only that back end will make the table.
    if (CommandRunner::run(iptables, { "--version" }).output.find("nf_tables") == std::string::npos) {
        forget(record, recorded, name); // the legacy back end makes no nf_tables table
        return false;
    }
    const auto entry = recorded.find(name);
    // The record is written only when the entry is missing or carries a handle. An entry already
    // without a handle needs no write.
    if (entry == recorded.end() || entry->second) {
        recorded[name] = std::nullopt; // its handle once it is made
        writeRecord(record, recorded);
    }
    return true;
}

void FilterTables::settle(const std::filesystem::path& record, int family)
{
    const auto nft = CommandRunner::find("nft");
    auto recorded = readRecord(record);
    const auto entry = recorded.find(familyName(family));
    // Only an entry that claim() left without a handle is settled; a recorded handle is never
    // replaced here.
    if (!nft || entry == recorded.end() || entry->second) {
        return;
    }
    const auto listing = CommandRunner::run(*nft, QueueRules::nftListTable(family));
    // When the table is still missing or its listing shows no handle, the entry stays without one.
    if (const auto handle = listing.succeeded() ? QueueRules::nftTableHandle(listing.output) : std::nullopt) {
        entry->second = handle;
        writeRecord(record, recorded);
    }
}

void FilterTables::release(const std::filesystem::path& record, int family)
{
    const auto nft = CommandRunner::find("nft");
    if (!nft) {
        return;
    }
    const std::string name = familyName(family);
    const std::string table = name + " filter";
    auto recorded = readRecord(record);
    const auto entry = recorded.find(name);
    const auto listing = CommandRunner::run(*nft, QueueRules::nftListTable(family));
    // A failed listing is taken to mean the table is gone.
    bool gone = !listing.succeeded();
    // A table that is not the recorded one is left alone and only forgotten.
    if (!gone && entry != recorded.end() && !sameTable(entry->second, listing.output)) {
        logLine("FilterTables: left the " + table + " table: another program made it after the daemon's went");
        gone = true; // the daemon's own is gone
    } else if (!gone && QueueRules::nftTableHoldsNothing(listing.output)) {
        // A failed delete leaves the entry recorded, so a later release tries again.
        gone = CommandRunner::run(*nft, QueueRules::nftDeleteTable(family)).succeeded();
        logLine("FilterTables: " + std::string(gone ? "deleted" : "could not delete") + " the " + table
            + " table the daemon made");
    } else if (!gone) {
        // Nothing is deleted here, and the entry stays recorded.
        logLine("FilterTables: left the " + table + " table the daemon made: it holds what others put there");
    }
    if (gone) {
        forget(record, recorded, name);
    }
}

void FilterTables::releaseRecorded(const std::filesystem::path& record, const std::set<int>& families)
{
    // The loop walks the record read here, while each release() reads the file again and may
    // rewrite it.
    for (const auto& [name, handle] : readRecord(record)) {
        // readRecord keeps only "ip" and "ip6", so every other name is "ip".
        const int family = name == "ip6" ? AF_INET6 : AF_INET;
        if (families.contains(family)) {
            release(record, family);
        }
    }
}

} // namespace halvora::platform
