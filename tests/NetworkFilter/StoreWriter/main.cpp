// Test program: opens the store the way the daemon does and, on request, fills it.
#include "NetworkFilter/Daemon/Database.h"
#include "NetworkFilter/Shared/FatalError.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    using namespace halvora;
    const std::string mode = argc > 1 ? argv[1] : "";
    Database database;
    if (database.connection() == nullptr) {
        fatalError("Database is missing", "init()");
    }
    if (mode == "open") {
        std::printf("open\n");
        return EXIT_SUCCESS;
    }
    if (mode == "insert" && argc > 2) {
        const long count = std::strtol(argv[2], nullptr, 10);
        for (long i = 0; i < count; ++i) {
            const std::string host = "host-" + std::to_string(i);
            const auto row = database.hostsTableInsert(host, i % 2 == 0, { "malware", "phishing" });
            if (!row) {
                std::printf("failed %s\n", host.c_str());
                return EXIT_FAILURE;
            }
            // Printed only once the row is committed; flushed so the test sees it before any kill.
            std::printf("%lld %s\n", static_cast<long long>(row->id), host.c_str());
            std::fflush(stdout);
        }
        return EXIT_SUCCESS;
    }
    std::fprintf(stderr, "usage: %s open | insert <count>\n", argv[0]);
    return 2;
}
