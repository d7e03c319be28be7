#pragma once
// The nf_tables "filter" tables (ip and ip6) that iptables-nft makes when the daemon puts its first
// rule there. A table the daemon made is its own: it is deleted again once nft's own listing shows
// nothing in it (QueueRules::nftTableHoldsNothing); a table another program made, or one holding
// anything of anyone else's, is never touched. Which tables the daemon made is recorded in a file
// (one family a line: "ip", "ip6"), so that the daemon started again after a crash, and the
// clean-up after it, still know them as its own; without a record file (an empty path) only the
// run that made a table knows it. Stateless; one process at a time writes a record.

#include <filesystem>
#include <string>

namespace halvora::platform {

class FilterTables {
public:
    FilterTables() = delete;

    // Before the daemon's first rule in the family's table (`iptables`: that family's tool): true
    // when the table is the daemon's own, either recorded by an earlier run or not there yet, so
    // that iptables-nft is about to make it (then it is recorded now). False without nft or with
    // the legacy iptables, which makes no nf_tables table.
    static bool claim(const std::filesystem::path& record, int family, const std::string& iptables);

    // Deletes the family's table when it holds nothing, and forgets it once it is gone. A table
    // that still holds something stays recorded, so that a later run deletes it once it is empty.
    static void release(const std::filesystem::path& record, int family);

    // Releases every recorded table: the clean-up after a daemon that ended without stopping.
    static void releaseRecorded(const std::filesystem::path& record);
};

} // namespace halvora::platform
