#pragma once
// Reads big-endian fields of a length-prefixed wire structure out of a byte buffer that may end
// before the structure does (the filter sees only a flow's first bytes). Two limits are kept: what
// the enclosing structure declares, and what the buffer actually holds. A read past either fails,
// and so does a nested length larger than its parent declares. A small value over borrowed bytes;
// used by the message readers on the caller's thread.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

namespace halvora {

class ByteCursor {
public:
    // A whole structure of exactly these bytes.
    explicit ByteCursor(std::span<const std::uint8_t> bytes)
        : m_bytes(bytes)
        , m_declared(bytes.size())
    {
    }

    // A structure declared to be `declared` bytes long whose available bytes are `bytes` (cut to
    // the declared length when the buffer holds more).
    ByteCursor(std::span<const std::uint8_t> bytes, std::size_t declared)
        : m_bytes(bytes.first(bytes.size() < declared ? bytes.size() : declared))
        , m_declared(declared)
    {
    }

    // The first bytes of a stream that goes on past them: a structure may be longer than they are.
    static ByteCursor streamPrefix(std::span<const std::uint8_t> bytes)
    {
        return ByteCursor(bytes, std::numeric_limits<std::size_t>::max());
    }

    // Bytes declared but not yet read, whether or not the buffer holds them.
    std::size_t declaredRemaining() const { return m_declared; }
    // Bytes left in the buffer within the declared length.
    std::span<const std::uint8_t> available() const { return m_bytes; }
    bool atDeclaredEnd() const { return m_declared == 0; }

    std::optional<std::uint8_t> u8()
    {
        if (m_bytes.empty()) {
            return std::nullopt;
        }
        const std::uint8_t value = m_bytes[0];
        advance(1);
        return value;
    }

    std::optional<std::uint16_t> u16()
    {
        if (m_bytes.size() < 2) {
            return std::nullopt;
        }
        const auto value = static_cast<std::uint16_t>((m_bytes[0] << 8) | m_bytes[1]);
        advance(2);
        return value;
    }

    std::optional<std::uint32_t> u24()
    {
        if (m_bytes.size() < 3) {
            return std::nullopt;
        }
        const auto value = static_cast<std::uint32_t>((m_bytes[0] << 16) | (m_bytes[1] << 8) | m_bytes[2]);
        advance(3);
        return value;
    }

    // The next `length` bytes, all of them present in the buffer.
    std::optional<std::span<const std::uint8_t>> bytes(std::size_t length)
    {
        if (m_bytes.size() < length) {
            return std::nullopt;
        }
        const auto value = m_bytes.first(length);
        advance(length);
        return value;
    }

    bool skip(std::size_t length) { return bytes(length).has_value(); }

    // The next `length` declared bytes as a structure of their own, which may be cut short by the
    // buffer's end; absent when the length overruns this structure's declared end.
    std::optional<ByteCursor> nested(std::size_t length)
    {
        if (length > m_declared) {
            return std::nullopt;
        }
        ByteCursor inner(m_bytes, length);
        m_bytes = m_bytes.subspan(inner.m_bytes.size());
        m_declared -= length;
        return inner;
    }

private:
    void advance(std::size_t length)
    {
        m_bytes = m_bytes.subspan(length);
        m_declared -= length;
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_declared;
};

} // namespace halvora
