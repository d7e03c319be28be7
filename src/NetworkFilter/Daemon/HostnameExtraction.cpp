#include "NetworkFilter/Daemon/HostnameExtraction.h"

#include "NetworkFilter/Daemon/DnsQueryReader.h"
#include "NetworkFilter/Daemon/HttpRequestReader.h"
#include "NetworkFilter/Daemon/TlsClientHelloReader.h"
#include "Platform/Url/Url.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace halvora {
namespace {

constexpr std::size_t kMinimumDataLength = 5;
// The scan's two leading bytes (a DNS identifier, a TLS content type and version byte, ...).
constexpr std::size_t kUnexaminedPrefix = 2;
// The flow's first bytes that anything but the ClientHello reader looks at: a ClientHello is shown
// up to its server name or whole (up to 16 KiB), every other flow's first 1000 bytes. Past them a
// hello holds key material, which the scan would read as made-up names.
constexpr std::size_t kPeekedBytes = 1000;
// DNS's limit for a name in text form; longer structured names are not host names.
constexpr std::size_t kMaxHostNameLength = 253;

constexpr bool isScanHostChar(std::uint8_t byte)
{
    return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || byte == '-' || byte == '_';
}

// A top-level label in its ASCII-compatible (internationalised) form: "xn--" and then letters,
// digits and hyphens ("xn--p1ai", "xn--fiqs8s"). Such a label is a name like any letters-only one.
bool isAceLabel(std::string_view label)
{
    if (label.size() <= 4 || (label[0] | 0x20) != 'x' || (label[1] | 0x20) != 'n' || label[2] != '-'
        || label[3] != '-') {
        return false;
    }
    return std::all_of(label.begin() + 4, label.end(),
        [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Bit i set when byte i of the 64 at `bytes` is a host character.
std::uint64_t hostCharMask(const std::uint8_t* bytes)
{
    std::uint64_t mask = 0;
#if defined(__SSE2__)
    // Unsigned range tests through signed compares: shift the range's start to -128.
    const __m128i digitShift = _mm_set1_epi8(static_cast<char>(0x80 - '0'));
    const __m128i digitLimit = _mm_set1_epi8(static_cast<char>(-128 + 10));
    const __m128i letterShift = _mm_set1_epi8(static_cast<char>(0x80 - 'a'));
    const __m128i letterLimit = _mm_set1_epi8(static_cast<char>(-128 + 26));
    const __m128i dash = _mm_set1_epi8('-');
    const __m128i underscore = _mm_set1_epi8('_');
    for (int part = 0; part < 4; ++part) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * part));
        const __m128i digits = _mm_cmplt_epi8(_mm_add_epi8(v, digitShift), digitLimit);
        const __m128i letters = _mm_cmplt_epi8(_mm_add_epi8(v, letterShift), letterLimit);
        const __m128i others = _mm_or_si128(_mm_cmpeq_epi8(v, dash), _mm_cmpeq_epi8(v, underscore));
        const auto bits
            = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(digits, letters), others)));
        mask |= static_cast<std::uint64_t>(bits) << (16 * part);
    }
#else
    for (int i = 0; i < 64; ++i) {
        mask |= static_cast<std::uint64_t>(isScanHostChar(bytes[i])) << i;
    }
#endif
    return mask;
}

// The scan, read as positions. Byte i "closes" when it and the byte before it are not host
// characters (the unexamined bytes count as such): that is where a non-empty current text ends.
// Between two consecutive closing positions c1 < c2 the text is bytes [c1 + 1, c2), its last byte the
// separator that became ".". So a text of 6 or more characters ends at a closing position with no
// other in the 6 positions before it, which a few mask operations find 64 bytes at a time; only
// those few are looked at byte by byte. The result is the byte-by-byte pass's, without a
// string built for texts that are thrown away.
class Scanner {
public:
    explicit Scanner(std::span<const std::uint8_t> data)
        : m_data(data)
    {
    }

