// The filter daemon's program. Names, in one place, what the entry is built from on this system.

#include "Extension/ExtensionEntry.h"
#include "Extension/NoInterceptionFlowSource.h"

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
    return ExtensionEntry::run(std::move(options));
}
