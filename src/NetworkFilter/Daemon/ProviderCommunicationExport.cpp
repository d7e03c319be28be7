/*
 * Routes each IPC call to the weakly held ProviderCommunication. handleCall matches the selector
 * and checks the argument count and types. It then gives the target a callback that wraps the
 * result as XpcValues and sends it through the reply. A false answer means no method took the
 * call, and the reply is never invoked here.
 */
#include "NetworkFilter/Daemon/ProviderCommunicationExport.h"

namespace halvora {

using platform::XpcReply;
using platform::XpcValue;
using platform::XpcValues;

namespace {

ProviderCommunication::BoolReply boolReply(XpcReply reply)
{
    // The reply is moved into the callback, so the target owns it and sends one boolean value when
    // it calls back.
    return [reply = std::move(reply)](bool value) { reply({ XpcValue(value) }); };
}

} // namespace

bool ProviderCommunicationExport::handleCall(const std::string& selector, const XpcValues& arguments, XpcReply reply)
{
    // Locking once per call keeps the target alive until the method returns. If the target is
    // gone, no method runs and the reply is never called.
    const auto target = m_target.lock();
    if (!target) {
        return false;
    }
    // Used only after the count check, through && short-circuiting, so index i is within
    // arguments. A non-text value yields an empty optional, which makes the match fail.
    const auto text = [&](std::size_t i) { return arguments[i].asText(); };
    if (selector == ProviderCommunication::registerSelector && arguments.empty()) {
        target->registerApp(boolReply(std::move(reply)));
        return true;
    }
    if (selector == ProviderCommunication::isAliveSelector && arguments.empty()) {
        target->isAlive(boolReply(std::move(reply)));
        return true;
    }
    if (selector == ProviderCommunication::setListSelector && arguments.size() == 2 && text(0)
        && arguments[1].asList()) {
        target->setListWithType(*text(0), *arguments[1].asList(), boolReply(std::move(reply)));
        return true;
    }
    if (selector == ProviderCommunication::getListSelector && arguments.size() == 1 && text(0)) {
        target->getListWithType(*text(0), [reply = std::move(reply)](std::optional<std::vector<std::string>> list) {
            // A missing list is sent as an empty XpcValue, so the caller always gets exactly one
            // value back.
            reply({ list ? XpcValue(std::move(*list)) : XpcValue() });
        });
        return true;
    }
    if (selector == ProviderCommunication::setOptionSelector && arguments.size() == 2 && text(0)
        && arguments[1].asBool()) {
        target->setWithOption(*text(0), *arguments[1].asBool(), boolReply(std::move(reply)));
        return true;
    }
    if (selector == ProviderCommunication::isEnabledSelector && arguments.size() == 1 && text(0)) {
        target->isEnabledWithOption(*text(0), boolReply(std::move(reply)));
        return true;
    }
    if (selector == ProviderCommunication::getStatusSelector && arguments.empty()) {
        target->getStatus([reply = std::move(reply)](std::optional<std::string> status) {
            reply({ status ? XpcValue(std::move(*status)) : XpcValue() });
        });
        return true;
    }
    return false;
}

} // namespace halvora
