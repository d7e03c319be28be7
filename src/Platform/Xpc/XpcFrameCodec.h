#pragma once
// The byte form of XpcFrame. A frame is a 4-byte big-endian body length followed by the body:
//
//   u8 kind (1 call, 2 reply) | u64 call id (not 0)
//   call only: u16 selector length | selector (UTF-8, 1..kMaxSelectorLength bytes)
//   u16 value count | values
//
// A value is a u8 tag and its content: 0 nil; 1 text (u32 length, UTF-8 bytes); 2 list (u32 count,
// texts); 3 dictionary (u32 count, key text and value text per entry, keys unique); 4 boolean (u8 0
// or 1). Integers are big-endian. Every byte of the body must be used. Stateless; any thread.

#include "Platform/Xpc/XpcFrame.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvora::platform {

class XpcFrameCodec {
public:
    static constexpr std::size_t kHeaderSize = 4;
    static constexpr std::size_t kDefaultMaxBodySize = 1024 * 1024;
    static constexpr std::size_t kMaxSelectorLength = 256;
    static constexpr std::size_t kMaxValueCount = 64;

    // Appends the frame (length prefix and body) to out. False, with out unchanged, when the frame
    // breaks the rules above or its body would exceed maxBodySize.
    static bool encode(
        const XpcFrame& frame, std::vector<std::uint8_t>& out, std::size_t maxBodySize = kDefaultMaxBodySize);

    // The body length announced by a 4-byte header.
    static std::uint32_t bodyLength(const std::uint8_t* header);

    struct Decoded {
        std::optional<XpcFrame> frame; // absent when the body is malformed
        std::string error; // why, when it is
    };
    // Decodes one body (without its length prefix).
    static Decoded decodeBody(std::string_view body);
};

} // namespace halvora::platform
