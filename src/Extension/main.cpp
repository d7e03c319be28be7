// The filter daemon's program. Names, in one place, what the entry is built from on this system.
//
//   <program>              the daemon (the unit's ExecStart)
//   <program> --clean-up   takes down what a daemon that has ended left in the kernel: its rules
//                          and the filter tables it made (the unit's ExecStopPost, the package's
//                          removal); does nothing while a daemon runs

#include "Extension/ExtensionEntry.h"
#include "Platform/ContentFilter/NetfilterQueueFlowSource.h"
#include "Platform/ContentFilter/OwnSocket.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv)
{
    using namespace halvora;
    // Where the filter tables iptables-nft made for the daemon's rules are recorded: its runtime
    // folder, which the unit keeps across restarts and which the clean-up reads.
    const auto tableRecord = ExtensionEntry::runtimeFile("filter-tables");
    if (argc == 2 && std::string_view(argv[1]) == "--clean-up") {
        const int status = ExtensionEntry::cleanUp([&] {
            return platform::NetfilterQueueFlowSource::removeLeftoverRules(
                platform::NetfilterQueueFlowSource::defaultChain, tableRecord);
        });
        std::fflush(nullptr);
        std::_Exit(status);
    }
    if (argc > 1) {
        std::fprintf(stderr, "usage: %s [--clean-up]\n", argv[0]);
        return 2;
    }

    ExtensionEntry::Options options;
    // Flows come from the kernel's netfilter queues.
    options.makeFlowSource
        = [tableRecord](platform::FilterProvider& provider) -> std::unique_ptr<platform::FlowSource> {
        platform::NetfilterQueueFlowSource::Options sourceOptions;
        sourceOptions.tableRecord = tableRecord;
        return std::make_unique<platform::NetfilterQueueFlowSource>(provider, std::move(sourceOptions));
    };
    // The daemon's own classification queries carry the socket mark that the queue rules let
    // through, so it never waits on itself. A socket that cannot be marked still connects: its
    // flow is then judged like any other, and the service's names are allow-listed.
    options.prepareOwnSocket = [](int fd) {
        (void)platform::markOwnSocket(fd);
        return true;
    };
    // The filter configuration as the application (or an administrator) saved it.
    options.readConfiguration = ExtensionEntry::readStoredConfiguration;
    const int status = ExtensionEntry::run(std::move(options));
    // Everything the daemon owns is stopped and its store closed, but connections the application
    // closed a moment ago may still be finishing on their own threads, and they log: end here,
    // without running static destructors (the log sink among them) under their feet.
    std::fflush(nullptr);
    std::_Exit(status);
}
