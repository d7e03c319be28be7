#pragma once
// System-extension requests carried out by systemd over D-Bus. The extension is the daemon that a
// systemd unit runs: activating it enables the unit (unless it is enabled) and starts it (a running
// one, to be replaced, is left running: it takes its configuration up by itself), deactivating stops
// and disables it. Each of these needs an administrator (polkit asks). When polkit has to ask the user, the
// request's delegate hears "needs user approval" and the call is sent again with interactive
// authorization allowed, so that the user's polkit agent asks. Requests run one at a time on the
// manager's own serial queue; delegate callbacks go to each request's queue.

#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/SystemExtensionManager/SystemExtensionManager.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

namespace halvora::platform {

class SystemdExtensionManager final : public SystemExtensionManager {
public:
    struct Options {
        std::string busAddress; // empty: the system bus
        std::string unitName; // the daemon's unit
        std::filesystem::path applicationBundle; // holds the extension in Contents/Library/SystemExtensions
        std::chrono::milliseconds callTimeout { 25000 };
        std::chrono::milliseconds authorizationTimeout { 300000 }; // a call while the user is asked
        std::chrono::milliseconds jobTimeout { 180000 };
        std::chrono::milliseconds answerTimeout { 60000 }; // the delegate's replacement answer
    };

    explicit SystemdExtensionManager(Options options);
    ~SystemdExtensionManager() override;

    void submitRequest(std::shared_ptr<SystemExtensionRequest> request) override;

    // Whether the unit runs, asked over the bus at `busAddress` (empty: the system bus): "active" or
    // "reloading". While it is "activating" the answer waits (up to `startLimit`) for the start to
    // end. False when the service manager cannot be asked. Blocks the calling thread.
    static bool unitIsActive(const std::string& unit, const std::string& busAddress,
        std::chrono::milliseconds startLimit = std::chrono::seconds(60));

private:
    void run(const std::shared_ptr<SystemExtensionRequest>& request);

    const Options m_options;
    std::atomic<bool> m_stopping { false };
    SerialQueue m_queue { "halvora.systemextension.requests" }; // last: joined first
};

} // namespace halvora::platform
