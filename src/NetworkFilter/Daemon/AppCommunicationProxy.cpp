/*
 * Forwards promptUser as one message carrying the flow dictionary, and checks the reply's form
 * before the response handler sees it.
 */
#include "NetworkFilter/Daemon/AppCommunicationProxy.h"

namespace halvora {

void AppCommunicationProxy::promptUser(const FlowDictionary& aboutFlow, std::function<void(bool)> responseHandler)
{
    m_proxy.send(std::string(promptUserSelector), { platform::XpcValue(aboutFlow) },
        [responseHandler = std::move(responseHandler)](const platform::XpcValues& values) {
            // Returning false tells the proxy the reply was not exactly one boolean, and
            // responseHandler is then not called.
            if (values.size() != 1 || values[0].asBool() == nullptr) {
                return false;
            }
            responseHandler(*values[0].asBool());
            return true;
        });
}

} // namespace halvora
