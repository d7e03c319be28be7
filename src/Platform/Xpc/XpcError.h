#pragma once
// Why a message on an IPC link got no reply. Handed to a remote proxy's error handler in place of
// the reply. A plain value type.

#include <string>

namespace halvora::platform {

struct XpcError {
    enum class Code {
        interrupted, // the peer went away while the call was outstanding
        invalid, // the connection was invalidated, or could not be made
        replyInvalid, // the reply did not have the form the caller expects
        messageInvalid, // the message could not be encoded (too large, or text that is not UTF-8)
    };

    Code code = Code::invalid;
    std::string description; // one readable sentence, for log lines

    const std::string& localizedDescription() const { return description; }
};

} // namespace halvora::platform
