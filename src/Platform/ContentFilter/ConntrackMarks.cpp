/*
 * Clears mark bits in conntrack entries through libnetfilter_conntrack, either for one flow found
 * by its original tuple or for every entry whose masked mark equals one of several values. Each
 * call opens its own handle, owned by a unique_ptr, so every return path closes it. The
 * single-flow path reads the mark through readMark, then sends an update. The bulk path runs
 * filtered dumps that collect gathers into Collected, and sends the updates only once all dumps
 * are done.
 */
#include "Platform/ContentFilter/ConntrackMarks.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <libnetfilter_conntrack/libnetfilter_conntrack.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace halvora::platform {
namespace {

// These deleters let unique_ptr free the library's objects on every return path.
struct HandleCloser {
    void operator()(nfct_handle* handle) const { nfct_close(handle); }
};
struct ConntrackDeleter {
    void operator()(nf_conntrack* entry) const { nfct_destroy(entry); }
};
struct FilterDeleter {
    void operator()(nfct_filter_dump* filter) const { nfct_filter_dump_destroy(filter); }
};
using Entry = std::unique_ptr<nf_conntrack, ConntrackDeleter>;

// State shared with collect through its void* argument: the bits to clear, and the updates built
// during the dumps.
struct Collected {
    std::uint32_t mask = 0;
    std::vector<Entry> updates;
};

// Keeps, for each entry the dump shows, an update naming the entry by its original tuple (and zone)
// and carrying the new mark, and nothing else, so no other state of the entry is touched.
int collect(enum nf_conntrack_msg_type, nf_conntrack* entry, void* data)
{
    auto& collected = *static_cast<Collected*>(data);
    Entry update(nfct_new());
    if (!update) {
        // Failing to allocate an update stops this dump early.
        return NFCT_CB_STOP;
    }
    // NFCT_CP_ORIG copies only the original-direction tuple, which names the entry.
    nfct_copy(update.get(), entry, NFCT_CP_ORIG);
    // The zone is copied only when set, since entries in different zones can share a tuple.
    if (nfct_attr_is_set(entry, ATTR_ZONE) > 0) {
        nfct_set_attr_u16(update.get(), ATTR_ZONE, nfct_get_attr_u16(entry, ATTR_ZONE));
    }
    // The new mark keeps the bits outside the mask. With mark 0x1F3 and mask 0xF0, the update
    // carries 0x103.
    nfct_set_attr_u32(update.get(), ATTR_MARK, nfct_get_attr_u32(entry, ATTR_MARK) & ~collected.mask);
    collected.updates.push_back(std::move(update));
    return NFCT_CB_CONTINUE;
}

// Reads the mark of the entry a query names.
int readMark(enum nf_conntrack_msg_type, nf_conntrack* entry, void* data)
{
    *static_cast<std::optional<std::uint32_t>*>(data) = nfct_get_attr_u32(entry, ATTR_MARK);
    // Stops after the first entry handed in.
    return NFCT_CB_STOP;
}

} // namespace

ConntrackMarks::Outcome ConntrackMarks::clear(const FlowKey& key, std::uint32_t mask)
{
    Outcome outcome;
    // A subscription of 0 joins no event groups; the handle is used only for queries.
    std::unique_ptr<nfct_handle, HandleCloser> handle(nfct_open(CONNTRACK, 0));
    Entry tuple(nfct_new());
    if (!handle || !tuple) {
        outcome.error = std::string("Cannot open connection tracking: ") + std::strerror(errno);
        return outcome;
    }
    // Any family other than AF_INET6 is treated as IPv4.
    const bool v6 = key.family == AF_INET6;
    nfct_set_attr_u8(tuple.get(), ATTR_ORIG_L3PROTO, v6 ? AF_INET6 : AF_INET);
    nfct_set_attr(tuple.get(), v6 ? ATTR_ORIG_IPV6_SRC : ATTR_ORIG_IPV4_SRC, key.source.data());
    nfct_set_attr(tuple.get(), v6 ? ATTR_ORIG_IPV6_DST : ATTR_ORIG_IPV4_DST, key.destination.data());
    nfct_set_attr_u8(tuple.get(), ATTR_ORIG_L4PROTO, static_cast<std::uint8_t>(key.protocol));
    // The ports go in network byte order, as conntrack's port attributes expect.
    nfct_set_attr_u16(tuple.get(), ATTR_ORIG_PORT_SRC, htons(key.sourcePort));
    nfct_set_attr_u16(tuple.get(), ATTR_ORIG_PORT_DST, htons(key.destinationPort));

    std::optional<std::uint32_t> mark;
    nfct_callback_register(handle.get(), NFCT_T_ALL, readMark, &mark);
    if (nfct_query(handle.get(), NFCT_Q_GET, tuple.get()) != 0) {
        // ENOENT means no such connection, which gives an empty outcome rather than an error.
        if (errno != ENOENT) {
            outcome.error = std::string("Cannot read a connection mark: ") + std::strerror(errno);
        }
        return outcome;
    }
    nfct_callback_unregister(handle.get());
    // Nothing to do when no mark was read or it has none of the bits. Mark 0x2 with mask 0x4
    // returns cleared 0.
    if (!mark || (*mark & mask) == 0) {
        return outcome;
    }
    // The same tuple names the entry, now carrying the new mark.
    nfct_set_attr_u32(tuple.get(), ATTR_MARK, *mark & ~mask);
    if (nfct_query(handle.get(), NFCT_Q_UPDATE, tuple.get()) == 0) {
        ++outcome.cleared;
    } else if (errno != ENOENT) {
        outcome.error = std::string("Cannot change a connection mark: ") + std::strerror(errno);
    }
    return outcome;
}

ConntrackMarks::Outcome ConntrackMarks::clear(std::uint32_t mask, std::initializer_list<std::uint32_t> values)
{
    Outcome outcome;
    std::unique_ptr<nfct_handle, HandleCloser> handle(nfct_open(CONNTRACK, 0));
    if (!handle) {
        outcome.error = std::string("Cannot open connection tracking: ") + std::strerror(errno);
        return outcome;
    }
    Collected collected;
    collected.mask = mask;
    // One registration serves every dump, so updates from all values gather in one list.
    nfct_callback_register(handle.get(), NFCT_T_ALL, collect, &collected);
    for (const auto value : values) {
        std::unique_ptr<nfct_filter_dump, FilterDeleter> filter(nfct_filter_dump_create());
        if (!filter) {
            outcome.error = "Cannot create a connection tracking filter";
            return outcome;
        }
        // Each dump returns the entries whose mark ANDed with mask equals value. Mask 0x3 with
        // values {1, 2} runs two dumps.
        nfct_filter_dump_mark mark { value, mask };
        nfct_filter_dump_set_attr(filter.get(), NFCT_FILTER_DUMP_MARK, &mark);
        // A failed dump returns at once, and no update is sent.
        if (nfct_query(handle.get(), NFCT_Q_DUMP_FILTER, filter.get()) != 0) {
            outcome.error = std::string("Cannot read connection tracking: ") + std::strerror(errno);
            return outcome;
        }
    }
    nfct_callback_unregister(handle.get());
    // Every update is tried. Each failure other than ENOENT overwrites error, so the last such
    // failure is the one reported.
    for (const auto& update : collected.updates) {
        if (nfct_query(handle.get(), NFCT_Q_UPDATE, update.get()) == 0) {
            ++outcome.cleared;
        } else if (errno != ENOENT) {
            outcome.error = std::string("Cannot change a connection mark: ") + std::strerror(errno);
        }
    }
    return outcome;
}

} // namespace halvora::platform
