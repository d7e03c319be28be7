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
             "\nExecReload=/bin/kill -HUP $MAINPID\n",
             // What the daemon made is recorded there, for a daemon restarted after a crash.
             "\nRuntimeDirectoryPreserve=restart\n" }) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_NE(text.find("\nExecStart=\"" HALVORA_BUNDLE_DIR), std::string::npos) << text;
    // After every end of the daemon, a crash included, its rules and tables are taken down by the
    // same program (a failing clean-up does not fail the unit).
    const auto lineAfter = [&](const std::string& key) {
        const auto at = text.find("\n" + key);
        return at == std::string::npos
            ? std::string()
            : text.substr(at + 1 + key.size(), text.find('\n', at + 1) - at - 1 - key.size());
    };
    EXPECT_EQ(lineAfter("ExecStopPost=-"), lineAfter("ExecStart=") + " --clean-up") << text;
}
