#pragma once
// What a system-extension request tells its delegate. Callbacks run on the queue the request was
// created for, one at a time.

#include "Platform/Error/Error.h"
#include "Platform/SystemExtensionManager/SystemExtensionProperties.h"

#include <cstdint>
#include <vector>

namespace halvora::platform {

class SystemExtensionRequest;

enum class SystemExtensionRequestResult : std::int64_t { completed = 0, willCompleteAfterReboot = 1 };
enum class SystemExtensionReplacementAction : std::int64_t { cancel = 0, replace = 1 };

class SystemExtensionRequestDelegate {
public:
    virtual ~SystemExtensionRequestDelegate() = default;

    // An extension with the same identifier is installed already: replace it, or cancel the request.
    virtual SystemExtensionReplacementAction actionForReplacingExtension(const SystemExtensionRequest& request,
        const SystemExtensionProperties& existing, const SystemExtensionProperties& replacement)
        = 0;
    // The system asks the user to approve; the request goes on once they answer.
    virtual void requestNeedsUserApproval(const SystemExtensionRequest& request) = 0;
    virtual void requestDidFinishWithResult(const SystemExtensionRequest& request, SystemExtensionRequestResult result)
        = 0;
    virtual void requestDidFailWithError(const SystemExtensionRequest& request, const Error& error) = 0;
    // The answer of a properties request.
    virtual void requestFoundProperties(
        const SystemExtensionRequest& /*request*/, const std::vector<SystemExtensionProperties>& /*properties*/)
    {
    }
};

} // namespace halvora::platform
