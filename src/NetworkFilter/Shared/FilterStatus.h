#pragma once
// The daemon's status report: which filter switches are on and which block lists are stored.
// Travels as compact JSON with the keys "filterMalware", "filterParental", "listMalware" and
// "listParental" (FilterStatusFunction). A plain value.

#include <string>
#include <vector>

namespace halvora {

struct FilterStatus {
    bool filterMalware = false;
    bool filterParental = false; // the switch stored as "filterCategories"
    std::vector<std::string> listMalware;
    std::vector<std::string> listParental;

    bool operator==(const FilterStatus&) const = default;

    // The record with its fields, for progress output:
    // FilterStatus(filterMalware: true, filterParental: false, listMalware: ["a"], listParental: [])
    std::string description() const;
};

} // namespace halvora
