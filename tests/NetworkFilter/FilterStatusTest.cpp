/*
 * Checks the filter status read from a settings database. A fresh store encodes to compact JSON
 * that is also printed, and stored switch and list texts come back through decode as the expected
 * status. decode rejects any text that lacks one of the four members or gives one the wrong type.
 * The state-change event also survives a JSON round trip. Stdout is captured around encode and
 * decode because both print.
 */
#include "NetworkFilter/Daemon/Database.h"
#include "NetworkFilter/Shared/EventOnStateChange.h"
#include "NetworkFilter/Shared/FilterStatusFunction.h"
#include "NetworkFilter/Shared/LegacyPreferences.h"
#include "Support/CapturingLogSink.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

using namespace halvora;
using halvora::test::ScopedLogCapture;
using halvora::test::TempDir;
using Names = std::vector<std::string>;

namespace {

// Members are built in declaration order, so the temporary directory and the log capture exist
// before the database opens its file inside that directory.
class FilterStatusTest : public ::testing::Test {
protected:
    TempDir m_dir;
    ScopedLogCapture m_log;
    Database m_database { m_dir / "CVDatabase" };
};

TEST_F(FilterStatusTest, NewStoreReportsMalwareOnParentalOffAndNoListsAsCompactJson)
{
    ::testing::internal::CaptureStdout();
    const auto text = FilterStatusFunction::encode(m_database);
    const auto printed = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"filterMalware":true,"filterParental":false,"listMalware":[],"listParental":[]})");
    // encode prints the very text it returns, followed by one newline.
    EXPECT_EQ(printed, *text + "\n");
}

TEST_F(FilterStatusTest, ReportReadsSwitchesAsIntegersAndSplitsStoredLists)
{
    struct Case {
        std::optional<std::string> malwareSwitch, parentalSwitch, malwareList, parentalList;
        FilterStatus expected;
    };
    // From the table, "+1" and "2" turn a switch on, while "yes", "0", "-1" and "1.0" leave it
    // off. Lists split on commas, so "" gives one empty name, an unset key gives no names, and
    // "a,,b" gives three names with an empty middle one.
    const Case cases[] = {
        { "+1", "yes", "malware,phishing", "", { true, false, { "malware", "phishing" }, { "" } } },
        { "0", "2", std::nullopt, "gambling", { false, true, {}, { "gambling" } } },
        { "-1", "1.0", "a,,b", std::nullopt, { false, false, { "a", "", "b" }, {} } },
        // Bytes that are no UTF-8 still give a report.
        { "1", "0", "mal\xffware", std::nullopt, { true, false, { "mal\xef\xbf\xbdware" }, {} } },
    };
    for (const auto& c : cases) {
        // A fresh directory and database for each case keep the settings of one case out of the
        // next, apart from the fixture's own database.
        TempDir dir;
        Database database(dir / "CVDatabase");
        const std::pair<SettingsKey, std::optional<std::string>> values[] = {
            { SettingsKey::filterMalware, c.malwareSwitch },
            { SettingsKey::filterCategories, c.parentalSwitch },
            { SettingsKey::blockingMalware, c.malwareList },
            { SettingsKey::blockingCategories, c.parentalList },
        };
        // Only keys with a value are stored, so nullopt leaves a key unset, which the table tells
        // apart from an empty stored text.
        for (const auto& [key, value] : values) {
            if (value) {
                database.settingsTableSet(key, *value);
            }
        }
        ::testing::internal::CaptureStdout();
        const auto text = FilterStatusFunction::encode(database);
        // Decoding the encoded text covers both directions at once; the printout of both calls is
        // captured and thrown away.
        const auto decoded = FilterStatusFunction::decode(text);
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(text);
        ASSERT_TRUE(decoded) << *text;
        EXPECT_EQ(*decoded, c.expected) << *text;
    }
}

TEST_F(FilterStatusTest, DecodeNeedsAllFourMembersWithTheirTypes)
{
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(FilterStatusFunction::decode(std::nullopt), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), ""); // an absent text prints nothing

    // Each text is not JSON, is not an object, lacks listParental, or gives a member the wrong
    // type. A switch must be a JSON boolean, not 1, a string or null. A list must be an array of
    // strings, not a string, an object, or an array holding a number or null.
    const char* bad[] = {
        "",
        "{",
        "null",
        "[]",
        R"("filterMalware")",
        R"({"filterMalware":true,"filterParental":false,"listMalware":[]})",
        R"({"filterMalware":1,"filterParental":false,"listMalware":[],"listParental":[]})",
        R"({"filterMalware":"true","filterParental":false,"listMalware":[],"listParental":[]})",
        R"({"filterMalware":true,"filterParental":null,"listMalware":[],"listParental":[]})",
        R"({"filterMalware":true,"filterParental":false,"listMalware":"malware","listParental":[]})",
        R"({"filterMalware":true,"filterParental":false,"listMalware":[1],"listParental":[]})",
        R"({"filterMalware":true,"filterParental":false,"listMalware":[],"listParental":[null]})",
        R"({"filterMalware":true,"filterParental":false,"listMalware":[],"listParental":{}})",
    };
    for (const char* text : bad) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(FilterStatusFunction::decode(std::string(text)), std::nullopt) << text;
        EXPECT_NE(::testing::internal::GetCapturedStdout(), "") << text; // the error is printed
    }

    ::testing::internal::CaptureStdout();
    // Member order does not matter and an unknown member is ignored; on success decode prints the
    // status in the form checked below.
    const auto status = FilterStatusFunction::decode(std::string(
        R"({"listParental":["porn"],"extra":{"x":1},"filterParental":true,"listMalware":["malware","pua"],"filterMalware":false})"));
    const auto printed = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (FilterStatus { false, true, { "malware", "pua" }, { "porn" } }));
    EXPECT_EQ(printed,
        "FilterStatus(filterMalware: false, filterParental: true, listMalware: [\"malware\", \"pua\"], "
        "listParental: [\"porn\"])\n");
}

TEST(EventRecordsTest, StateChangeEventRoundTripsThroughJson)
{
    EventOnStateChange event("/var/lib/store", { "malware", "porn" }, true, false);
    EXPECT_EQ(event.callbackName, "onStateChange");
    // callbackName comes first, and the four constructor values sit under payload in the order
    // they were passed.
    EXPECT_EQ(event.encode(),
        R"({"callbackName":"onStateChange","payload":{"secureDataStorePath":"/var/lib/store",)"
        R"("blockedCategories":["malware","porn"],"isFiltering":true,"nativeServiceAvailable":false}})");
    // Changing callbackName shows that decode keeps whatever name it reads instead of requiring
    // onStateChange.
    event.callbackName = "changed";
    EXPECT_EQ(EventOnStateChange::decode(event.encode()), event);

    // An event without a payload, or with isFiltering given as 1 instead of a boolean, decodes to
    // nothing, as does text that is not JSON at all.
    EXPECT_EQ(EventOnStateChange::decode(R"({"callbackName":"onStateChange"})"), std::nullopt);
    EXPECT_EQ(EventOnStateChange::decode(R"({"callbackName":"x","payload":{"secureDataStorePath":"/p",)"
                                         R"("blockedCategories":[],"isFiltering":1,"nativeServiceAvailable":false}})"),
        std::nullopt);
    EXPECT_EQ(EventOnStateChangePayload::decode("not json"), std::nullopt);
    [[maybe_unused]] LegacyPreferences legacy;
}

} // namespace
