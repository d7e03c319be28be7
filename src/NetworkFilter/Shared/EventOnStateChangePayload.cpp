/*
 * Codes the four state-change payload members as a JSON object and reads them back. Because
 * ordered_json keeps insertion order, the keys always come out in the listed order. Decoding
 * refuses any object that lacks a member or gives one the wrong type.
 */
#include "NetworkFilter/Shared/EventOnStateChangePayload.h"

#include "Platform/Json/BoundedJson.h"

#include <nlohmann/json.hpp>

namespace halvora {

using Json = nlohmann::ordered_json;

EventOnStateChangePayload::EventOnStateChangePayload(std::string secureDataStorePath,
    std::vector<std::string> blockedCategories, bool isFiltering, bool nativeServiceAvailable)
    : m_secureDataStorePath(std::move(secureDataStorePath))
    , m_blockedCategories(std::move(blockedCategories))
    , m_isFiltering(isFiltering)
    , m_nativeServiceAvailable(nativeServiceAvailable)
{
}

std::string EventOnStateChangePayload::encode() const
{
    // Example output:
    // {"secureDataStorePath":"/p","blockedCategories":["a"],"isFiltering":true,"nativeServiceAvailable":false}.
    const Json json = {
        { "secureDataStorePath", m_secureDataStorePath },
        { "blockedCategories", m_blockedCategories },
        { "isFiltering", m_isFiltering },
        { "nativeServiceAvailable", m_nativeServiceAvailable },
    };
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<EventOnStateChangePayload> EventOnStateChangePayload::decode(std::string_view text)
{
    // Anything that is not a JSON object, such as an array or a bare number, gives absent.
    const Json json = platform::parseBoundedJson<Json>(text);
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto path = json.find("secureDataStorePath");
    const auto categories = json.find("blockedCategories");
    const auto filtering = json.find("isFiltering");
    const auto available = json.find("nativeServiceAvailable");
    // Extra keys are ignored, but each of the four must be present with its type.
    if (path == json.end() || !path->is_string() || categories == json.end() || !categories->is_array()
        || filtering == json.end() || !filtering->is_boolean() || available == json.end() || !available->is_boolean()) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    // A single non-string element, as in ["a", 1], rejects the whole payload rather than dropping
    // that element.
    for (const auto& element : *categories) {
        if (!element.is_string()) {
            return std::nullopt;
        }
        names.push_back(element.get<std::string>());
    }
    return EventOnStateChangePayload(
        path->get<std::string>(), std::move(names), filtering->get<bool>(), available->get<bool>());
}

} // namespace halvora
