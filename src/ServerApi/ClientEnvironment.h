#pragma once
// Everything the backend client takes from outside: the application bundle, the preferences, the
// queue its completions run on (the application's main queue), standard output, the clock,
// timers, and the backend's identity and functions clients. The application uses standard();
// tests build their own. A value; copies share the same services.

#include "Platform/Bundle/Bundle.h"
#include "Platform/Dispatch/Executor.h"
#include "Platform/Functions/Functions.h"
#include "Platform/Identity/Identity.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "ServerApi/Clock.h"
#include "ServerApi/RepeatingTimer.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace halvora {

struct ClientEnvironment {
    using Task = platform::Task;
    using Executor = platform::Executor;
    // Writes one line (the text and a line feed) to standard output.
    using Printer = std::function<void(const std::string&)>;
    using TimerFactory = std::function<std::unique_ptr<RepeatingTimer>(std::chrono::milliseconds, Task)>;

    platform::Bundle bundle { std::filesystem::path() };
    std::shared_ptr<platform::UserDefaults> userDefaults;
    Executor mainQueue;
    Printer print;
    std::shared_ptr<Clock> clock;
    TimerFactory makeTimer;
    // Configures the backend from the bundle's backend configuration file; absent on success,
    // else why it failed.
    std::function<std::optional<std::string>()> configureBackend;
    std::function<std::shared_ptr<platform::Identity>()> identity;
    std::function<std::shared_ptr<platform::Functions>()> makeFunctions;

    // The application's Library folder: "$XDG_DATA_HOME/<bundle id>"; absent without a bundle id.
    std::optional<std::filesystem::path> libraryFolder() const;

    // Stops the process with the message on standard error.
    [[noreturn]] static void fatalError(const std::string& message);

    // The application's environment: the main bundle, its standard preferences, standard output,
    // the system clock, the default backend app configured from
    // "Contents/Resources/BackendService-Info.plist". Its main queue is the one given to
    // setStandardMainQueue() before first use, else a serial queue of its own.
    static ClientEnvironment standard();
    static void setStandardMainQueue(Executor mainQueue);
};

} // namespace halvora
