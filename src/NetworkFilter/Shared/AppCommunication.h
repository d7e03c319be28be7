#pragma once
// What the application serves to the filter daemon over the IPC link: the prompt about a blocked
// flow. Implemented by the application's main screen; the daemon reaches it through a proxy.

#include "NetworkFilter/Shared/FlowDictionary.h"

#include <functional>
#include <string_view>

namespace halvora {

class AppCommunication {
public:
    static constexpr std::string_view promptUserSelector = "promptUserWithAboutFlow:responseHandler:";

    virtual ~AppCommunication() = default;

    // "promptUserWithAboutFlow:responseHandler:": tells the user about a blocked flow; the response
    // is the application's answer, which the daemon only logs.
    virtual void promptUser(const FlowDictionary& aboutFlow, std::function<void(bool)> responseHandler) = 0;
};

} // namespace halvora
