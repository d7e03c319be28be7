#pragma once
// One value that crosses an IPC link: nil, text, list of texts, text-to-text dictionary or boolean.
// These five are the only types on the wire. An immutable value type; any thread once built.

#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace halvora::platform {

class XpcValue {
public:
    using List = std::vector<std::string>;
    using Dictionary = std::map<std::string, std::string>;

    XpcValue() = default; // nil
    XpcValue(std::nullptr_t) { }
    XpcValue(std::string text)
        : m_value(std::move(text))
    {
    }
    XpcValue(const char* text)
        : m_value(std::string(text))
    {
    }
    XpcValue(List list)
        : m_value(std::move(list))
    {
    }
    XpcValue(Dictionary dictionary)
        : m_value(std::move(dictionary))
    {
    }
    XpcValue(bool value)
        : m_value(value)
    {
    }

    bool isNil() const { return std::holds_alternative<std::monostate>(m_value); }
    const std::string* asText() const { return std::get_if<std::string>(&m_value); }
    const List* asList() const { return std::get_if<List>(&m_value); }
    const Dictionary* asDictionary() const { return std::get_if<Dictionary>(&m_value); }
    const bool* asBool() const { return std::get_if<bool>(&m_value); }

    friend bool operator==(const XpcValue&, const XpcValue&) = default;

private:
    std::variant<std::monostate, std::string, List, Dictionary, bool> m_value;
};

using XpcValues = std::vector<XpcValue>;

} // namespace halvora::platform
