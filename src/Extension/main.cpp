// The filter daemon's program. Names, in one place, what the entry is built from on this system.

#include "Extension/ExtensionEntry.h"
#include "Platform/ContentFilter/NetfilterQueueFlowSource.h"
#include "Platform/ContentFilter/OwnSocket.h"

#include <cstdio>
#include <cstdlib>

int main()
{
    using namespace halvora;
    ExtensionEntry::Options options;
    // Flows come from the kernel's netfilter queues.
    options.makeFlowSource = [](platform::FilterProvider& provider) -> std::unique_ptr<platform::FlowSource> {
        return std::make_unique<platform::NetfilterQueueFlowSource>(provider);
    };
    // The daemon's own classification queries carry the socket mark that the queue rules let
    // through, so it never waits on itself. A socket that cannot be marked still connects: its
    // flow is then judged like any other, and the service's names are allow-listed.
    options.prepareOwnSocket = [](int fd) {
        (void)platform::markOwnSocket(fd);
        return true;
    };
    // The filter configuration's enabled flag, as the application saved it.
    options.isFilterEnabled = ExtensionEntry::storedConfigurationEnabled;
    const int status = ExtensionEntry::run(std::move(options));
    // Everything the daemon owns is stopped and its store closed, but connections the application
    // closed a moment ago may still be finishing on their own threads, and they log: end here,
    // without running static destructors (the log sink among them) under their feet.
    std::fflush(nullptr);
    std::_Exit(status);
}
