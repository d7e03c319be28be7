#pragma once
// Cuts a byte stream into frames: bytes go in as they arrive, whole frames come out. A frame whose
// announced body exceeds the size limit is reported malformed as soon as its header is in, without
// waiting for (or buffering) the body. Owned by one thread (a connection's I/O thread).

#include "Platform/Xpc/XpcFrame.h"
#include "Platform/Xpc/XpcFrameCodec.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace halvora::platform {

class XpcFrameReader {
public:
    explicit XpcFrameReader(std::size_t maxBodySize = XpcFrameCodec::kDefaultMaxBodySize)
        : m_maxBodySize(maxBodySize)
    {
    }

    void append(const std::uint8_t* data, std::size_t size);

    struct Next {
        enum class Status { needMore, frame, malformed };
        Status status = Status::needMore;
        XpcFrame frame; // when status is frame
        std::string error; // when status is malformed
    };
    // The next whole frame. After a malformed frame the stream cannot be resynchronised: the
    // caller ends the link.
    Next next();

    // Bytes received but not yet taken as frames.
    std::size_t buffered() const { return m_buffer.size() - m_offset; }

private:
    std::size_t m_maxBodySize;
    std::string m_buffer;
    std::size_t m_offset = 0;
};

} // namespace halvora::platform
