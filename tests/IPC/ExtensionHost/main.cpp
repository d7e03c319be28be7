// The daemon side of the link tests: a filter object on the store in $STATE_DIRECTORY, serving the
// link on $RUNTIME_DIRECTORY. Prints "ready" once it listens. SIGUSR1 reports one dropped flow
// (host "blocked-<n>.example", n counting from 1); SIGTERM ends it.

#include "NetworkFilter/Daemon/NetworkFilter.h"

#include <csignal>
#include <cstdio>
#include <string>

int main()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // before any thread starts, so all inherit it

    auto filter = halvora::NetworkFilter::create();
    std::printf("ready\n");
    std::fflush(stdout);

    for (int blocked = 1;; ++blocked) {
        int signal = 0;
        sigwait(&signals, &signal);
        if (signal != SIGUSR1) {
            break;
        }
        const std::string host = "blocked-" + std::to_string(blocked) + ".example";
        filter->handlePromptBlocked(host, "https://" + host + "/page", blocked % 2 == 0, { "malware", "phishing" });
    }
    filter.reset();
    return 0;
}
