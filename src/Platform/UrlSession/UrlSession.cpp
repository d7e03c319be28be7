/*
 * Runs HTTP requests on one worker thread over a curl multi handle and hands each result to the
 * session's serial queue. dataTask wraps a request and its completion in a heap Transfer and gives
 * it to Worker::submit, which queues it under m_mutex and wakes the worker. Each pass of run takes
 * the queued batch, configures an easy handle for each transfer through prepare, drives curl, and
 * passes every finished transfer to complete, which builds a UrlResponse or UrlError. finish frees
 * the Transfer, then posts the completion. Destruction stops and joins the worker, and transfers
 * not yet finished are freed without their completions.
 */
#include "Platform/UrlSession/UrlSession.h"

#include "Platform/Dispatch/Mutex.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace halvora::platform {
namespace {

// These let unique_ptr release each curl handle or header list with its matching curl cleanup call
// when its owner goes.
struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// Each UrlSession constructor calls this; call_once makes the set-up run once even when sessions
// are built on several threads at the same moment.
void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // OpenSSL's own exit handler would tear its state down while a session kept by a static
        // (the shared one, or one a static object holds) still has its worker thread running; that
        // thread's state would then never be freed. The process's end frees it all anyway.
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

// Folds curl's result into UrlError's coarser codes; a code not listed here, such as
// CURLE_TOO_MANY_REDIRECTS, becomes other.
UrlErrorCode errorCodeFor(CURLcode code)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return UrlErrorCode::timedOut;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return UrlErrorCode::cannotConnect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return UrlErrorCode::connectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
        return UrlErrorCode::tlsFailure;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return UrlErrorCode::badUrl;
    case CURLE_WRITE_ERROR:
        return UrlErrorCode::responseTooLarge; // only our write callback refuses data
    default:
        return UrlErrorCode::other;
    }
}

// For example, the header text " text/html\r\n" yields "text/html"; text of whitespace alone
// yields an empty string.
std::string trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// One request in flight: its easy handle and everything curl writes into or reads from.
struct Transfer {
    // Made in prepare; stays null for a request that fails before curl_easy_init.
    EasyHandle easy;
    // Must live as long as the easy handle, which reads the list without copying it.
    HeaderList headers;
    UrlRequest request;
    UrlSession::Completion completion;
    UrlResponse response;
    std::size_t maximumBodyBytes = 0;
    // Lets complete tell the size limit's refusal apart from other write errors.
    bool tooLarge = false;
    // Zeroed so that an empty first byte means curl left no detail.
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // A body exactly at the limit is accepted. With a 100-byte limit, 96 bytes held and a 4-byte
    // chunk, the sum is 100 and the chunk is kept; a 5-byte chunk gives 101 and is refused.
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context)
    {
        auto* self = static_cast<Transfer*>(context);
        const std::size_t bytes = size * count;
        if (self->response.body.size() + bytes > self->maximumBodyBytes) {
            self->tooLarge = true;
            return 0; // makes curl stop with CURLE_WRITE_ERROR
        }
        self->response.body.append(data, bytes);
        return bytes;
    }

    // curl passes one line at a time, the status line and the closing blank line included; the
    // blank line has no colon and is skipped. Returning the full count tells curl the line was
    // taken.
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context)
    {
        auto* self = static_cast<Transfer*>(context);
        const std::size_t bytes = size * count;
        const std::string_view line(data, bytes);
        if (line.rfind("HTTP/", 0) == 0) {
            // A new response begins (after a 100 Continue, say): only the last one counts.
            self->response.headers.clear();
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            self->response.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
        }
        return bytes;
    }

    // Only the socket of an outgoing connection goes to prepareSocket; a false result makes curl
    // give up that connection.
    static int onSocket(void* context, curl_socket_t socket, curlsocktype purpose)
    {
        auto* self = static_cast<Transfer*>(context);
        if (purpose != CURLSOCKTYPE_IPCXN) {
            return CURL_SOCKOPT_OK;
        }
        try {
            return self->request.prepareSocket(socket) ? CURL_SOCKOPT_OK : CURL_SOCKOPT_ERROR;
        } catch (...) {
            return CURL_SOCKOPT_ERROR; // nothing may unwind through curl
        }
    }
};

} // namespace

// Owns the multi handle and every easy handle; apart from curl_multi_wakeup, all curl calls happen
// on its thread.
class UrlSession::Worker {
public:
    Worker(const Configuration& configuration, SerialQueue& queue)
        : m_configuration(configuration)
        , m_queue(queue)
        , m_multi(curl_multi_init())
    {
        // Started in the body, once every member above is initialised.
        m_thread = std::thread([this] { run(); });
    }

