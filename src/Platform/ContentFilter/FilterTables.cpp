#include "Platform/ContentFilter/FilterTables.h"

#include "Platform/ContentFilter/CommandRunner.h"
#include "Platform/ContentFilter/QueueRules.h"
#include "Platform/Log/LogSink.h"

#include <sys/socket.h>

#include <fstream>
#include <set>
#include <system_error>

namespace halvora::platform {
namespace {

std::string familyName(int family)
{
    return family == AF_INET6 ? "ip6" : "ip";
}

std::set<std::string> readRecord(const std::filesystem::path& record)
{
    std::set<std::string> families;
    if (record.empty()) {
        return families;
    }
    std::ifstream file(record);
    for (std::string line; std::getline(file, line);) {
        if (line == "ip" || line == "ip6") {
            families.insert(line);
        }
    }
    return families;
}

// Replaces the record in one step (a temporary file renamed over it); an empty one is removed.
void writeRecord(const std::filesystem::path& record, const std::set<std::string>& families)
{
    if (record.empty()) {
        return;
    }
    std::error_code error;
    if (families.empty()) {
        std::filesystem::remove(record, error);
        return;
    }
    const auto temporary = record.string() + ".new";
    {
        std::ofstream file(temporary, std::ios::trunc);
        for (const auto& family : families) {
            file << family << '\n';
        }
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

} // namespace

bool FilterTables::claim(const std::filesystem::path& record, int family, const std::string& iptables)
{
    const auto nft = CommandRunner::find("nft");
    if (!nft) {
        return false;
    }
    auto recorded = readRecord(record);
    const bool exists = CommandRunner::run(*nft, QueueRules::nftListTable(family)).succeeded();
    if (exists) {
        // Made by an earlier run of the daemon when recorded; else someone else's.
        return recorded.count(familyName(family)) > 0;
    }
    if (CommandRunner::run(iptables, { "--version" }).output.find("nf_tables") == std::string::npos) {
        return false; // the legacy back end makes no nf_tables table
    }
    if (recorded.insert(familyName(family)).second) {
        writeRecord(record, recorded);
    }
    return true;
}

void FilterTables::release(const std::filesystem::path& record, int family)
{
    const auto nft = CommandRunner::find("nft");
    if (!nft) {
        return;
    }
    const std::string table = familyName(family) + " filter";
    const auto listing = CommandRunner::run(*nft, QueueRules::nftListTable(family));
    bool gone = !listing.succeeded();
    if (!gone && QueueRules::nftTableHoldsNothing(listing.output)) {
        gone = CommandRunner::run(*nft, QueueRules::nftDeleteTable(family)).succeeded();
        logLine("FilterTables: " + std::string(gone ? "deleted" : "could not delete") + " the " + table
            + " table the daemon made");
    } else if (!gone) {
        logLine("FilterTables: left the " + table + " table the daemon made: it holds what others put there");
    }
    auto recorded = readRecord(record);
    if (gone && recorded.erase(familyName(family)) > 0) {
        writeRecord(record, recorded);
    }
}

void FilterTables::releaseRecorded(const std::filesystem::path& record)
{
    for (const auto& family : readRecord(record)) {
        release(record, family == "ip6" ? AF_INET6 : AF_INET);
    }
}

} // namespace halvora::platform
