/*
 * Resolves an interface text by trying three sources in turn: the given translation table, the
 * bundle's English strings file loaded once into a static map, and finally the key itself.
 */
#include "Application/Helpers/LocalizedText.h"

#include "Platform/Bundle/Bundle.h"
#include "ServerApi/CVBackendFunctions.h"
#include "ServerApi/StringsFile.h"

namespace halvora::app {

const std::map<std::string, std::string>& bundleLocalizedStrings()
{
    // Built by the lambda on the first call only; a missing or unreadable strings file leaves the
    // table empty for the rest of the process.
    static const std::map<std::string, std::string> table = [] {
        const platform::Bundle bundle = platform::Bundle::main();
        const auto file = bundle.pathForResource("Localizable", "strings", "en.lproj");
        if (!file) {
            return std::map<std::string, std::string> {};
        }
        return StringsFile::read(*file).value_or(std::map<std::string, std::string> {});
    }();
    return table;
}

QString localizedText(std::string_view key, const std::map<std::string, std::string>& translationList)
{
    // The empty check only skips a lookup that could not succeed.
    if (!translationList.empty()) {
        if (const auto found = translationList.find(std::string(key)); found != translationList.end()) {
            return QString::fromStdString(found->second);
        }
    }
    const auto& bundleTable = bundleLocalizedStrings();
    if (const auto found = bundleTable.find(std::string(key)); found != bundleTable.end()) {
        return QString::fromStdString(found->second);
    }
    // A key found in neither table is shown as itself; for example, "help_and_support_label_title"
    // appears as that literal text, read as UTF-8.
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

QString localizedText(std::string_view key)
{
    return localizedText(key, CVBackendFunctions::shared()->translationList());
}

} // namespace halvora::app
