#include "NetworkFilter/Daemon/DnsQueryReader.h"

#include "NetworkFilter/Daemon/ByteCursor.h"

#include <algorithm>
#include <cstddef>

namespace halvora {
namespace {

constexpr std::size_t kHeaderLength = 12;
constexpr std::size_t kMaxLabelLength = 63;
// On the wire: length bytes, labels and the terminating zero.
constexpr std::size_t kMaxNameLength = 255;

// Defined classes: IN, CH, HS, NONE, ANY. The top bit is mDNS's unicast-response flag.
bool isQuestionClass(std::uint16_t value)
{
    const auto qclass = static_cast<std::uint16_t>(value & 0x7fff);
    return qclass == 1 || qclass == 3 || qclass == 4 || qclass == 254 || qclass == 255;
}

std::optional<std::string> questionOfMessage(ByteCursor message)
{
    const bool hasId = message.skip(2);
    const auto flags = message.u16();
    const auto questionCount = message.u16();
    if (!hasId || !questionCount || !message.skip(6)) { // answer, authority and additional counts
        return std::nullopt;
    }
    const bool isResponse = (*flags & 0x8000) != 0;
    const unsigned opcode = (*flags >> 11) & 0xf;
    const bool zeroBit = (*flags & 0x0040) != 0;
    const unsigned rcode = *flags & 0xf;
    if (isResponse || opcode != 0 || zeroBit || rcode != 0 || *questionCount == 0) {
        return std::nullopt;
    }

    // The name's wire form is its text with each length byte standing where a "." goes (the first
    // one dropped), so the text is one copy of those bytes once the labels are checked.
    const auto nameBytes = message.available();
    std::size_t end = 0; // of the labels, at the terminating zero
    bool dotInLabel = false;
    for (;;) {
        if (end >= nameBytes.size() || end >= kMaxNameLength) {
            return std::nullopt;
        }
        const std::size_t labelLength = nameBytes[end];
        if (labelLength == 0) {
            break;
        }
        if (labelLength > kMaxLabelLength || end + 1 + labelLength > nameBytes.size()) {
            return std::nullopt;
        }
        const auto label = nameBytes.subspan(end + 1, labelLength);
        dotInLabel = dotInLabel || std::find(label.begin(), label.end(), '.') != label.end();
        end += 1 + labelLength;
    }
    if (!message.skip(end + 1)) {
        return std::nullopt;
    }
    const auto type = message.u16();
    const auto qclass = message.u16();
    if (!qclass || *type == 0 || !isQuestionClass(*qclass)) {
        return std::nullopt;
    }
    if (dotInLabel || end == 0) {
        return std::string();
    }
    std::string name(reinterpret_cast<const char*>(nameBytes.data()) + 1, end - 1);
    for (std::size_t at = nameBytes[0]; at < name.size(); at += 1 + nameBytes[at + 1]) {
        name[at] = '.';
    }
    return name;
}

} // namespace

std::optional<std::string> DnsQueryReader::questionName(std::span<const std::uint8_t> data)
{
    if (data.size() > kHeaderLength) {
        if (auto name = questionOfMessage(ByteCursor(data))) {
            return name;
        }
    }
    // Over TCP the message follows its length; the buffer may hold less of it than declared.
    if (data.size() > 2 + kHeaderLength) {
        const auto length = static_cast<std::size_t>((data[0] << 8) | data[1]);
        if (length > kHeaderLength) {
            return questionOfMessage(ByteCursor(data.subspan(2), length));
        }
    }
    return std::nullopt;
}

} // namespace halvora
