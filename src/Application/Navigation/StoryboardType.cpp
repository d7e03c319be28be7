/*
 * Maps each storyboard case to its raw value and storyboard name through one table whose rows
 * follow the enum's order.
 */
#include "Application/Navigation/StoryboardType.h"

#include <array>

namespace halvora::app {

namespace {

struct Entry {
    StoryboardType type;
    std::string_view raw;
    std::string_view name;
};

constexpr std::array<Entry, 3> kEntries { {
    { StoryboardType::main, "main", "Main" },
    { StoryboardType::registration, "registration", "Registration" },
    { StoryboardType::mainscreen, "mainscreen", "MainScreen" },
} };

} // namespace

std::string_view rawValue(StoryboardType type)
{
    // Indexes by the enum's value, so rows must stay in declaration order; at() throws
    // std::out_of_range for any value outside the three.
    return kEntries.at(static_cast<std::size_t>(type)).raw;
}

std::optional<StoryboardType> storyboardTypeFromRawValue(std::string_view raw)
{
    for (const Entry& entry : kEntries) {
        if (entry.raw == raw) {
            return entry.type;
        }
    }
    return std::nullopt;
}

std::string_view storyboardName(StoryboardType type)
{
    return kEntries.at(static_cast<std::size_t>(type)).name;
}

} // namespace halvora::app
