#pragma once
// Destinations the filter never classifies: the classification service itself (so that its own
// traffic is never held up behind a lookup of itself), this product's site, and the update,
// content-delivery and sign-in services of the system and the everyday software around it.
// A constant list; any thread, no lock.
//
// An entry matches the host that equals it and every host below it ("a.b.example.com" for
// "example.com"), never a host that merely ends with the same characters ("xexample.com"), so
// nobody can slip past classification by registering such a look-alike name. Matching is exact
// and case-sensitive, on the name as extracted.

#include <array>
#include <string_view>

namespace halvora {

class AllowList {
public:
    AllowList() = delete;

    static const std::array<std::string_view, 33>& entries();

    // True when the host is an entry or lies below one (after a "." boundary).
    static bool contains(std::string_view host);
};

} // namespace halvora
