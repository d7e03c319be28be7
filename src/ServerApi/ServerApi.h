#pragma once
// The application's sign-in state with the hosted backend: configures the backend at start-up,
// answers whether a signed-in identity exists (at most once per interval through the throttled
// form), signs out, and offers the region names and the interface-language setters. Owned by the
// application delegate. Its fields belong to the main queue; the identity service answers there.

#include "Platform/Backend/BackendError.h"
#include "ServerApi/CVBackendFunctions.h"
#include "ServerApi/ClientEnvironment.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace halvora {

class ServerApi : public std::enable_shared_from_this<ServerApi> {
public:
    using StatusCompletion = std::function<void(bool)>;
    using ReloadCompletion = std::function<void(bool succeeded, bool removed, std::optional<platform::BackendError>)>;
    using FunctionSetProvider = std::function<std::shared_ptr<CVBackendFunctions>()>;
    // The stored sign-in could not be read (a keyring that does not open, or a damaged record of
    // the chosen store): neither signed in nor out. The error is the identity service's
    // secretStoreError or secretStoreRecordDamaged (which names the record's file); signOut()
    // clears a damaged record.
    using StoreFailure = std::function<void(const platform::BackendError&)>;

    // The application's instance: standard environment and the shared backend function set.
    static std::shared_ptr<ServerApi> create();
    static std::shared_ptr<ServerApi> create(ClientEnvironment environment, FunctionSetProvider functionSet);

    const std::optional<std::string>& userPhoneNumber() const { return m_userPhoneNumber; }
    const std::optional<std::string>& userEmailAddress() const { return m_userEmailAddress; }
    bool userLoggedIn() const { return m_userLoggedIn; }
    const std::optional<std::chrono::system_clock::time_point>& userStartVerifiedTime() const
    {
        return m_userStartVerifiedTime;
    }
    // The interval of the running status timer, if one runs.
    std::optional<std::chrono::milliseconds> statusTimerInterval() const;

    void configure(StatusCompletion userStatusChanged);
    // The application has become active: a translation update that failed earlier (the backend
    // could not be reached at start, say) is run again.
    void applicationBecameActive();
    // A stored identity whose sign-in cannot be read (see StoreFailure) is kept: the check then
    // calls storeUnreachable instead of the completion (nothing at all without one), and the
    // throttled form lets the next question through at once.
    void checkUserStatus(StatusCompletion completion, StoreFailure storeUnreachable = {});
    void startAndIngnoreOtherCalls(double seconds, StatusCompletion completion, StoreFailure storeUnreachable = {});
    void reloadUser(ReloadCompletion completion);
    void startStatusTimer(bool loggedIn);
    bool signOut();

    // The region's name in the language the table gives it ("en" when it has none).
    static std::optional<std::string> localizedCountryName(const std::string& regionCode);
    static void setLanguage(const std::string& languageCode);
    static void setLanguage(const std::string& languageCode, const std::shared_ptr<CVBackendFunctions>& functionSet);
    static void setDefaultLanguageIfNone(const std::string& languageCode);
    static void setDefaultLanguageIfNone(
        const std::string& languageCode, platform::UserDefaults& defaults, const FunctionSetProvider& functionSet);
    // Region code to language code; 197 pairs.
    static const std::map<std::string, std::string>& countryLanguageCodes();

    // Private to create(); public for std::make_shared.
    struct Private { };
    ServerApi(Private, ClientEnvironment environment, FunctionSetProvider functionSet);

private:
    void reload(ReloadCompletion completion);

    const ClientEnvironment m_environment;
    const FunctionSetProvider m_functionSet;
    std::optional<std::string> m_userPhoneNumber;
    std::optional<std::string> m_userEmailAddress;
    std::unique_ptr<RepeatingTimer> m_timer;
    bool m_userLoggedIn = false;
    StatusCompletion m_userStatusChanged;
    std::optional<std::chrono::system_clock::time_point> m_userStartVerifiedTime;
};

} // namespace halvora