    std::optional<std::string> firstCandidate() const
    {
        std::uint64_t previousNonHostTop = 1; // the byte before the buffer counts as "not host"
        std::uint64_t previousClosing = ~std::uint64_t { 0 };
        for (std::size_t base = 0; base < m_data.size(); base += 64) {
            const std::size_t count = std::min<std::size_t>(64, m_data.size() - base);
            std::uint64_t host = 0;
            if (count == 64) {
                host = hostCharMask(m_data.data() + base);
            } else {
                std::array<std::uint8_t, 64> block {}; // zero is not a host character
                std::memcpy(block.data(), m_data.data() + base, count);
                host = hostCharMask(block.data());
            }
            if (base == 0) {
                host &= ~((std::uint64_t { 1 } << kUnexaminedPrefix) - 1);
            }
            const std::uint64_t nonHost = ~host;
            const std::uint64_t closing = nonHost & ((nonHost << 1) | previousNonHostTop);
            std::uint64_t longTextEnds = closing;
            for (int k = 1; k <= 6; ++k) {
                longTextEnds &= ~((closing << k) | (previousClosing >> (64 - k)));
            }
            if (count < 64) {
                longTextEnds &= (std::uint64_t { 1 } << count) - 1;
            }
            for (; longTextEnds != 0; longTextEnds &= longTextEnds - 1) {
                if (auto candidate
                    = candidateClosedAt(base + static_cast<std::size_t>(std::countr_zero(longTextEnds)))) {
                    return candidate;
                }
            }
            previousNonHostTop = nonHost >> 63;
            previousClosing = closing;
        }
        return std::nullopt;
    }

private:
    bool isHostAt(std::size_t i) const { return i >= kUnexaminedPrefix && isScanHostChar(m_data[i]); }
    bool isClosingAt(std::size_t i) const { return !isHostAt(i) && (i == 0 || !isHostAt(i - 1)); }

    // The text that ends at `closing` (at least 6 characters long, its last the separator),
    // when it passes the domain test.
    std::optional<std::string> candidateClosedAt(std::size_t closing) const
    {
        const std::size_t nameEnd = closing - 1; // the separator that became the trailing "."
        std::size_t lastPieceStart = nameEnd;
        while (lastPieceStart > kUnexaminedPrefix && isHostAt(lastPieceStart - 1)) {
            --lastPieceStart;
        }
        const std::string_view lastPiece(
            reinterpret_cast<const char*>(m_data.data()) + lastPieceStart, nameEnd - lastPieceStart);
        if (!(lastPiece.size() >= 2
                && std::all_of(lastPiece.begin(), lastPiece.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            && !isAceLabel(lastPiece)) {
            return std::nullopt;
        }
        // Before the last piece there must be a separator that follows another piece.
        const std::size_t before = lastPieceStart - 1;
        if (lastPieceStart <= kUnexaminedPrefix || !isHostAt(before - 1)) {
            return std::nullopt;
        }
        std::size_t start = before;
        while (!isClosingAt(start - 1)) {
            --start;
        }
        std::string name(nameEnd - start, '.');
        for (std::size_t i = start; i < nameEnd; ++i) {
            if (isScanHostChar(m_data[i])) {
                name[i - start] = static_cast<char>(m_data[i]);
            }
        }
        return name;
    }

    std::span<const std::uint8_t> m_data;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t& index)
{
    const auto lead = static_cast<unsigned char>(text[index]);
    if (lead < 0x80) {
        ++index;
        return lead;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        value = lead & 0x1f;
        minimum = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        value = lead & 0x0f;
        minimum = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() - index < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[index + i]);
        if ((next & 0xc0) != 0x80) {
            return std::nullopt;
        }
        value = (value << 6) | (next & 0x3f);
    }
    if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
        return std::nullopt;
    }
    index += length;
    return value;
}

bool isLetter(char32_t codePoint)
{
    if (codePoint < 0x80) {
        return (codePoint >= 'a' && codePoint <= 'z') || (codePoint >= 'A' && codePoint <= 'Z');
    }
    return u_isalpha(static_cast<UChar32>(codePoint)) != 0;
}

// Letters of both cases, digits, "-", "_" and ".": what a name read from a message may hold.
constexpr std::array<bool, 256> kHostNameChars = [] {
    std::array<bool, 256> table {};
    for (int c = 0; c < 256; ++c) {
        table[static_cast<std::size_t>(c)]
            = isScanHostChar(static_cast<std::uint8_t>(c)) || (c >= 'A' && c <= 'Z') || c == '.';
    }
    return table;
}();

