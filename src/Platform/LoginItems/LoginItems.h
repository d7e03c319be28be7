#pragma once
// The programs that start when the user logs in: XDG autostart entries, one "<identifier>.desktop"
// file each, in the user's autostart folder ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart).
// Holds only the folder; any thread (two registrations of one item at once: the last one wins).

#include "Platform/Error/Result.h"
#include "Platform/LoginItems/LoginItemStatus.h"

#include <filesystem>
#include <string>

namespace halvora::platform {

class LoginItems {
public:
    explicit LoginItems(std::filesystem::path autostartDirectory);
    // The folder of the user this process runs as, read from the environment now.
    static LoginItems forCurrentUser();

    const std::filesystem::path& directory() const { return m_directory; }

    // Writes the entry in one step (a reader sees the old entry or the new one), replacing any
    // earlier one: an application named `displayName` that runs `program` (an absolute path) with no
    // arguments at login, and only while that program exists (TryExec). The identifier names the file: letters, digits,
    // '.', '-' and '_' only. The error says what failed.
    Result<void, std::string> registerItem(
        const std::string& identifier, const std::filesystem::path& program, const std::string& displayName) const;
    // Removes the entry; removing one that is not there succeeds.
    Result<void, std::string> unregisterItem(const std::string& identifier) const;

    LoginItemStatus status(const std::string& identifier) const;
    bool isRegistered(const std::string& identifier) const { return status(identifier) == LoginItemStatus::enabled; }

    // The entry's file (whether it exists or not); empty for an identifier that cannot name one.
    std::filesystem::path entryPath(const std::string& identifier) const;

private:
    std::filesystem::path m_directory;
};

} // namespace halvora::platform
