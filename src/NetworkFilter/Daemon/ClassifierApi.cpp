/*
 * Queries the classification service once per lookup key and reports the outcome to the caller's
 * completion. Each query is a GET to the endpoint's status path, with the key percent-encoded as
 * the url parameter. It also carries the client identifier header, the timeout and the socket
 * preparer, which is copied under the mutex. A transport failure, a 403, any other status than 200
 * and an unreadable body each end as an error with neither list. prepareSession sends a HEAD to
 * the same path and records only its failures.
 */
#include "NetworkFilter/Daemon/ClassifierApi.h"

#include "NetworkFilter/Shared/CVLog.h"
#include "NetworkFilter/Shared/Utf8.h"
#include "Platform/Json/BoundedJson.h"
#include "Platform/UrlSession/UrlSession.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace halvora {
namespace {

using nlohmann::json;

constexpr std::string_view kParseData = "parseData(_:)";
constexpr std::string_view kUrlStatus = "urlStatus(_:completionHandler:)";

// The list when the value is an array holding texts only.
std::optional<ClassifierApi::Names> textList(const json& value)
{
    if (!value.is_array()) {
        return std::nullopt;
    }
    ClassifierApi::Names names;
    names.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string()) {
            return std::nullopt;
        }
        names.push_back(element.get<std::string>());
    }
    return names;
}

bool isOne(const json& value)
{
    return value.is_number() && value.get<double>() == 1.0;
}

} // namespace

// With no session given, the shared one is used. The failure log is held by shared_ptr so that
// completions can still note failures after this object is destroyed.
ClassifierApi::ClassifierApi(std::string endpoint, std::shared_ptr<platform::UrlSession> session)
    : m_endpoint(std::move(endpoint))
    , m_session(session ? std::move(session) : platform::UrlSession::shared())
    , m_failures(std::make_shared<ClassifierFailureLog>())
{
}

ClassifierApi::~ClassifierApi() = default;

// Keeps letters, digits and "-._~" and writes every other byte as "%" plus two upper-case hex
// digits. For example, "a b/c" becomes "a%20b%2Fc". Each byte of a multibyte UTF-8 character is
// encoded on its own, so three output characters per input byte is the most the reserve needs.
std::string ClassifierApi::percentEncoded(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size() * 3);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')
            || (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (unreserved) {
            encoded += c;
        } else {
            encoded += '%';
            // High nibble first: '/' is 0x2F, so '2' then 'F'.
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

void ClassifierApi::setSocketPreparer(SocketPreparer preparer)
{
    // makeRequest and prepareSession copy the preparer under this lock. A replacement therefore
    // applies to requests built afterwards, while requests already built keep their copy.
    platform::MutexLock lock(m_mutex);
    m_socketPreparer = std::move(preparer);
}

platform::UrlRequest ClassifierApi::makeRequest(std::string_view key) const
{
    // The encoded key is the query's only parameter, so any "&", "=" or "?" inside a URL key
    // cannot split it.
    auto request = platform::UrlRequest::get(m_endpoint + std::string(statusPath) + "?url=" + percentEncoded(key));
    request.headers.emplace_back("Content-Type", "application/json");
    // The identifier is read anew for each request.
    request.headers.emplace_back(std::string(clientIdentifierHeader), m_clientIdentifier.value());
    request.timeout = requestTimeout;
    {
        platform::MutexLock lock(m_mutex);
        request.prepareSocket = m_socketPreparer;
    }
    return request;
}

void ClassifierApi::prepareSession()
{
    // This request carries no key and no client identifier. Its response is ignored and only a
    // failure has any effect.
    auto request = platform::UrlRequest::get(m_endpoint + std::string(statusPath));
    request.method = "HEAD";
    request.timeout = requestTimeout;
    {
        platform::MutexLock lock(m_mutex);
        request.prepareSocket = m_socketPreparer;
    }
    m_session->dataTask(std::move(request), [failures = m_failures](platform::UrlResult result) {
        if (!result.has_value()) {
            failures->note(ClassifierFailureLog::reasonOf(result.error()), result.error().message);
        }
    });
}

void ClassifierApi::urlStatus(std::string_view key, CompletionHandler completionHandler)
{
    m_session->dataTask(makeRequest(key),
        [failures = m_failures, completion = std::move(completionHandler)](platform::UrlResult result) {
            // A transport failure is noted in the failure log and delivered as an error.
            if (!result.has_value()) {
                // Answers with a status other than 200 are logged below, each with its status.
                failures->note(ClassifierFailureLog::reasonOf(result.error()), result.error().message);
                completion(std::nullopt, std::nullopt, Error(result.error()));
                return;
            }
            const auto& response = result.value();
            // This check comes before the generic non-200 branch; otherwise a 403 would be
            // reported as otherApiError.
            if (response.statusCode == 403) {
                CVLog("Verify classifier license", __FILE__, kUrlStatus);
                completion(std::nullopt, std::nullopt, Error(ClassifierApiError::invalidLicense));
                return;
            }
            if (response.statusCode != 200) {
                CVLog("DataTask http status code " + std::to_string(response.statusCode) + "\n", __FILE__, kUrlStatus);
                completion(std::nullopt, std::nullopt, Error(ClassifierApiError::otherApiError));
                return;
            }
            // An empty body is no body: there is nothing to read, and nothing worth logging.
            const auto body = response.body.empty() ? std::nullopt : std::optional<std::string_view>(response.body);
            // An empty body gives no data, which parseData returns as not ok without logging. That
            // makes it invalidDataReceived.
            auto parsed = parseData(body);
            if (!parsed.ok) {
                completion(std::nullopt, std::nullopt, Error(ClassifierApiError::invalidDataReceived));
                return;
            }
            // Either list may be absent here. {"categories":["news"]} yields no threats and
            // ["news"], and a non-object such as [] yields neither list with no error.
            completion(std::move(parsed.threats), std::move(parsed.categories), std::nullopt);
        });
}

ClassifierApi::ParsedData ClassifierApi::parseData(std::optional<std::string_view> data)
{
    if (!data) {
        return {};
    }
    std::string problem;
    const json root = platform::parseBoundedJson<json>(*data, &problem);
    if (root.is_discarded()) { // a syntax error, a number beyond double's range, or nesting past the bound
        CVLog("DataTask JSON error: " + problem + "\n", __FILE__, kParseData);
        CVLog("DataTask error: " + decodeUtf8Lossy(*data) + "\n", __FILE__, kParseData);
        return {};
    }
    ParsedData result;
    result.ok = true;
    if (!root.is_object()) {
        return result;
    }
    const auto statusCode = root.find("status_code");
    // For example, {"status_code":1,"status_message":["a",2]} yields no threats, because the array
    // holds a non-text element.
    if (statusCode != root.end() && isOne(*statusCode)) {
        const auto message = root.find("status_message");
        if (message != root.end()) {
            if (message->is_string()) {
                result.threats = Names { message->get<std::string>() };
            } else {
                result.threats = textList(*message);
            }
        }
    }
    if (const auto categories = root.find("categories"); categories != root.end()) {
        // A "categories" value that is not an array of texts leaves the categories absent.
        result.categories = textList(*categories);
    }
    return result;
}

} // namespace halvora
