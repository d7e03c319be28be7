#pragma once
// The stored form of a list of category names: joined with "," (nothing between them), split at
// every "," when read, empty names kept, so "" reads as one empty name. A name holding a ","
// cannot be stored; the category names in use hold none. Stateless.

#include <string>
#include <string_view>
#include <vector>

namespace halvora {

class CategoryList {
public:
    CategoryList() = delete;

    static std::string join(const std::vector<std::string>& names);
    static std::vector<std::string> split(std::string_view text);
};

} // namespace halvora
