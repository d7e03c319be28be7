/*
 * Runs a phone sign-in against the backend. getCountriesList fills the country list.
 * sendVerificationCode asks for an SMS code, and verifyCode trades the phone and code for a custom
 * token and remembers the phone. signIn uses that token with the identity service and saves the
 * phone in user defaults on success. create builds the object and then calls initialise, which
 * loads the bundled countries and the translations and defers the translation update until
 * backendConfigured finds an app. Completions capture a weak self and a copy of the printer, so a
 * reply that arrives after the object is gone still completes but stores nothing.
 */
#include "ServerApi/CVBackendFunctions.h"

#include "Platform/Bundle/PropertyList.h"
#include "Platform/Functions/FunctionsErrorCode.h"
#include "Platform/Identity/IdentityErrorCode.h"
#include "ServerApi/BackendErrorScheme.h"
#include "ServerApi/LocalizationParser.h"
#include "ServerApi/UserDefaultsServerApiKeys.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace halvora {
namespace {

using platform::Json;

// A list whose elements are all objects of texts.
bool isListOfTextRows(const Json& value)
{
    // A non-array is refused, while an empty array passes, since all_of over no rows is true.
    if (!value.is_array()) {
        return false;
    }
    return std::all_of(value.begin(), value.end(), [](const Json& row) {
        return row.is_object() && std::all_of(row.begin(), row.end(), [](const Json& v) { return v.is_string(); });
    });
}

// Personal text for a line that may end up in the user's journal: every letter and digit but the
// last two is starred; the rest ("+", "@", ".") keeps its shape.
std::string masked(const std::optional<std::string>& text)
{
    if (!text) {
        return "-";
    }
    std::string result = *text;
    std::size_t kept = 0;
    for (auto at = result.rbegin(); at != result.rend(); ++at) {
        const auto c = static_cast<unsigned char>(*at);
        // Bytes from 0x80 up count as letters and are always starred; they are never among the two
        // kept.
        const bool letterOrDigit = std::isalnum(c) != 0 || c >= 0x80;
        if (!letterOrDigit) {
            continue;
        }
        if (kept < 2 && c < 0x80) {
            ++kept;
        } else {
            *at = '*';
        }
    }
    return result;
}

// What a sign-in says about the user, for standard output. Names no token and no credential
// secret, and masks what identifies the person: the output may end up in logs.
std::string describeSignIn(const platform::SignInResult& result)
{
    const auto& user = result.user;
    // The uid and the timestamps print as they are. Phone, email and name go through masked, and
    // the photo shows only as set or "-".
    std::string text = "Signed in: user " + user.uid + ", phone " + masked(user.phoneNumber) + ", email "
        + masked(user.email) + (user.emailVerified ? " (verified)" : "") + ", name " + masked(user.displayName)
        + ", photo " + (user.photoUrl ? "set" : "-") + ", created "
        + (user.creationTimestamp.empty() ? "-" : user.creationTimestamp) + ", last sign-in "
        + (user.lastSignInTimestamp.empty() ? "-" : user.lastSignInTimestamp) + "; provider "
        + result.additionalUserInfo.providerId + ", new user " + (result.additionalUserInfo.isNewUser ? "yes" : "no")
        + ", profile " + std::to_string(result.additionalUserInfo.profile.size()) + " entries; credential ";
    if (result.credential) {
        text += result.credential->providerId + " (" + result.credential->signInMethod + ")";
    } else {
        text += "none";
    }
    return text;
}

} // namespace

std::shared_ptr<CVBackendFunctions> CVBackendFunctions::shared()
{
    static std::once_flag once;
    static std::shared_ptr<CVBackendFunctions> instance;
    // call_once creates the instance once even when several threads ask at the same time; every
    // later call returns the same pointer.
    std::call_once(once, [] { instance = create(ClientEnvironment::standard()); });
    return instance;
}

std::shared_ptr<CVBackendFunctions> CVBackendFunctions::create(ClientEnvironment environment)
{
    auto instance = std::make_shared<CVBackendFunctions>(Private {}, std::move(environment));
    instance->initialise(); // after construction: the translation steps hand out weak references
    return instance;
}

CVBackendFunctions::CVBackendFunctions(Private, ClientEnvironment environment)
    : m_environment(std::move(environment))
{
}

void CVBackendFunctions::initialise()
{
    // A missing bundled file returns without printing, which leaves the country list empty and the
    // translations unloaded.
    const auto file = m_environment.bundle.pathForResource("Countries", "plist");
    if (!file) {
        return;
    }
    const auto plist = platform::PropertyList::readFile(*file);
    // A failure to read or to decode the file prints a line and also returns before the
    // translations are loaded.
    if (!plist) {
        m_environment.print("Cannot read the country list " + file->string() + ": not a property list.");
        return;
    }
    auto countries = CVCountry::decodeList(*plist);
    if (!countries) {
        m_environment.print(
            "Cannot decode the country list " + file->string() + ": expected a list of dictionaries of texts.");
        return;
    }
    m_countriesList = std::move(*countries);

    // Translations load only when a language has been saved in user defaults.
    if (const auto language = m_environment.userDefaults->string(UserDefaultsServerApiKeys::selectedLanguage)) {
        m_translationList = LocalizationParser(m_environment).loadTranslations(*language);
    }
    // The window asks for its first texts before start-up configures the backend: a question now
    // could only fail, so the sequence waits for the configuration.
    if (!functions().hasApp()) {
        // backendConfigured checks this flag and runs the update once an app exists.
        m_translationUpdateWaiting = true;
        return;
    }
    updateTranslationsIfNeeded();
}

