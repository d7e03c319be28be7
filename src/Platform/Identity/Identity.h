#pragma once
// The identity-service client of one backend app: custom-token and e-mail link sign-in, the
// current user (kept across restarts in a SecretStore, tokens included), reload, ID tokens and
// sign-out. Requests go over the app's URL session; completions run on the app's callback
// executor. A call that carries an ID token the service calls expired or invalid is made once
// more with a refreshed token; only the refresh's own refusal (an expired or revoked refresh
// token, a user gone or disabled) or a call's answer that the user is gone or disabled signs the
// user out locally. m_mutex guards the current user; any thread may call.

#include "Platform/Backend/BackendApp.h"
#include "Platform/Backend/BackendError.h"
#include "Platform/Dispatch/Mutex.h"
#include "Platform/Error/Result.h"
#include "Platform/Identity/IdentityErrorCode.h"
#include "Platform/Identity/IdentityUser.h"
#include "Platform/Identity/SignInResult.h"
#include "Platform/SecretStore/SecretStore.h"
#include "Platform/UrlSession/UrlResponse.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace halvora::platform {

class Identity : public std::enable_shared_from_this<Identity> {
public:
    using ErrorCompletion = std::function<void(std::optional<BackendError>)>;
    using SignInCompletion = std::function<void(std::optional<SignInResult>, std::optional<BackendError>)>;
    using TokenCompletion = std::function<void(std::optional<std::string>, std::optional<BackendError>)>;

    // Reads the stored user of the app's project from the store. Without an app every request
    // fails with internalError ("not configured") and there is no current user.
    static std::shared_ptr<Identity> create(std::shared_ptr<BackendApp> app, std::shared_ptr<SecretStore> store);

    // The client of the default app, made again when the default app changes. Its store is
    // SecretStore::standard() with the file fallback in "$XDG_DATA_HOME/<bundle id>/Identity".
    static std::shared_ptr<Identity> defaultInstance();

    std::optional<IdentityUser> currentUser() const;
    // Absent when the stored user was read (or nothing is stored); a secretStoreError when the
    // store could not be read (a keyring that stays locked, or whose service does not start), or a
    // secretStoreRecordDamaged naming the record's file in its details ("file") when the record of
    // the chosen store cannot be used: the user may well be signed in, and currentUser() does not
    // know. Reads the store again first when the last read failed and no one has signed in or out
    // since. signOut() clears a damaged record.
    std::optional<BackendError> readStoredUser();

    void signIn(const std::string& customToken, SignInCompletion completion);
    void signIn(const std::string& email, const std::string& link, SignInCompletion completion);
    void sendSignInLink(const std::string& email, const ActionCodeSettings& settings, ErrorCompletion completion);
    // True for a sign-in link of this service, or a link that carries one in its "link" item.
    bool isSignIn(const std::string& link) const;
    // Asks the service for the current user's record (userTokenExpired without a current user).
    void reloadCurrentUser(ErrorCompletion completion);
    // The current user's ID token, refreshed first when it is about to expire.
    void getIDToken(TokenCompletion completion);
    // Forgets the current user here and in the store; an error when the store could not forget.
    Result<void, BackendError> signOut();

    // Reads one answer of the identity service: its JSON object, or the error it stands for.
    static std::pair<std::optional<Json>, std::optional<BackendError>> readAnswer(const UrlResponse& response);

    // Private to create(); public for std::make_shared.
    struct Private { };
    Identity(Private, std::shared_ptr<BackendApp> app, std::shared_ptr<SecretStore> store);

private:
    struct Session; // the user with its tokens
    using JsonCompletion = std::function<void(std::optional<Json>, std::optional<BackendError>)>;
    // Gives a new ID token, or why none came.
    using TokenSource = std::function<void(TokenCompletion)>;

    void post(const std::string& operation, const Json& body, JsonCompletion completion);
    void finishSignIn(const Json& tokens, AdditionalUserInfo info, std::optional<IdentityCredentialInfo> credential,
        SignInCompletion completion);
    // Posts the call with the ID token in its "idToken"; when the service refuses that token as
    // expired or invalid, takes a new one from refresh and posts the call once more.
    void postWithIdToken(const std::string& operation, Json body, const std::string& idToken, TokenSource refresh,
        JsonCompletion completion);
    // The current user's ID token: the stored one while this computer counts it fresh (unless
    // forceRefresh), else a new one from the refresh token. Answers on the session's queue.
    void withFreshToken(bool forceRefresh, TokenCompletion next);
    // Forgets the current user here and in the store, unless someone signed in or out since
    // generation.
    void dropUser(std::uint64_t generation);
    Result<void, BackendError> persist(const Session& session);
    // The stored user as the secret store gives it, or why it could not be read. Takes no lock.
    struct StoredUser {
        std::unique_ptr<Session> session;
        std::optional<BackendError> error;
    };
    StoredUser loadStoredUser() const;
    // Makes a read of the store the current state.
    void publish(StoredUser stored) REQUIRES(m_mutex);
    void deliver(std::function<void()> task);
    std::string account() const;

    const std::shared_ptr<BackendApp> m_app;
    const std::shared_ptr<SecretStore> m_store;
    mutable Mutex m_mutex;
    std::unique_ptr<Session> m_session GUARDED_BY(m_mutex);
    std::uint64_t m_generation GUARDED_BY(m_mutex) = 0; // moves on every sign-in and sign-out
    std::optional<BackendError> m_storeError GUARDED_BY(m_mutex); // the last read of the stored user failed
};

BackendError identityError(IdentityErrorCode code, std::string debugDescription = {});

} // namespace halvora::platform
