#pragma once
// The nf_tables "filter" tables (ip and ip6) that iptables-nft makes when the daemon puts its first
// rule there. A table the daemon made is its own: it is deleted again once nft's own listing shows
// nothing in it (QueueRules::nftTableHoldsNothing); a table another program made, or one holding
// anything of anyone else's, is never touched. Which tables the daemon made is recorded in a file,
// one a line: the family ("ip", "ip6") and the handle nft gave the table, so that the daemon started
// again after a crash, and the clean-up after it, still know them as their own, and so that a table
// of the daemon's that another program deleted (`nft flush ruleset`) and someone then made anew is
// not taken for the daemon's: nft never gives a handle twice. A line without a handle (written
// before the table's first rule, or by an older version) names the family's table whatever its
// handle. Without a record file (an empty path) only the run that made a table knows it, by name.
// Stateless; one process at a time writes a record.

#include <filesystem>
#include <set>
#include <string>

namespace halvora::platform {

class FilterTables {
public:
    FilterTables() = delete;

    // Before the daemon's first rule in the family's table (`iptables`: that family's tool): true
    // when the table is the daemon's own, either recorded (with the handle it still has) or not
    // there yet, so that iptables-nft is about to make it (then it is recorded now, and settle()
    // adds its handle once it is made). A recorded table that is gone, or that has another handle
    // now, is forgotten. False without nft or with the legacy iptables, which makes no nf_tables
    // table.
    static bool claim(const std::filesystem::path& record, int family, const std::string& iptables);

    // After the daemon's first rule made the table it claimed: records the handle nft gave it.
    static void settle(const std::filesystem::path& record, int family);

    // Deletes the family's table when it is the recorded one and holds nothing, and forgets it once
    // it is gone or is no longer the one the daemon made. A table of the daemon's that still holds
    // something stays recorded, so that a later run deletes it once it is empty.
    static void release(const std::filesystem::path& record, int family);

    // Releases every recorded table of the given families (AF_INET, AF_INET6): the clean-up after
    // a daemon that ended without stopping, for the families whose rules it removed.
    static void releaseRecorded(const std::filesystem::path& record, const std::set<int>& families);
};

} // namespace halvora::platform
