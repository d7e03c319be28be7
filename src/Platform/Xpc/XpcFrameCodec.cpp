/*
 * Converts XpcFrame to and from the byte layout in the header. encode() validates the frame,
 * writes through Writer with a zero length placeholder, then back-fills the length once the body
 * size is known, trimming out to its old size on any failure. decodeBody() drives a Reader whose
 * first fault is kept while every later read yields zero or empty, so fields are read in a row and
 * checked once; writeValue() and readValue() are the two halves of the per-value tag scheme.
 */
#include "Platform/Xpc/XpcFrameCodec.h"

#include <limits>

namespace halvora::platform {
namespace {

enum Tag : std::uint8_t { tagNil = 0, tagText = 1, tagList = 2, tagDictionary = 3, tagBool = 4 };

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t code = 0;
        std::uint32_t minimum = 0;
        // The lead byte's high bits give the sequence length and its payload bits; stray
        // continuation bytes (0x80 to 0xBF) and 0xF8 and above match no branch and are refused.
        if ((c & 0xE0) == 0xC0) {
            length = 2, code = c & 0x1F, minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, code = c & 0x0F, minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, code = c & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) < length) {
            return false;
        }
        for (std::size_t i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (p[i] & 0x3F);
        }
        // Example: C0 80 decodes to 0, below the 0x80 minimum for two bytes, so the overlong form
        // is refused; ED A0 80 gives (0xD<<6|0x20)<<6 = 0xD800, a surrogate.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        p += length;
    }
    return true;
}

class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out)
        : m_out(out)
    {
    }

    void u8(std::uint8_t v) { m_out.push_back(v); }
    void u16(std::uint16_t v) { be(v, 2); }
    void u32(std::uint32_t v) { be(v, 4); }
    void u64(std::uint64_t v) { be(v, 8); }
    // Size and UTF-8 are checked before writing, so a refused text appends nothing; the tag byte
    // writeValue() already wrote is removed by encode() trimming out.
    bool text(const std::string& s)
    {
        if (s.size() > std::numeric_limits<std::uint32_t>::max() || !isUtf8(s)) {
            return false;
        }
        u32(static_cast<std::uint32_t>(s.size()));
        m_out.insert(m_out.end(), s.begin(), s.end());
        return true;
    }

private:
    // Writes the low bytes of v most significant first: u16(0x0102) appends 01 then 02.
    void be(std::uint64_t v, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i) {
            m_out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    std::vector<std::uint8_t>& m_out;
};

// Tries each kind in turn; a value that is none of nil, text, list or dictionary is written as a
// boolean. List items and dictionary keys and items are all texts, and the first bad one ends the
// write with false.
bool writeValue(Writer& w, const XpcValue& value)
{
    if (value.isNil()) {
        w.u8(tagNil);
        return true;
    }
    if (const auto* text = value.asText()) {
        w.u8(tagText);
        return w.text(*text);
    }
    if (const auto* list = value.asList()) {
        if (list->size() > std::numeric_limits<std::uint32_t>::max()) {
            return false;
        }
        w.u8(tagList);
        w.u32(static_cast<std::uint32_t>(list->size()));
        for (const auto& item : *list) {
            if (!w.text(item)) {
                return false;
            }
        }
        return true;
    }
    if (const auto* dictionary = value.asDictionary()) {
        if (dictionary->size() > std::numeric_limits<std::uint32_t>::max()) {
            return false;
        }
        w.u8(tagDictionary);
        w.u32(static_cast<std::uint32_t>(dictionary->size()));
        for (const auto& [key, item] : *dictionary) {
            if (!w.text(key) || !w.text(item)) {
                return false;
            }
        }
        return true;
    }
    w.u8(tagBool);
    w.u8(*value.asBool() ? 1 : 0);
    return true;
}

// Reads the body front to back; the first fault stops it and is kept.
class Reader {
public:
    explicit Reader(std::string_view body)
        : m_data(body)
    {
    }

    bool failed() const { return !m_error.empty(); }
    const std::string& error() const { return m_error; }
    std::size_t remaining() const { return m_data.size() - m_offset; }
    void fail(std::string why)
    {
        if (m_error.empty()) {
            m_error = std::move(why);
        }
    }

    // Returns 0 once the reader has failed or too few bytes remain, so callers test failed()
    // rather than the value.
    std::uint64_t be(int bytes)
    {
        if (failed() || remaining() < static_cast<std::size_t>(bytes)) {
            fail("truncated");
            return 0;
        }
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            v = (v << 8) | static_cast<unsigned char>(m_data[m_offset++]);
        }
        return v;
    }

    std::string bytes(std::size_t length)
    {
        if (failed() || remaining() < length) {
            fail("truncated");
            return {};
        }
        std::string out(m_data.substr(m_offset, length));
        m_offset += length;
        return out;
    }

    std::string text()
    {
        // A length larger than the rest of the body makes bytes() fail with "truncated" before any
        // copy is made.
        const auto length = static_cast<std::size_t>(be(4));
        std::string out = bytes(length);
        if (!failed() && !isUtf8(out)) {
            fail("text is not UTF-8");
        }
        return out;
    }

    // A count of items that each take at least minItemSize bytes: bounded by what is left, so a
    // forged count never makes us reserve memory for items that are not there.
    std::size_t count(std::size_t minItemSize)
    {
        const auto n = static_cast<std::size_t>(be(4));
        // Example: with 10 bytes left and minItemSize 4 at most 2 items fit, so a count of 3
        // fails; 4 is the u32 length each text carries, 8 the two lengths of a dictionary entry.
        if (!failed() && n > remaining() / minItemSize) {
            fail("count exceeds the frame");
            return 0;
        }
        return n;
    }