    // Without the wakeup the thread could sit in curl_multi_poll for up to its one-second limit
    // before it saw the flag.
    ~Worker()
    {
        m_stopping = true;
        if (m_multi) {
            curl_multi_wakeup(m_multi.get());
        }
        m_thread.join();
        // Requests that never reached curl are dropped with their completions.
    }

    // The lock covers only the push; the wakeup then makes run's poll return at once so the
    // transfer is picked up on the next pass.
    void submit(std::unique_ptr<Transfer> transfer)
    {
        {
            MutexLock lock(m_mutex);
            m_incoming.push_back(std::move(transfer));
        }
        curl_multi_wakeup(m_multi.get());
    }

private:
    // Runs on the worker thread.
    void run()
    {
        // Owns each transfer whose easy handle is in the multi handle.
        std::list<std::unique_ptr<Transfer>> running;
        while (!m_stopping) {
            std::vector<std::unique_ptr<Transfer>> incoming;
            {
                MutexLock lock(m_mutex);
                // The swap takes the whole batch in one step, so prepare and the curl calls run
                // without m_mutex held.
                incoming.swap(m_incoming);
            }
            for (auto& transfer : incoming) {
                // A request that fails here never reaches curl; its error is posted like any other
                // result.
                if (auto prepared = prepare(*transfer); !prepared) {
                    finish(std::move(transfer), Unexpected(std::move(prepared).error()));
                    continue;
                }
                curl_multi_add_handle(m_multi.get(), transfer->easy.get());
                running.push_back(std::move(transfer));
            }

            int stillRunning = 0;
            // Advances every transfer as far as it can go without blocking.
            curl_multi_perform(m_multi.get(), &stillRunning);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(m_multi.get(), &queued)) {
                if (message->msg != CURLMSG_DONE) {
                    continue;
                }
                CURL* easy = message->easy_handle;
                const CURLcode code = message->data.result;
                // The easy handle must leave the multi handle before the Transfer, and with it the
                // handle, is freed.
                curl_multi_remove_handle(m_multi.get(), easy);
                for (auto it = running.begin(); it != running.end(); ++it) {
                    if ((*it)->easy.get() == easy) {
                        std::unique_ptr<Transfer> transfer = std::move(*it);
                        running.erase(it);
                        complete(std::move(transfer), code);
                        break;
                    }
                }
            }
            if (!m_stopping) {
                // Waits up to 1000 ms for socket activity or a wakeup from submit or the
                // destructor.
                curl_multi_poll(m_multi.get(), nullptr, 0, 1000, nullptr);
            }
        }
        // Handles leave the multi handle before the list frees them and before m_multi is cleaned
        // up.
        for (auto& transfer : running) {
            curl_multi_remove_handle(m_multi.get(), transfer->easy.get());
        }
        running.clear(); // cancelled: completions dropped
    }

    Result<void, UrlError> prepare(Transfer& transfer)
    {
        if (!m_multi) {
            return Unexpected(UrlError { UrlErrorCode::other, "The HTTP client could not be initialised." });
        }
        const std::string& url = transfer.request.url;
        if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
            return Unexpected(UrlError { UrlErrorCode::badUrl, "Not an http or https URL: " + url });
        }
        transfer.easy.reset(curl_easy_init());
        if (!transfer.easy) {
            return Unexpected(UrlError { UrlErrorCode::other, "The HTTP client could not be initialised." });
        }
        CURL* easy = transfer.easy.get();
        // For example, a request with no time-out under the default configuration gets 60000 ms.
        const auto timeout = transfer.request.timeout.value_or(m_configuration.defaultTimeout);
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // Keeps curl from using signals, for name lookup time-outs among others, on this worker
        // thread.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (m_configuration.caFile) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, m_configuration.caFile->c_str());
        }
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorBuffer);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        // The Transfer is on the heap, so its address stays valid while the unique_ptr holding it
        // moves into running.
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
        if (transfer.request.prepareSocket) {
            curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &Transfer::onSocket);
            curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, &transfer);
        }
        // curl then decodes the body before onBody sees it, so maximumBodyBytes counts decoded
        // bytes.
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, ""); // any encoding curl can decode
        transfer.maximumBodyBytes = m_configuration.maximumBodyBytes;

        const std::string& method = transfer.request.method;
        // Comparison is exact: "get" goes to the last branch and is sent as a custom method with
        // the body.
        if (method == "GET") {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else {
            // For example, "PUT" becomes a custom method sent through curl's POST path, so its
            // body and length go out as for POST.
            if (method != "POST") {
                curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
            }
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            // An explicit size sends bodies holding zero bytes whole; POSTFIELDS is not copied, so
            // the body must stay in transfer.request.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.request.body.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer.request.body.data());
        }

        // curl would otherwise send "Expect: 100-continue" for larger bodies and wait for it.
        transfer.headers.reset(curl_slist_append(nullptr, "Expect:"));
        if (!transfer.headers) {
            return Unexpected(UrlError { UrlErrorCode::other, "Out of memory." });
        }
        for (const auto& [name, value] : transfer.request.headers) {
            // A line break would start another header line and a colon in the name would move the
            // split, so such a header fails the request before curl sees it.
            if (name.find_first_of(":\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
                return Unexpected(
                    UrlError { UrlErrorCode::other, "A request header holds a line break, or a colon in its name." });
            }
            // curl drops a header written "Name:" with nothing after it; "Name;" is curl's form
            // for sending one with an empty value, so ("X-Empty", "") goes out as "X-Empty:".
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            // Appending keeps the list's head, so the owner stays valid; nullptr means no memory.
            if (curl_slist_append(transfer.headers.get(), line.c_str()) == nullptr) {
                return Unexpected(UrlError { UrlErrorCode::other, "Out of memory." });
            }
        }
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers.get());
        return {};
    }

    // Any status code, 404 or 500 included, counts as a response; only a curl failure becomes an
    // error.
    void complete(std::unique_ptr<Transfer> transfer, CURLcode code)
    {
        if (code == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(transfer->easy.get(), CURLINFO_RESPONSE_CODE, &status);
            transfer->response.statusCode = status;
            UrlResponse response = std::move(transfer->response);
            finish(std::move(transfer), std::move(response));
            return;
        }
        UrlError error;
        // tooLarge is tested first because curl reports the refusal only as a plain write error.
        error.code = transfer->tooLarge ? UrlErrorCode::responseTooLarge : errorCodeFor(code);
        error.nameNotResolved = code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY;
        if (transfer->tooLarge) {
            error.message = "The response is larger than " + std::to_string(transfer->maximumBodyBytes) + " bytes.";
        } else {
            error.message = curl_easy_strerror(code);
            // For example, "Couldn't resolve host name" followed by ": " and curl's own detail
            // from the buffer.
            if (transfer->errorBuffer[0] != '\0') {
                error.message += ": ";
                error.message += trim(transfer->errorBuffer);
            }
        }
        finish(std::move(transfer), Unexpected(std::move(error)));
    }

    void finish(std::unique_ptr<Transfer> transfer, UrlResult result)
    {
        // Taken out first, since resetting the Transfer destroys it.
        Completion completion = std::move(transfer->completion);
        transfer.reset(); // the easy handle goes back before the completion runs
        // While stopping, the completion is dropped rather than posted to a queue that may be
        // going away.
        if (m_stopping) {
            return;
        }
        m_queue.async([completion = std::move(completion), result = std::move(result)]() mutable {
            completion(std::move(result));
        });
    }

    // Both refer into the UrlSession, whose destructor destroys the worker before either.
    const Configuration& m_configuration;
    SerialQueue& m_queue;
    MultiHandle m_multi;
    // Set by the destroying thread and read by the worker thread.
    std::atomic<bool> m_stopping { false };
    Mutex m_mutex; // guards m_incoming
    std::vector<std::unique_ptr<Transfer>> m_incoming GUARDED_BY(m_mutex);
    std::thread m_thread; // last: started once the fields above exist
};

