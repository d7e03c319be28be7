/*
 * Tracks whether a signed-in identity exists and reports changes. checkUserStatus loads the stored
 * phone number or email, asks the identity service for its stored and current user, and reloads
 * that user. reload erases the stored contact details when the service no longer knows the user.
 * startAndIngnoreOtherCalls throttles the check by the injected clock, and startStatusTimer
 * repeats the reload on a RepeatingTimer, reporting to the callback given to configure only when
 * the state flips. Callbacks reach the instance through weak pointers, so it needs a shared owner,
 * which create() provides.
 */
#include "ServerApi/ServerApi.h"

#include "Platform/Identity/IdentityErrorCode.h"
#include "Platform/Locale/Locale.h"
#include "ServerApi/LocalizationParser.h"
#include "ServerApi/UserDefaultsServerApiKeys.h"

#include <mutex>
#include <sstream>

namespace halvora {
namespace {

// The timer polls far more often while signed out: every 180 s, against once a day (86400 s) while
// signed in.
constexpr auto kLoggedInInterval = std::chrono::seconds(86400);
constexpr auto kLoggedOutInterval = std::chrono::seconds(180);

bool isUserNotFound(const platform::BackendError& error)
{
    return error.domain == platform::kIdentityErrorDomain
        && error.code == static_cast<long>(platform::IdentityErrorCode::userNotFound);
}

} // namespace

std::shared_ptr<ServerApi> ServerApi::create()
{
    return create(ClientEnvironment::standard(), &CVBackendFunctions::shared);
}

std::shared_ptr<ServerApi> ServerApi::create(ClientEnvironment environment, FunctionSetProvider functionSet)
{
    return std::make_shared<ServerApi>(Private {}, std::move(environment), std::move(functionSet));
}

ServerApi::ServerApi(Private, ClientEnvironment environment, FunctionSetProvider functionSet)
    : m_environment(std::move(environment))
    , m_functionSet(std::move(functionSet))
{
}

std::optional<std::chrono::milliseconds> ServerApi::statusTimerInterval() const
{
    if (!m_timer) {
        return std::nullopt;
    }
    return m_timer->interval();
}

void ServerApi::configure(StatusCompletion userStatusChanged)
{
    if (m_environment.configureBackend) {
        if (auto problem = m_environment.configureBackend()) {
            // Calls then fail with "not configured"; the application still starts.
            m_environment.print("Backend configuration failed: " + *problem);
        }
    }
    // From here on the timer's reload callback and signOut report to this callback; before it is
    // set they report to no one.
    m_userStatusChanged = std::move(userStatusChanged);
    // A function set made earlier (the window's first texts) left its translation update waiting.
    if (m_functionSet) {
        if (const auto functionSet = m_functionSet()) {
            functionSet->backendConfigured();
        }
    }
}

void ServerApi::applicationBecameActive()
{
    if (m_functionSet) {
        if (const auto functionSet = m_functionSet()) {
            functionSet->retryFailedTranslationUpdate();
        }
    }
}

void ServerApi::reload(ReloadCompletion completion)
{
    // The callback captures the defaults pointer and the print function rather than this, so it
    // does not depend on the ServerApi when the identity service answers.
    const auto defaults = m_environment.userDefaults;
    const auto print = m_environment.print;
    m_environment.identity()->reloadCurrentUser(
        [defaults, print, completion = std::move(completion)](std::optional<platform::BackendError> error) {
            bool succeeded = !error;
            bool removed = false;
            // Only a user-not-found answer erases the phone number and email, which makes the next
            // checkUserStatus answer false without asking the service; any other error keeps them.
            if (error && isUserNotFound(*error)) {
                defaults->removeObject(UserDefaultsServerApiKeys::userPhoneNumber);
                defaults->removeObject(UserDefaultsServerApiKeys::userEmailAddress);
                removed = true;
            }
            completion(succeeded, removed, error);
            if (error) {
                print(error->localizedDescription);
            }
        });
}

void ServerApi::checkUserStatus(StatusCompletion completion, StoreFailure storeUnreachable)
{
    const auto& defaults = *m_environment.userDefaults;
    // The phone number wins; the email is read only when no phone number is stored, and
    // m_userEmailAddress is otherwise left as it was.
    if (auto phone = defaults.string(UserDefaultsServerApiKeys::userPhoneNumber)) {
        m_userPhoneNumber = std::move(phone);
    } else if (auto email = defaults.string(UserDefaultsServerApiKeys::userEmailAddress)) {
        m_userEmailAddress = std::move(email);
    } else {
        // No stored contact means signed out: the identity service is signed out too, and the
        // answer is false even when that sign-out fails.
        if (auto signedOut = m_environment.identity()->signOut(); !signedOut) {
            m_environment.print("Signing out failed: " + signedOut.error().localizedDescription);
        }
        completion(false);
        return;
    }
    const auto identity = m_environment.identity();
    if (auto unreadable = identity->readStoredUser()) {
        // Not signed out: the sign-in is there but cannot be read now. Nothing is removed.
        m_environment.print("The stored sign-in cannot be read: " + unreadable->debugDescription);
        if (storeUnreachable) {
            storeUnreachable(*unreadable);
        }
        return;
    }
    if (!identity->currentUser()) {
        completion(false);
        return;
    }
    reload([completion = std::move(completion)](bool succeeded, bool removed, std::optional<platform::BackendError>) {
        // Only a user the service no longer knows answers false: succeeded=false with
        // removed=false still gives true, while removed=true gives false.
        completion(succeeded || !removed);
    });
}

void ServerApi::startAndIngnoreOtherCalls(double seconds, StatusCompletion completion, StoreFailure storeUnreachable)
{
    const auto now = m_environment.clock->now();
    // The time is stored before the check runs, so calls within seconds of a started check return
    // without calling any callback. With seconds = 5, calls at t=0 and t=6 run and one at t=3 is
    // dropped; a clock set back makes elapsed negative and also drops the call.
    if (m_userStartVerifiedTime) {
        const double elapsed = std::chrono::duration<double>(now - *m_userStartVerifiedTime).count();
        if (elapsed < seconds) {
            return;
        }
    }
    m_userStartVerifiedTime = now;
    // A pending check does not keep the instance alive; if it is gone the reset is skipped, but
    // storeUnreachable still runs.
    std::weak_ptr<ServerApi> weak = weak_from_this();
    checkUserStatus(std::move(completion),
        [weak, storeUnreachable = std::move(storeUnreachable)](const platform::BackendError& error) {
            // A check that could not answer does not count: the next question runs at once.
            if (auto self = weak.lock()) {
                self->m_userStartVerifiedTime.reset();
            }
            if (storeUnreachable) {
                storeUnreachable(error);
            }
        });
}

void ServerApi::reloadUser(ReloadCompletion completion)
{
    if (!m_environment.identity()->currentUser()) {
        completion(false, false, std::nullopt);
        return;
    }
    reload(std::move(completion));
}

void ServerApi::startStatusTimer(bool loggedIn)
{
    // The tick's callback reads this field when it runs, not the value passed here, so a later
    // call changes which flip is reported.
    m_userLoggedIn = loggedIn;
    // Resetting destroys the old RepeatingTimer, which waits for its thread unless destroyed on
    // it, so the old interval hands over no further tick.
    if (m_timer) {
        m_timer->invalidate();
        m_timer.reset();
    }
    std::weak_ptr<ServerApi> weak = weak_from_this();
    const auto interval
        = std::chrono::duration_cast<std::chrono::milliseconds>(loggedIn ? kLoggedInInterval : kLoggedOutInterval);
    m_timer = m_environment.makeTimer(interval, [weak] {
        auto self = weak.lock();
        // Without a current user there is nothing to reload, so a tick while signed out reports
        // only once a current user exists.
        if (!self || !self->m_environment.identity()->currentUser()) {
            return;
        }
        self->reload([weak](bool succeeded, bool removed, std::optional<platform::BackendError>) {
            auto current = weak.lock();
            if (!current || !current->m_userStatusChanged) {
                return;
            }
            // Only flips are reported: signed in with a removed user gives false, signed out with
            // a successful reload gives true, and any other outcome reports nothing.
            if (current->m_userLoggedIn && !succeeded && removed) {
                current->m_userStatusChanged(false);
            } else if (!current->m_userLoggedIn && succeeded) {
                current->m_userStatusChanged(true);
            }
        });
    });
}

bool ServerApi::signOut()
{
    const auto signedOut = m_environment.identity()->signOut();
    if (!signedOut) {
        m_environment.print("Error signing out: " + signedOut.error().localizedDescription);
    }
    // The callback hears false even when signing out failed; only the return value tells the
    // caller which happened.
    if (m_userStatusChanged) {
        m_userStatusChanged(false);
    }
    return signedOut.has_value();
}

std::optional<std::string> ServerApi::localizedCountryName(const std::string& regionCode)
{
    const auto& table = countryLanguageCodes();
    const auto found = table.find(regionCode);
    // "BR" finds "pt" and is named in Portuguese; a region that no row lists is named in English.
    const std::string language = found == table.end() ? "en" : found->second;
    return platform::Locale::localizedRegionName(language, regionCode);
}

void ServerApi::setLanguage(const std::string& languageCode)
{
    setLanguage(languageCode, CVBackendFunctions::shared());
}

void ServerApi::setLanguage(const std::string& languageCode, const std::shared_ptr<CVBackendFunctions>& functionSet)
{
    functionSet->setSelectedLanguage(languageCode);
}

void ServerApi::setDefaultLanguageIfNone(const std::string& languageCode)
{
    // This static form has no instance, so it reads the standard environment's defaults.
    setDefaultLanguageIfNone(languageCode, *ClientEnvironment::standard().userDefaults, &CVBackendFunctions::shared);
}

void ServerApi::setDefaultLanguageIfNone(
    const std::string& languageCode, platform::UserDefaults& defaults, const FunctionSetProvider& functionSet)
{
    // Any stored selection, whatever its value, wins; only when none is stored is languageCode
    // selected and a translation update started.
    if (defaults.string(UserDefaultsServerApiKeys::selectedLanguage)) {
        return;
    }
    const auto shared = functionSet();
    shared->setSelectedLanguage(languageCode);
    shared->updateTranslationsIfNeeded();
}

const std::map<std::string, std::string>& ServerApi::countryLanguageCodes()
{
    // Built on the first call; a function-local static is initialised once even when first calls
    // run concurrently.
    static const std::map<std::string, std::string> table = [] {
        // Language, then the regions whose own language it is.
        static constexpr std::pair<const char*, const char*> rows[] = {
            { "af", "ZA" },
            { "am", "ET" },
            { "ar", "DZ BH KM EG IQ JO KW LB LY MR MA OM QA SA SD SY TN AE YE" },
            { "az", "AZ" },
            { "be", "BY" },
            { "bg", "BG" },
            { "bi", "VU" },
            { "bn", "BD" },
            { "bs", "BA" },
            { "ca", "AD" },
            { "cs", "CZ" },
            { "da", "DK" },
            { "de", "AT LI" },
            { "dv", "MV" },
            { "dz", "BT" },
            { "el", "CY GR" },
            { "en",
                "AS AU BS BB BZ BW CA KY DM SZ FJ FM GB GH GI GD GY JM KE KI LS LR MU MS NA NG NZ KN LC VC SC SL "
                "SG SB TT TC TV UG US ZM ZW" },
            { "es", "AR BO CL CO CR CU DO EC SV GQ GT HN MX NI PA PE PR ES UY VE" },
            { "et", "EE" },
            { "fa", "IR" },
            { "fi", "FI" },
            { "fo", "FO" },
            { "fr", "BJ BF CM CF TD CG CD DJ FR GA GN ML MQ YT MC NE PM SN TG WF" },
            { "ga", "IE" },
            { "he", "IL" },
            { "hi", "IN" },
            { "hr", "HR" },
            { "ht", "HT" },
            { "hu", "HU" },
            { "hy", "AM" },
            { "id", "ID" },
            { "is", "IS" },
            { "it", "IT SM" },
            { "ja", "JP" },
            { "ka", "GE" },
            { "kk", "KZ" },
            { "km", "KH" },
            { "ko", "KR" },
            { "ky", "KG" },
            { "lb", "LU" },
            { "lo", "LA" },
            { "lt", "LT" },
            { "lv", "LV" },
            { "mg", "MG" },
            { "mh", "MH" },
            { "mk", "MK" },
            { "mn", "MN" },
            { "ms", "BN MY" },
            { "mt", "MT" },
            { "my", "MM" },
            { "na", "NR" },
            { "ne", "NP" },
            { "nl", "AW BE NL SR" },
            { "no", "NO" },
            { "ny", "MW" },
            { "pl", "PL" },
            { "ps", "AF" },
            { "pt", "AO BR CV GW MZ PT ST" },
            { "rn", "BI" },
            { "ro", "MD RO" },
            { "ru", "RU" },
            { "rw", "RW" },
            { "si", "LK" },
            { "sk", "SK" },
            { "sl", "SI" },
            { "sm", "WS" },
            { "so", "SO" },
            { "sq", "AL" },
            { "sr", "ME RS" },
            { "sv", "SE" },
            { "sw", "TZ" },
            { "tg", "TJ" },
            { "th", "TH" },
            { "ti", "ER" },
            { "tk", "TM" },
            { "tl", "PH" },
            { "to", "TO" },
            { "tr", "TR" },
            { "uk", "UA" },
            { "ur", "PK" },
            { "uz", "UZ" },
            { "vi", "VN" },
            { "zh", "CN HK MO TW" },
        };
        std::map<std::string, std::string> codes;
        for (const auto& [language, regions] : rows) {
            std::istringstream list(regions);
            // Region codes are split on whitespace; emplace keeps the first language for a region
            // listed twice.
            for (std::string region; list >> region;) {
                codes.emplace(region, language);
            }
        }
        return codes;
    }();
    return table;
}

} // namespace halvora