void CVBackendFunctions::backendConfigured()
{
    // Does nothing unless initialise deferred the update and the backend now has an app. Clearing
    // the flag first makes the update run only once.
    if (!m_translationUpdateWaiting || !functions().hasApp()) {
        return;
    }
    m_translationUpdateWaiting = false;
    updateTranslationsIfNeeded();
}

platform::Functions& CVBackendFunctions::functions()
{
    // The first use may come before the backend is configured (the window's texts ask for the
    // translations early); such a client could never call, so it is made again once there is an app.
    if (!m_functions || !m_functions->hasApp()) {
        // Every use before configuration builds a fresh client; a client that has an app is kept.
        m_functions = m_environment.makeFunctions();
    }
    return *m_functions;
}

void CVBackendFunctions::getCountriesList()
{
    // The weak reference lets the reply arrive after this object is gone; the reply then prints
    // but stores nothing.
    std::weak_ptr<CVBackendFunctions> weak = weak_from_this();
    const auto print = m_environment.print;
    functions()
        .httpsCallable("getCountriesList")
        .call(Json { { "os", "mac" } },
            [weak, print](
                std::optional<platform::HttpsCallableResult> result, std::optional<platform::BackendError> error) {
                // An error only prints its line; any result is still examined below.
                if (error) {
                    BackendErrorScheme::printFunctionsError(*error, print);
                }
                // Only a list of text rows replaces the countries; any other reply leaves the
                // current list, bundled or from earlier, in place.
                if (result && isListOfTextRows(result->data)) {
                    print("Received " + std::to_string(result->data.size()) + " countries.");
                    std::vector<CVCountry> countries;
                    for (const Json& row : result->data) {
                        countries.push_back(CVCountry::fromBackendRow(row));
                    }
                    if (auto self = weak.lock()) {
                        self->m_countriesList = std::move(countries);
                        if (self->m_coutriesDownloadCompleted) {
                            self->m_coutriesDownloadCompleted();
                        }
                    }
                }
                // Marked done whether the call failed or succeeded, as long as the object still
                // exists.
                if (auto self = weak.lock()) {
                    self->m_countriesCallDone = true;
                }
            });
}

void CVBackendFunctions::sendVerificationCode(const std::string& phone, MessageCompletion completion)
{
    const auto print = m_environment.print;
    functions()
        .httpsCallable("sendVerificationCode")
        .call(Json { { "os", "mac" }, { "phone", phone }, { "channel", "sms" } },
            [print, completion = std::move(completion)](
                std::optional<platform::HttpsCallableResult>, std::optional<platform::BackendError> error) {
                // Any reply without an error counts as sent; the result's data is never read.
                if (!error) {
                    completion(true, std::nullopt);
                    return;
                }
                // The message is the error's description outside the functions domain, otherwise
                // the text details or nothing.
                completion(false, BackendErrorScheme::message(*error, print));
            });
}

void CVBackendFunctions::verifyCode(const std::string& phone, const std::string& code, TokenCompletion completion)
{
    m_environment.print("verifyCode");
    std::weak_ptr<CVBackendFunctions> weak = weak_from_this();
    const auto print = m_environment.print;
    functions()
        .httpsCallable("verifyCode")
        .call(Json { { "os", "mac" }, { "phone", phone }, { "code", code } },
            [weak, print, phone, completion = std::move(completion)](
                std::optional<platform::HttpsCallableResult> result, std::optional<platform::BackendError> error) {
                if (error) {
                    completion(std::nullopt, BackendErrorScheme::message(*error, print));
                    return;
                }
                // Every value must be text, so the token read below is a string. Any other shape,
                // or no result at all, gives "Unable to create token".
                const bool textObject = result && result->data.is_object()
                    && std::all_of(
                        result->data.begin(), result->data.end(), [](const Json& v) { return v.is_string(); });
                if (!textObject || !result->data.contains("token")) {
                    completion(std::nullopt, std::string("Unable to create token"));
                    return;
                }
                // The phone is kept for signIn to save later; if the object is gone, only the
                // token is passed on.
                if (auto self = weak.lock()) {
                    self->m_phoneNumber = phone;
                }
                completion(result->data["token"].get<std::string>(), std::nullopt);
            });
}

void CVBackendFunctions::signIn(const std::string& customToken, MessageCompletion completion)
{
    std::weak_ptr<CVBackendFunctions> weak = weak_from_this();
    const auto print = m_environment.print;
    // The defaults are captured directly, so a userNotFound reply can still clear the saved phone
    // after the object is gone; saving on success needs the object.
    const auto defaults = m_environment.userDefaults;
    m_environment.identity()->signIn(customToken,
        [weak, print, defaults, completion = std::move(completion)](
            std::optional<platform::SignInResult> result, std::optional<platform::BackendError> error) {
            if (result) {
                print(describeSignIn(*result));
                // Saves only the phone that an earlier successful verifyCode recorded.
                if (auto self = weak.lock(); self && self->m_phoneNumber) {
                    self->m_environment.userDefaults->set(
                        UserDefaultsServerApiKeys::userPhoneNumber, platform::PropertyValue(*self->m_phoneNumber));
                }
                completion(true, std::nullopt);
                return;
            }
            print("Sign-in failed: " + (error ? error->localizedDescription : std::string("no error")));
            // Neither a result nor an error completes as a failure with no message.
            if (!error) {
                completion(false, std::nullopt);
                return;
            }
            // An identity userNotFound error removes the saved phone number before the message is
            // built.
            if (error->domain == platform::kIdentityErrorDomain
                && error->code == static_cast<long>(platform::IdentityErrorCode::userNotFound)) {
                defaults->removeObject(UserDefaultsServerApiKeys::userPhoneNumber);
            }
            completion(false, BackendErrorScheme::message(*error, print));
        });
}

} // namespace halvora
