/*
 * Builds the process-wide extension manager once: a systemd-backed manager for the daemon's unit
 * that looks for extensions in the main bundle.
 */
#include "Platform/SystemExtensionManager/SystemExtensionManager.h"

#include "Platform/Bundle/Bundle.h"
#include "Platform/SystemExtensionManager/SystemdExtensionManager.h"

namespace halvora::platform {
namespace {

constexpr const char* kDaemonUnit = "halvora-networkfilter.service";

} // namespace

std::shared_ptr<SystemExtensionManager> SystemExtensionManager::shared()
{
    // A function-local static is initialized only once, even when threads race to it, and every
    // caller shares the same instance.
    static const auto manager = [] {
        SystemdExtensionManager::Options options;
        options.unitName = kDaemonUnit;
        options.applicationBundle = Bundle::main().bundlePath();
        return std::make_shared<SystemdExtensionManager>(std::move(options));
    }();
    return manager;
}

} // namespace halvora::platform
