#pragma once
// The identifier this product sends to the classification service with every query: one text for
// the process, empty until a key in UUID form is accepted (at filter start).
// Concurrency: a mutex guards the text; set and read from any thread.

#include "Platform/Dispatch/Mutex.h"

#include <string>
#include <string_view>

namespace halvora {

class ServiceClientIdentifier {
public:
    // Takes the key when it is a UUID text in canonical form (8-4-4-4-12 hexadecimal digits, either
    // case) and answers true; otherwise keeps the earlier value and answers false.
    bool set(std::string_view key);
    std::string value() const;

    static bool isUuid(std::string_view text);

private:
    mutable platform::Mutex m_mutex; // guards m_value
    std::string m_value GUARDED_BY(m_mutex);
};

} // namespace halvora
