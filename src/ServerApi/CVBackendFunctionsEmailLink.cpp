// CVBackendFunctions: sign-in through a link sent by e-mail.
#include "ServerApi/CVBackendFunctions.h"

#include "Platform/Url/Url.h"
#include "ServerApi/BackendErrorScheme.h"
#include "ServerApi/UserDefaultsServerApiKeys.h"

#include <algorithm>

namespace halvora {
namespace {

// The information-dictionary entry that holds the URL of the domain sign-in links are issued on.
constexpr const char* kLinkDomainKey = "DynamicLinkDomain";
constexpr const char* kLinkDomainMissing = "Add dynamicLink to Info file.";
constexpr const char* kNotVerified = "User NOT verified by passwordless email";

} // namespace

// Reads the sign-in link domain from the bundle's information dictionary. A missing or non-text
// entry stops the process, so every caller can rely on getting text back.
std::string CVBackendFunctions::signInLinkDomain() const
{
    const auto* entry = m_environment.bundle.objectForInfoDictionaryKey(kLinkDomainKey);
    if (entry == nullptr || entry->asString() == nullptr) {
        ClientEnvironment::fatalError(kLinkDomainMissing);
    }
    return *entry->asString();
}

void CVBackendFunctions::sendSignInLink(const std::string& email, MessageCompletion completion)
{
    // The domain is read first, so a bundle without it stops the process before the address is
    // remembered or anything is sent.
    const std::string domain = signInLinkDomain();
    const auto bundleId = m_environment.bundle.bundleIdentifier();
    if (!bundleId) {
        ClientEnvironment::fatalError(kLinkDomainMissing);
    }
    // The address is kept because completeEmailLinkSignIn() needs it together with the link that
    // arrives later; saveEmailAddress() persists it.
    m_emailAddresss = email;
    platform::ActionCodeSettings settings;
    if (platform::Url::parse(domain)) {
        settings.url = domain;
    }
    settings.handleCodeInApp = true;
    settings.bundleId = *bundleId;
    const auto print = m_environment.print;
    m_environment.identity()->sendSignInLink(
        email, settings, [print, completion = std::move(completion)](std::optional<platform::BackendError> error) {
            // On success the completion gets true and no message; otherwise it gets false and the
            // text BackendErrorScheme makes from the error.
            if (!error) {
                completion(true, std::nullopt);
                return;
            }
            completion(false, BackendErrorScheme::message(*error, print));
        });
}

std::vector<std::string> CVBackendFunctions::appURLSchemes() const
{
    std::vector<std::string> schemes;
    // Collects the first scheme of each URL type entry. Any entry that is not a dictionary makes
    // the whole result empty. An entry whose scheme list is missing, empty or holds a non-text is
    // only skipped. For example, entries [{schemes: [a, b]}, {schemes: []}] give [a].
    const auto* types = m_environment.bundle.objectForInfoDictionaryKey("CFBundleURLTypes");
    if (types == nullptr || types->asArray() == nullptr) {
        return schemes;
    }
    const auto& entries = *types->asArray();
    if (!std::all_of(
            entries.begin(), entries.end(), [](const auto& entry) { return entry.asDictionary() != nullptr; })) {
        return schemes;
    }
    for (const auto& entry : entries) {
        const auto* list = entry.find("CFBundleURLSchemes");
        if (list == nullptr || list->asArray() == nullptr || list->asArray()->empty()) {
            continue;
        }
        const auto& texts = *list->asArray();
        if (!std::all_of(texts.begin(), texts.end(), [](const auto& text) { return text.asString() != nullptr; })) {
            continue; // a list of another shape
        }
        schemes.push_back(*texts.front().asString());
    }
    return schemes;
}

void CVBackendFunctions::handleSignInURL(const std::string& url)
{
    // A custom-scheme URL is accepted only with a non-empty scheme, a host, a scheme the bundle
    // registers, and a valid sign-in link in its "link" query item. Anything else is ignored
    // without a callback.
    const auto components = platform::Url::parse(url);
    if (!components || components->scheme().empty() || !components->host()) {
        return;
    }
    const auto schemes = appURLSchemes();
    if (std::find(schemes.begin(), schemes.end(), components->scheme()) == schemes.end()) {
        return;
    }
    const auto* link = components->firstQueryItem("link");
    if (link == nullptr || !link->value) {
        return;
    }
    if (m_environment.identity()->isSignIn(*link->value)) {
        // The link stays stored when the address is not known yet. completeEmailLinkSignIn() then
        // returns at once, and it can be called again once the address is there.
        m_activationLink = *link->value;
        completeEmailLinkSignIn();
    }
}

void CVBackendFunctions::handleUniversalLink(const std::string& url)
{
    const auto link = platform::Url::parse(url);
    if (!link) {
        return;
    }
    // A universal link must share the host of the configured sign-in domain. A domain that does
    // not parse stops the process, whereas a link that does not parse is only ignored.
    const auto domain = platform::Url::parse(signInLinkDomain());
    if (!domain) {
        ClientEnvironment::fatalError(kLinkDomainMissing);
    }
    if (link->host() != domain->host()) {
        return;
    }
    // Unlike handleSignInURL(), here the whole URL is the sign-in link.
    if (m_environment.identity()->isSignIn(url)) {
        m_activationLink = url;
        completeEmailLinkSignIn();
    }
}

void CVBackendFunctions::handleSignInLink(const std::string& link)
{
    if (m_environment.identity()->isSignIn(link)) {
        m_activationLink = link;
        completeEmailLinkSignIn();
    }
}

void CVBackendFunctions::completeEmailLinkSignIn()
{
    // Both the remembered address and the link are needed. With either absent nothing happens and
    // no callback fires, not even the start one.
    if (!m_emailAddresss || !m_activationLink) {
        return;
    }
    if (m_activationLinkStart) {
        m_activationLinkStart();
    }
    // The backend's callbacks hold the instance weakly, so once it is gone they do nothing. The
    // identity client is captured so that the token step talks to the same one.
    std::weak_ptr<CVBackendFunctions> weak = weak_from_this();
    const auto identity = m_environment.identity();
    const auto print = m_environment.print;
    identity->signIn(*m_emailAddresss, *m_activationLink,
        [weak, identity, print](std::optional<platform::SignInResult>, std::optional<platform::BackendError> error) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            if (error) {
                if (self->m_activationLinkError) {
                    self->m_activationLinkError(error);
                }
                return;
            }
            // A successful sign-in only counts when the current user's address is verified. Then
            // the ID token is fetched and handed to the finish callback, or the token error is
            // handed to the error callback.
            const auto user = identity->currentUser();
            if (user && user->emailVerified) {
                identity->getIDToken(
                    [weak](std::optional<std::string> token, std::optional<platform::BackendError> tokenError) {
                        auto current = weak.lock();
                        if (!current) {
                            return;
                        }
                        if (token) {
                            if (current->m_activationLinkFinish) {
                                current->m_activationLinkFinish(*token);
                            }
                        } else if (current->m_activationLinkError) {
                            current->m_activationLinkError(tokenError);
                        }
                    });
                return;
            }
            // An unverified user gets the error callback with no error value, which the receiver
            // has to tell apart from a backend failure.
            if (self->m_activationLinkError) {
                self->m_activationLinkError(std::nullopt);
            }
            print(kNotVerified);
        });
}

