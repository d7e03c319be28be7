// The daemon's half of FilterStatusFunction: the report is built from the store, which only the
// daemon links, so this definition lives with the daemon's library.
#include "NetworkFilter/Shared/FilterStatusFunction.h"

#include "NetworkFilter/Daemon/Database.h"
#include "NetworkFilter/Shared/CategoryList.h"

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

std::vector<std::string> listOf(const std::optional<std::string>& text)
{
    return text ? CategoryList::split(*text) : std::vector<std::string> {};
}

} // namespace

std::optional<std::string> FilterStatusFunction::encode(Database& database)
{
    FilterStatus status;
    status.filterMalware = database.switchIsOn(SettingsKey::filterMalware);
    status.filterParental = database.switchIsOn(SettingsKey::filterCategories);
    status.listMalware = listOf(database.settingsTableGet(SettingsKey::blockingMalware));
    status.listParental = listOf(database.settingsTableGet(SettingsKey::blockingCategories));

    try {
        const Json json = {
            { "filterMalware", status.filterMalware },
            { "filterParental", status.filterParental },
            { "listMalware", status.listMalware },
            { "listParental", status.listParental },
        };
        // Bytes that are no UTF-8 become U+FFFD rather than failing the whole report.
        std::string text = json.dump(-1, ' ', false, Json::error_handler_t::replace);
        printLine(text);
        return text;
    } catch (const std::exception& error) {
        printLine(error.what());
        return std::nullopt;
    }
}

} // namespace halvora
