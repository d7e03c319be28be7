/*
 * Checks how ClassifierApi::parseData reads answer bodies, and how the lossy UTF-8 decoder treats
 * ill-formed bytes. A table of bodies fixes when parsing is ok and which of the threats and
 * categories lists it fills. Separate tests cover absent data, which fails without logging, and a
 * body that is not JSON, which logs the parser error and then the body as text.
 */
#include "NetworkFilter/Daemon/ClassifierApi.h"
#include "NetworkFilter/Shared/Utf8.h"
#include "Support/CapturingLogSink.h"

#include <gtest/gtest.h>

using halvora::ClassifierApi;
using Names = ClassifierApi::Names;

namespace {

// One body and its expected outcome; nullopt in threats or categories means the answer must leave
// that list unset, which is not the same as an empty list.
struct ParseCase {
    const char* name;
    std::string body;
    bool ok;
    std::optional<Names> threats;
    std::optional<Names> categories;
};

} // namespace

// The JSON shapes an answer may take. The same bodies reach parseData through a real query in
// ClassifierApiTest; here are the finer points of reading them.
TEST(ClassifierParseDataTest, ReadsThreatsAndCategories)
{
    // Read across the rows: threats come from status_message only when status_code is the number 1
    // (1.0 counts, "1" and true do not), and only when the message is text or a list made only of
    // texts. Categories need a list made only of texts and are read whatever the code. Any
    // well-formed JSON, even one that is not an object, is ok; only unparsable text, trailing
    // garbage, the empty text or an out-of-range number is not.
    const std::vector<ParseCase> cases {
        { "message text", R"({"status_code":1,"status_message":"phishing","categories":["news"]})", true,
            Names { "phishing" }, Names { "news" } },
        { "message list", R"({"status_code":1,"status_message":["malware","pua"]})", true, Names { "malware", "pua" },
            std::nullopt },
        { "message number", R"({"status_code":1,"status_message":5,"categories":[]})", true, std::nullopt, Names {} },
        { "message list with a number", R"({"status_code":1,"status_message":["a",2]})", true, std::nullopt,
            std::nullopt },
        { "message missing", R"({"status_code":1})", true, std::nullopt, std::nullopt },
        { "code 1.0", R"({"status_code":1.0,"status_message":"fraud"})", true, Names { "fraud" }, std::nullopt },
        { "code 0", R"({"status_code":0,"status_message":"phishing","categories":["games"]})", true, std::nullopt,
            Names { "games" } },
        { "code text", R"({"status_code":"1","status_message":"phishing"})", true, std::nullopt, std::nullopt },
        { "code true", R"({"status_code":true,"status_message":"phishing"})", true, std::nullopt, std::nullopt },
        { "code missing", R"({"status_message":"phishing","categories":["a","b"]})", true, std::nullopt,
            Names { "a", "b" } },
        { "categories non-text element", R"({"categories":["a",null]})", true, std::nullopt, std::nullopt },
        { "categories text", R"({"categories":"a"})", true, std::nullopt, std::nullopt },
        { "empty object", "{}", true, std::nullopt, std::nullopt },
        { "array", R"(["phishing"])", true, std::nullopt, std::nullopt },
        { "number", "17", true, std::nullopt, std::nullopt },
        { "not JSON", "<html>", false, std::nullopt, std::nullopt },
        { "trailing garbage", "{} x", false, std::nullopt, std::nullopt },
        { "empty", "", false, std::nullopt, std::nullopt },
        { "number beyond the range of a double", R"({"status_code":1E400})", false, std::nullopt, std::nullopt },
    };
    // Captures the log lines that the failing bodies write, so they are held by the capture and
    // not asserted on here.
    halvora::test::ScopedLogCapture quiet;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = ClassifierApi::parseData(c.body);
        EXPECT_EQ(parsed.ok, c.ok);
        EXPECT_EQ(parsed.threats, c.threats);
        EXPECT_EQ(parsed.categories, c.categories);
    }
}

TEST(ClassifierParseDataTest, NoDataIsNotOkAndLogsNothing)
{
    halvora::test::ScopedLogCapture log;
    // nullopt stands for no data at all, not for an empty body; it must fail and leave the log
    // empty.
    const auto parsed = ClassifierApi::parseData(std::nullopt);
    EXPECT_FALSE(parsed.ok);
    EXPECT_FALSE(parsed.threats);
    EXPECT_FALSE(parsed.categories);
    EXPECT_TRUE(log->lines().empty());
}

TEST(ClassifierParseDataTest, UnreadableBodyLogsTheErrorAndTheBodyAsText)
{
    halvora::test::ScopedLogCapture log;
    // The body holds bytes that are not well-formed UTF-8, so it is neither JSON nor printable as
    // it stands.
    EXPECT_FALSE(ClassifierApi::parseData(std::string_view("oops \xFF\xC3(")).ok);
    const auto lines = log->lines();
    ASSERT_EQ(lines.size(), 2u);
    // rfind at position 0 tests only the prefix, leaving the parser's own message after it free.
    EXPECT_EQ(lines[0].rfind("CVLog> parseData(_:) ### DataTask JSON error: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].back(), '\n');
    // The body comes back with each ill-formed sequence replaced, here two of them, and its plain
    // bytes kept.
    EXPECT_EQ(lines[1], "CVLog> parseData(_:) ### DataTask error: oops \xEF\xBF\xBD\xEF\xBF\xBD(\n");
}

TEST(Utf8Test, ReplacesEachIllFormedSequence)
{
    using halvora::decodeUtf8Lossy;
    const std::string r = "\xEF\xBF\xBD";
    // Well-formed sequences of two, three and four bytes pass through unchanged.
    EXPECT_EQ(decodeUtf8Lossy("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"),
        "plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
    EXPECT_EQ(decodeUtf8Lossy("\xC0\xAF"), r + r); // overlong lead
    EXPECT_EQ(decodeUtf8Lossy("\xED\xA0\x80"), r + r + r); // surrogate
    EXPECT_EQ(decodeUtf8Lossy("\xE2\x82"), r); // cut short at the end
    EXPECT_EQ(decodeUtf8Lossy("\xE2\x82x"), r + "x"); // cut short before ASCII
    EXPECT_EQ(decodeUtf8Lossy("\xF4\x90\x80\x80"), r + r + r + r); // above U+10FFFF
    // An embedded NUL is well formed and kept; the length-3 view stops it from ending the text.
    EXPECT_EQ(decodeUtf8Lossy(std::string_view("a\0b", 3)), std::string("a\0b", 3));
}
