/*
 * Turns a classification answer body into its threat and category lists. A body that fails to
 * parse is logged twice, with the library's description and with the body decoded lossily, and
 * yields a result that is not ok. Any JSON that parses counts as ok, even when neither list can be
 * read from it.
 */
#include "NetworkFilter/ClassifierApi.h"

#include "NetworkFilter/CVLog.h"
#include "NetworkFilter/Utf8.h"

#include <nlohmann/json.hpp>

namespace halvora {
namespace {

using nlohmann::json;

constexpr std::string_view kParseData = "parseData(_:)";

// The list when the value is an array holding texts only.
std::optional<ClassifierApi::Names> textList(const json& value)
{
    // Any non-array value, and any array holding a non-text element (for example ["news", 3]),
    // gives no list at all rather than a partial one.
    if (!value.is_array()) {
        return std::nullopt;
    }
    ClassifierApi::Names names;
    names.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string()) {
            return std::nullopt;
        }
        names.push_back(element.get<std::string>());
    }
    return names;
}

bool isOne(const json& value)
{
    // Only a JSON number equal to 1 passes, whether written 1 or 1.0; the text "1" and the boolean
    // true do not.
    return value.is_number() && value.get<double>() == 1.0;
}

// nlohmann's messages open with "[json.exception.parse_error.101] "; the rest is the description.
std::string describe(const json::parse_error& error)
{
    std::string_view text = error.what();
    // When the text opens with '[' but holds no "] ", it is kept whole.
    if (!text.empty() && text.front() == '[') {
        const auto end = text.find("] ");
        if (end != std::string_view::npos) {
            text.remove_prefix(end + 2);
        }
    }
    return std::string(text);
}

} // namespace

ClassifierApi::ParsedData ClassifierApi::parseData(std::optional<std::string_view> data)
{
    if (!data) {
        return {};
    }
    json root;
    try {
        root = json::parse(data->begin(), data->end());
    } catch (const json::parse_error& error) {
        // parse_error is the only exception caught here.
        CVLog("DataTask JSON error: " + describe(error) + "\n", __FILE__, kParseData);
        CVLog("DataTask error: " + decodeUtf8Lossy(*data) + "\n", __FILE__, kParseData);
        return {};
    }
    ParsedData result;
    result.ok = true;
    if (!root.is_object()) {
        return result;
    }
    const auto statusCode = root.find("status_code");
    // Threats are read only under status_code 1. For {"status_code":1,"status_message":"phishing"}
    // they are ["phishing"]; under status_code 0 they stay absent whatever the message says.
    if (statusCode != root.end() && isOne(*statusCode)) {
        const auto message = root.find("status_message");
        if (message != root.end()) {
            if (message->is_string()) {
                result.threats = Names{message->get<std::string>()};
            } else {
                result.threats = textList(*message);
            }
        }
    }
    if (const auto categories = root.find("categories"); categories != root.end()) {
        result.categories = textList(*categories);
    }
    return result;
}

} // namespace halvora
