#pragma once
// Takes system-extension requests and answers each through its delegate. Implementations are
// thread-safe: any thread may submit.

#include <memory>

namespace halvora::platform {

class SystemExtensionRequest;

class SystemExtensionManager {
public:
    virtual ~SystemExtensionManager() = default;

    virtual void submitRequest(std::shared_ptr<SystemExtensionRequest> request) = 0;

    // The process's manager: systemd on the system bus, for the daemon's unit.
    static std::shared_ptr<SystemExtensionManager> shared();
};

} // namespace halvora::platform