private:
    std::string_view m_data;
    std::size_t m_offset = 0;
    std::string m_error;
};

XpcValue readValue(Reader& r)
{
    // When the tag byte cannot be read be() returns 0, which lands in tagNil; the reader has
    // failed, so the caller discards the value.
    switch (static_cast<std::uint8_t>(r.be(1))) {
    case tagNil:
        return {};
    case tagText:
        return XpcValue(r.text());
    case tagList: {
        XpcValue::List list;
        const std::size_t n = r.count(4);
        list.reserve(n);
        // Stops at the first failed text; the partial list is returned, but the reader's failure
        // decides the outcome.
        for (std::size_t i = 0; i < n && !r.failed(); ++i) {
            list.push_back(r.text());
        }
        return XpcValue(std::move(list));
    }
    case tagDictionary: {
        XpcValue::Dictionary dictionary;
        const std::size_t n = r.count(8);
        for (std::size_t i = 0; i < n && !r.failed(); ++i) {
            std::string key = r.text();
            std::string item = r.text();
            // A repeated key fails the frame instead of one entry being lost, so a decoded
            // dictionary holds as many entries as its count.
            if (!r.failed() && !dictionary.emplace(std::move(key), std::move(item)).second) {
                r.fail("duplicate dictionary key");
            }
        }
        return XpcValue(std::move(dictionary));
    }
    case tagBool: {
        const auto v = r.be(1);
        // Only 0 and 1 are accepted: a byte of 2 fails the frame rather than being read as true.
        if (v > 1) {
            r.fail("boolean out of range");
        }
        return XpcValue(v == 1);
    }
    default:
        r.fail("unknown value tag");
        return {};
    }
}

} // namespace

bool XpcFrameCodec::encode(const XpcFrame& frame, std::vector<std::uint8_t>& out, std::size_t maxBodySize)
{
    // Checks run before anything is written, so a refused frame leaves out untouched; the value
    // count and selector limits also keep the u16 casts below from truncating.
    if (frame.callId == 0 || frame.values.size() > kMaxValueCount) {
        return false;
    }
    if (frame.kind == XpcFrame::Kind::call
        && (frame.selector.empty() || frame.selector.size() > kMaxSelectorLength || !isUtf8(frame.selector))) {
        return false;
    }
    const std::size_t start = out.size();
    Writer w(out);
    w.u32(0); // length, filled in below
    w.u8(static_cast<std::uint8_t>(frame.kind));
    w.u64(frame.callId);
    if (frame.kind == XpcFrame::Kind::call) {
        w.u16(static_cast<std::uint16_t>(frame.selector.size()));
        out.insert(out.end(), frame.selector.begin(), frame.selector.end());
    }
    w.u16(static_cast<std::uint16_t>(frame.values.size()));
    for (const auto& value : frame.values) {
        if (!writeValue(w, value)) {
            out.resize(start);
            return false;
        }
    }
    // The body is everything after the 4-byte placeholder at start; it must fit both the caller's
    // limit and the u32 header.
    const std::size_t body = out.size() - start - kHeaderSize;
    if (body > maxBodySize || body > std::numeric_limits<std::uint32_t>::max()) {
        out.resize(start);
        return false;
    }
    // Back-fills the placeholder big-endian: a body of 300 bytes gives 00 00 01 2C.
    for (std::size_t i = 0; i < kHeaderSize; ++i) {
        out[start + i] = static_cast<std::uint8_t>(body >> (8 * (kHeaderSize - 1 - i)));
    }
    return true;
}

std::uint32_t XpcFrameCodec::bodyLength(const std::uint8_t* header)
{
    // The caller must supply at least kHeaderSize readable bytes; they are only reassembled
    // big-endian.
    return (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) | (std::uint32_t(header[2]) << 8)
        | std::uint32_t(header[3]);
}

XpcFrameCodec::Decoded XpcFrameCodec::decodeBody(std::string_view body)
{
    Reader r(body);
    XpcFrame frame;
    const auto kind = r.be(1);
    if (!r.failed() && kind != static_cast<std::uint8_t>(XpcFrame::Kind::call)
        && kind != static_cast<std::uint8_t>(XpcFrame::Kind::reply)) {
        r.fail("unknown frame kind");
    }
    frame.kind = static_cast<XpcFrame::Kind>(kind);
    frame.callId = r.be(8);
    if (!r.failed() && frame.callId == 0) {
        r.fail("call id 0");
    }
    if (frame.kind == XpcFrame::Kind::call && !r.failed()) {
        const auto length = static_cast<std::size_t>(r.be(2));
        if (!r.failed() && (length == 0 || length > kMaxSelectorLength)) {
            r.fail("selector length out of range");
        }
        frame.selector = r.bytes(length);
        if (!r.failed() && !isUtf8(frame.selector)) {
            r.fail("selector is not UTF-8");
        }
    }
    // After an earlier fault be() returns 0, so the loop below does not run.
    const auto count = static_cast<std::size_t>(r.be(2));
    if (!r.failed() && count > kMaxValueCount) {
        r.fail("too many values");
    }
    for (std::size_t i = 0; i < count && !r.failed(); ++i) {
        frame.values.push_back(readValue(r));
    }
    // Every byte must be used: a body that decodes cleanly but has bytes left over is refused.
    if (!r.failed() && r.remaining() != 0) {
        r.fail("trailing bytes");
    }
    if (r.failed()) {
        return { std::nullopt, r.error() };
    }
    return { std::move(frame), {} };
}

} // namespace halvora::platform
