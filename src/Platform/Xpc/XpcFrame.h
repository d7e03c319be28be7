#pragma once
// One message on an IPC link: a call (a selector and its arguments, answered by a reply with the
// same call id) or a reply (the values handed to the caller's reply). A plain value type.

#include "Platform/Xpc/XpcValue.h"

#include <cstdint>
#include <string>

namespace halvora::platform {

struct XpcFrame {
    enum class Kind : std::uint8_t { call = 1, reply = 2 };

    Kind kind = Kind::call;
    std::uint64_t callId = 0; // chosen by the caller, never 0; a reply carries its call's id
    std::string selector; // calls only
    XpcValues values; // a call's arguments or a reply's values

    friend bool operator==(const XpcFrame&, const XpcFrame&) = default;
};

} // namespace halvora::platform
