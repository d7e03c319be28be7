#pragma once
// One value of a property list: text, boolean, integer, real, array or dictionary. An immutable
// value type; safe to share between threads once built.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace halvora::platform {

class PropertyValue {
public:
    using Array = std::vector<PropertyValue>;
    // Entries in file order; keys are unique.
    using Dictionary = std::vector<std::pair<std::string, PropertyValue>>;

    PropertyValue()
        : m_value(Dictionary {})
    {
    }
    PropertyValue(std::string text)
        : m_value(std::move(text))
    {
    }
    PropertyValue(const char* text)
        : m_value(std::string(text))
    {
    }
    PropertyValue(bool value)
        : m_value(value)
    {
    }
    PropertyValue(std::int64_t value)
        : m_value(value)
    {
    }
    PropertyValue(double value)
        : m_value(value)
    {
    }
    PropertyValue(Array array)
        : m_value(std::move(array))
    {
    }
    PropertyValue(Dictionary dictionary)
        : m_value(std::move(dictionary))
    {
    }

    const std::string* asString() const { return std::get_if<std::string>(&m_value); }
    const bool* asBool() const { return std::get_if<bool>(&m_value); }
    const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&m_value); }
    const double* asReal() const { return std::get_if<double>(&m_value); }
    const Array* asArray() const { return std::get_if<Array>(&m_value); }
    const Dictionary* asDictionary() const { return std::get_if<Dictionary>(&m_value); }

    // Dictionary lookup; nullptr when this is not a dictionary or has no such key.
    const PropertyValue* find(std::string_view key) const
    {
        if (const auto* dictionary = asDictionary()) {
            for (const auto& [entryKey, value] : *dictionary) {
                if (entryKey == key) {
                    return &value;
                }
            }
        }
        return nullptr;
    }

    // The text stored under key, when there is one and it is text.
    std::optional<std::string> string(std::string_view key) const
    {
        const PropertyValue* value = find(key);
        if (value == nullptr || value->asString() == nullptr) {
            return std::nullopt;
        }
        return *value->asString();
    }

private:
    std::variant<std::string, bool, std::int64_t, double, Array, Dictionary> m_value;
};

} // namespace halvora::platform
