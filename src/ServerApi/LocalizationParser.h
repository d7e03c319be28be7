#pragma once
// Translation files: turns the backend's remote-configuration template into one translation table
// per language, written as pretty-printed JSON files "<code>.strings" (and "def.strings" for the
// default texts) in the "Localization" folder of the application's Library folder, and reads a
// language's table back. Every use makes a fresh instance; it holds only the environment.
// Prints nothing. Called on the main queue.

#include "Platform/Backend/Json.h"
#include "ServerApi/ClientEnvironment.h"
#include "ServerApi/TranslationList.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace halvora {

class LocalizationParser {
public:
    explicit LocalizationParser(const ClientEnvironment& environment)
        : m_environment(environment)
    {
    }

    // The translation folder, created when missing; absent only without a Library folder.
    std::optional<std::filesystem::path> localizationFolderURL() const;
    // Writes the template's tables; true when every file was written (the language list is then
    // stored under "available_languages").
    bool parseRemoteConfig(const platform::Json& remoteConfig) const;
    // Whether a downloaded template can take the place of the stored one: its conditions (each one
    // a language's name and expression, all texts), its parameters, and every text they give for a
    // language. parseRemoteConfig passes over what it cannot read, so writing anything less would
    // replace the stored files and languages with fewer texts, or none.
    static bool isWholeTemplate(const platform::Json& remoteConfig);
    // The language's table from its file; on any failure an empty table, and "0" is stored under
    // "remote_config_version" so that the next version question asks for a download.
    TranslationList loadTranslations(const std::string& languageCode) const;
    // The keys of the bundle's English base table, sorted, blanks turned into "_".
    std::vector<std::string> baseLocalizationKeys() const;

private:
    const ClientEnvironment& m_environment;
};

} // namespace halvora
