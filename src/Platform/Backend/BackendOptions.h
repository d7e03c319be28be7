#pragma once
// Where the hosted backend is and how the application names itself to it, as read from the backend
// configuration file in the application bundle ("BackendService-Info.plist" in Resources):
//   API_KEY        the key the identity service expects
//   PROJECT_ID     the backend project
//   BUNDLE_ID      the application's bundle identifier
//   FUNCTIONS_URL  https base URL of the callable functions ("<FUNCTIONS_URL>/<name>")
//   IDENTITY_URL   https base URL of the identity service ("<IDENTITY_URL>/<operation>")
// A plain value; any thread.

#include "Platform/Error/Result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace halvora::platform {

struct BackendOptions {
    std::string apiKey;
    std::string projectId;
    std::string bundleId;
    std::string functionsUrl;
    std::string identityUrl;

    static constexpr const char* kFileName = "BackendService-Info";
    static constexpr const char* kFileType = "plist";

    // Fails when the file cannot be read, lacks an entry or names a URL that is not https; the
    // error is the reason.
    static Result<BackendOptions, std::string> fromFile(const std::filesystem::path& file);
    // The same checks for options made in code.
    Result<void, std::string> validate() const;
};

} // namespace halvora::platform
