// Feeds arbitrary bytes, as the backend's remote-configuration template could hold them, to the
// translation parser, which writes one table per language, then reads every table back as the
// application would. Runs in a temp folder: a bundle with a small English base table, its Library
// folder and preferences. Nothing may crash, throw, leak or read out of bounds, and no table may be
// written outside the translation folder.
#include "FuzzTempFolder.h"
#include "Platform/Backend/Json.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "ServerApi/ClientEnvironment.h"
#include "ServerApi/LocalizationParser.h"
#include "ServerApi/UserDefaultsServerApiKeys.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

using namespace halvora;

namespace {

const ClientEnvironment& environment()
{
    static const ClientEnvironment instance = [] {
        const auto root = fuzz::tempFolder();
        const auto bundle = root / "Fuzz.app";
        std::filesystem::create_directories(bundle / "Contents/Resources/en.lproj");
        std::ofstream(bundle / "Contents/Info.plist")
            << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
               R"(<key>CFBundleIdentifier</key><string>com.corvane.halvora-id.fuzz</string></dict></plist>)";
        std::ofstream(bundle / "Contents/Resources/en.lproj/Localizable.strings")
            << "\"Welcome\" = \"Welcome\";\n\"Choose your country\" = \"Choose your country\";\n"
               "\"Something went wrong\" = \"Something went wrong\";\n";
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ClientEnvironment made;
        made.bundle = platform::Bundle(bundle);
        made.userDefaults = std::make_shared<platform::UserDefaults>(root / "preferences.json");
        return made;
    }();
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto& env = environment();
    const auto json
        = platform::Json::parse(std::string_view(reinterpret_cast<const char*>(data), size), nullptr, false);
    const LocalizationParser parser(env);
    const auto folder = parser.localizationFolderURL();
    if (!folder) {
        std::abort();
    }
    std::error_code ignored;
    std::filesystem::remove_all(*folder, ignored);
    (void)parser.parseRemoteConfig(json);
    (void)parser.loadTranslations("def");
    if (const auto codes = env.userDefaults->stringArray(UserDefaultsServerApiKeys::availableLanguages)) {
        for (const auto& code : *codes) {
            (void)parser.loadTranslations(code);
        }
    }
    // Everything written lies in the translation folder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fuzz::tempFolder() / "data")) {
        const auto relative = entry.path().lexically_relative(*folder);
        if (entry.is_regular_file() && (relative.empty() || *relative.begin() == "..")) {
            std::abort();
        }
    }
    return 0;
}
