#pragma once
// Which flows a provider wants to see: a list of rules, each a network match with an action, and
// a default action for flows no rule matches. Plain values; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvora::platform {

struct NetworkRule {
    enum class Protocol : int { Any = 0, Tcp = 1, Udp = 2 };
    enum class Direction : int { Any = 0, Inbound = 1, Outbound = 2 };

    std::optional<std::string> remoteNetwork; // address text; absent: any
    std::uint8_t remotePrefix = 0;
    std::optional<std::string> localNetwork;
    std::uint8_t localPrefix = 0;
    Protocol protocol = Protocol::Any;
    Direction direction = Direction::Any;
    bool operator==(const NetworkRule&) const = default;
};

// Filter actions, by value: 1 allow, 2 drop, 3 filter the data (show the flow to the provider).
enum class FilterAction : int { Allow = 1, Drop = 2, FilterData = 3 };

struct FilterRule {
    NetworkRule networkRule;
    FilterAction action = FilterAction::FilterData;
    bool operator==(const FilterRule&) const = default;
};

struct FilterSettings {
    std::vector<FilterRule> rules;
    FilterAction defaultAction = FilterAction::Allow;
    bool operator==(const FilterSettings&) const = default;
};

} // namespace halvora::platform
