/*
 * Resolves the programs' directories from environment variables, falling back to fixed locations
 * or the password database. Only absolute values count, and a systemd list separated by ':' gives
 * its first entry. Nothing is cached, so each call sees the current environment.
 */
#include "Platform/Paths/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace halvora::platform {
namespace {

// An environment variable that is set to an absolute path; relative values are ignored, as the
// XDG rules ask.
std::optional<std::filesystem::path> absoluteFromEnv(const char* name)
{
    const char* value = std::getenv(name);
    // Null or relative values, such as "run/x", count as unset so the caller's fallback applies.
    // An empty value also fails the '/' test.
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

} // namespace

std::optional<std::filesystem::path> Paths::applicationGroupContainer(std::string_view groupId)
{
    if (groupId.empty()) {
        return std::nullopt;
    }
    if (auto state = absoluteFromEnv("STATE_DIRECTORY")) {
        // systemd may list several directories separated by ':'; ours is the first.
        const std::string text = state->string();
        // find returns npos when there is no ':', and substr(0, npos) keeps the whole text. So
        // "/var/lib/a:/var/lib/b" gives "/var/lib/a".
        return std::filesystem::path(text.substr(0, text.find(':')));
    }
    return std::filesystem::path("/var/lib") / std::string(groupId);
}

std::filesystem::path Paths::runtimeDirectory(std::string_view fallbackName)
{
    if (auto runtime = absoluteFromEnv("RUNTIME_DIRECTORY")) {
        const std::string text = runtime->string();
        return std::filesystem::path(text.substr(0, text.find(':')));
    }
    return std::filesystem::path("/run") / std::string(fallbackName);
}

std::filesystem::path Paths::homeDirectory()
{
    if (auto home = absoluteFromEnv("HOME")) {
        return *home;
    }
    // With HOME unset or relative, the real user's home from the password database is used, and
    // "/" as a last resort.
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/";
}

std::filesystem::path Paths::dataHome()
{
    // value_or's argument is computed before the call, so homeDirectory() runs even when
    // XDG_DATA_HOME is set.
    return absoluteFromEnv("XDG_DATA_HOME").value_or(homeDirectory() / ".local/share");
}

std::filesystem::path Paths::configHome()
{
    return absoluteFromEnv("XDG_CONFIG_HOME").value_or(homeDirectory() / ".config");
}

} // namespace halvora::platform
