#include "Platform/Bundle/PropertyList.h"

#include <plist/plist.h>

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

} // namespace

std::optional<PropertyValue> PropertyList::parse(std::string_view bytes)
{
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) {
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
