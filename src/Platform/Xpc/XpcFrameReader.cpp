/*
 * Buffers incoming bytes in one string and hands out frames from a read offset: append() compacts
 * and adds bytes, next() reads the length with XpcFrameCodec::bodyLength, waits for the whole
 * body, then decodes it with decodeBody().
 */
#include "Platform/Xpc/XpcFrameReader.h"

#include <string_view>

namespace halvora::platform {

void XpcFrameReader::append(const std::uint8_t* data, std::size_t size)
{
    // Drop what has been consumed before growing, so the buffer stays about one frame large.
    if (m_offset > 0 && m_offset >= m_buffer.size() / 2) {
        // Example: with 100 bytes held and 60 consumed, the 60 are erased and the offset reset
        // before appending.
        m_buffer.erase(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(reinterpret_cast<const char*>(data), size);
}

XpcFrameReader::Next XpcFrameReader::next()
{
    Next result;
    if (buffered() < XpcFrameCodec::kHeaderSize) {
        return result;
    }
    const auto* header = reinterpret_cast<const std::uint8_t*>(m_buffer.data() + m_offset);
    const std::size_t length = XpcFrameCodec::bodyLength(header);
    // The offset is not advanced, so a later call reports the same oversized header again.
    if (length > m_maxBodySize) {
        result.status = Next::Status::malformed;
        result.error
            = "frame of " + std::to_string(length) + " bytes exceeds the limit of " + std::to_string(m_maxBodySize);
        return result;
    }
    if (buffered() - XpcFrameCodec::kHeaderSize < length) {
        return result;
    }
    const std::string_view body(m_buffer.data() + m_offset + XpcFrameCodec::kHeaderSize, length);
    auto decoded = XpcFrameCodec::decodeBody(body);
    // A frame's bytes are consumed whether or not its body decodes.
    m_offset += XpcFrameCodec::kHeaderSize + length;
    if (!decoded.frame) {
        result.status = Next::Status::malformed;
        result.error = std::move(decoded.error);
        return result;
    }
    result.status = Next::Status::frame;
    result.frame = std::move(*decoded.frame);
    return result;
}

} // namespace halvora::platform
