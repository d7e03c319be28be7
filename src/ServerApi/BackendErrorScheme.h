#pragma once
// Turns an error of a backend call into the message text a page shows. A callable-functions error
// prints one "Error " line (code, description, details) and gives its details when they are
// text; any other error gives its description and prints nothing. Stateless.

#include "Platform/Backend/BackendError.h"
#include "ServerApi/ClientEnvironment.h"

#include <optional>
#include <string>

namespace halvora {

class BackendErrorScheme {
public:
    static std::optional<std::string> message(
        const platform::BackendError& error, const ClientEnvironment::Printer& print);
    // The "Error " line alone, for a callable-functions error; other errors print nothing.
    static void printFunctionsError(const platform::BackendError& error, const ClientEnvironment::Printer& print);
};

} // namespace halvora
