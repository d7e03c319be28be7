/*
 * Turns a remote-configuration template into one translation table per language and reads a table
 * back. parseRemoteConfig first maps each condition's name to the language code cut out of its
 * expression. It then fills the "def" table from each admissible parameter's default value, and
 * each language's table from the parameter's conditional values. Only keys of the bundle's English
 * base table count. Each table is written whole to "<code>.strings" in the translation folder, and
 * the written codes, without "def", are stored only when every write succeeded.
 */
#include "ServerApi/LocalizationParser.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Json/BoundedJson.h"
#include "ServerApi/StringsFile.h"
#include "ServerApi/UserDefaultsServerApiKeys.h"

#include <algorithm>
#include <set>
#include <system_error>

namespace halvora {
namespace {

using platform::Json;

// An expression names its language between these markers: for "x.contains(['fr'])" the text after
// kLanguageMarker is "fr'])", and removing kLanguageEnd leaves "fr".
constexpr std::string_view kLanguageMarker = "contains(['";
constexpr std::string_view kLanguageEnd = "'])";
// The code under which the template's default texts are kept.
constexpr std::string_view kDefaultTexts = "def";

// An object whose members are all texts.
bool isTextObject(const Json& value)
{
    if (!value.is_object()) {
        return false;
    }
    return std::all_of(value.begin(), value.end(), [](const Json& member) { return member.is_string(); });
}

// An object in which the template gives a text: its "value", when it has one, is a text. One
// without ({"useInAppDefault": true}) gives no text.
bool givesTextOrNone(const Json& value)
{
    if (!value.is_object()) {
        return false;
    }
    const auto text = value.find("value");
    return text == value.end() || text->is_string();
}

// A key that is missing, or holds a number, null or anything but a text, gives nullopt.
std::optional<std::string> textMember(const Json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

std::string removeAll(std::string text, std::string_view what)
{
    // Each search resumes where the last piece was cut out, so text that slid into that place is
    // examined again. what must not be empty: an empty one is found at the same place without end.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
        text.erase(at, what.size());
    }
    return text;
}

// A language code names a file in the translation folder: it must stay a plain file name there.
bool usableAsFileName(const std::string& code)
{
    // Keeps the joined path a single entry directly inside the folder. The lambda takes unsigned
    // char so that bytes above 0x7f, as in UTF-8 letters, are not read as negative and rejected as
    // control characters.
    return !code.empty() && code != "." && code != ".." && code.size() <= 200
        && std::none_of(code.begin(), code.end(), [](unsigned char c) { return c == '/' || c < 0x20 || c == 0x7f; });
}

std::filesystem::path fileFor(const std::filesystem::path& folder, const std::string& code)
{
    return folder / (code + ".strings");
}

} // namespace

std::optional<std::filesystem::path> LocalizationParser::localizationFolderURL() const
{
    const auto library = m_environment.libraryFolder();
    if (!library) {
        return std::nullopt;
    }
    const auto folder = *library / "Localization";
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) {
        // A failure shows later, when the files cannot be written.
        std::filesystem::create_directories(folder, error);
    }
    return folder;
}

std::vector<std::string> LocalizationParser::baseLocalizationKeys() const
{
    // The bundle's English table alone decides which remote parameters are taken; without it, or
    // when it cannot be read, there are no keys and every written table is empty.
    const auto file = m_environment.bundle.pathForResource("Localizable", "strings", "en.lproj");
    if (!file) {
        return {};
    }
    const auto table = StringsFile::read(*file);
    if (!table) {
        return {};
    }
    std::vector<std::string> keys;
    for (const auto& [key, value] : *table) { // a map: already sorted ascending
        std::string admissible = key;
        // Blanks become underscores, so a key "Sign in" matches the parameter "Sign_in"; two keys
        // that then coincide appear twice, and the set in parseRemoteConfig holds them once.
        std::replace(admissible.begin(), admissible.end(), ' ', '_');
        keys.push_back(std::move(admissible));
    }
    return keys;
}

