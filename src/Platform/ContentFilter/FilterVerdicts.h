#pragma once
// The verdicts a filter provider gives. Plain values; any thread.

#include <cstddef>

namespace halvora::platform {

// The answer to a new flow: decide now, or ask to see the flow's first bytes first.
struct NewFlowVerdict {
    enum class Kind { Allow, Drop, FilterData };
    Kind kind = Kind::Allow;
    bool filterInbound = false;
    std::size_t peekInboundBytes = 0;
    bool filterOutbound = false;
    std::size_t peekOutboundBytes = 0;

    static NewFlowVerdict allow() { return {}; }
    static NewFlowVerdict drop() { return { Kind::Drop }; }
    static NewFlowVerdict filterData(
        bool filterInbound, std::size_t peekInboundBytes, bool filterOutbound, std::size_t peekOutboundBytes)
    {
        return { Kind::FilterData, filterInbound, peekInboundBytes, filterOutbound, peekOutboundBytes };
    }
    bool operator==(const NewFlowVerdict&) const = default;
};

// The answer after seeing a flow's bytes. Both are final for the flow.
enum class DataVerdict { Allow, Drop };

} // namespace halvora::platform
