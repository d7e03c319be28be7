/*
 * Checks that ServiceClientIdentifier accepts only 36-character dashed hexadecimal texts, in
 * either letter case, and keeps its previous value when a set fails. Checks that
 * ClassifierConfiguration reads the endpoint and client identifier from an information dictionary,
 * leaving empty texts and logging one line per missing key. Checks that normalizedEndpoint keeps
 * only https addresses with a host and no query or fragment, and drops trailing slashes. Last,
 * checks that the daemon bundle's own Info.plist yields a nonempty endpoint and a valid
 * identifier.
 */
#include "NetworkFilter/Daemon/ServiceClientIdentifier.h"
#include "NetworkFilter/Daemon/ClassifierConfiguration.h"
#include "Platform/Bundle/Bundle.h"
#include "Support/CapturingLogSink.h"

#include <gtest/gtest.h>

using halvora::ClassifierConfiguration;
using halvora::ServiceClientIdentifier;

TEST(ServiceClientIdentifierTest, TakesOnlyCanonicalUuidTexts)
{
    ServiceClientIdentifier identifier;
    EXPECT_EQ(identifier.value(), "");
    EXPECT_TRUE(identifier.set("3f2a9c1e-7b4d-4e8a-9c21-5d6f7a8b9c0d"));
    EXPECT_EQ(identifier.value(), "3f2a9c1e-7b4d-4e8a-9c21-5d6f7a8b9c0d");

    // Each text breaks one rule: emptiness, length, dash positions, hexadecimal digits or
    // surrounding characters; the loop also checks that the value accepted earlier survives every
    // failure.
    const char* rejected[] = {
        "",
        "3f2a9c1e7b4d4e8a9c215d6f7a8b9c0d", // no dashes
        "3f2a9c1e-7b4d-4e8a-9c21-5d6f7a8b9c0", // 35 characters
        "3f2a9c1e-7b4d-4e8a-9c21-5d6f7a8b9c0dd", // 37 characters
        "3f2a9c1e-7b4d-4e8a-9c21-5d6f7a8b9c0g", // not hexadecimal, 36 characters
        "3f2a9c1e-7b4d-4e8a-9c215-d6f7a8b9c0d", // dash in the wrong place
        "{3f2a9c1e-7b4d-4e8a-9c21-5d6f7a8b9c0d}", // braces
        " 3f2a9c1e-7b4d-4e8a-9c21-5d6f7a8b9c0d", // leading space
    };
    for (const char* key : rejected) {
        EXPECT_FALSE(identifier.set(key)) << key;
        EXPECT_EQ(identifier.value(), "3f2a9c1e-7b4d-4e8a-9c21-5d6f7a8b9c0d") << "kept after " << key;
    }
    // Upper-case digits are accepted and kept as given, not lower-cased.
    EXPECT_TRUE(identifier.set("3F2A9C1E-7B4D-4E8A-9C21-5D6F7A8B9C0D"));
    EXPECT_EQ(identifier.value(), "3F2A9C1E-7B4D-4E8A-9C21-5D6F7A8B9C0D");
}

TEST(ClassifierConfigurationTest, ReadsBothSettingsFromTheInformationDictionary)
{
    using halvora::platform::PropertyValue;
    halvora::test::ScopedLogCapture log;
    const PropertyValue info(PropertyValue::Dictionary {
        { "ClassifierEndpoint", "https://classify.example.test:8443/v2/" },
        { "ClassifierClientId", "3f2a9c1e-7b4d-4e8a-9c21-5d6f7a8b9c0d" },
    });
    const auto configuration = ClassifierConfiguration::fromInfoDictionary(info);
    // The trailing slash of "/v2/" is removed while the port and path stay.
    EXPECT_EQ(configuration.endpoint, "https://classify.example.test:8443/v2");
    EXPECT_EQ(configuration.clientIdentifier, "3f2a9c1e-7b4d-4e8a-9c21-5d6f7a8b9c0d");
    // A complete dictionary produces no log line at all.
    EXPECT_TRUE(log->lines().empty());

    const auto missing = ClassifierConfiguration::fromInfoDictionary(PropertyValue(PropertyValue::Dictionary {}));
    EXPECT_EQ(missing.endpoint, "");
    EXPECT_EQ(missing.clientIdentifier, "");
    // Each missing key logs its own line, so the empty dictionary must give both texts.
    EXPECT_TRUE(log->contains("fromInfoDictionary(_:) ### Classifier endpoint is missing from the Info.plist"));
    EXPECT_TRUE(
        log->contains("fromInfoDictionary(_:) ### Classifier client identifier is missing from the Info.plist"));
}

TEST(ClassifierConfigurationTest, AcceptsOnlyHttpsEndpointsWithAHost)
{
    EXPECT_EQ(ClassifierConfiguration::normalizedEndpoint("https://127.0.0.1:4443"), "https://127.0.0.1:4443");
    EXPECT_EQ(ClassifierConfiguration::normalizedEndpoint("https://c.example.test//"), "https://c.example.test");
    // Plain http, no scheme, a scheme with no host, a query, a fragment, another scheme and empty
    // text all yield empty text rather than a failure.
    for (const char* text : { "http://c.example.test", "c.example.test", "https://", "https://c.example.test/?a=1",
             "https://c.example.test/#x", "ftp://c.example.test", "" }) {
        EXPECT_EQ(ClassifierConfiguration::normalizedEndpoint(text), "") << text;
    }
}

TEST(ClassifierConfigurationTest, TheDaemonBundleCarriesAUsableConfiguration)
{
    // Reads the Info.plist of the daemon bundle under HALVORA_BUNDLE_DIR, so the bundled settings
    // must pass the same checks as the dictionaries above.
    const halvora::platform::Bundle daemon(
        std::filesystem::path(HALVORA_BUNDLE_DIR) / "com.corvane.halvora-id.NetworkFilter.systemextension");
    ASSERT_TRUE(daemon.hasInfoDictionary());
    const auto configuration = ClassifierConfiguration::fromInfoDictionary(daemon.infoDictionary());
    EXPECT_FALSE(configuration.endpoint.empty());
    EXPECT_TRUE(ServiceClientIdentifier::isUuid(configuration.clientIdentifier)) << configuration.clientIdentifier;
}
