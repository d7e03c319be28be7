#pragma once
// A state-change event: a callback name ("onStateChange" unless changed) and its payload, coded as
// a JSON object {"callbackName": ..., "payload": {...}}. Offered for callers that exchange such
// events; nothing in the filter or the application sends one. A value; the payload is fixed.

#include "NetworkFilter/Shared/EventOnStateChangePayload.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvora {

class EventOnStateChange {
public:
    EventOnStateChange(std::string secureDataStorePath, std::vector<std::string> blockedCategories, bool isFiltering,
        bool nativeServiceAvailable);

    std::string callbackName = "onStateChange";

    const EventOnStateChangePayload& payload() const { return m_payload; }

    bool operator==(const EventOnStateChange&) const = default;

    // Compact JSON.
    std::string encode() const;
    // Absent unless the text is a JSON object with a text "callbackName" and a valid "payload".
    static std::optional<EventOnStateChange> decode(std::string_view text);

private:
    explicit EventOnStateChange(EventOnStateChangePayload payload)
        : m_payload(std::move(payload))
    {
    }

    EventOnStateChangePayload m_payload;
};

} // namespace halvora
