#pragma once
// Clears bits of connection marks in the kernel's connection tracking table of the process's
// network namespace, so that verdicts saved there by an earlier run of the daemon are forgotten and
// those connections are judged again under the current lists. Needs CAP_NET_ADMIN. Stateless; any
// thread.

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
};

} // namespace halvora::platform