// Signs in with a custom token. With a verified address, the ID token is fetched and the user's
// address is remembered once it arrives; if no token comes, the completion is given the token
// error.
void CVBackendFunctions::signInWithVerifiedEmail(
    const std::string& customToken, std::function<void(std::optional<platform::BackendError>)> completion)
{
    std::weak_ptr<CVBackendFunctions> weak = weak_from_this();
    const auto identity = m_environment.identity();
    const auto print = m_environment.print;
    identity->signIn(customToken,
        [weak, identity, print, completion = std::move(completion)](
            std::optional<platform::SignInResult>, std::optional<platform::BackendError> error) {
            if (error) {
                completion(error);
                return;
            }
            const auto user = identity->currentUser();
            if (user && user->emailVerified) {
                identity->getIDToken([weak, email = user->email, completion](std::optional<std::string> token,
                                         std::optional<platform::BackendError> tokenError) {
                    if (!token) {
                        completion(tokenError);
                        return;
                    }
                    if (auto self = weak.lock()) {
                        self->m_emailAddresss = email;
                    }
                    completion(std::nullopt);
                });
                return;
            }
            completion(std::nullopt);
            print(kNotVerified);
        });
}

void CVBackendFunctions::saveEmailAddress()
{
    // Persists the remembered address, or removes the stored one when none is remembered, and
    // synchronizes the preferences either way.
    if (m_emailAddresss) {
        m_environment.userDefaults->set(
            UserDefaultsServerApiKeys::userEmailAddress, platform::PropertyValue(*m_emailAddresss));
    } else {
        m_environment.userDefaults->removeObject(UserDefaultsServerApiKeys::userEmailAddress);
    }
    m_environment.userDefaults->synchronize();
}

} // namespace halvora
