/*
 * Loads backend options from a property list file and checks them. Entries are copied into the
 * fields by key, then validate requires the three identifiers and https base URLs. Either failure
 * comes back as text that names the file.
 */
#include "Platform/Backend/BackendOptions.h"

#include "Platform/Bundle/PropertyList.h"

namespace halvora::platform {

Result<BackendOptions, std::string> BackendOptions::fromFile(const std::filesystem::path& file)
{
    const auto plist = PropertyList::readFile(file);
    // A readable file whose root is not a dictionary is refused here, since every entry below is
    // looked up by key.
    if (!plist || plist->asDictionary() == nullptr) {
        return Unexpected("The backend configuration file " + file.string() + " is missing or not a property list.");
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
        // An entry that is missing or is not text leaves its field empty, so validate reports it
        // and this loop does not.
        if (auto value = plist->string(key)) {
            *field = *value;
        }
    }
    if (auto valid = options.validate(); !valid) {
        return Unexpected("The backend configuration file " + file.string() + ": " + valid.error());
    }
    return options;
}

Result<void, std::string> BackendOptions::validate() const
{
    if (apiKey.empty() || projectId.empty() || bundleId.empty()) {
        return Unexpected(std::string("API_KEY, PROJECT_ID and BUNDLE_ID must be given."));
    }
    // Tokens and phone numbers travel to these addresses: never in clear.
    for (const std::string* url : { &functionsUrl, &identityUrl }) {
        if (url->rfind("https://", 0) != 0 || url->size() <= 8) {
            return Unexpected(std::string("FUNCTIONS_URL and IDENTITY_URL must be https URLs."));
        }
    }
    return {};
}

} // namespace halvora::platform
