#pragma once
// The block lists the application keeps the filter daemon's store in line with, fixed in the
// application, in the order they are sent. Constant; any thread.

#include <string>
#include <vector>

namespace halvora::app {

class CategoriesGroup {
public:
    CategoriesGroup() = delete;

    // "malware", "phishing", "fraud", "miners", "pua".
    static const std::vector<std::string>& malwareCategories();
    // The fourteen content categories, from "drugs" to "weapons".
    static const std::vector<std::string>& parentalCategories();
};

} // namespace halvora::app
