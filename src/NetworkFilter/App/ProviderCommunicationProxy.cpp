/*
 * Turns each provider call into one selector sent on the remote object proxy, with its arguments
 * packed as XpcValues. It then checks the shape of the reply before calling the caller's reply.
 * Each decoder returns false for a reply it does not accept, and then the caller's reply is not
 * called. It returns true only after it has passed the decoded value on.
 */
#include "NetworkFilter/App/ProviderCommunicationProxy.h"

namespace halvora {

using platform::XpcValue;
using platform::XpcValues;

void ProviderCommunicationProxy::sendForBool(std::string_view selector, XpcValues arguments, BoolReply reply)
{
    m_proxy.send(std::string(selector), std::move(arguments), [reply = std::move(reply)](const XpcValues& values) {
        // Accepts exactly one boolean value. For example, an empty reply, two values or a string
        // is rejected, and the reply callback does not run.
        if (values.size() != 1 || values[0].asBool() == nullptr) {
            return false;
        }
        reply(*values[0].asBool());
        return true;
    });
}

void ProviderCommunicationProxy::registerApp(BoolReply reply)
{
    // register takes no arguments; the daemon's single boolean answer is passed on as is.
    sendForBool(registerSelector, {}, std::move(reply));
}

void ProviderCommunicationProxy::isAlive(BoolReply reply)
{
    sendForBool(isAliveSelector, {}, std::move(reply));
}

void ProviderCommunicationProxy::setListWithType(
    const std::string& type, const std::vector<std::string>& list, BoolReply reply)
{
    // The whole list travels as one value after the type string, matching the two arguments the
    // selector sends.
    sendForBool(setListSelector, { XpcValue(type), XpcValue(list) }, std::move(reply));
}

void ProviderCommunicationProxy::getListWithType(const std::string& type, ListReply reply)
{
    m_proxy.send(std::string(getListSelector), { XpcValue(type) }, [reply = std::move(reply)](const XpcValues& values) {
        // Nil or a list is accepted. Nil becomes nullopt, which keeps "no list" apart from an
        // empty list.
        if (values.size() != 1 || (!values[0].isNil() && values[0].asList() == nullptr)) {
            return false;
        }
        reply(values[0].isNil() ? std::nullopt : std::optional(*values[0].asList()));
        return true;
    });
}

void ProviderCommunicationProxy::setWithOption(const std::string& option, bool enabled, BoolReply reply)
{
    sendForBool(setOptionSelector, { XpcValue(option), XpcValue(enabled) }, std::move(reply));
}

void ProviderCommunicationProxy::isEnabledWithOption(const std::string& option, BoolReply reply)
{
    sendForBool(isEnabledSelector, { XpcValue(option) }, std::move(reply));
}

void ProviderCommunicationProxy::getStatus(TextReply reply)
{
    m_proxy.send(std::string(getStatusSelector), {}, [reply = std::move(reply)](const XpcValues& values) {
        // The same nil-or-value rule as getListWithType, applied to a text value.
        if (values.size() != 1 || (!values[0].isNil() && values[0].asText() == nullptr)) {
            return false;
        }
        reply(values[0].isNil() ? std::nullopt : std::optional(*values[0].asText()));
        return true;
    });
}

} // namespace halvora
