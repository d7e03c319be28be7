#include "Extension/ExtensionEntry.h"

#include "NetworkFilter/CVLog.h"
#include "NetworkFilter/FatalError.h"
#include "Platform/Bundle/Bundle.h"

#include <csignal>
#include <cstdlib>

namespace halvora {

int ExtensionEntry::run()
{
    // Block the stop signals in every thread we start, and take them here, synchronously.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const auto bundle = platform::Bundle::main();
    const auto* networkExtension = bundle.objectForInfoDictionaryKey("NetworkExtension");
    const auto machServiceName = networkExtension ? networkExtension->string("NEMachServiceName") : std::nullopt;
    if (!machServiceName || machServiceName->empty()) {
        fatalError("Mach service name is missing from the Info.plist", "run()");
    }
    CVLog(LogFormat("Network filter %s started, service %s"), __FILE__, "run()",
          bundle.bundleIdentifier().value_or("?"), *machServiceName);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    CVLog(LogFormat("Stopping on signal %d"), __FILE__, "run()", signal);
    return EXIT_SUCCESS;
}

} // namespace halvora
