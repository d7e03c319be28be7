/*
 * Implements the identity client. Sign-in requests post to the service, then finishSignIn looks
 * the new user up on a session of its own before storing it and making it current. withFreshToken
 * hands out the current ID token or refreshes it. postWithIdToken repeats a call once after a
 * refused token, and dropUser signs out locally when the refresh is refused or the user is gone.
 * m_generation rises with each sign-in and sign-out, so a late answer compares its captured
 * generation and leaves a newer user alone. Completions reach callers through deliver(), outside
 * m_mutex.
 */
#include "Platform/Identity/Identity.h"

#include "Platform/Json/BoundedJson.h"
#include "Platform/Paths/Paths.h"
#include "Platform/Url/Url.h"

#include <algorithm>
#include <chrono>

namespace halvora::platform {
namespace {

// An ID token this close to its expiry is refreshed before use.
constexpr std::int64_t kRefreshMarginSeconds = 300;
// The longest lifetime of an ID token believed (the service gives an hour): a larger one, or an
// expiry further ahead, only means an earlier refresh, and keeps the sums below from overflowing.
constexpr std::int64_t kLongestTokenLifetimeSeconds = 24 * 3600;

// Seconds since the Unix epoch by the system clock, so expiry checks follow this computer's clock,
// even when it is set back.
std::int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Absent for a non-object, a missing key or a non-string value. A number such as "expiresIn": 3600
// therefore reads as absent.
std::optional<std::string> text(const Json& object, const char* key)
{
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// True only for a boolean true. A string "true" or the number 1 counts as false.
bool flag(const Json& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

// With no expiresIn the service's hour is assumed. "3600" gives now+3600, "abc" gives now, "-5"
// clamps to now, and "999999" clamps to now+86400. std::stoll reads "12abc" as 12 and throws on
// overflow, which also leaves a lifetime of 0.
std::int64_t expiryFrom(const Json& tokens)
{
    std::int64_t lifetime = 3600;
    if (auto expiresIn = text(tokens, "expiresIn")) {
        try {
            lifetime = std::stoll(*expiresIn);
        } catch (const std::exception&) {
            lifetime = 0; // unknown: refresh before the next use
        }
    }
    return nowSeconds() + std::clamp<std::int64_t>(lifetime, 0, kLongestTokenLifetimeSeconds);
}

// A stored expiry, as far in the past or future as a lifetime can take it.
std::int64_t storedExpiry(std::int64_t expiresAt)
{
    // A stored -1 becomes 0, which counts as expired. A value a year ahead becomes now+86400, so a
    // damaged record causes a refresh within a day at the latest.
    return std::clamp<std::int64_t>(expiresAt, 0, nowSeconds() + kLongestTokenLifetimeSeconds);
}

void readProfile(const Json& record, IdentityUser& user)
{
    // The uid keeps its value when the record lacks localId, so a lookup answer without it does
    // not clear the id. The optional fields are cleared when absent.
    user.uid = text(record, "localId").value_or(user.uid);
    user.email = text(record, "email");
    user.phoneNumber = text(record, "phoneNumber");
    user.displayName = text(record, "displayName");
    user.photoUrl = text(record, "photoUrl");
    user.emailVerified = flag(record, "emailVerified");
    // Missing timestamps become empty strings, which profileJson writes back as empty strings.
    user.creationTimestamp = text(record, "createdAt").value_or("");
    user.lastSignInTimestamp = text(record, "lastLoginAt").value_or("");
}

Json profileJson(const IdentityUser& user)
{
    // The shape readProfile reads back. The four optional fields are written only when set, so an
    // absent email stays absent after a store and a load.
    Json record = { { "localId", user.uid }, { "emailVerified", user.emailVerified },
        { "createdAt", user.creationTimestamp }, { "lastLoginAt", user.lastSignInTimestamp } };
    const std::pair<const char*, const std::optional<std::string>*> optional[] = { { "email", &user.email },
        { "phoneNumber", &user.phoneNumber }, { "displayName", &user.displayName }, { "photoUrl", &user.photoUrl } };
    for (const auto& [key, value] : optional) {
        if (*value) {
            record[key] = **value;
        }
    }
    return record;
}

// The out-of-band code of a sign-in link, looking into a "link" item that wraps one.
std::optional<std::string> signInCode(const std::string& link, int depth = 0)
{
    // Depth 0, 1 and 2 are examined: the outer link plus two nested "link" items. A sign-in link
    // wrapped a third time is not found.
    const auto components = Url::parse(link);
    if (!components || depth > 2) {
        return std::nullopt;
    }
    const auto* mode = components->firstQueryItem("mode");
    const auto* code = components->firstQueryItem("oobCode");
    // The link needs mode=signIn and a non-empty oobCode together. "?mode=resetPassword&oobCode=x"
    // falls through to the "link" item.
    if (mode != nullptr && mode->value == "signIn" && code != nullptr && code->value && !code->value->empty()) {
        return code->value;
    }
    if (const auto* inner = components->firstQueryItem("link"); inner != nullptr && inner->value) {
        return signInCode(*inner->value, depth + 1);
    }
    return std::nullopt;
}

bool isIdentityError(const BackendError& error, std::initializer_list<IdentityErrorCode> codes)
{
    // Errors of another domain never match, even when their numbers equal an identity code.
    if (error.domain != kIdentityErrorDomain) {
        return false;
    }
    return std::any_of(
        codes.begin(), codes.end(), [&](IdentityErrorCode code) { return error.code == static_cast<long>(code); });
}

// The service did not take the ID token a call carried (TOKEN_EXPIRED, INVALID_ID_TOKEN): its
// clock or its word against ours. A new token from the refresh token may well be taken.
bool refusesIdToken(const BackendError& error)
{
    // userTokenExpired also appears in refusesRefresh. On an ordinary call it refers to the ID
    // token, and on a "token" call to the refresh token.
    return isIdentityError(error, { IdentityErrorCode::userTokenExpired, IdentityErrorCode::invalidUserToken });
}

// The refresh token itself was refused (expired or revoked), or its user is gone or disabled: the
// stored tokens can never work again.
bool refusesRefresh(const BackendError& error)
{
    return isIdentityError(error,
        { IdentityErrorCode::userTokenExpired, IdentityErrorCode::userNotFound, IdentityErrorCode::userDisabled });
}

// A call's answer that the user is gone or disabled, whatever token it carried.
bool userIsGone(const BackendError& error)
{
    return isIdentityError(error, { IdentityErrorCode::userNotFound, IdentityErrorCode::userDisabled });
}

} // namespace

// The localized text comes from the code. The debug text is the caller's, often the service's name
// and message.
BackendError identityError(IdentityErrorCode code, std::string debugDescription)
{
    BackendError error;
    error.domain = std::string(kIdentityErrorDomain);
    error.code = static_cast<long>(code);
    error.localizedDescription = std::string(identityErrorDescription(code));
    error.debugDescription = std::move(debugDescription);
    return error;
}

// The current user with the tokens that act for it, and the shape kept in the secret store.
struct Identity::Session {
    IdentityUser user;
    std::string idToken;
    std::string refreshToken;
    // Seconds since the epoch. 0 counts as expired, so a session with no known expiry is refreshed
    // at its first use.
    std::int64_t expiresAt = 0;

    // Takes the tokens of a sign-in or refresh answer; the refresh token stays when none came.
    void takeTokens(const Json& answer)
    {
        // A missing idToken empties the old one, so withFreshToken refreshes again instead of
        // reusing a stale token. The expiry is recomputed from this answer.
        idToken = text(answer, "idToken").value_or("");
        refreshToken = text(answer, "refreshToken").value_or(refreshToken);
        expiresAt = expiryFrom(answer);
    }

    Json toJson() const
    {
        // The record persist() writes; fromJson reads this same shape back.
        return { { "user", profileJson(user) }, { "idToken", idToken }, { "refreshToken", refreshToken },
            { "expiresAt", expiresAt } };
    }
    static std::unique_ptr<Session> fromJson(const Json& json)
    {
        // A record without "user" or a string refreshToken is no session. So is one whose uid is
        // empty, which is rejected after reading. nullptr makes loadStoredUser report no stored
        // user and no error.
        if (!json.is_object() || !json.contains("user") || !text(json, "refreshToken")) {
            return nullptr;
        }
        auto session = std::make_unique<Session>();
        readProfile(json["user"], session->user);
        session->idToken = text(json, "idToken").value_or("");
        session->refreshToken = *text(json, "refreshToken");
        // Not value(), which throws for a stored entry of another type.
        if (const auto expiresAt = json.find("expiresAt"); expiresAt != json.end() && expiresAt->is_number_integer()) {
            // Only an integer expiry is taken. Otherwise expiresAt stays 0 and the token is
            // refreshed at first use.
            session->expiresAt = storedExpiry(expiresAt->get<std::int64_t>());
        }
        if (session->user.uid.empty()) {
            return nullptr;
        }
        return session;
    }
};

// shared_ptr ownership is required: the request methods call shared_from_this() to stay alive
// until their callbacks run.
std::shared_ptr<Identity> Identity::create(std::shared_ptr<BackendApp> app, std::shared_ptr<SecretStore> store)
{
    return std::make_shared<Identity>(Private {}, std::move(app), std::move(store));
}

Identity::Identity(Private, std::shared_ptr<BackendApp> app, std::shared_ptr<SecretStore> store)
    : m_app(std::move(app))
    , m_store(std::move(store))
{
    // The store is read before the lock is taken, as in readStoredUser, because a keyring may
    // block.
    StoredUser stored = loadStoredUser();
    MutexLock lock(m_mutex);
    publish(std::move(stored));
}

Identity::StoredUser Identity::loadStoredUser() const
{
    StoredUser result;
    // Without an app or a store nothing is read and no error is set, so readStoredUser answers
    // absent.
    if (!m_app || !m_store) {
        return result;
    }
    const SecretLookup stored = m_store->load(account());
    // A damaged record gets its own code and carries the file path in details. Any other failure
    // becomes secretStoreError.
    if (stored.error && stored.damagedRecord) {
        // Its own code: the way out is a sign-out, not unlocking a keyring.
        result.error = identityError(IdentityErrorCode::secretStoreRecordDamaged, *stored.error);
        result.error->details = Json { { "file", stored.damagedRecord->string() } };
    } else if (stored.error) {
        result.error = identityError(IdentityErrorCode::secretStoreError, *stored.error);
    } else if (stored.secret) {
        // A secret that fromJson rejects gives neither a session nor an error: there is simply no
        // current user.
        result.session = Session::fromJson(parseBoundedJson<Json>(*stored.secret));
    }
    return result;
}

void Identity::publish(StoredUser stored)
{
    // The error is always replaced, so a successful read clears an earlier failure. The session is
    // replaced only by a read that found one, and that read moves the generation like a sign-in.
    m_storeError = std::move(stored.error);
    if (stored.session) {
        m_session = std::move(stored.session);
        ++m_generation;
    }
}

std::optional<BackendError> Identity::readStoredUser()
{
    std::uint64_t generation = 0;
    {
        MutexLock lock(m_mutex);
        // The store is read again only when the last read failed and no one is signed in.
        // Otherwise the known state is returned without touching the store.
        if (!m_storeError || m_session) {
            return m_storeError;
        }
        generation = m_generation;
    }
    // Outside the lock: a keyring may take its time (it may ask the user to unlock it).
    StoredUser stored = loadStoredUser();
    MutexLock lock(m_mutex);
    // A sign-in or sign-out during the read wins and the read is discarded. m_storeError is then
    // whatever that step left, and both reset it.
    if (m_generation == generation) { // nobody signed in or out meanwhile
        publish(std::move(stored));
    }
    return m_storeError;
}

std::shared_ptr<Identity> Identity::defaultInstance()
{
    // Function-local statics are initialised once. The mutex serialises the check-and-replace of
    // instance between threads.
    static std::mutex mutex;
    static std::shared_ptr<Identity> instance; // guarded by mutex
    std::lock_guard lock(mutex);
    const auto app = BackendApp::defaultApp();
    // Pointer comparison: a different default app, or none, gets a new client with its own store.
    // Callers still holding the old client keep it.
    if (!instance || instance->m_app != app) {
        std::shared_ptr<SecretStore> store;
        // With no app there is no store, and every request of the client fails with internalError.
        if (app) {
            const std::string& bundleId = app->options().bundleId;
            store = SecretStore::standard(bundleId, Paths::dataHome() / bundleId / "Identity");
        }
        instance = create(app, std::move(store));
    }
    return instance;
}

std::string Identity::account() const
{
    // One stored record per project, "user.<projectId>". This dereferences m_app, so callers reach
    // it only with an app.
    return "user." + m_app->options().projectId;
}

std::optional<IdentityUser> Identity::currentUser() const
{
    // Returns a copy taken under the lock, so later sign-ins and reloads do not change the
    // caller's value.
    MutexLock lock(m_mutex);
    if (!m_session) {
        return std::nullopt;
    }
    return m_session->user;
}

void Identity::deliver(std::function<void()> task)
{
    // Without an app the task runs at once on the calling thread.
    if (m_app) {
        m_app->deliver(std::move(task));
    } else {
        task();
    }
}

void Identity::post(const std::string& operation, const Json& body, JsonCompletion completion)
{
    if (!m_app) {
        // Called directly on the caller's thread, not through deliver().
        completion(std::nullopt, identityError(IdentityErrorCode::internalError, "The backend is not configured."));
        return;
    }
    UrlRequest request
        = UrlRequest::post(m_app->options().identityUrl + "/" + operation, body.dump(), "application/json");
    // Each request carries the app's API key.
    request.headers.emplace_back("X-Backend-Api-Key", m_app->options().apiKey);
    m_app->session().dataTask(std::move(request), [completion = std::move(completion)](UrlResult result) {
        // Only a transport failure, with no HTTP answer, becomes networkError. Any HTTP answer,
        // even a 500, goes through readAnswer.
        if (!result.has_value()) {
            completion(std::nullopt, identityError(IdentityErrorCode::networkError, result.error().message));
            return;
        }
        auto [answer, error] = readAnswer(result.value());
        completion(std::move(answer), std::move(error));
    });
}

std::pair<std::optional<Json>, std::optional<BackendError>> Identity::readAnswer(const UrlResponse& response)
{
    Json answer = parseBoundedJson<Json>(response.body);
    // Success needs both a 2xx status and an object body. A 200 with a list or an unparsable body
    // takes the error path with an empty name.
    if (response.statusCode >= 200 && response.statusCode < 300 && answer.is_object()) {
        return { std::move(answer), std::nullopt };
    }
    std::string name;
    std::string message = "HTTP " + std::to_string(response.statusCode);
    if (answer.is_object() && answer.contains("error")) {
        // Without an "error" object the name stays empty and the message "HTTP <status>". A bare
        // 503 gives debug text ": HTTP 503" and whatever code identityErrorCodeForName gives for
        // "".
        name = text(answer["error"], "code").value_or("");
        message = text(answer["error"], "message").value_or(message);
    }
    return { std::nullopt, identityError(identityErrorCodeForName(name), name + ": " + message) };
}

Result<void, BackendError> Identity::persist(const Session& session)
{
    // Without a store nothing can be kept, and persist reports secretStoreError.
    if (!m_store) {
        return Unexpected(identityError(IdentityErrorCode::secretStoreError, "No secret store."));
    }
    // The whole session, tokens included, is stored as JSON text under account().
    if (auto stored = m_store->store(account(), session.toJson().dump()); !stored) {
        return Unexpected(identityError(IdentityErrorCode::secretStoreError, stored.error()));
    }
    return {};
}

void Identity::finishSignIn(const Json& tokens, AdditionalUserInfo info,
    std::optional<IdentityCredentialInfo> credential, SignInCompletion completion)
{
    // Shared between the refresh source and the lookup completion. A refresh writes its new tokens
    // here, and the lookup then completes on this session.
    auto session = std::make_shared<Session>();
    session->idToken = text(tokens, "idToken").value_or("");
    session->refreshToken = text(tokens, "refreshToken").value_or("");
    session->expiresAt = expiryFrom(tokens);
    session->user.uid = text(tokens, "localId").value_or("");
    // All three are required. Missing any ends the sign-in with internalError before any lookup,
    // and the current user is untouched.
    if (session->idToken.empty() || session->refreshToken.empty() || session->user.uid.empty()) {
        deliver([completion = std::move(completion)] {
            completion(
                std::nullopt, identityError(IdentityErrorCode::internalError, "The sign-in answer lacks tokens."));
        });
        return;
    }
    // self keeps the client alive until the lookup and any refresh have answered.
    auto self = shared_from_this();
    // The new user is not the current one yet: a refused token is refreshed on the sign-in's own
    // session. Only this chain touches it, one step after the other.
    TokenSource refreshSession = [self, session](TokenCompletion next) {
        self->post("token", { { "grantType", "refresh_token" }, { "refreshToken", session->refreshToken } },
            [session, next = std::move(next)](std::optional<Json> answer, std::optional<BackendError> error) {
                // An answer without idToken is treated as an error, so takeTokens never empties
                // this session's token.
                if (!error && !text(*answer, "idToken")) {
                    error = identityError(IdentityErrorCode::internalError, "The refresh answer lacks a token.");
                }
                if (error) {
                    next(std::nullopt, error);
                    return;
                }
                session->takeTokens(*answer);
                next(session->idToken, std::nullopt);
            });
    };
    // The lookup fills the profile beyond the uid. It uses the new user's token, not the current
    // user's.
    postWithIdToken("accounts:lookup", Json::object(), session->idToken, std::move(refreshSession),
        [self, session, info = std::move(info), credential = std::move(credential), completion = std::move(completion)](
            std::optional<Json> answer, std::optional<BackendError> error) mutable {
            if (!error) {
                const Json& users = (*answer)["users"];
                if (!users.is_array() || users.empty()) {
                    error = identityError(IdentityErrorCode::userNotFound, "The lookup answered no user.");
                } else {
                    readProfile(users.front(), session->user);
                    // The user is stored before becoming current. If the store fails, the sign-in
                    // ends with that error and the previous user stays current.
                    if (auto persisted = self->persist(*session); !persisted) {
                        error = std::move(persisted).error();
                    }
                }
            }
            if (error) {
                self->deliver([completion = std::move(completion), error = std::move(error)] {
                    completion(std::nullopt, error);
                });
                return;
            }
            SignInResult result { session->user, std::move(info), std::move(credential) };
            {
                MutexLock lock(self->m_mutex);
                // A copy becomes current; the shared session ends with the last callback holding
                // it.
                self->m_session = std::make_unique<Session>(*session);
                ++self->m_generation;
                self->m_storeError.reset(); // the store took this user: it can be reached
            }
            self->deliver(
                [completion = std::move(completion), result = std::move(result)] { completion(result, std::nullopt); });
        });
}

void Identity::signIn(const std::string& customToken, SignInCompletion completion)
{
    auto self = shared_from_this();
    post("accounts:signInWithCustomToken", { { "token", customToken } },
        [self, completion = std::move(completion)](
            std::optional<Json> answer, std::optional<BackendError> error) mutable {
            if (error) {
                self->deliver([completion = std::move(completion), error = std::move(error)] {
                    completion(std::nullopt, error);
                });
                return;
            }
            // The provider is "custom"; isNewUser is false unless the answer says true.
            AdditionalUserInfo info { "custom", flag(*answer, "isNewUser"), Json::object() };
            self->finishSignIn(*answer, std::move(info), std::nullopt, std::move(completion));
        });
}

void Identity::signIn(const std::string& email, const std::string& link, SignInCompletion completion)
{
    // The link is checked locally, so a link that is not a sign-in link fails without a request.
    const auto code = signInCode(link);
    if (!code) {
        deliver([completion = std::move(completion)] {
            completion(std::nullopt, identityError(IdentityErrorCode::invalidActionCode, "Not a sign-in link."));
        });
        return;
    }
    auto self = shared_from_this();
    post("accounts:signInWithEmailLink", { { "email", email }, { "oobCode", *code } },
        [self, completion = std::move(completion)](
            std::optional<Json> answer, std::optional<BackendError> error) mutable {
            if (error) {
                self->deliver([completion = std::move(completion), error = std::move(error)] {
                    completion(std::nullopt, error);
                });
                return;
            }
            AdditionalUserInfo info { "password", flag(*answer, "isNewUser"), Json::object() };
            self->finishSignIn(
                *answer, std::move(info), IdentityCredentialInfo { "password", "emailLink" }, std::move(completion));
        });
}

void Identity::sendSignInLink(const std::string& email, const ActionCodeSettings& settings, ErrorCompletion completion)
{
    // canHandleCodeInApp is always sent; continueUrl and bundleId only when set.
    Json body
        = { { "requestType", "EMAIL_SIGNIN" }, { "email", email }, { "canHandleCodeInApp", settings.handleCodeInApp } };
    if (settings.url) {
        body["continueUrl"] = *settings.url;
    }
    if (settings.bundleId) {
        body["bundleId"] = *settings.bundleId;
    }
    auto self = shared_from_this();
    post("accounts:sendOobCode", body,
        [self, completion = std::move(completion)](std::optional<Json>, std::optional<BackendError> error) mutable {
            // The answer body is ignored; the completion sees only success or the error.
            self->deliver([completion = std::move(completion), error = std::move(error)] { completion(error); });
        });
}

bool Identity::isSignIn(const std::string& link) const
{
    return signInCode(link).has_value();
}

void Identity::dropUser(std::uint64_t generation)
{
    // Forget the stored tokens, unless someone signed in meanwhile. A copy the store could not
    // remove fails the same way after the next start.
    MutexLock lock(m_mutex);
    // The generation check keeps a late refusal from dropping a user who signed in since. A failed
    // store removal is ignored here.
    if (m_generation == generation && m_session) {
        if (m_store) {
            (void)m_store->remove(account());
        }
        m_session.reset();
        ++m_generation;
    }
}

void Identity::postWithIdToken(
    const std::string& operation, Json body, const std::string& idToken, TokenSource refresh, JsonCompletion completion)
{
    // body is captured with this token; a retry replaces only the "idToken" entry.
    body["idToken"] = idToken;
    auto self = shared_from_this();
    post(operation, body,
        [self, operation, body, refresh = std::move(refresh), completion = std::move(completion)](
            std::optional<Json> answer, std::optional<BackendError> error) mutable {
            // Only an ID token refused as expired or invalid leads to a retry. Success and every
            // other error pass straight through.
            if (!error || !refusesIdToken(*error)) {
                completion(std::move(answer), std::move(error));
                return;
            }
            // Once: a new token refused again is reported, and the sign-in kept.
            refresh([self, operation, body = std::move(body), completion = std::move(completion)](
                        std::optional<std::string> newToken, std::optional<BackendError> refreshError) mutable {
                // When the refresh fails, its error is reported in place of the first one.
                if (refreshError) {
                    completion(std::nullopt, std::move(refreshError));
                    return;
                }
                body["idToken"] = *newToken;
                // The repeat uses post() and not postWithIdToken, so a second refusal reaches the
                // completion as is.
                self->post(operation, body, std::move(completion));
            });
        });
}

void Identity::withFreshToken(bool forceRefresh, TokenCompletion next)
{
    std::string refreshToken;
    std::optional<std::string> validToken;
    bool signedIn = false;
    std::uint64_t generation = 0;
    {
        MutexLock lock(m_mutex);
        if (m_session) {
            signedIn = true;
            // The token counts as fresh with more than 300 s left: one ending at now+301 is
            // reused, one at now+299 refreshed. An empty token is always refreshed.
            if (!forceRefresh && !m_session->idToken.empty()
                && m_session->expiresAt - kRefreshMarginSeconds > nowSeconds()) {
                validToken = m_session->idToken;
            }
            refreshToken = m_session->refreshToken;
            generation = m_generation;
        }
    }
    // Called outside the lock: next may end in a completion that asks for the current user.
    if (!signedIn) {
        // No current user is reported as userTokenExpired, with no request made.
        next(std::nullopt, identityError(IdentityErrorCode::userTokenExpired, "No current user."));
        return;
    }
    if (validToken) {
        next(validToken, std::nullopt);
        return;
    }
    auto self = shared_from_this();
    post("token", { { "grantType", "refresh_token" }, { "refreshToken", refreshToken } },
        [self, generation, next = std::move(next)](std::optional<Json> answer, std::optional<BackendError> error) {
            if (error) {
                // Only the service's refusal ends the sign-in; no network or a failing server does not.
                if (refusesRefresh(*error)) {
                    self->dropUser(generation);
                }
                next(std::nullopt, error);
                return;
            }
            const auto idToken = text(*answer, "idToken");
            if (!idToken) {
                next(
                    std::nullopt, identityError(IdentityErrorCode::internalError, "The refresh answer lacks a token."));
                return;
            }
            {
                MutexLock lock(self->m_mutex);
                // The tokens are kept only if the same user is still current. Otherwise next still
                // gets the new token, but nothing is stored.
                if (self->m_session && self->m_generation == generation) {
                    self->m_session->takeTokens(*answer);
                    // A token that could not be stored still works for this process.
                    (void)self->persist(*self->m_session);
                }
            }
            next(*idToken, std::nullopt);
        });
}

void Identity::reloadCurrentUser(ErrorCompletion completion)
{
    auto self = shared_from_this();
    withFreshToken(false,
        [self, completion = std::move(completion)](
            std::optional<std::string> idToken, std::optional<BackendError> error) mutable {
            if (error) {
                self->deliver([completion = std::move(completion), error = std::move(error)] { completion(error); });
                return;
            }
            // Captured after the token arrives; the profile update and any drop below apply only
            // to this generation.
            std::uint64_t generation = 0;
            {
                MutexLock lock(self->m_mutex);
                generation = self->m_generation;
            }
            // The computer may count the token fresh while the service does not (a clock set
            // back, a token ended early): then it is refreshed once and the lookup asked again.
            TokenSource forcedRefresh = [self](TokenCompletion next) { self->withFreshToken(true, std::move(next)); };
            self->postWithIdToken("accounts:lookup", Json::object(), *idToken, std::move(forcedRefresh),
                [self, generation, completion = std::move(completion)](
                    std::optional<Json> answer, std::optional<BackendError> lookupError) mutable {
                    if (!lookupError) {
                        const Json& users = (*answer)["users"];
                        if (!users.is_array() || users.empty()) {
                            lookupError
                                = identityError(IdentityErrorCode::userNotFound, "The lookup answered no user.");
                        } else {
                            MutexLock lock(self->m_mutex);
                            if (self->m_session && self->m_generation == generation) {
                                // The profile is updated only for the same user, and a failure to
                                // store it is ignored.
                                readProfile(users.front(), self->m_session->user);
                                (void)self->persist(*self->m_session);
                            }
                        }
                    }
                    // Only userNotFound or userDisabled drop the user. A token still refused after
                    // the one retry does not.
                    if (lookupError && userIsGone(*lookupError)) {
                        self->dropUser(generation);
                    }
                    self->deliver([completion = std::move(completion), lookupError = std::move(lookupError)] {
                        completion(lookupError);
                    });
                });
        });
}

// Same as withFreshToken with no forced refresh, but the answer goes through deliver() onto the
// app's executor.
void Identity::getIDToken(TokenCompletion completion)
{
    auto self = shared_from_this();
    withFreshToken(false,
        [self, completion = std::move(completion)](
            std::optional<std::string> token, std::optional<BackendError> error) mutable {
            self->deliver([completion = std::move(completion), token = std::move(token), error = std::move(error)] {
                completion(token, error);
            });
        });
}

Result<void, BackendError> Identity::signOut()
{
    // The store removal runs under the lock, so other callers of this client wait for it.
    MutexLock lock(m_mutex);
    // Without an app there is no account name, so only the local state is cleared. When removal
    // fails, the user stays current and the error is returned.
    if (m_store && m_app) {
        if (auto removed = m_store->remove(account()); !removed) {
            return Unexpected(identityError(IdentityErrorCode::secretStoreError, removed.error()));
        }
    }
    m_session.reset();
    ++m_generation;
    m_storeError.reset(); // nothing is stored any more
    return {};
}

} // namespace halvora::platform
