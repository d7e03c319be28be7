#include "Platform/Bundle/PropertyList.h"

#include <plist/plist.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

namespace halvora::platform {
namespace {

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};

// Dates, data and uids are not used by any of our property lists and are skipped.
std::optional<PropertyValue> convert(plist_t node, int depth)
{
    if (depth > 64) {
        return std::nullopt; // deeper than any list of ours; refuse rather than recurse on
    }
    switch (plist_get_node_type(node)) {
    case PLIST_STRING:
    case PLIST_KEY: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return PropertyValue(std::string(text != nullptr ? text : "", length));
    }
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return PropertyValue(value != 0);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return PropertyValue(static_cast<std::int64_t>(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return PropertyValue(value);
    }
    case PLIST_ARRAY: {
        PropertyValue::Array array;
        const uint32_t size = plist_array_get_size(node);
        for (uint32_t index = 0; index < size; ++index) {
            if (auto item = convert(plist_array_get_item(node, index), depth + 1)) {
                array.push_back(std::move(*item));
            }
        }
        return PropertyValue(std::move(array));
    }
    case PLIST_DICT: {
        PropertyValue::Dictionary dictionary;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        const std::unique_ptr<char, FreeDeleter> iterator(static_cast<char*>(iter));
        for (;;) {
            // The value first, without its key: libplist asserts (ends the process) when asked for
            // a key that a damaged binary list made of something other than text.
            plist_t value = nullptr;
            plist_dict_next_item(node, iter, nullptr, &value);
            if (value == nullptr) {
                break;
            }
            const plist_t keyNode = plist_dict_item_get_key(value);
            if (keyNode == nullptr || plist_get_node_type(keyNode) != PLIST_KEY) {
                return std::nullopt; // not a dictionary of ours
            }
            char* rawKey = nullptr;
            plist_get_key_val(keyNode, &rawKey);
            const std::unique_ptr<char, FreeDeleter> key(rawKey);
            if (auto item = convert(value, depth + 1)) {
                dictionary.emplace_back(key ? key.get() : "", std::move(*item));
            }
        }
        return PropertyValue(std::move(dictionary));
    }
    default:
        return std::nullopt;
    }
}

// Big-endian unsigned integer of width bytes at offset; absent past the end.
std::optional<std::uint64_t> readUnsigned(std::string_view bytes, std::uint64_t offset, std::uint64_t width)
{
    if (width == 0 || width > 8 || offset > bytes.size() || bytes.size() - offset < width) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (std::uint64_t i = 0; i < width; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    }
    return value;
}

// True when some text of a binary list holds a NUL character. libplist stops the process (an
// assertion) when asked for a dictionary key whose text holds one, so such a list is refused
// before it is parsed; no list of ours holds one. Anything else malformed is left to libplist.
bool binaryListHasNulText(std::string_view bytes)
{
    constexpr std::size_t kTrailer = 32;
    if (bytes.size() < 8 + kTrailer) {
        return false;
    }
    const std::size_t trailer = bytes.size() - kTrailer;
    const auto offsetSize = readUnsigned(bytes, trailer + 6, 1);
    const auto count = readUnsigned(bytes, trailer + 8, 8);
    const auto table = readUnsigned(bytes, trailer + 24, 8);
    if (!offsetSize || !count || !table || *count > bytes.size()) {
        return false;
    }
    for (std::uint64_t index = 0; index < *count; ++index) {
        const auto offset = readUnsigned(bytes, *table + index * *offsetSize, *offsetSize);
        if (!offset || *offset >= bytes.size()) {
            continue;
        }
        const auto marker = static_cast<unsigned char>(bytes[*offset]);
        const unsigned type = marker >> 4;
        if (type != 0x5 && type != 0x6) {
            continue; // not an ASCII or UTF-16 text
        }
        std::uint64_t length = marker & 0x0F;
        std::uint64_t start = *offset + 1;
        if (length == 0x0F) { // the length follows as an integer object
            if (start >= bytes.size() || (static_cast<unsigned char>(bytes[start]) >> 4) != 0x1) {
                continue;
            }
            const std::uint64_t width = std::uint64_t { 1 } << (static_cast<unsigned char>(bytes[start]) & 0x0F);
            const auto value = readUnsigned(bytes, start + 1, width);
            if (!value) {
                continue;
            }
            length = *value;
            start += 1 + width;
        }
        const std::uint64_t unit = type == 0x6 ? 2 : 1;
        if (start > bytes.size() || length > (bytes.size() - start) / unit) {
            continue;
        }
        for (std::uint64_t i = 0; i < length; ++i) {
            const bool nul = unit == 1 ? bytes[start + i] == '\0'
                                       : bytes[start + 2 * i] == '\0' && bytes[start + 2 * i + 1] == '\0';
            if (nul) {
                return true;
            }
        }
    }
    return false;
}

// The same for an XML list: a NUL byte, or a character reference to NUL ("&#0;", "&#x00;").
bool xmlListHasNulText(std::string_view bytes)
{
    if (bytes.find('\0') != std::string_view::npos) {
        return true;
    }
    for (auto at = bytes.find("&#"); at != std::string_view::npos; at = bytes.find("&#", at + 2)) {
        std::size_t digit = at + 2;
        const bool hex = digit < bytes.size() && (bytes[digit] == 'x' || bytes[digit] == 'X');
        digit += hex ? 1 : 0;
        const std::size_t first = digit;
        while (digit < bytes.size() && bytes[digit] == '0') {
            ++digit;
        }
        if (digit > first && digit < bytes.size() && bytes[digit] == ';') {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<PropertyValue> PropertyList::parse(std::string_view bytes)
{
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) {
        return std::nullopt;
    }
    const bool binary = plist_is_binary(bytes.data(), static_cast<uint32_t>(bytes.size())) != 0;
    if (binary ? binaryListHasNulText(bytes) : xmlListHasNulText(bytes)) {
        return std::nullopt;
    }
    plist_t raw = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
    PlistPtr root(raw);
    if (!root) {
        return std::nullopt;
    }
    return convert(root.get(), 0);
}

std::optional<PropertyValue> PropertyList::readFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return parse(bytes.str());
}

} // namespace halvora::platform
