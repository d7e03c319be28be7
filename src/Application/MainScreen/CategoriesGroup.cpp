/*
 * Two fixed name lists, each built once as a function-local static and returned by reference.
 */
#include "Application/MainScreen/CategoriesGroup.h"

namespace halvora::app {

const std::vector<std::string>& CategoriesGroup::malwareCategories()
{
    // Order matters: MainScreenLink compares these lists element by element with the stored ones.
    static const std::vector<std::string> list { "malware", "phishing", "fraud", "miners", "pua" };
    return list;
}

const std::vector<std::string>& CategoriesGroup::parentalCategories()
{
    static const std::vector<std::string> list { "drugs", "maturecontent", "gambling", "hacking", "hate", "illegal",
        "narcotics", "filesharing", "onlinedating", "onlinepay", "porn", "suicide", "violentcartoons", "weapons" };
    return list;
}

} // namespace halvora::app
