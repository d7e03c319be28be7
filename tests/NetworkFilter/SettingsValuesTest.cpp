/*
 * Checks that each SettingsKey turns into the text of its case name and back, with the reverse
 * lookup rejecting any difference in case, spacing or length. Also checks that CategoryList joins
 * names with commas and splits text back at every comma, keeping empty pieces.
 */
#include "NetworkFilter/Shared/CategoryList.h"
#include "NetworkFilter/Shared/SettingsKey.h"

#include <gtest/gtest.h>

using namespace halvora;

TEST(SettingsKeyTest, RawTextsAreTheCaseNamesAndMatchCaseSensitively)
{
    const std::pair<SettingsKey, const char*> keys[] = {
        { SettingsKey::filterMalware, "filterMalware" },
        { SettingsKey::filterCategories, "filterCategories" },
        { SettingsKey::blockingCategories, "blockingCategories" },
        { SettingsKey::blockingMalware, "blockingMalware" },
    };
    for (const auto& [key, text] : keys) {
        EXPECT_EQ(rawValue(key), text);
        EXPECT_EQ(settingsKey(text), key);
    }
    for (const char* text :
        { "FilterMalware", "filtermalware", "filterMalware ", "blockingcategories", "", "filter" }) {
        EXPECT_EQ(settingsKey(text), std::nullopt) << text;
    }
}

TEST(CategoryListTest, JoinsWithCommasAndSplitsAtEveryComma)
{
    using Names = std::vector<std::string>;
    const std::pair<Names, std::string> joins[] = {
        { { "malware", "phishing" }, "malware,phishing" },
        { { "pua" }, "pua" },
        { {}, "" },
    };
    for (const auto& [names, text] : joins) {
        EXPECT_EQ(CategoryList::join(names), text);
    }
    const std::pair<std::string, Names> splits[] = {
        { "malware,phishing", { "malware", "phishing" } },
        { "", { "" } },
        { "a,,b", { "a", "", "b" } },
        { ",", { "", "" } },
        { "a,", { "a", "" } },
    };
    for (const auto& [text, names] : splits) {
        EXPECT_EQ(CategoryList::split(text), names) << text;
    }
}
