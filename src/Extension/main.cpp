// The filter daemon's program. Names, in one place, what the entry is built from on this system.

#include "Extension/ExtensionEntry.h"
#include "Extension/NoInterceptionFlowSource.h"

#include <cstdio>
#include <cstdlib>

int main()
{
    using namespace halvora;
    ExtensionEntry::Options options;
    // Where flows come from.
    options.makeFlowSource = [](platform::FilterProvider&) -> std::unique_ptr<platform::FlowSource> {
        return std::make_unique<NoInterceptionFlowSource>();
    };
    // Keeps the daemon's own classification queries out of its filter; nothing to do while no flow
    // is intercepted.
    options.prepareOwnSocket = nullptr;
    // The filter configuration's enabled flag, as the application saved it.
    options.isFilterEnabled = ExtensionEntry::storedConfigurationEnabled;
    const int status = ExtensionEntry::run(std::move(options));
    // Everything the daemon owns is stopped and its store closed, but connections the application
    // closed a moment ago may still be finishing on their own threads, and they log: end here,
    // without running static destructors (the log sink among them) under their feet.
    std::fflush(nullptr);
    std::_Exit(status);
}
