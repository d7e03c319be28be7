#pragma once
// The daemon's client of the outside URL-classification service: one HTTPS status query per lookup
// key, its JSON answer turned into the threats the service reports and the content categories it
// assigns. The blocking decision is its only caller; the filter object sets the client identifier
// when the filter starts.
// Every failed query's reason is logged, at most once a minute per reason (ClassifierFailureLog).
// Concurrency: the endpoint and session are fixed at construction; the client identifier has its own
// lock and m_mutex guards the socket hook, so queries may start on any thread, several at once. Every completion runs
// on the session's serial queue and touches nothing of this object, which may be gone by then.

#include "NetworkFilter/Daemon/ClassifierApiError.h"
#include "NetworkFilter/Daemon/ClassifierFailureLog.h"
#include "NetworkFilter/Daemon/ServiceClientIdentifier.h"
#include "Platform/Dispatch/Mutex.h"
#include "Platform/UrlSession/UrlError.h"
#include "Platform/UrlSession/UrlRequest.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvora {

namespace platform {
class UrlSession;
}

class ClassifierApi {
public:
    using Names = std::vector<std::string>;
    // A failed query: the transport's own error, or the service's answer was of no use.
    using Error = std::variant<platform::UrlError, ClassifierApiError>;
    // (threats, categories, error): on success the error is absent; on failure both lists are.
    using CompletionHandler = std::function<void(
        std::optional<Names> threats, std::optional<Names> categories, std::optional<Error> error)>;

    struct ParsedData {
        bool ok = false;
        std::optional<Names> threats;
        std::optional<Names> categories;
    };

    static constexpr std::string_view statusPath = "/url/status";
    static constexpr std::string_view clientIdentifierHeader = "X-Classifier-ClientId";
    static constexpr std::chrono::seconds requestTimeout { 60 };

    // endpoint: the service's base URL (ClassifierConfiguration). The session is the process's
    // shared one unless a test hands in its own.
    explicit ClassifierApi(std::string endpoint, std::shared_ptr<platform::UrlSession> session = nullptr);
    virtual ~ClassifierApi();
    ClassifierApi(const ClassifierApi&) = delete;
    ClassifierApi& operator=(const ClassifierApi&) = delete;

    // Takes the identifier sent with every query when it is a UUID text (true); otherwise keeps the
    // earlier one (false). The filter is active exactly when this accepted the key.
    bool setClientIdentifier(std::string_view key) { return m_clientIdentifier.set(key); }
    std::string clientIdentifier() const { return m_clientIdentifier.value(); }

    // Every socket a query connects on goes through this before it connects; the daemon puts its
    // own-connection mark on it there, so that its flow filter never holds up the daemon's own
    // queries. Returning false fails the query. Set it before the first query.
    using SocketPreparer = std::function<bool(int socket)>;
    void setSocketPreparer(SocketPreparer preparer);

    // Starts the query and returns at once. The completion is called exactly once, on the session's
    // queue.
    virtual void urlStatus(std::string_view key, CompletionHandler completionHandler);

    // Opens the session's connection to the service ahead of the first query (a HEAD request of the
    // status path, no key): name look-up, connection, TLS handshake and trust store are then done
    // before the first flow waits on them. Its answer is not looked at; a transport failure is
    // logged as a failed query's is. Returns at once.
    void prepareSession();

    // The query for one key: GET <endpoint>/url/status?url=<key, percent-encoded>, with the JSON
    // content type, the client identifier, the 60-second time-out and the socket hook.
    platform::UrlRequest makeRequest(std::string_view key) const;

    // Reads an answer body. Not ok when there is no body or it is not JSON; ok with neither list
    // when the JSON is not an object.
    static ParsedData parseData(std::optional<std::string_view> data);

    // Every byte but the unreserved characters (letters, digits, "-", ".", "_", "~") as "%XX", so the
    // service reads back exactly the key, whatever it holds ("&", "#", "+", "%", spaces, UTF-8).
    static std::string percentEncoded(std::string_view text);

private:
    const std::string m_endpoint;
    const std::shared_ptr<platform::UrlSession> m_session;
    ServiceClientIdentifier m_clientIdentifier;
    const std::shared_ptr<ClassifierFailureLog> m_failures; // shared with the queries' completions
    mutable platform::Mutex m_mutex; // guards m_socketPreparer
    SocketPreparer m_socketPreparer GUARDED_BY(m_mutex);
};

} // namespace halvora