bool LocalizationParser::isWholeTemplate(const Json& remoteConfig)
{
    // parseRemoteConfig skips every condition when any member of any condition is not a text, and
    // would then write no language tables, so such a template is refused.
    const auto conditions = remoteConfig.find("conditions");
    if (conditions == remoteConfig.end() || !conditions->is_array()
        || !std::all_of(conditions->begin(), conditions->end(), isTextObject)) {
        return false;
    }
    const auto parameters = remoteConfig.find("parameters");
    if (parameters == remoteConfig.end() || !parameters->is_object()) {
        return false;
    }
    for (const Json& parameter : *parameters) {
        if (!parameter.is_object()) {
            return false;
        }
        if (const auto defaultValue = parameter.find("defaultValue");
            defaultValue != parameter.end() && !givesTextOrNone(*defaultValue)) {
            return false;
        }
        if (const auto conditional = parameter.find("conditionalValues"); conditional != parameter.end()
            && (!conditional->is_object() || !std::all_of(conditional->begin(), conditional->end(), givesTextOrNone))) {
            return false;
        }
    }
    return true;
}

bool LocalizationParser::parseRemoteConfig(const Json& remoteConfig) const
{
    // Language code to table, in the order the languages were found; "def" first.
    std::vector<std::pair<std::string, TranslationList>> languages { { std::string(kDefaultTexts), {} } };
    // Linear search over the few languages; the pointer is invalidated by the next emplace_back
    // into languages, so each caller uses it at once and never keeps it.
    auto table = [&languages](const std::string& code) -> TranslationList* {
        for (auto& [language, entries] : languages) {
            if (language == code) {
                return &entries;
            }
        }
        return nullptr;
    };
    // Condition name to language code; a name seen again takes the later code, so each name
    // appears once and the parameter loop's first match is the only one.
    std::vector<std::pair<std::string, std::string>> conditionLanguage;
    auto mapCondition = [&conditionLanguage](const std::string& name, const std::string& language) {
        for (auto& [condition, code] : conditionLanguage) {
            if (condition == name) {
                code = language;
                return;
            }
        }
        conditionLanguage.emplace_back(name, language);
    };

    // Conditions: each names a language through its expression.
    if (const auto conditions = remoteConfig.find("conditions"); conditions != remoteConfig.end()
        && conditions->is_array() && std::all_of(conditions->begin(), conditions->end(), isTextObject)) {
        for (const Json& condition : *conditions) {
            std::string name;
            std::optional<std::string> language;
            // The check below runs after each member, not once per condition, so the pair is
            // recorded once both name and expression have been read, whatever their order; an
            // earlier pass may record the name read so far. language starts empty for every
            // condition.
            for (const auto& [member, value] : condition.items()) {
                if (member == "name") {
                    name = value.get<std::string>();
                } else if (member == "expression") {
                    const std::string expression = value.get<std::string>();
                    const auto marker = expression.find(kLanguageMarker);
                    if (marker == std::string::npos) {
                        language.reset();
                    } else {
                        // The text after the first marker; a later marker ends that piece.
                        std::string piece = expression.substr(marker + kLanguageMarker.size());
                        piece = piece.substr(0, piece.find(kLanguageMarker));
                        // Every "'])" is removed; whatever else remains, spaces included, becomes
                        // the code, and usableAsFileName decides when writing whether it can
                        // become a file.
                        language = removeAll(piece, kLanguageEnd);
                        // "def" names the default texts' own table and file: no language may take
                        // them over, so the condition names none, like any unusable code.
                        if (*language == kDefaultTexts) {
                            language.reset();
                        }
                    }
                }
                if (language) {
                    mapCondition(name, *language);
                    if (TranslationList* existing = table(*language)) {
                        existing->clear();
                    } else {
                        languages.emplace_back(*language, TranslationList {});
                    }
                }
            }
        }
    }

    std::vector<std::string> codes;
    for (const auto& [code, entries] : languages) {
        codes.push_back(code);
    }
    const std::vector<std::string> admissible = baseLocalizationKeys();
    const std::set<std::string> admissibleSet(admissible.begin(), admissible.end());

    if (const auto parameters = remoteConfig.find("parameters");
        parameters != remoteConfig.end() && parameters->is_object()) {
        for (const auto& [key, parameter] : parameters->items()) {
            if (admissibleSet.count(key) == 0 || !parameter.is_object()) {
                continue;
            }
            std::optional<std::string> defaultText;
            if (const auto defaultValue = parameter.find("defaultValue");
                defaultValue != parameter.end() && isTextObject(*defaultValue)) {
                // A text object without "value" (an empty one, say) leaves the key out of "def"; a
                // defaultValue that is no text object, such as {"useInAppDefault": true}, leaves
                // "def" untouched. Either way defaultText stays empty and no language gets a
                // fallback.
                defaultText = textMember(*defaultValue, "value");
                if (defaultText) {
                    (*table(std::string(kDefaultTexts)))[key] = *defaultText;
                } else {
                    table(std::string(kDefaultTexts))->erase(key);
                }
            }
            if (const auto conditional = parameter.find("conditionalValues");
                conditional != parameter.end() && conditional->is_object()) {
                for (const auto& [conditionName, value] : conditional->items()) {
                    if (!isTextObject(value)) {
                        continue;
                    }
                    const auto text = textMember(value, "value");
                    if (!text) {
                        continue;
                    }
                    for (const auto& [condition, language] : conditionLanguage) {
                        if (condition == conditionName) {
                            (*table(language))[key] = *text;
                            break;
                        }
                    }
                }
            }
            // Runs after the conditional values so a language's own text wins: with default
            // "Hello" and a value "Bonjour" for fr, the fr table keeps "Bonjour" and every other
            // table gets "Hello".
            if (defaultText) {
                for (const auto& code : codes) {
                    table(code)->emplace(key, *defaultText); // only where the key is not yet set
                }
            }
        }
    }

    const auto folder = localizationFolderURL();
    // Without a folder success is false and the loop stops at its first turn, so nothing is
    // written and no list is stored.
    bool success = folder.has_value();
    for (const auto& [code, entries] : languages) {
        if (!folder) {
            break;
        }
        // A language that cannot become a file (its code is no plain file name, or a text is not
        // UTF-8) is left out on its own; the others and the version are still stored.
        bool usable = usableAsFileName(code);
        std::string bytes;
        if (usable) {
            Json object = Json::object();
            for (const auto& [key, text] : entries) {
                object[key] = text;
            }
            try {
                bytes = object.dump(2);
            } catch (const Json::exception&) {
                usable = false;
            }
        }
        if (!usable) {
            // Each code occurs once in codes, so find always hits; a skipped language does not
            // clear success.
            codes.erase(std::find(codes.begin(), codes.end(), code));
            continue;
        }
        if (!platform::AtomicFile::write(fileFor(*folder, code), bytes, 0644, 0755)) {
            success = false;
        }
    }
    if (success) {
        // "def" holds defaults and is no selectable language; the rest keep the order in which
        // conditions first named them.
        codes.erase(std::remove(codes.begin(), codes.end(), kDefaultTexts), codes.end());
        m_environment.userDefaults->set(UserDefaultsServerApiKeys::availableLanguages, codes);
    }
    return success;
}

TranslationList LocalizationParser::loadTranslations(const std::string& languageCode) const
{
    const auto folder = localizationFolderURL();
    if (!folder) {
        return {};
    }
    std::optional<TranslationList> loaded;
    if (usableAsFileName(languageCode)) {
        if (const auto bytes = platform::AtomicFile::read(fileFor(*folder, languageCode))) {
            const Json json = platform::parseBoundedJson<Json>(*bytes);
            if (isTextObject(json)) {
                TranslationList list;
                for (const auto& [key, value] : json.items()) {
                    list[key] = value.get<std::string>();
                }
                loaded = std::move(list);
            }
        }
    }
    if (!loaded) {
        // A missing Library folder returns above without this reset, while a file holding {} loads
        // as an empty table and resets nothing.
        m_environment.userDefaults->set(UserDefaultsServerApiKeys::remoteConfigVersion, platform::PropertyValue("0"));
        return {};
    }
    return *loaded;
}

} // namespace halvora
