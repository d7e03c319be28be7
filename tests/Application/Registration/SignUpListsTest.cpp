// The orders and names of the sign-up lists (countries by name, languages by code, each language
// named in itself) and the example numbers behind the phone field's places.
#include "Application/Registration/LanguageName.h"
#include "Application/Registration/PhoneNumberUtility.h"
#include "Application/Registration/ScalarOrder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace halvora::app {
namespace {

CVCountry country(std::optional<std::string> code, std::optional<std::string> name)
{
    return CVCountry { std::move(code), std::move(name), std::nullopt };
}

std::vector<std::string> codesOf(const std::vector<CVCountry>& countries)
{
    std::vector<std::string> codes;
    for (const auto& entry : countries) {
        codes.push_back(entry.countryCode.value_or("-"));
    }
    return codes;
}

TEST(CountryOrder, ByScalarsOfTheComposedNameNamelessAsZzzAndStable)
{
    std::vector<CVCountry> countries {
        country("AX", "\u00C5land"), // Å composed: beyond "z"
        country("N1", std::nullopt),
        country("ZM", "Zambia"),
        country("A2", "Austria"), // same name as the next: the list's order stays
        country("AT", "Austria"),
        country("AX2", "A\u030Aland"), // Å decomposed: composed before comparing, so with the other Å
        country("ES", "espa\u00F1a"), // lower case sorts after every upper-case name
        country("DE", "Germany"),
        country("N2", std::nullopt),
    };
    sortCountriesByName(countries);
    EXPECT_EQ(codesOf(countries), (std::vector<std::string> { "A2", "AT", "DE", "ZM", "ES", "N1", "N2", "AX", "AX2" }));
}

TEST(CountryOrder, EmptyAndSingleLists)
{
    std::vector<CVCountry> none;
    sortCountriesByName(none);
    EXPECT_TRUE(none.empty());
    std::vector<CVCountry> one { country(std::nullopt, std::nullopt) };
    sortCountriesByName(one);
    EXPECT_EQ(one.size(), 1u);
}

TEST(LanguageOrder, FollowsTheCodesNotTheNames)
{
    // By name "Español" would come before "English"; the codes decide.
    EXPECT_EQ(sortedLanguageCodes({ "fr", "de", "en" }), (std::vector<std::string> { "de", "en", "fr" }));
    EXPECT_EQ(sortedLanguageCodes({ "pt", "es", "de", "pt_BR", "en" }),
        (std::vector<std::string> { "de", "en", "es", "pt", "pt_BR" }));
    EXPECT_TRUE(sortedLanguageCodes({}).empty());
}

TEST(LanguageNames, EachLanguageInItselfCapitalised)
{
    EXPECT_EQ(languageNameInItself("de"), QStringLiteral("Deutsch"));
    EXPECT_EQ(languageNameInItself("en"), QStringLiteral("English"));
    ASSERT_TRUE(languageNameInItself("fr").has_value());
    EXPECT_EQ(capitalisedWords(*languageNameInItself("fr")), QStringLiteral("Fran\u00E7ais"));
    EXPECT_EQ(capitalisedWords(QStringLiteral("norsk bokm\u00E5l")), QStringLiteral("Norsk Bokm\u00E5l"));
    EXPECT_EQ(capitalisedWords(QStringLiteral("ENGLISH")), QStringLiteral("English"));
}

TEST(LanguageNames, NoNameForAnUnknownOrEmptyCode)
{
    EXPECT_EQ(languageNameInItself("xx"), std::nullopt);
    EXPECT_EQ(languageNameInItself("def"), std::nullopt);
    EXPECT_EQ(languageNameInItself(""), std::nullopt);
}

TEST(PhoneNumberUtility, PlacesFromTheExampleMobileNumber)
{
    const PhoneNumberUtility utility;
    EXPECT_EQ(utility.exampleMobileNumber("AT"), std::optional<std::string>("664123456"));
    EXPECT_EQ(utility.numberOfPlaces("AT"), 9);
    EXPECT_EQ(utility.numberOfPlaces("at"), 9) << "looked up in upper case";
    EXPECT_EQ(utility.numberOfPlaces("DE"), 11);
    EXPECT_EQ(utility.numberOfPlaces("XX"), 11) << "an unknown region";
    EXPECT_EQ(utility.numberOfPlaces("AQ"), 11) << "a region without a mobile example";
    EXPECT_EQ(utility.numberOfPlaces(""), 11);
}

} // namespace
} // namespace halvora::app
