#pragma once
// Clears bits of connection marks in the kernel's connection tracking table of the process's
// network namespace: verdicts saved there by an earlier run of the daemon, so that those
// connections are judged again under the current lists, and a blocked connection's verdict once
// its reset is out, so that it does not reach a later connection on the same addresses and ports.
// Needs CAP_NET_ADMIN. Stateless; any thread.

#include "Platform/ContentFilter/FlowKey.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace halvora::platform {

class ConntrackMarks {
public:
    struct Outcome {
        std::size_t cleared = 0; // connections whose mark was changed
        std::string error; // empty on success
    };

    // For every connection whose mark, under mask, equals one of values: clears the mask's bits and
    // keeps the others. Connections that end meanwhile are skipped.
    static Outcome clear(std::uint32_t mask, std::initializer_list<std::uint32_t> values);

    // For the connection whose original direction the key gives: clears the mask's bits of its
    // mark and keeps the others. Nothing to do (no such connection, no such bits) is no error.
    static Outcome clear(const FlowKey& key, std::uint32_t mask);
};

} // namespace halvora::platform
