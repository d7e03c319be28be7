#pragma once
// The one logging helper: every system-log line of the filter library and the application reads
//   "CVLog> " + funcName + " ### " + message
// Three forms: a printf-style format with arguments, a literal text, and a boolean. The file name is
// accepted for the callers' convenience and never written. Stateless; any thread; one whole line a
// call.
//
// The format form is type-safe: arguments are captured with their types, and each conversion
// prints the argument it is given according to the argument's real type ("%d" given a text prints
// the text). A conversion with no argument left is written as it stands. Nothing is ever read from
// memory that was not passed.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace halvora {

// One captured format argument. "%@" (an object) prints text as text and other values as "%d"
// or "%g" would.
using LogArgument = std::variant<std::int64_t, std::uint64_t, double, std::string, const void*, std::nullptr_t>;

// A format text for the first form; explicit, so a plain text never lands in the format form.
struct LogFormat {
    explicit LogFormat(std::string_view text)
        : format(text)
    {
    }
    std::string_view format;
};

namespace detail {

template <class T> LogArgument toLogArgument(const T& value)
{
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
        return std::string(value ? "true" : "false");
    } else if constexpr (std::is_same_v<U, char>) {
        return static_cast<std::int64_t>(value);
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
        return static_cast<std::int64_t>(value);
    } else if constexpr (std::is_integral_v<U>) {
        return static_cast<std::uint64_t>(value);
    } else if constexpr (std::is_enum_v<U>) {
        return static_cast<std::int64_t>(value);
    } else if constexpr (std::is_floating_point_v<U>) {
        return static_cast<double>(value);
    } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
        return nullptr;
    } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
        // Covers std::string, std::string_view and string literals. A null C string prints "(null)".
        if constexpr (std::is_pointer_v<U> || std::is_array_v<U>) {
            if (value == nullptr) {
                return nullptr;
            }
        }
        return std::string(std::string_view(value));
    } else if constexpr (std::is_pointer_v<U>) {
        return static_cast<const void*>(value);
    } else {
        static_assert(sizeof(U) == 0, "CVLog: this argument type has no log form");
    }
}

void writeLine(std::string_view funcName, std::string_view message);

} // namespace detail

// Expands the format with the arguments, as the format form does.
std::string formatLogMessage(std::string_view format, const std::vector<LogArgument>& arguments);

// Format form.
template <class... Args>
void CVLog(LogFormat format, std::string_view filename, std::string_view funcName, const Args&... args)
{
    (void)filename;
    const std::vector<LogArgument> arguments { detail::toLogArgument(args)... };
    detail::writeLine(funcName, formatLogMessage(format.format, arguments));
}

// Text form: the message is written literally.
inline void CVLog(std::string_view message, std::string_view filename, std::string_view funcName)
{
    (void)filename;
    detail::writeLine(funcName, message);
}

// Boolean form. A template, so that a string literal never converts to bool and lands here.
template <std::same_as<bool> Bool> void CVLog(Bool value, std::string_view filename, std::string_view funcName)
{
    (void)filename;
    detail::writeLine(funcName, value ? "true" : "false");
}

} // namespace halvora
