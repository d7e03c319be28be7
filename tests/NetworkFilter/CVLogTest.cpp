/*
 * Checks the log line that each CVLog form writes and the printf-like formatter behind the
 * LogFormat form. Each test installs a ScopedLogCapture, calls CVLog with a message, a file path
 * and a function name, and compares the captured lines, which take the shape "CVLog> <function>
 * ### <message>". formatLogMessage is called directly with argument lists to pin down how it
 * handles conversions whose argument is missing or of the wrong type. The last two tests check
 * that lines from many threads arrive whole, and that an over-long line is cut to
 * platform::kMaxLogLine with a marker giving its full length.
 */
#include "NetworkFilter/Shared/CVLog.h"
#include "Platform/Log/LogSink.h"
#include "Support/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace halvora;
using halvora::test::ScopedLogCapture;

TEST(CVLogTest, LineShapeOfTheThreeForms)
{
    // Lines logged while the capture lives are collected in order, and the expectation below
    // compares that exact order.
    ScopedLogCapture capture;
    CVLog("listening", "/src/a.cpp", "listener(_:shouldAcceptNewConnection:)");
    CVLog("", "/src/a.cpp", "f()");
    CVLog(true, "/src/a.cpp", "isAlive(_:)");
    CVLog(false, "/src/a.cpp", "isAlive(_:)");
    // The arguments fill the conversions from left to right: 3 fills %d, the std::string fills %@,
    // and 0.5 fills %.2f, which prints "0.50".
    CVLog(LogFormat("%d flows, host %@, ratio %.2f"), "/src/a.cpp", "register(_:)", 3, std::string("a.com"), 0.5);
    EXPECT_EQ(capture->lines(),
        (std::vector<std::string> {
            "CVLog> listener(_:shouldAcceptNewConnection:) ### listening",
            "CVLog> f() ### ",
            "CVLog> isAlive(_:) ### true",
            "CVLog> isAlive(_:) ### false",
            "CVLog> register(_:) ### 3 flows, host a.com, ratio 0.50",
        }));
}

TEST(CVLogTest, TextFormNeverExpandsConversionsAndFileNameIsNotWritten)
{
    ScopedLogCapture capture;
    // The text form prints the message exactly as given, even %n. The two calls differ only in the
    // file path, and the equality below shows that the path never reaches the line.
    CVLog("100% sure: %d %s %n %@", "/one/file.cpp", "f()");
    CVLog("100% sure: %d %s %n %@", "/other/file.cpp", "f()");
    const auto lines = capture->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "CVLog> f() ### 100% sure: %d %s %n %@");
    EXPECT_EQ(lines[0], lines[1]);
}

TEST(CVLogTest, FormatFormPrintsMismatchedAndMissingArgumentsSafely)
{
    struct Case {
        std::string expected;
        std::string actual;
    };
    // A null C string passed through toLogArgument prints as "(null)" rather than being read.
    const char* nullText = nullptr;
    // When an argument's type does not match its conversion, it is printed as plain text. A
    // conversion left with no argument is copied literally, so "%d %d" with one argument gives "1
    // %d". Width and alignment still apply: %3u pads 7 to "  7", and %* takes its width of 5 from
    // the argument before "ab".
    const Case cases[] = {
        { "text", formatLogMessage("%d", { std::string("text") }) }, // %d given a text
        { "42", formatLogMessage("%s", { std::int64_t { 42 } }) }, // %s given a number
        { "%s and %d", formatLogMessage("%s and %d", {}) }, // nothing to print
        { "1 %d", formatLogMessage("%d %d", { std::int64_t { 1 } }) }, // one argument short
        { "(null)", formatLogMessage("%s", { detail::toLogArgument(nullText) }) },
        { "%n", formatLogMessage("%n", { std::int64_t { 1 } }) }, // never writes memory
        { "ff|  7|-3|1.5",
            formatLogMessage(
                "%x|%3u|%ld|%g", { std::int64_t { 255 }, std::uint64_t { 7 }, std::int64_t { -3 }, 1.5 }) },
        { "50%", formatLogMessage("%d%%", { std::int64_t { 50 } }) },
        { "true", formatLogMessage("%@", { detail::toLogArgument(true) }) },
        { "trail %", formatLogMessage("trail %", {}) },
        { "a|b",
            formatLogMessage(
                "% @|%+#0s", { std::string("a"), std::string("b") }) }, // flags C leaves undefined for text
        { "   ab|ab   ", formatLogMessage("%*s|%-5s", { std::int64_t { 5 }, std::string("ab"), std::string("ab") }) },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(CVLogTest, ConcurrentCallsWriteWholeLines)
{
    ScopedLogCapture capture;
    std::vector<std::thread> threads;
    // 8 threads times 200 lines gives the 1600 lines the size check expects.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                CVLog(LogFormat("thread %d line %d"), __FILE__, "worker()", t, i);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto lines = capture->lines();
    ASSERT_EQ(lines.size(), 1600u);
    for (const auto& line : lines) {
        // rfind at position 0 acts as a starts-with test. A line that another thread's output had
        // split or mixed into would not begin with the whole prefix.
        EXPECT_EQ(line.rfind("CVLog> worker() ### thread ", 0), 0u) << line;
    }
}

TEST(CVLogTest, AVeryLongMessageIsCutWithAMarkerAtACharacterBoundary)
{
    ScopedLogCapture log;
    const std::string prefix = "CVLog> settingsTableGet(_:) ### ";
    // A message as long as the status of a 12,000-name list, in two-byte characters.
    std::string names;
    // Each "é," is three bytes, since é takes two in UTF-8. The loop stops at the first size of at
    // least 409600, which is 136534 pairs or 409602 bytes, far beyond the line limit.
    while (names.size() < 400 * 1024) {
        names += "é,";
    }
    CVLog(names, "file.cpp", "settingsTableGet(_:)");
    // A line exactly at the limit stays whole.
    const std::string fits(platform::kMaxLogLine - prefix.size(), 'a');
    CVLog(fits, "file.cpp", "settingsTableGet(_:)");

    const auto lines = log->lines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string& cut = lines[0];
    EXPECT_LE(cut.size(), platform::kMaxLogLine);
    EXPECT_EQ(cut.rfind(prefix + "é,é,", 0), 0u);
    // The marker ends with the byte length of the uncut line, which is the prefix size plus the
    // message size.
    const std::string marker
        = std::string(platform::kLogLineCutMarker) + std::to_string(prefix.size() + names.size()) + " bytes]";
    ASSERT_GE(cut.size(), marker.size());
    EXPECT_EQ(cut.substr(cut.size() - marker.size()), marker);
    // What lies between the prefix and the marker must be an exact leading slice of the message.
    const std::string kept = cut.substr(prefix.size(), cut.size() - marker.size() - prefix.size());
    EXPECT_EQ(kept, names.substr(0, kept.size()));
    // In the message, é is the bytes C3 A9 and each pair ends with a comma. A cut that ends on
    // 0xA9 or ',' therefore falls between characters, while one that ends on 0xC3 would split an
    // é.
    EXPECT_TRUE(kept.back() == ',' || kept.back() == '\xA9') << "cut between characters, never inside one";
    EXPECT_EQ(lines[1], prefix + fits);
}
