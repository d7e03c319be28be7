#include "Platform/ContentFilter/CommandRunner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using halvora::platform::CommandRunner;

namespace {

std::string unitText()
{
    std::ifstream file(HALVORA_SERVICE_UNIT);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

TEST(ServiceUnitTest, SystemdAcceptsTheUnitAsWritten)
{
    const auto analyze = CommandRunner::find("systemd-analyze");
    if (!analyze) {
        GTEST_SKIP() << "Skipped: systemd-analyze is not installed";
    }
    const auto verified = CommandRunner::run(*analyze, { "verify", "--man=no", HALVORA_SERVICE_UNIT });
    EXPECT_TRUE(verified.succeeded()) << verified.output;
    EXPECT_EQ(verified.output, "");
}

TEST(ServiceUnitTest, GivesTheDaemonItsFoldersTheNetworkCapabilitiesAndNothingMore)
{
    const auto text = unitText();
    for (const char* line : { "\nCapabilityBoundingSet=CAP_NET_ADMIN CAP_NET_RAW\n", "\nNoNewPrivileges=yes\n",
             "\nRestart=on-failure\n", "\nProtectSystem=strict\n", "\nRuntimeDirectory=halvora-id\n",
             "\nStateDirectory=halvora-id\n", "\nKillSignal=SIGTERM\n", "\nType=notify\n",
             // A reload rereads the filter configuration in the running daemon.
             "\nExecReload=/bin/kill -HUP $MAINPID\n" }) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_NE(text.find("\nExecStart=\"" HALVORA_BUNDLE_DIR), std::string::npos) << text;
}
