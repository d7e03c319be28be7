// The store seen from real processes: a writer killed in the middle of its insertions, and the
// fatal stops of a process that cannot have its store.
#include "NetworkFilter/Daemon/Database.h"
#include "RawStore.h"
#include "Support/CapturingLogSink.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace halvora;
using halvora::test::ChildProcess;
using halvora::test::RawStore;
using halvora::test::ScopedLogCapture;
using halvora::test::TempDir;
using namespace std::chrono_literals;

namespace {

// Stops syslog's copy on standard error from being lost when the tests themselves run under the
// journal: the children's log must show on their standard error.
const std::map<std::string, std::string> kNoJournal { { "JOURNAL_STREAM", "" } };

std::map<std::string, std::string> environment(const std::filesystem::path& stateDirectory)
{
    auto result = kNoJournal;
    result["STATE_DIRECTORY"] = stateDirectory.string();
    return result;
}

// Complete "<id> <host>" lines; a line cut off by the kill is left out.
std::vector<std::pair<std::int64_t, std::string>> committedRows(const std::string& output)
{
    std::vector<std::pair<std::int64_t, std::string>> rows;
    std::istringstream stream(output.substr(0, output.rfind('\n') + 1));
    std::int64_t id = 0;
    std::string host;
    while (stream >> id >> host) {
        rows.emplace_back(id, host);
    }
    return rows;
}

// A bundle around a copy of the writer with the given information dictionary.
std::filesystem::path writerInBundle(const TempDir& dir, const std::string& networkExtension)
{
    const auto bundle = dir / "Writer.bundle";
    std::filesystem::create_directories(bundle / "Contents/MacOS");
    std::filesystem::copy_file(HALVORA_STORE_WRITER_PROGRAM, bundle / "Contents/MacOS/writer");
    std::ofstream(bundle / "Contents/Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
        << R"(<key>CFBundleIdentifier</key><string>x.y</string>)" << networkExtension << "</dict></plist>";
    return bundle / "Contents/MacOS/writer";
}

TEST(StoreProcessTest, WriterKilledDuringInsertionsLeavesEveryCommittedRow)
{
    TempDir state;
    ChildProcess writer(HALVORA_STORE_WRITER_PROGRAM, { "insert", "1000000" }, environment(state.path()));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (committedRows(writer.standardOutput()).size() < 300 && std::chrono::steady_clock::now() < deadline
        && writer.running()) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(writer.running()) << writer.standardError();
    writer.signal(SIGKILL);
    const auto status = writer.wait(10s);
    ASSERT_TRUE(status && WIFSIGNALED(*status));

    const auto reported = committedRows(writer.standardOutput());
    ASSERT_GE(reported.size(), 300u);
    ScopedLogCapture log;
    // The writer found its store through its bundle's service name and STATE_DIRECTORY.
    Database database(state / "CVDatabase");
    ASSERT_NE(database.connection(), nullptr) << ::testing::PrintToString(log->lines());
    for (const auto& [id, host] : reported) {
        const auto rows = database.hostsTableFetch(host);
        ASSERT_EQ(rows.size(), 1u) << host;
        EXPECT_EQ(rows[0].id, id);
    }
    RawStore raw(state / "CVDatabase/cvdatabase.sqlite3");
    EXPECT_EQ(raw.query("PRAGMA integrity_check"), "ok");
    EXPECT_GE(std::stoul(raw.query("SELECT count(*) FROM Hosts")), reported.size());
}

TEST(StoreProcessTest, ProcessWithoutItsStoreStopsSayingWhy)
{
    struct Case {
        const char* name;
        const char* networkExtension; // the entry of the information dictionary
        bool folderIsAFile;
        const char* text;
    };
    const Case cases[] = {
        { "no service name", "", false, "Mach service name is missing from the Info.plist" },
        { "service name not a text",
            "<key>NetworkExtension</key><dict><key>NEMachServiceName</key><integer>1</integer></dict>", false,
            "Mach service name is missing from the Info.plist" },
        { "no container for the name",
            "<key>NetworkExtension</key><dict><key>NEMachServiceName</key><string></string></dict>", false,
            "Can't obtain the shard container folder url." },
        { "store cannot be opened",
            "<key>NetworkExtension</key><dict><key>NEMachServiceName</key><string>g.x</string></dict>", true,
            "Database is missing" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.folderIsAFile) {
            std::ofstream(dir / "CVDatabase") << "not a folder";
        }
        ChildProcess writer(writerInBundle(dir, c.networkExtension), { "open" }, environment(dir.path()));
        const auto status = writer.wait(20s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << *status;
        const auto error = writer.standardError();
        EXPECT_NE(error.find("Fatal error: " + std::string(c.text) + "\n"), std::string::npos) << error;
        // The same text went to the log, whose lines are copied to standard error here.
        EXPECT_NE(error.find(" ### " + std::string(c.text) + "\n"), std::string::npos) << error;
        EXPECT_EQ(writer.standardOutput(), "");
        if (c.folderIsAFile) {
            EXPECT_NE(error.find("CVLog> init() ### error during making connection: "), std::string::npos) << error;
        }
    }
}

} // namespace