// A name read from a message is taken only when it is a plain host name: ASCII letters, digits,
// "-" and "_" in non-empty labels (one trailing dot allowed) that also pass isValidDomain. That
// leaves out IP literals, single-label names and anything with spaces, colons or other bytes.
std::optional<std::string_view> plainHostName(std::string_view name)
{
    if (name.ends_with('.')) {
        name.remove_suffix(1);
    }
    if (name.empty() || name.size() > kMaxHostNameLength || name.front() == '.' || name.back() == '.') {
        return std::nullopt;
    }
    for (const char c : name) {
        if (!kHostNameChars[static_cast<unsigned char>(c)]) {
            return std::nullopt;
        }
    }
    if (name.find("..") != std::string_view::npos || !HostnameExtraction::isValidDomain(name)) {
        return std::nullopt;
    }
    return name;
}

void lowerAscii(std::string& text)
{
    for (char& c : text) {
        c = static_cast<char>(c + ((c >= 'A' && c <= 'Z') ? 'a' - 'A' : 0));
    }
}

std::optional<std::string> normalizedHostName(std::string_view name)
{
    const auto plain = plainHostName(name);
    if (!plain) {
        return std::nullopt;
    }
    std::string text(*plain);
    lowerAscii(text);
    return text;
}

std::optional<std::string> normalizedHostName(std::string&& name)
{
    const auto plain = plainHostName(name);
    if (!plain) {
        return std::nullopt;
    }
    name.resize(plain->size());
    lowerAscii(name);
    return std::move(name);
}

} // namespace

HostnameExtraction::Result HostnameExtraction::extractHostnameAndUrl(
    const platform::FilterFlow& flow, std::span<const std::uint8_t> data)
{
    // The URL and remote host name rules hold on every system this runs on; only socket flows
    // carry them.
    if (flow.isSocketFlow) {
        if (flow.url) {
            if (const auto url = platform::Url::parse(*flow.url); url && url->host()) {
                return { *url->host(), url->absoluteString() };
            }
        }
        if (flow.remoteHostname && isValidDomain(*flow.remoteHostname)) {
            return { *flow.remoteHostname, std::nullopt };
        }
    }
    if (data.size() < kMinimumDataLength) {
        return {};
    }
    return { extractHostnameFromData(data).value_or(std::string()), std::nullopt };
}

bool HostnameExtraction::isValidDomain(std::string_view text)
{
    // Empty pieces do not count, so: drop the trailing dots; the last piece follows the last dot
    // left, and another piece exists when anything but dots comes before that dot.
    const auto lastNonDot = text.find_last_not_of('.');
    if (lastNonDot == std::string_view::npos) {
        return false;
    }
    text = text.substr(0, lastNonDot + 1);
    const auto lastDot = text.rfind('.');
    if (lastDot == std::string_view::npos || text.find_first_not_of('.') >= lastDot) {
        return false;
    }
    const std::string_view last = text.substr(lastDot + 1);
    if (isAceLabel(last)) {
        return true;
    }
    std::size_t characters = 0;
    for (std::size_t index = 0; index < last.size(); ++characters) {
        const auto codePoint = decodeUtf8(last, index);
        if (!codePoint || !isLetter(*codePoint)) {
            return false;
        }
    }
    return characters >= 2;
}

std::optional<std::string> HostnameExtraction::extractHostnameFromData(std::span<const std::uint8_t> data)
{
    // A message that names its destination is believed, and the scan is not run over it. When
    // that name is not a domain (an IP literal, "localhost", a malformed value) the flow has no
    // host: scanning on would only pick up unrelated text such as a request path or random bytes
    // ("GET /images/logo.png" reads as "images.logo.png"), and a wrong name can be blocked or
    // allowed for the wrong reasons. Bytes that are none of these messages, a request or query
    // cut off before its name, and a request without Host are left to the scan, over the first
    // 1000 bytes. A ClientHello never is.
    if (TlsClientHelloReader::beginsClientHello(data)) {
        // A hello without a server name, or cut before it, names nothing: the rest of it is
        // random values and key material, where the scan finds only made-up names.
        auto serverName = TlsClientHelloReader::serverName(data);
        return serverName ? normalizedHostName(std::move(*serverName)) : std::nullopt;
    }
    data = data.first(std::min(data.size(), kPeekedBytes));
    if (const auto host = HttpRequestReader::host(data)) {
        return normalizedHostName(*host);
    }
    if (auto question = DnsQueryReader::questionName(data)) {
        return normalizedHostName(std::move(*question));
    }
    return scanForHostname(data);
}

std::optional<std::string> HostnameExtraction::scanForHostname(std::span<const std::uint8_t> data)
{
    return Scanner(data).firstCandidate();
}

} // namespace halvora
