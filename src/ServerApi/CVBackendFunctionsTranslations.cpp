// CVBackendFunctions: the interface translations (version question, download, language choice).
#include "ServerApi/CVBackendFunctions.h"

#include "ServerApi/BackendErrorScheme.h"
#include "ServerApi/LocalizationParser.h"
#include "ServerApi/UserDefaultsServerApiKeys.h"

namespace halvora {
namespace {

using platform::Json;

// The template's "version": its "versionNumber", when it and "updateTime" are texts.
std::optional<std::string> versionNumber(const Json& value)
{
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto version = value.find("version");
    if (version == value.end() || !version->is_object()) {
        return std::nullopt;
    }
    // Both "versionNumber" and "updateTime" must be text for a number to be returned, so a
    // template with a number but no update time counts as unreadable.
    const auto number = version->find("versionNumber");
    const auto updateTime = version->find("updateTime");
    if (number == version->end() || !number->is_string() || updateTime == version->end() || !updateTime->is_string()) {
        return std::nullopt;
    }
    return number->get<std::string>();
}

} // namespace

void CVBackendFunctions::checkRemoteConfigVersion(MessageCompletion completion)
{
    // Reduces the three-way answer to a flag that is true only when a newer template is there. A
    // failure and a current template both give false and differ only in the message.
    askRemoteConfigVersion(
        [completion = std::move(completion)](VersionAnswer answer, std::optional<std::string> message) {
            completion(answer == VersionAnswer::needed, std::move(message));
        });
}

void CVBackendFunctions::askRemoteConfigVersion(VersionCompletion completion)
{
    const auto print = m_environment.print;
    const auto defaults = m_environment.userDefaults;
    // Asks the same callable as downloadRemoteConfig(), but with "versionOnly", and compares the
    // answer with the version stored after the last successful download.
    functions()
        .httpsCallable("getRemoteConfigs")
        .call(Json { { "os", "mac" }, { "versionOnly", true } },
            [print, defaults, completion = std::move(completion)](
                std::optional<platform::HttpsCallableResult> result, std::optional<platform::BackendError> error) {
                if (error) {
                    // The message may well be absent (an error without text details): the
                    // answer says the failure, not the message.
                    completion(VersionAnswer::failed, BackendErrorScheme::message(*error, print));
                    return;
                }
                const auto number = result ? versionNumber(result->data) : std::nullopt;
                if (!number) {
                    completion(VersionAnswer::failed, std::string("Unable to get translation version."));
                    return;
                }
                const auto stored = defaults->string(UserDefaultsServerApiKeys::remoteConfigVersion);
                // Any difference counts as newer, not only a higher number: stored "12" with
                // backend "13" gives needed, and so would backend "11". With nothing stored yet,
                // the answer is always needed.
                completion(
                    !stored || *stored != *number ? VersionAnswer::needed : VersionAnswer::current, std::nullopt);
            });
}

void CVBackendFunctions::downloadRemoteConfig(MessageCompletion completion)
{
    const auto print = m_environment.print;
    // The environment is copied into the callback so the answer can be parsed and stored even
    // after the instance is gone.
    const ClientEnvironment environment = m_environment;
    functions()
        .httpsCallable("getRemoteConfigs")
        .call(Json { { "os", "mac" } },
            [print, environment, completion = std::move(completion)](
                std::optional<platform::HttpsCallableResult> result, std::optional<platform::BackendError> error) {
                if (error) {
                    completion(false, BackendErrorScheme::message(*error, print));
                    return;
                }
                // The whole answer is read before anything is written: one that cannot be used
                // leaves the stored files, languages and version as they are, so the update is
                // tried again.
                if (!result || !result->data.is_object()) {
                    completion(false, std::string("Unable to read translations."));
                    return;
                }
                const auto number = versionNumber(result->data);
                if (!number) {
                    completion(false, std::string("Failed to read version."));
                    return;
                }
                if (!LocalizationParser::isWholeTemplate(result->data)) {
                    completion(false, std::string("Unable to read translations."));
                    return;
                }
                if (!LocalizationParser(environment).parseRemoteConfig(result->data)) {
                    // The version is not stored: the next update asks again.
                    completion(false, std::string("Unable to store translations."));
                    return;
                }
                // The version is written last, only after the parser has stored the template, so a
                // stored version marks a complete download.
                environment.userDefaults->set(
                    UserDefaultsServerApiKeys::remoteConfigVersion, platform::PropertyValue(*number));
                completion(true, std::nullopt);
            });
}

void CVBackendFunctions::setSelectedLanguage(const std::string& languageCode)
{
    m_environment.userDefaults->set(UserDefaultsServerApiKeys::selectedLanguage, platform::PropertyValue(languageCode));
    // The choice is stored before loading, so reloadTranslations() later reads the same language.
    m_translationList = LocalizationParser(m_environment).loadTranslations(languageCode);
}

void CVBackendFunctions::reloadTranslations()
{
    // With no language chosen yet, the table is left unchanged.
    if (const auto language = m_environment.userDefaults->string(UserDefaultsServerApiKeys::selectedLanguage)) {
        m_translationList = LocalizationParser(m_environment).loadTranslations(*language);
    }
}

void CVBackendFunctions::updateTranslationsIfNeeded()
{
    // The sequence is counted as running before the question is asked. Each path that reaches
    // translationUpdateEnded() lowers the count again, which keeps retryFailedTranslationUpdate()
    // from starting a second sequence in the meantime.
    ++m_translationUpdatesRunning;
    std::weak_ptr<CVBackendFunctions> weak = weak_from_this();
    askRemoteConfigVersion([weak](VersionAnswer answer, std::optional<std::string> message) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // A current template ends the sequence as a success, and a failed question ends it as a
        // failure. Either way the completion callback gets false, because nothing was downloaded.
        if (answer != VersionAnswer::needed) {
            self->translationUpdateEnded(answer == VersionAnswer::current, message);
            if (self->m_translationDownloadCompleted) {
                self->m_translationDownloadCompleted(false);
            }
            return;
        }
        self->downloadRemoteConfig([weak](bool success, std::optional<std::string> downloadMessage) {
            auto current = weak.lock();
            if (!current) {
                return;
            }
            current->translationUpdateEnded(success, downloadMessage);
            // Read again from the file even after a failure: the file may be newer than the table.
            current->reloadTranslations();
            if (current->m_translationDownloadCompleted) {
                current->m_translationDownloadCompleted(success);
            }
        });
    });
}

void CVBackendFunctions::translationUpdateEnded(bool succeeded, const std::optional<std::string>& message)
{
    --m_translationUpdatesRunning;
    // Only the outcome of the last ended sequence is kept, so a success after a failure clears the
    // pending retry.
    m_translationUpdateFailed = !succeeded;
    if (!succeeded) {
        m_environment.print("The translation update failed (" + message.value_or("no message")
            + "); it is tried again when the application next becomes active.");
    }
}

void CVBackendFunctions::retryFailedTranslationUpdate()
{
    // Retries only after a failure, with no sequence under way, and when the functions client
    // reports an app, so a call before the backend is configured does nothing.
    if (!m_translationUpdateFailed || m_translationUpdatesRunning > 0 || !functions().hasApp()) {
        return;
    }
    updateTranslationsIfNeeded();
}

} // namespace halvora
