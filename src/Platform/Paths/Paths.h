#pragma once
// Where the programs keep their files on Linux. Every answer is read from the environment on each
// call (systemd and the desktop session set it; tests point it at temp dirs), so there is no state
// and any thread may call.

#include <filesystem>
#include <optional>
#include <string_view>

namespace halvora::platform {

class Paths {
public:
    // The daemon's shared container for a group identifier: $STATE_DIRECTORY (set by systemd's
    // StateDirectory=), else /var/lib/<groupId>. Absent when the group identifier is empty.
    static std::optional<std::filesystem::path> applicationGroupContainer(std::string_view groupId);

    // Where the daemon's local sockets live: $RUNTIME_DIRECTORY (set by systemd's
    // RuntimeDirectory=), else /run/<fallbackName>. The application asks with the same name.
    static std::filesystem::path runtimeDirectory(std::string_view fallbackName);

    // XDG base directories of the desktop user, with their documented fallbacks under $HOME.
    static std::filesystem::path dataHome(); // $XDG_DATA_HOME, else ~/.local/share
    static std::filesystem::path configHome(); // $XDG_CONFIG_HOME, else ~/.config
    static std::filesystem::path homeDirectory();
};

} // namespace halvora::platform
