// The ClientHello assembly on arbitrary segments of arbitrary bytes: it must stay within its
// buffers and its 16 KiB, give back only bytes of the stream in their places, and come to the
// same answer from segments as from the whole stream at once.
//
// Input: a count of segments (first byte, 1 to 8), that many (offset, length) pairs of 16-bit
// values, then the stream. The first segment starts at offset 0, as a flow's first payload does.

#include "Platform/ContentFilter/ClientHelloAssembly.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using halvora::platform::ClientHelloAssembly;
    if (size < 1) {
        return 0;
    }
    const std::size_t count = 1 + data[0] % 8;
    if (size < 1 + 4 * count) {
        return 0;
    }
    const std::span<const std::uint8_t> plan(data + 1, 4 * count);
    const std::span<const std::uint8_t> stream(data + 1 + 4 * count, size - 1 - 4 * count);
    if (stream.empty() || !ClientHelloAssembly::beginsHello(stream.first(1))) {
        return 0;
    }
    require(ClientHelloAssembly::shownLength(stream, 1000) <= stream.size(), "shown within the bytes");

    const std::uint32_t start = 0xfffffff0u; // the numbers wrap inside the stream
    const std::size_t firstLength = std::min<std::size_t>(stream.size(), 1 + (plan[2] << 8 | plan[3]));
    ClientHelloAssembly assembly(start, stream.first(firstLength));
    for (std::size_t i = 1; i < count; ++i) {
        const std::size_t offset = (static_cast<std::size_t>(plan[4 * i]) << 8 | plan[4 * i + 1]) % stream.size();
        const std::size_t length
            = std::min<std::size_t>(stream.size() - offset, plan[4 * i + 2] << 8 | plan[4 * i + 3]);
        assembly.add(start + static_cast<std::uint32_t>(offset), stream.subspan(offset, length));
    }
    const auto bytes = assembly.bytes();
    require(bytes.size() <= ClientHelloAssembly::maxBytes, "at most 16 KiB");
    require(std::equal(bytes.begin(), bytes.end(), stream.begin()), "the stream's own bytes, in place");
    require(!assembly.complete() || assembly.ready(), "complete means ready");

    // All of it at once: the same hello as its segments give when they cover it.
    ClientHelloAssembly whole(start, stream);
    const auto wholeBytes = whole.bytes();
    require(wholeBytes.size() >= bytes.size(), "segments give no more than the whole");
    require(whole.ready() == ClientHelloAssembly::readyIn(stream), "ready alike from a first payload");
    return 0;
}
