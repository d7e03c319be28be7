#pragma once
// Asks polkit whether a peer process holds one action, by running polkit's own checker (pkcheck)
// with the process as the subject: its pid, its start time and its uid, so that a pid reused by
// another process does not inherit the answer. Never interactive: a peer that polkit would have to
// ask for a password is refused. pkcheck runs from an argument vector (no shell), with standard
// input closed and no descriptor of ours, and is killed when it does not answer in time, so a hung
// polkit refuses the peer instead of holding the link. Immutable; any thread.

#include "Platform/Xpc/XpcPeerAuthority.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace halvora::platform {

class PolkitPeerAuthority final : public XpcPeerAuthority {
public:
    struct Options {
        std::filesystem::path checker = "/usr/bin/pkcheck";
        std::chrono::milliseconds timeout = std::chrono::seconds(10);
        // The system bus pkcheck talks to; unset: its own default (DBUS_SYSTEM_BUS_ADDRESS, else
        // the system bus). Tests point it at a private bus.
        std::optional<std::string> systemBusAddress;
    };

    explicit PolkitPeerAuthority(std::string actionId)
        : PolkitPeerAuthority(std::move(actionId), Options())
    {
    }
    PolkitPeerAuthority(std::string actionId, Options options)
        : m_actionId(std::move(actionId))
        , m_options(std::move(options))
    {
    }

    const std::string& actionId() const { return m_actionId; }

    bool authorizes(const XpcPeerCredentials& peer, std::string& whyNot) const override;

private:
    std::string m_actionId;
    Options m_options;
};

} // namespace halvora::platform
