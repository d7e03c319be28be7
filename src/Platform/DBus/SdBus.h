#pragma once
// Owning handles for sd-bus objects, the failure value our D-Bus callers return, and the one way
// our code opens a client connection. An sd-bus connection is not thread-safe: each one belongs to
// the single thread that opened it.

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace halvora::platform::dbus {

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;

struct MessageReleaser {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageReleaser>;

struct SlotReleaser {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Slot = std::unique_ptr<sd_bus_slot, SlotReleaser>;

// A failed bus operation: the D-Bus error name when the peer answered with one, its message, and
// the negative errno that sd-bus returned.
struct BusFailure {
    std::string name;
    std::string message;
    int errorNumber = 0;

    bool is(const char* errorName) const { return name == errorName; }
    // "<message> (<name>)", or the errno's text when there was no D-Bus error.
    std::string text() const;

    // A failure that is only a negative errno from sd-bus, with no D-Bus error.
    static BusFailure fromErrno(int r)
    {
        BusFailure failure;
        failure.errorNumber = r;
        return failure;
    }
};

// sd-bus takes time-outs in microseconds.
inline std::uint64_t microseconds(std::chrono::milliseconds value)
{
    return static_cast<std::uint64_t>(value.count()) * 1000U;
}

// An sd_bus_error that frees itself.
class BusError {
public:
    BusError() = default;
    ~BusError() { sd_bus_error_free(&m_error); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;

    sd_bus_error* get() { return &m_error; }
    // The failure for an sd-bus return value r < 0 that came with this error.
    BusFailure failure(int r) const;

private:
    sd_bus_error m_error { nullptr, nullptr, 0 }; // SD_BUS_ERROR_NULL, which is C99 syntax
};

enum class BusKind { System, Session };

// Connects as a client to `address` when it is not empty, else to the system or session bus (sd-bus
// reads DBUS_SYSTEM_BUS_ADDRESS / DBUS_SESSION_BUS_ADDRESS). Returns 0, or a negative errno.
int openBus(BusKind kind, const std::string& address, Bus& bus);

} // namespace halvora::platform::dbus
