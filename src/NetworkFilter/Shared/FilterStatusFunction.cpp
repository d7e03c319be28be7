/*
 * Reads the daemon's JSON status report back into a FilterStatus on the application side. It
 * prints either the decoded record or the reason for failure as one line on standard output. Every
 * failure, whether from the parser or from a member check, becomes an exception that decode
 * catches, so decode returns absent instead of throwing.
 */
#include "NetworkFilter/Shared/FilterStatusFunction.h"

#include "Platform/Json/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace halvora {
namespace {

using Json = nlohmann::ordered_json;

void printLine(const std::string& text)
{
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
}

bool readBool(const Json& object, const char* key)
{
    // at throws when the key is missing, and decode's catch turns that into absent, just like a
    // type mismatch.
    const auto& value = object.at(key);
    if (!value.is_boolean()) {
        throw std::invalid_argument(std::string("\"") + key + "\" is not a boolean");
    }
    return value.get<bool>();
}

std::vector<std::string> readNames(const Json& object, const char* key)
{
    const auto& value = object.at(key);
    if (!value.is_array()) {
        throw std::invalid_argument(std::string("\"") + key + "\" is not an array");
    }
    std::vector<std::string> names;
    for (const auto& element : value) {
        if (!element.is_string()) {
            throw std::invalid_argument(std::string("\"") + key + "\" holds a value that is not a string");
        }
        names.push_back(element.get<std::string>());
    }
    return names;
}

} // namespace

std::optional<FilterStatus> FilterStatusFunction::decode(const std::optional<std::string>& text)
{
    if (!text) {
        return std::nullopt;
    }
    try {
        std::string problem;
        const Json json = platform::parseBoundedJson<Json>(*text, &problem);
        // A text that failed to parse comes back discarded, and the reason the parser left in
        // problem is thrown and then printed.
        if (json.is_discarded()) {
            throw std::invalid_argument(problem);
        }
        if (!json.is_object()) {
            throw std::invalid_argument("the report is not a JSON object");
        }
        FilterStatus status;
        status.filterMalware = readBool(json, "filterMalware");
        status.filterParental = readBool(json, "filterParental");
        status.listMalware = readNames(json, "listMalware");
        status.listParental = readNames(json, "listParental");
        printLine(status.description());
        return status;
    } catch (const std::exception& error) {
        // The printed line is the exception's text, for example "filterParental" is not a boolean.
        printLine(error.what());
        return std::nullopt;
    }
}

} // namespace halvora
