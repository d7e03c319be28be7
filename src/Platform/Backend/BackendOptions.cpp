#include "Platform/Backend/BackendOptions.h"

#include "Platform/Bundle/PropertyList.h"

namespace halvora::platform {

std::optional<BackendOptions> BackendOptions::fromFile(const std::filesystem::path& file, std::string& problem)
{
    const auto plist = PropertyList::readFile(file);
    if (!plist || plist->asDictionary() == nullptr) {
        problem = "The backend configuration file " + file.string() + " is missing or not a property list.";
        return std::nullopt;
    }
    BackendOptions options;
    const std::pair<const char*, std::string*> entries[] = {
        { "API_KEY", &options.apiKey },
        { "PROJECT_ID", &options.projectId },
        { "BUNDLE_ID", &options.bundleId },
        { "FUNCTIONS_URL", &options.functionsUrl },
        { "IDENTITY_URL", &options.identityUrl },
    };
    for (const auto& [key, field] : entries) {
        if (auto value = plist->string(key)) {
            *field = *value;
        }
    }
    if (auto invalid = options.validate()) {
        problem = "The backend configuration file " + file.string() + ": " + *invalid;
        return std::nullopt;
    }
    return options;
}

std::optional<std::string> BackendOptions::validate() const
{
    if (apiKey.empty() || projectId.empty() || bundleId.empty()) {
        return "API_KEY, PROJECT_ID and BUNDLE_ID must be given.";
    }
    // Tokens and phone numbers travel to these addresses: never in clear.
    for (const std::string* url : { &functionsUrl, &identityUrl }) {
        if (url->rfind("https://", 0) != 0 || url->size() <= 8) {
            return "FUNCTIONS_URL and IDENTITY_URL must be https URLs.";
        }
    }
    return std::nullopt;
}

} // namespace halvora::platform
