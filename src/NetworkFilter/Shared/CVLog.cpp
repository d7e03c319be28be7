/*
 * Formats printf-style log messages from typed LogArgument values and writes them with a fixed
 * prefix and the function name. formatLogMessage scans the format and parses each conversion into
 * a Conversion. appendArgument then builds a new printf format from the checked pieces, choosing
 * the type from the argument rather than the format letter, so a mismatched format still prints.
 * Unknown conversions and missing arguments are copied as text.
 */
#include "NetworkFilter/Shared/CVLog.h"

#include "Platform/Log/LogSink.h"

#include <cstdio>
#include <cstring>

namespace halvora {
namespace {

constexpr std::string_view kPrefix = "CVLog> ";
constexpr std::string_view kSeparator = " ### ";

// A parsed conversion: "%" flags width precision length conversion.
struct Conversion {
    std::string flags;
    std::string width; // digits, or empty
    std::string precision; // "." followed by digits, or empty
    // The conversion letter; length modifiers are skipped and never stored.
    char conversion = 0;
};

bool isFlag(char c)
{
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\'';
}
bool isLength(char c)
{
    return c == 'h' || c == 'l' || c == 'q' || c == 'z' || c == 't' || c == 'j' || c == 'L';
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// snprintf into a string with a format that we built ourselves from validated pieces.
template <class T> void appendPrintf(std::string& out, const std::string& printfFormat, T value)
{
    char buffer[512];
    const int written = std::snprintf(buffer, sizeof buffer, printfFormat.c_str(), value);
    if (written < 0) {
        return;
    }
    // snprintf returns the full length needed. When it fits the 512-byte buffer the text is used
    // as is; otherwise it is formatted again into a string one byte longer, to hold the
    // terminator.
    if (static_cast<size_t>(written) < sizeof buffer) {
        out.append(buffer, static_cast<size_t>(written));
        return;
    }
    std::string large(static_cast<size_t>(written) + 1, '\0');
    std::snprintf(large.data(), large.size(), printfFormat.c_str(), value);
    out.append(large.data(), static_cast<size_t>(written));
}

std::string printfFormatFor(const Conversion& c, std::string_view lengthAndConversion)
{
    // The ' flag (thousands grouping) is locale business we do not want in logs.
    std::string flags;
    // E.g. the flags -'0 become -0.
    for (char f : c.flags) {
        if (f != '\'') {
            flags += f;
        }
    }
    return "%" + flags + c.width + c.precision + std::string(lengthAndConversion);
}

void appendArgument(std::string& out, const Conversion& c, const LogArgument& argument)
{
    const char conv = c.conversion;
    const bool wantsText = conv == 's' || conv == 'S' || conv == '@';
    const bool wantsFloat = std::string_view("fFeEgGaA").find(conv) != std::string_view::npos;
    const bool wantsUnsigned = std::string_view("uoxX").find(conv) != std::string_view::npos;

    // Text takes only the "-" flag; the others are undefined for "%s" in C.
    Conversion textConversion = c;
    // E.g. %-08s keeps only the - flag, giving %-8s; width and precision stay.
    textConversion.flags = c.flags.find('-') != std::string::npos ? "-" : "";
    if (const auto* text = std::get_if<std::string>(&argument)) {
        appendPrintf(out, printfFormatFor(textConversion, "s"), text->c_str());
        return;
    }
    if (std::holds_alternative<std::nullptr_t>(argument)) {
        appendPrintf(out, printfFormatFor(textConversion, "s"), "(null)");
        return;
    }
    if (const auto* pointer = std::get_if<const void*>(&argument)) {
        // Pointers ignore flags, width and precision.
        appendPrintf(out, "%p", *pointer);
        return;
    }
    if (const auto* real = std::get_if<double>(&argument)) {
        // A double under a non-floating conversion such as %d or %s falls back to %g, keeping the
        // flags, width and precision.
        appendPrintf(out, printfFormatFor(c, wantsFloat ? std::string(1, conv) : std::string("g")), *real);
        return;
    }
    // Integers from here on.
    const bool isSigned = std::holds_alternative<std::int64_t>(argument);
    const long long signedValue = isSigned ? static_cast<long long>(std::get<std::int64_t>(argument))
                                           : static_cast<long long>(std::get<std::uint64_t>(argument));
    const unsigned long long unsignedValue = isSigned
        ? static_cast<unsigned long long>(std::get<std::int64_t>(argument))
        : static_cast<unsigned long long>(std::get<std::uint64_t>(argument));
    if (conv == 'c' || conv == 'C') {
        // Only the low byte is printed as a character; e.g. 321 prints as A (0x41).
        appendPrintf(out, printfFormatFor(c, "c"), static_cast<int>(static_cast<unsigned char>(signedValue)));
    } else if (wantsFloat) {
        appendPrintf(out, printfFormatFor(c, std::string(1, conv)),
            isSigned ? static_cast<double>(signedValue) : static_cast<double>(unsignedValue));
    } else if (wantsUnsigned) {
        // ll is added so the unsigned long long argument matches; e.g. -1 under %x prints
        // ffffffffffffffff.
        appendPrintf(out, printfFormatFor(c, "ll" + std::string(1, conv)), unsignedValue);
    } else if (wantsText || !isSigned) {
        if (isSigned) {
            appendPrintf(out, printfFormatFor(c, "lld"), signedValue);
        } else {
            appendPrintf(out, printfFormatFor(c, "llu"), unsignedValue);
        }
    } else {
        appendPrintf(out, printfFormatFor(c, "lld"), signedValue);
    }
}

} // namespace

std::string formatLogMessage(std::string_view format, const std::vector<LogArgument>& arguments)
{
    std::string out;
    out.reserve(format.size() + 16 * arguments.size());
    size_t next = 0;
    size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '%') {
            const size_t end = format.find('%', i);
            const size_t stop = end == std::string_view::npos ? format.size() : end;
            out.append(format.substr(i, stop - i));
            i = stop;
            continue;
        }
        const size_t start = i++;
        Conversion c;
        while (i < format.size() && isFlag(format[i])) {
            c.flags += format[i++];
        }
        bool starWidth = false;
        if (i < format.size() && format[i] == '*') {
            starWidth = true;
            ++i;
        } else {
            // Width is capped at three digits and precision at three after the dot. A further
            // digit is taken as the conversion letter, so %1234d is copied as text.
            while (i < format.size() && isDigit(format[i]) && c.width.size() < 3) {
                c.width += format[i++];
            }
        }
        if (i < format.size() && format[i] == '.') {
            c.precision.push_back('.');
            ++i;
            while (i < format.size() && isDigit(format[i]) && c.precision.size() < 4) {
                c.precision += format[i++];
            }
        }
        while (i < format.size() && isLength(format[i])) {
            ++i;
        }
        // A % cut off by the end of the format is copied as it stands, and scanning stops.
        if (i >= format.size()) {
            out.append(format.substr(start)); // a lone "%" at the end
            break;
        }
        c.conversion = format[i++];
        const std::string_view original = format.substr(start, i - start);
        if (c.conversion == '%') {
            out += '%';
            continue;
        }
        if (c.conversion == '\0' || std::strchr("diouxXcCsSp@fFeEgGaA", c.conversion) == nullptr) {
            out.append(original); // not a conversion we print ("%n" among them): written as it stands
            continue;
        }
        // A * width takes the next argument as an integer, capped at 999, and a negative value
        // means left-justified; e.g. -12 gives the - flag and width 12. A non-integer argument
        // counts as width 0 and is still used up.
        if (starWidth) {
            if (next < arguments.size()) {
                const auto* width = std::get_if<std::int64_t>(&arguments[next]);
                const auto* uwidth = std::get_if<std::uint64_t>(&arguments[next]);
                long long value = width ? *width : (uwidth ? static_cast<long long>(*uwidth) : 0);
                if (value < 0) {
                    c.flags += '-';
                    value = -value;
                }
                c.width = std::to_string(value > 999 ? 999 : value);
                ++next;
            }
        }
        // With no argument left, the conversion is copied as text, so too few arguments never read
        // past the list.
        if (next >= arguments.size()) {
            out.append(original);
            continue;
        }
        appendArgument(out, c, arguments[next++]);
    }
    return out;
}

namespace detail {

// Builds the line as CVLog> funcName ### message in one reserved string before handing it to the
// platform sink.
void writeLine(std::string_view funcName, std::string_view message)
{
    std::string line;
    line.reserve(kPrefix.size() + funcName.size() + kSeparator.size() + message.size());
    line.append(kPrefix).append(funcName).append(kSeparator).append(message);
    platform::logLine(line);
}

} // namespace detail
} // namespace halvora
