#pragma once
// The application's one client of the hosted backend: the country list of the sign-up flow, the
// SMS code request and check, custom-token sign-in, the interface translations and the e-mail link
// sign-in. Pages reach it through CVBackendFunctions::shared().
//
// Every operation is called on the main queue, and the backend's answers arrive there (the
// environment's main queue is the backend app's callback executor): the fields belong to the
// main queue and take no lock. Completions handed to the backend hold the instance weakly.

#include "Platform/Backend/BackendError.h"
#include "ServerApi/CVCountry.h"
#include "ServerApi/ClientEnvironment.h"
#include "ServerApi/TranslationList.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvora {

class CVBackendFunctions : public std::enable_shared_from_this<CVBackendFunctions> {
public:
    using MessageCompletion = std::function<void(bool, std::optional<std::string>)>;
    using TokenCompletion = std::function<void(std::optional<std::string>, std::optional<std::string>)>;

    // The one instance of the process, made with the standard environment on first use; safe
    // against concurrent first uses.
    static std::shared_ptr<CVBackendFunctions> shared();
    // A separate instance on its own environment (tests); runs the same creation steps.
    static std::shared_ptr<CVBackendFunctions> create(ClientEnvironment environment);

    // Fields.
    const std::vector<CVCountry>& countriesList() const { return m_countriesList; }
    const TranslationList& translationList() const { return m_translationList; }
    bool countriesCallDone() const { return m_countriesCallDone; }
    const std::optional<std::string>& phoneNumber() const { return m_phoneNumber; }
    void setCoutriesDownloadCompleted(std::function<void()> callback)
    {
        m_coutriesDownloadCompleted = std::move(callback);
    }
    void setTranslationDownloadCompleted(std::function<void(bool)> callback)
    {
        m_translationDownloadCompleted = std::move(callback);
    }
    const std::optional<std::string>& emailAddresss() const { return m_emailAddresss; }
    const std::optional<std::string>& activationLink() const { return m_activationLink; }
    void setActivationLinkStart(std::function<void()> callback) { m_activationLinkStart = std::move(callback); }
    void setActivationLinkError(std::function<void(std::optional<platform::BackendError>)> callback)
    {
        m_activationLinkError = std::move(callback);
    }
    void setActivationLinkFinish(std::function<void(const std::string&)> callback)
    {
        m_activationLinkFinish = std::move(callback);
    }
    const ClientEnvironment& environment() const { return m_environment; }

    // Phone sign-up.
    void getCountriesList();
    void sendVerificationCode(const std::string& phone, MessageCompletion completion);
    void verifyCode(const std::string& phone, const std::string& code, TokenCompletion completion);
    void signIn(const std::string& customToken, MessageCompletion completion);

    // Translations.
    void checkRemoteConfigVersion(MessageCompletion completion);
    void downloadRemoteConfig(MessageCompletion completion);
    void setSelectedLanguage(const std::string& languageCode);
    void updateTranslationsIfNeeded();
    void reloadTranslations();
    // Start-up has configured the backend: runs the update sequence that creation left waiting
    // because the backend was not configured then (once); nothing otherwise.
    void backendConfigured();
    // Runs the update sequence again when the last one failed (the backend could not be reached,
    // or its answer not read or stored) and none runs now; nothing otherwise. The application calls
    // it each time it becomes active, so that a start before the network (or the backend) was up
    // does not leave the translations missing for good.
    void retryFailedTranslationUpdate();

    // E-mail link sign-in.
    void sendSignInLink(const std::string& email, MessageCompletion completion);
    void handleSignInURL(const std::string& url);
    void handleUniversalLink(const std::string& url);
    void handleSignInLink(const std::string& link);
    void completeEmailLinkSignIn();
    void signInWithVerifiedEmail(
        const std::string& customToken, std::function<void(std::optional<platform::BackendError>)> completion);
    void saveEmailAddress();
    std::vector<std::string> appURLSchemes() const;

    // Private to create(); public for std::make_shared.
    struct Private { };
    CVBackendFunctions(Private, ClientEnvironment environment);

private:
    // The version question's answer: the stored template is current, a newer one is there, or the
    // question failed (with or without a message).
    enum class VersionAnswer { current, needed, failed };
    using VersionCompletion = std::function<void(VersionAnswer, std::optional<std::string>)>;

    void initialise();
    void askRemoteConfigVersion(VersionCompletion completion);
    // An update sequence has ended; a failure is remembered for retryFailedTranslationUpdate().
    void translationUpdateEnded(bool succeeded, const std::optional<std::string>& message);
    platform::Functions& functions();
    std::string signInLinkDomain() const;

    const ClientEnvironment m_environment;
    std::vector<CVCountry> m_countriesList;
    TranslationList m_translationList;
    bool m_countriesCallDone = false;
    std::optional<std::string> m_phoneNumber;
    std::shared_ptr<platform::Functions> m_functions;
    std::function<void()> m_coutriesDownloadCompleted;
    std::function<void(bool)> m_translationDownloadCompleted;
    std::optional<std::string> m_emailAddresss;
    std::optional<std::string> m_activationLink;
    std::function<void()> m_activationLinkStart;
    std::function<void(std::optional<platform::BackendError>)> m_activationLinkError;
    std::function<void(const std::string&)> m_activationLinkFinish;
    bool m_translationUpdateWaiting = false; // creation came before the backend's configuration
    int m_translationUpdatesRunning = 0;
    bool m_translationUpdateFailed = false; // the last update sequence that ended failed
};

} // namespace halvora
