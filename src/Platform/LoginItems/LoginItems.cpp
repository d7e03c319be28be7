#include "Platform/LoginItems/LoginItems.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Paths/Paths.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <system_error>

namespace halvora::platform {
namespace {

constexpr const char* kGroup = "[Desktop Entry]";

bool validIdentifier(const std::string& identifier)
{
    return !identifier.empty() && identifier.size() <= 200 && identifier.front() != '.'
        && std::all_of(identifier.begin(), identifier.end(),
            [](unsigned char c) { return std::isalnum(c) != 0 || c == '.' || c == '-' || c == '_'; });
}

bool hasControlCharacter(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// A value of type string or localestring: backslash, and the line breaks and tab a value cannot
// hold as they are, escaped.
std::string escapedValue(std::string_view text)
{
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\t':
            escaped += "\\t";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// The program as the one argument of an Exec line: in double quotes, with '"', '`', '$' and '\'
// escaped inside them, '%' doubled so that it is no field code, and then escaped as a string value.
std::string execArgument(const std::string& program)
{
    std::string quoted = "\"";
    for (const char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
        if (c == '%') {
            quoted += '%';
        }
    }
    quoted += '"';
    return escapedValue(quoted);
}

std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

} // namespace

LoginItems::LoginItems(std::filesystem::path autostartDirectory)
    : m_directory(std::move(autostartDirectory))
{
}

LoginItems LoginItems::forCurrentUser()
{
    return LoginItems(Paths::configHome() / "autostart");
}

std::filesystem::path LoginItems::entryPath(const std::string& identifier) const
{
    if (!validIdentifier(identifier)) {
        return {};
    }
    return m_directory / (identifier + ".desktop");
}

Result<void, std::string> LoginItems::registerItem(
    const std::string& identifier, const std::filesystem::path& program, const std::string& displayName) const
{
    const auto path = entryPath(identifier);
    if (path.empty()) {
        return Unexpected("Not a usable login item identifier: \"" + identifier + "\"");
    }
    if (!program.is_absolute() || hasControlCharacter(program.string())) {
        return Unexpected("Not an absolute program path: \"" + program.string() + "\"");
    }
    std::string entry = std::string(kGroup) + "\n";
    entry += "Type=Application\n";
    entry += "Version=1.0\n";
    entry += "Name=" + escapedValue(displayName) + "\n";
    // Once the program is gone (the package removed), the desktop skips the entry.
    entry += "TryExec=" + escapedValue(program.string()) + "\n";
    entry += "Exec=" + execArgument(program.string()) + "\n";
    entry += "Terminal=false\n";
    entry += "X-GNOME-Autostart-enabled=true\n";
    // The folder is made private, as the base-directory rules ask for folders they create.
    return AtomicFile::write(path, entry, 0644, 0700);
}

Result<void, std::string> LoginItems::unregisterItem(const std::string& identifier) const
{
    const auto path = entryPath(identifier);
    if (path.empty()) {
        return Unexpected("Not a usable login item identifier: \"" + identifier + "\"");
    }
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error) {
        return Unexpected("Cannot remove " + path.string() + ": " + error.message());
    }
    return {};
}

LoginItemStatus LoginItems::status(const std::string& identifier) const
{
    const auto path = entryPath(identifier);
    if (path.empty()) {
        return LoginItemStatus::notRegistered;
    }
    const auto text = AtomicFile::read(path);
    if (!text) {
        return LoginItemStatus::notRegistered;
    }
    // Desktops turn an entry off with Hidden=true, or GNOME's own key set to false.
    bool inGroup = false;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string line = trimmed(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.starts_with('[')) {
            inGroup = line == kGroup;
            continue;
        }
        const auto equals = line.find('=');
        if (!inGroup || equals == std::string::npos) {
            continue;
        }
        const std::string key = trimmed(std::string_view(line).substr(0, equals));
        const std::string value = trimmed(std::string_view(line).substr(equals + 1));
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            return LoginItemStatus::disabled;
        }
    }
    return LoginItemStatus::enabled;
}

} // namespace halvora::platform
