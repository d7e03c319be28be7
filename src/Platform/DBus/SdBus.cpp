/*
 * Turns sd-bus failures into readable text and opens client connections, either to the default
 * system or session bus or to an explicit address that is set up step by step.
 */
#include "Platform/DBus/SdBus.h"

#include <cstring>

namespace halvora::platform::dbus {

std::string BusFailure::text() const
{
    if (!name.empty()) {
        return message.empty() ? name : message + " (" + name + ")";
    }
    // sd-bus returns negative errno values, and strerror needs them positive.
    return std::strerror(errorNumber < 0 ? -errorNumber : errorNumber);
}

BusFailure BusError::failure(int r) const
{
    BusFailure result;
    result.errorNumber = r;
    if (sd_bus_error_is_set(&m_error)) {
        result.name = m_error.name;
        result.message = m_error.message != nullptr ? m_error.message : "";
    }
    return result;
}

int openBus(BusKind kind, const std::string& address, Bus& bus)
{
    sd_bus* raw = nullptr;
    int r = 0;
    if (address.empty()) {
        r = kind == BusKind::System ? sd_bus_open_system(&raw) : sd_bus_open_user(&raw);
        if (r < 0) {
            return r;
        }
        bus.reset(raw);
        return 0;
    }
    r = sd_bus_new(&raw);
    if (r < 0) {
        return r;
    }
    // The handle owns the connection before the setup calls, so a failing call frees it through
    // BusCloser; on failure the handle is left empty.
    bus.reset(raw);
    if ((r = sd_bus_set_address(raw, address.c_str())) < 0 || (r = sd_bus_set_bus_client(raw, 1)) < 0
        || (r = sd_bus_start(raw)) < 0) {
        bus.reset();
        return r;
    }
    return 0;
}

} // namespace halvora::platform::dbus
