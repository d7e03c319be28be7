/*
 * Codes a state-change event as JSON and reads it back. The payload type codes its own members,
 * and this code wraps them as a nested object beside the callback name, under the keys
 * "callbackName" and "payload".
 */
#include "NetworkFilter/Shared/EventOnStateChange.h"

#include "Platform/Json/BoundedJson.h"

#include <nlohmann/json.hpp>

namespace halvora {

using Json = nlohmann::ordered_json;

EventOnStateChange::EventOnStateChange(std::string secureDataStorePath, std::vector<std::string> blockedCategories,
    bool isFiltering, bool nativeServiceAvailable)
    : m_payload(std::move(secureDataStorePath), std::move(blockedCategories), isFiltering, nativeServiceAvailable)
{
}

std::string EventOnStateChange::encode() const
{
    Json json;
    json["callbackName"] = callbackName;
    // The payload's text is parsed back into a JSON value, so it nests as an object rather than as
    // a quoted string.
    json["payload"] = Json::parse(m_payload.encode());
    // With the replace handler, invalid UTF-8 in a text is substituted instead of making dump
    // throw.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<EventOnStateChange> EventOnStateChange::decode(std::string_view text)
{
    const Json json = platform::parseBoundedJson<Json>(text);
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto name = json.find("callbackName");
    const auto payload = json.find("payload");
    if (name == json.end() || !name->is_string() || payload == json.end()) {
        return std::nullopt;
    }
    // The payload is written out again and handed to the payload's decoder, so its member checks
    // live in one place.
    auto decodedPayload = EventOnStateChangePayload::decode(payload->dump());
    if (!decodedPayload) {
        return std::nullopt;
    }
    EventOnStateChange event(std::move(*decodedPayload));
    event.callbackName = name->get<std::string>();
    return event;
}

} // namespace halvora
