/*
 * Builds the application's standard environment and holds the process-wide main-queue setting it
 * reads. setStandardMainQueue() only affects standard() calls made after it, because each call
 * copies the slot under standardMutex(). When the slot is empty, one shared serial queue is used
 * instead, and the timers and the backend configuration are given that same queue.
 */
#include "ServerApi/ClientEnvironment.h"

#include "Platform/Backend/BackendApp.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Paths/Paths.h"
#include "ServerApi/SystemClock.h"

#include <cstdlib>
#include <iostream>
#include <mutex>

namespace halvora {
namespace {

std::mutex& standardMutex()
{
    static std::mutex mutex;
    return mutex;
}

ClientEnvironment::Executor& standardMainQueueSlot() // guarded by standardMutex()
{
    static ClientEnvironment::Executor executor;
    return executor;
}

void printLine(const std::string& text)
{
    // A lock of its own keeps lines printed from different threads from interleaving.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::cout << text << '\n' << std::flush;
}

} // namespace

std::optional<std::filesystem::path> ClientEnvironment::libraryFolder() const
{
    const auto bundleId = bundle.bundleIdentifier();
    // A bundle id containing a slash is refused, so the result is always a single folder directly
    // under the data home.
    if (!bundleId || bundleId->empty() || bundleId->find('/') != std::string::npos) {
        return std::nullopt;
    }
    return platform::Paths::dataHome() / *bundleId;
}

void ClientEnvironment::fatalError(const std::string& message)
{
    std::cerr << "Fatal error: " << message << std::endl;
    std::abort();
}

void ClientEnvironment::setStandardMainQueue(Executor mainQueue)
{
    std::lock_guard lock(standardMutex());
    standardMainQueueSlot() = std::move(mainQueue);
}

ClientEnvironment ClientEnvironment::standard()
{
    // Created once and shared by every standard() environment that finds no main queue set.
    static const std::shared_ptr<platform::SerialQueue> fallbackMainQueue
        = std::make_shared<platform::SerialQueue>("com.corvane.halvora-id.backend-client");
    ClientEnvironment environment;
    environment.bundle = platform::Bundle::main();
    environment.userDefaults = platform::UserDefaults::standard();
    {
        std::lock_guard lock(standardMutex());
        environment.mainQueue = standardMainQueueSlot();
    }
    if (!environment.mainQueue) {
        environment.mainQueue = [queue = fallbackMainQueue](Task task) { queue->async(std::move(task)); };
    }
    environment.print = &printLine;
    environment.clock = std::make_shared<SystemClock>();
    const Executor mainQueue = environment.mainQueue;
    environment.makeTimer = [mainQueue](std::chrono::milliseconds interval, Task tick) {
        return std::make_unique<RepeatingTimer>(interval, mainQueue, std::move(tick));
    };
    const platform::Bundle bundle = environment.bundle;
    // Returns a message when the bundle lacks the configuration file or the configuration fails.
    // The backend app is handed the same main queue, so its callbacks run on the queue that owns
    // the client's fields.
    environment.configureBackend = [bundle, mainQueue]() -> std::optional<std::string> {
        const auto file
            = bundle.pathForResource(platform::BackendOptions::kFileName, platform::BackendOptions::kFileType);
        if (!file) {
            return std::string("The bundle has no ") + platform::BackendOptions::kFileName + ".plist.";
        }
        std::string problem;
        if (!platform::BackendApp::configureDefault(*file, mainQueue, problem)) {
            return problem;
        }
        return std::nullopt;
    };
    // Resolved on each call rather than once, so each use gets whatever the default instance is at
    // that moment.
    environment.identity = [] { return platform::Identity::defaultInstance(); };
    environment.makeFunctions = [] { return platform::Functions::forDefaultApp(); };
    return environment;
}

} // namespace halvora
