/*
 * Routes IPC calls for the prompt selector to the held AppCommunication and sends its boolean
 * answer back as the single reply value.
 */
#include "NetworkFilter/App/AppCommunicationExport.h"

namespace halvora {

bool AppCommunicationExport::handleCall(
    const std::string& selector, const platform::XpcValues& arguments, platform::XpcReply reply)
{
    // A missing target, another selector, or anything but exactly one dictionary argument is
    // declined by returning false.
    if (!m_target || selector != AppCommunication::promptUserSelector || arguments.size() != 1
        || arguments[0].asDictionary() == nullptr) {
        return false;
    }
    m_target->promptUser(*arguments[0].asDictionary(),
        [reply = std::move(reply)](bool answer) { reply({ platform::XpcValue(answer) }); });
    return true;
}

} // namespace halvora