// The queue is made before the worker, which posts to it from its first request on.
UrlSession::UrlSession(Configuration configuration)
    : m_configuration(std::move(configuration))
{
    initialiseCurlOnce();
    m_queue = std::make_unique<SerialQueue>(m_configuration.label);
    m_worker = std::make_unique<Worker>(m_configuration, *m_queue);
}

UrlSession::~UrlSession()
{
    // Joining the worker before m_queue is destroyed keeps any completion from reaching a
    // destroyed queue.
    m_worker.reset(); // first: no completion is posted after this
}

std::shared_ptr<UrlSession> UrlSession::shared()
{
    // Built once, safely under concurrent first calls; an empty HALVORA_CA_FILE counts as unset.
    static const std::shared_ptr<UrlSession> session = [] {
        Configuration configuration;
        if (const char* caFile = std::getenv("HALVORA_CA_FILE"); caFile != nullptr && caFile[0] != '\0') {
            configuration.caFile = std::filesystem::path(caFile);
        }
        return std::make_shared<UrlSession>(std::move(configuration));
    }();
    return session;
}

// Nothing is checked on the caller's thread: a bad URL, like every other failure, reaches the
// completion from the worker.
void UrlSession::dataTask(UrlRequest request, Completion completion)
{
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->completion = std::move(completion);
    m_worker->submit(std::move(transfer));
}

} // namespace halvora::platform
