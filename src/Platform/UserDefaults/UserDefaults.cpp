#include "Platform/UserDefaults/UserDefaults.h"

#include "Platform/Bundle/Bundle.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Json/BoundedJson.h"
#include "Platform/Paths/Paths.h"
#include "Platform/Text/Utf8.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace halvora::platform {
namespace {

using Json = nlohmann::ordered_json;

Json toJson(const PropertyValue& value)
{
    if (const auto* text = value.asString()) {
        return *text;
    }
    if (const auto* boolean = value.asBool()) {
        return *boolean;
    }
    if (const auto* integer = value.asInteger()) {
        return *integer;
    }
    if (const auto* real = value.asReal()) {
        return *real;
    }
    if (const auto* array = value.asArray()) {
        Json list = Json::array();
        for (const auto& element : *array) {
            list.push_back(toJson(element));
        }
        return list;
    }
    Json object = Json::object();
    for (const auto& [key, element] : *value.asDictionary()) {
        object[key] = toJson(element);
    }
    return object;
}

std::optional<PropertyValue> fromJson(const Json& json)
{
    switch (json.type()) {
    case Json::value_t::string:
        return PropertyValue(json.get<std::string>());
    case Json::value_t::boolean:
        return PropertyValue(json.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return PropertyValue(json.get<std::int64_t>());
    case Json::value_t::number_float:
        return PropertyValue(json.get<double>());
    case Json::value_t::array: {
        PropertyValue::Array array;
        for (const auto& element : json) {
            auto value = fromJson(element);
            if (!value) {
                return std::nullopt;
            }
            array.push_back(std::move(*value));
        }
        return PropertyValue(std::move(array));
    }
    case Json::value_t::object: {
        PropertyValue::Dictionary dictionary;
        for (const auto& [key, element] : json.items()) {
            auto value = fromJson(element);
            if (!value) {
                return std::nullopt;
            }
            dictionary.emplace_back(key, std::move(*value));
        }
        return PropertyValue(std::move(dictionary));
    }
    default:
        return std::nullopt; // null and binary have no preference form
    }
}

// The file's members, each with whether it could be read. A member cannot be read when its value
// holds a null (no preference form) or its key or value holds bytes that are not UTF-8. Absent when
// the file is no JSON object even with such bytes mended.
std::optional<std::vector<std::pair<std::string, std::optional<PropertyValue>>>> readMembers(const std::string& bytes)
{
    using Members = std::vector<std::pair<std::string, std::optional<PropertyValue>>>;
    const Json json = parseBoundedJson<Json>(bytes);
    if (json.is_object()) {
        Members members;
        for (const auto& [key, value] : json.items()) {
            members.emplace_back(key, fromJson(value));
        }
        return members;
    }
    if (!json.is_discarded()) {
        return std::nullopt;
    }
    // JSON text is UTF-8, so one stray byte fails the whole parse. Read the file twice with each
    // ill-formed sequence mended in two different ways: a member that reads the same both times
    // holds none of them.
    const Json first = parseBoundedJson<Json>(replaceIllFormedUtf8(bytes, "\xEF\xBF\xBD"));
    const Json second = parseBoundedJson<Json>(replaceIllFormedUtf8(bytes, "\xEF\xBF\xBC"));
    if (!first.is_object() || !second.is_object()) {
        return std::nullopt;
    }
    Members members;
    for (const auto& [key, value] : first.items()) {
        const auto other = second.find(key);
        const bool intact = other != second.end() && *other == value;
        members.emplace_back(key, intact ? fromJson(value) : std::nullopt);
    }
    return members;
}

} // namespace

UserDefaults::UserDefaults(std::filesystem::path file)
    : m_file(std::move(file))
{
    const auto bytes = AtomicFile::read(m_file);
    if (!bytes) {
        return; // no preferences yet
    }
    const auto members = readMembers(*bytes);
    if (!members) {
        // Not ours to understand, but maybe someone's to recover: keep it beside the new file.
        std::error_code ignored;
        std::filesystem::rename(m_file, brokenFile(), ignored);
        return;
    }
    bool damaged = false;
    for (const auto& [key, value] : *members) {
        if (value) {
            m_values.emplace_back(key, *value);
        } else {
            damaged = true;
        }
    }
    if (!damaged) {
        return;
    }
    // One unreadable value costs that value alone: the others (the sign-in among them) stay. The
    // damaged file is kept for inspection and the file is written again without what was lost.
    if (AtomicFile::write(brokenFile(), *bytes, 0600, 0700)) {
        std::lock_guard lock(m_mutex);
        writeLocked();
    }
}

std::filesystem::path UserDefaults::brokenFile() const
{
    return m_file.string() + ".broken";
}

std::filesystem::path UserDefaults::fileForDomain(std::string_view domain)
{
    return Paths::configHome() / std::string(domain) / "preferences.json";
}

std::shared_ptr<UserDefaults> UserDefaults::standard()
{
    static const std::shared_ptr<UserDefaults> defaults
        = std::make_shared<UserDefaults>(fileForDomain(Bundle::main().bundleIdentifier().value_or("halvora-id")));
    return defaults;
}

std::optional<PropertyValue> UserDefaults::object(std::string_view key) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& [entryKey, value] : m_values) {
        if (entryKey == key) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const
{
    const auto value = object(key);
    if (!value || value->asString() == nullptr) {
        return std::nullopt;
    }
    return *value->asString();
}

std::optional<std::vector<std::string>> UserDefaults::stringArray(std::string_view key) const
{
    const auto value = object(key);
    if (!value || value->asArray() == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> texts;
    for (const auto& element : *value->asArray()) {
        if (element.asString() == nullptr) {
            return std::nullopt;
        }
        texts.push_back(*element.asString());
    }
    return texts;
}

bool UserDefaults::set(std::string_view key, PropertyValue value)
{
    std::lock_guard lock(m_mutex);
    for (auto& [entryKey, entry] : m_values) {
        if (entryKey == key) {
            entry = std::move(value);
            return writeLocked();
        }
    }
    m_values.emplace_back(std::string(key), std::move(value));
    return writeLocked();
}

bool UserDefaults::set(std::string_view key, const std::vector<std::string>& texts)
{
    PropertyValue::Array array;
    for (const auto& text : texts) {
        array.emplace_back(text);
    }
    return set(key, PropertyValue(std::move(array)));
}

bool UserDefaults::removeObject(std::string_view key)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_values.begin(); it != m_values.end(); ++it) {
        if (it->first == key) {
            m_values.erase(it);
            return writeLocked();
        }
    }
    return m_lastWriteOk;
}

bool UserDefaults::removePersistentDomain()
{
    std::lock_guard lock(m_mutex);
    m_values.clear();
    std::error_code error;
    std::filesystem::remove(m_file, error);
    m_lastWriteOk = !error;
    return m_lastWriteOk;
}

bool UserDefaults::synchronize() const
{
    std::lock_guard lock(m_mutex);
    return m_lastWriteOk;
}

bool UserDefaults::writeLocked()
{
    const std::string bytes = toJson(PropertyValue(m_values)).dump(2) + "\n";
    m_lastWriteOk = AtomicFile::write(m_file, bytes, 0600, 0700).has_value();
    return m_lastWriteOk;
}

} // namespace halvora::platform
