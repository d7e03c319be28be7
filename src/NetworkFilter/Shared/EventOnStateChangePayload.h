#pragma once
// The payload of a state-change event, coded as a JSON object with the keys "secureDataStorePath",
// "blockedCategories", "isFiltering" and "nativeServiceAvailable". Offered for callers that exchange
// such events; nothing in the filter or the application sends one. An immutable value.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvora {

class EventOnStateChangePayload {
public:
    EventOnStateChangePayload(std::string secureDataStorePath, std::vector<std::string> blockedCategories,
        bool isFiltering, bool nativeServiceAvailable);

    const std::string& secureDataStorePath() const { return m_secureDataStorePath; }
    const std::vector<std::string>& blockedCategories() const { return m_blockedCategories; }
    bool isFiltering() const { return m_isFiltering; }
    bool nativeServiceAvailable() const { return m_nativeServiceAvailable; }

    bool operator==(const EventOnStateChangePayload&) const = default;

    // Compact JSON.
    std::string encode() const;
    // Absent unless the text is a JSON object holding all four members with their types.
    static std::optional<EventOnStateChangePayload> decode(std::string_view text);

private:
    std::string m_secureDataStorePath;
    std::vector<std::string> m_blockedCategories;
    bool m_isFiltering;
    bool m_nativeServiceAvailable;
};

} // namespace halvora
