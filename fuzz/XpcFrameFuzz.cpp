// Feeds arbitrary bytes, as a peer on the IPC socket could send them, through the frame reader, cut
// in two. Whatever is decoded must encode again and decode to the same frame; nothing may
// crash, leak or read out of bounds.
#include "Platform/Xpc/XpcFrameCodec.h"
#include "Platform/Xpc/XpcFrameReader.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace halvora::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    constexpr std::size_t kLimit = 64 * 1024;
    // The first byte picks where the stream is cut, so frames also arrive split.
    const std::size_t cut = data[0] % size;
    XpcFrameReader reader(kLimit);
    auto drain = [&] {
        for (;;) {
            auto next = reader.next();
            if (next.status != XpcFrameReader::Next::Status::frame) {
                return next.status == XpcFrameReader::Next::Status::needMore;
            }
            std::vector<std::uint8_t> again;
            if (!XpcFrameCodec::encode(next.frame, again, kLimit)) {
                std::abort(); // a frame we accepted must be one we can send
            }
            XpcFrameReader check(kLimit);
            check.append(again.data(), again.size());
            const auto round = check.next();
            if (round.status != XpcFrameReader::Next::Status::frame || !(round.frame == next.frame)) {
                std::abort();
            }
        }
    };
    reader.append(data + 1, cut);
    if (drain()) {
        reader.append(data + 1 + cut, size - 1 - cut);
        drain();
    }
    return 0;
}
