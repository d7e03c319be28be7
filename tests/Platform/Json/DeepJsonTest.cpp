// JSON from outside the process nests at most kMaxJsonDepth levels: a deeper document is malformed
// for every decoder, which handles it as it handles any malformed input, instead of ending the
// process with a stack overflow when the value is later copied, printed or compared.
#include "NetworkFilter/Daemon/ClassifierApi.h"
#include "NetworkFilter/Shared/EventOnStateChange.h"
#include "NetworkFilter/Shared/FilterStatusFunction.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/FilterConfiguration/FilterConfiguration.h"
#include "Platform/Functions/Functions.h"
#include "Platform/Functions/FunctionsErrorCode.h"
#include "Platform/Identity/Identity.h"
#include "Platform/Json/BoundedJson.h"
#include "Platform/SecretStore/FileSecretStore.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "ServerApi/LocalizationParser.h"
#include "ServerApi/UserDefaultsServerApiKeys.h"
#include "Support/CapturingLogSink.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

using namespace halvora;
using namespace halvora::platform;
using halvora::test::ScopedEnv;
using halvora::test::TempDir;

namespace {

// Lists in lists, depth levels in all.
std::string nested(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// 100,000 levels in about 200 KB: far inside any size bound, far past any stack.
const std::string kDeep = nested(100'000);

TEST(BoundedJsonTest, TheBoundIsTheLastDepthReadAndTheProblemIsSaid)
{
    EXPECT_EQ(parseBoundedJson<Json>(nested(kMaxJsonDepth)).size(), 1u);
    std::string problem;
    EXPECT_TRUE(parseBoundedJson<Json>(nested(kMaxJsonDepth + 1), &problem).is_discarded());
    EXPECT_EQ(problem, "the document nests deeper than 128 levels");
    // Objects count as levels as lists do, and a deep member sinks its whole document.
    std::string objects;
    for (std::size_t i = 0; i <= kMaxJsonDepth; ++i) {
        objects += "{\"a\":";
    }
    objects += "1" + std::string(kMaxJsonDepth + 1, '}');
    EXPECT_TRUE(parseBoundedJson<Json>(objects).is_discarded());
    EXPECT_TRUE(parseBoundedJson<nlohmann::json>("[1, " + kDeep + "]").is_discarded());
    // Malformed input is still malformed, with nlohmann's description without its tag.
    EXPECT_TRUE(parseBoundedJson<Json>("{\"a\": ", &problem).is_discarded());
    EXPECT_EQ(problem.rfind("parse error at line 1, column 7: syntax error", 0), 0u) << problem;
    EXPECT_EQ(parseBoundedJson<Json>("{\"a\": [1, {\"b\": null}]}")["a"][1]["b"], nullptr);
}

// A decoder, fed a document: true when it handled it as malformed input.
struct DecoderCase {
    const char* name;
    std::function<bool(const std::string& document)> treatsAsMalformed;
};

class DeepJsonTest : public testing::TestWithParam<DecoderCase> { };

TEST_P(DeepJsonTest, ADocumentNestedPastTheBoundIsMalformed)
{
    test::ScopedLogCapture log; // the classifier logs the answer it could not read
    testing::internal::CaptureStdout(); // the status report prints its error
    const bool malformed = GetParam().treatsAsMalformed(kDeep);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(malformed);
}

bool functionsFailWith(const std::string& body, long status, FunctionsErrorCode code)
{
    auto [result, error] = Functions::readAnswer(UrlResponse { status, {}, body });
    return !result && error && error->code == static_cast<long>(code) && !error->details;
}

// The translation folder of a bundle with an identifier, under XDG_DATA_HOME in a temp dir.
bool translationFileIsMalformed(const std::string& document)
{
    TempDir dir;
    ScopedEnv dataHome("XDG_DATA_HOME", (dir / "data").string());
    std::filesystem::create_directories(dir / "Bundle.app/Contents");
    std::ofstream(dir / "Bundle.app/Contents/Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
           "<string>com.example.deep</string></dict></plist>";
    ClientEnvironment environment;
    environment.bundle = Bundle(dir / "Bundle.app");
    environment.userDefaults = std::make_shared<UserDefaults>(dir / "preferences.json");
    const LocalizationParser parser(environment);
    const auto folder = parser.localizationFolderURL();
    if (!folder || !AtomicFile::write(*folder / "de.strings", "{\"Welcome\": " + document + "}")) {
        return false;
    }
    return parser.loadTranslations("de").empty()
        && environment.userDefaults->string(UserDefaultsServerApiKeys::remoteConfigVersion) == "0";
}

INSTANTIATE_TEST_SUITE_P(EveryDecoder, DeepJsonTest,
    testing::Values(DecoderCase { "FunctionsResult",
                        [](const std::string& deep) {
                            return functionsFailWith("{\"result\": " + deep + "}", 200, FunctionsErrorCode::internal);
                        } },
        DecoderCase { "FunctionsErrorDetails",
            [](const std::string& deep) {
                return functionsFailWith("{\"error\": {\"status\": \"NOT_FOUND\", \"details\": " + deep + "}}", 400,
                    FunctionsErrorCode::invalidArgument);
            } },
        DecoderCase { "IdentityAnswer",
            [](const std::string& deep) {
                auto [answer, error] = Identity::readAnswer(UrlResponse { 200, {}, "{\"users\": " + deep + "}" });
                return !answer && error.has_value();
            } },
        DecoderCase { "StoredSignIn",
            [](const std::string& deep) {
                TempDir dir;
                auto store = std::make_shared<FileSecretStore>("com.example.deep", dir / "secrets");
                BackendOptions options { "key", "project", "com.example.deep", "https://f.test", "https://i.test" };
                auto app = std::make_shared<BackendApp>(options, std::make_shared<UrlSession>());
                if (!store->store("user.project", "{\"user\": " + deep + ", \"refreshToken\": \"r\"}")) {
                    return false;
                }
                const auto identity = Identity::create(app, store);
                return !identity->currentUser() && !identity->readStoredUser();
            } },
        DecoderCase { "Preferences",
            [](const std::string& deep) {
                TempDir dir;
                std::ofstream(dir / "preferences.json") << "{\"selected_language\": \"de\", \"x\": " << deep << "}";
                const UserDefaults defaults(dir / "preferences.json");
                // As any file that cannot be parsed: set aside whole, nothing read.
                return !defaults.string("selected_language")
                    && std::filesystem::exists(dir / "preferences.json.broken");
            } },
        DecoderCase { "TranslationFile", translationFileIsMalformed },
        DecoderCase { "FilterConfiguration",
            [](const std::string& deep) {
                std::string problem;
                return !FilterConfiguration::fromJson("{\"enabled\": true, \"x\": " + deep + "}", problem)
                    && problem == "not a JSON object";
            } },
        DecoderCase { "FilterStatus",
            [](const std::string& deep) {
                return !FilterStatusFunction::decode(std::string("{\"filterMalware\": true, \"x\": ") + deep + "}");
            } },
        DecoderCase { "StateChangeEvent",
            [](const std::string& deep) {
                return !EventOnStateChange::decode("{\"callbackName\": \"x\", \"payload\": " + deep + "}")
                    && !EventOnStateChangePayload::decode(deep);
            } },
        DecoderCase { "ClassifierAnswer",
            [](const std::string& deep) {
                const std::string body = "{\"status_code\": 1, \"categories\": " + deep + "}";
                return !ClassifierApi::parseData(body).ok;
            } }),
    [](const testing::TestParamInfo<DecoderCase>& tested) { return std::string(tested.param.name); });

} // namespace
