#pragma once
// The daemon's process entry: reads its bundle, starts the filter and parks the main thread until
// the service manager asks it to stop (SIGTERM or SIGINT). Runs on the main thread only.

namespace halvora {

class ExtensionEntry {
public:
    // Returns the process exit status.
    static int run();
};

} // namespace halvora
