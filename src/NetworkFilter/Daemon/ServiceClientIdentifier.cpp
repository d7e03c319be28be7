/*
 * Checks that a key is a canonical UUID and stores it under the mutex, so a reader sees either the
 * old text or the new one.
 */
#include "NetworkFilter/Daemon/ServiceClientIdentifier.h"

#include <cstddef>

namespace halvora {

bool ServiceClientIdentifier::isUuid(std::string_view text)
{
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Positions 8, 13, 18 and 23 are the hyphens between the 8-4-4-4-12 groups; e.g.
        // 123e4567-e89b-12d3-a456-426614174000 passes.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

bool ServiceClientIdentifier::set(std::string_view key)
{
    if (!isUuid(key)) {
        return false;
    }
    platform::MutexLock lock(m_mutex);
    m_value = std::string(key);
    return true;
}

std::string ServiceClientIdentifier::value() const
{
    platform::MutexLock lock(m_mutex);
    return m_value;
}

} // namespace halvora
