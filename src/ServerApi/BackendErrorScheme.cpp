/*
 * Splits backend errors by domain. Only callable-functions errors print a line, and their message
 * is the details only when those are a JSON string.
 */
#include "ServerApi/BackendErrorScheme.h"

#include "Platform/Functions/FunctionsErrorCode.h"

namespace halvora {

void BackendErrorScheme::printFunctionsError(
    const platform::BackendError& error, const ClientEnvironment::Printer& print)
{
    if (error.domain != platform::kFunctionsErrorDomain) {
        return;
    }
    const auto code = platform::functionsErrorCode(error.code);
    std::string details;
    if (error.details) {
        // Details that are not text, such as an object, are printed as their JSON dump.
        details = error.details->is_string() ? error.details->get<std::string>() : error.details->dump();
    }
    // A code that functionsErrorCode does not recognise prints as "-".
    print("Error " + (code ? std::string(platform::functionsStatusName(*code)) : std::string("-")) + " "
        + error.localizedDescription + " \n" + details);
}

std::optional<std::string> BackendErrorScheme::message(
    const platform::BackendError& error, const ClientEnvironment::Printer& print)
{
    if (error.domain != platform::kFunctionsErrorDomain) {
        return error.localizedDescription;
    }
    printFunctionsError(error, print);
    if (error.details && error.details->is_string()) {
        return error.details->get<std::string>();
    }
    return std::nullopt;
}

} // namespace halvora
