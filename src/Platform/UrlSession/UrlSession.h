#pragma once
// An HTTP(S) client session over libcurl. One worker thread drives a curl multi handle, so
// connections (and TLS sessions) are kept and reused between requests to the same host; each
// completion runs on the session's own serial queue, one at a time, in the order the requests
// finished. TLS peers are always verified, against the system's CA store or the session's CA file.
//
// The process has one shared session (UrlSession::shared()); tests make their own instances.
// Destroying a session cancels the requests still running: their completions are never called.
// Any thread may start requests; the worker thread owns the curl handles; m_mutex guards the
// hand-over lists.

#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/UrlSession/UrlRequest.h"
#include "Platform/UrlSession/UrlResult.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace halvora::platform {

class UrlSession {
public:
    struct Configuration {
        // Names the completion queue (and its thread).
        std::string label = "com.corvane.halvora-id.urlsession";
        // PEM file of the certificate authorities to trust; absent: the system's store.
        std::optional<std::filesystem::path> caFile;
        // Used for requests that carry no time-out of their own.
        std::chrono::milliseconds defaultTimeout { std::chrono::seconds(60) };
        // A larger response body fails the request with responseTooLarge.
        std::size_t maximumBodyBytes = 32 * 1024 * 1024;
    };

    using Completion = std::function<void(UrlResult)>;

    explicit UrlSession(Configuration configuration);
    UrlSession()
        : UrlSession(Configuration {})
    {
    }
    ~UrlSession();
    UrlSession(const UrlSession&) = delete;
    UrlSession& operator=(const UrlSession&) = delete;

    // The process's session, made on first use. Its CA file is taken from the environment variable
    // HALVORA_CA_FILE when that names a file (for runs against local stand-in servers); otherwise
    // the system's store is used.
    static std::shared_ptr<UrlSession> shared();

    // Starts the request and returns at once; the completion runs later on delegateQueue().
    void dataTask(UrlRequest request, Completion completion);

    SerialQueue& delegateQueue() { return *m_queue; }
    const Configuration& configuration() const { return m_configuration; }

private:
    class Worker;

    const Configuration m_configuration;
    std::unique_ptr<SerialQueue> m_queue; // outlives the worker: finished results are posted to it
    std::unique_ptr<Worker> m_worker;
};

} // namespace halvora::platform
