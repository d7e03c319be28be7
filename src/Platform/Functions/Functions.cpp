/*
 * Sends callable-function requests through the app's URL session and turns each HTTP answer into a
 * result or a BackendError in the functions domain. call() checks the app and the name, posts the
 * argument wrapped as {"data": ...}, maps transport failures and passes responses to readAnswer().
 * Every completion except the one for a missing app goes through the app's deliver(). readAnswer()
 * looks first at an error object in the body, then at the HTTP status, and finally requires a
 * "result" key.
 */
#include "Platform/Functions/Functions.h"

#include "Platform/Functions/FunctionsErrorCode.h"
#include "Platform/Json/BoundedJson.h"

namespace halvora::platform {
namespace {

BackendError functionsError(FunctionsErrorCode code, std::string description, std::optional<Json> details = {})
{
    BackendError error;
    error.domain = std::string(kFunctionsErrorDomain);
    error.code = static_cast<long>(code);
    // An empty description falls back to the code's status name, as happens for a bare HTTP
    // failure.
    error.localizedDescription = description.empty() ? std::string(functionsStatusName(code)) : std::move(description);
    error.details = std::move(details);
    return error;
}

// Function names become a path segment: letters, digits, '-' and '_' only.
bool validName(const std::string& name)
{
    // A name is 1 to 128 ASCII letters, digits, '-' or '_'; names such as "a/b" or "x y" are
    // refused before any request is made.
    if (name.empty() || name.size() > 128) {
        return false;
    }
    for (const char c : name) {
        const bool ok
            = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

} // namespace

Functions::Functions(std::shared_ptr<BackendApp> app)
    : m_app(std::move(app))
{
}

std::pair<std::optional<HttpsCallableResult>, std::optional<BackendError>> Functions::readAnswer(
    const UrlResponse& response)
{
    // Taken apart below: the result and the details are moved out, never copied.
    Json body = parseBoundedJson<Json>(response.body);
    const FunctionsErrorCode httpCode = functionsErrorCodeForHttpStatus(response.statusCode);

    if (body.is_object()) {
        if (const auto error = body.find("error"); error != body.end() && error->is_object()) {
            // An error object in a 200 answer still fails, as internal unless its status says
            // otherwise; on a failing status the HTTP code stands unless a status name replaces
            // it.
            FunctionsErrorCode code = httpCode == FunctionsErrorCode::ok ? FunctionsErrorCode::internal : httpCode;
            if (const auto status = error->find("status"); status != error->end() && status->is_string()) {
                // A status name we do not know says nothing more than "something failed".
                code = functionsErrorCodeForStatus(status->get<std::string>()).value_or(FunctionsErrorCode::internal);
            }
            std::string message;
            if (const auto text = error->find("message"); text != error->end() && text->is_string()) {
                message = text->get<std::string>();
            }
            std::optional<Json> details;
            if (const auto found = error->find("details"); found != error->end() && !found->is_null()) {
                details = std::move(*found);
            }
            // If the status resolves to ok, the error object is ignored, and the HTTP code and the
            // "result" key below decide the answer.
            if (code != FunctionsErrorCode::ok) {
                return { std::nullopt, functionsError(code, std::move(message), std::move(details)) };
            }
        }
    }
    // A failing HTTP status without a usable error object gives that status's code with its
    // default description.
    if (httpCode != FunctionsErrorCode::ok) {
        return { std::nullopt, functionsError(httpCode, {}) };
    }
    if (!body.is_object()) {
        return { std::nullopt, functionsError(FunctionsErrorCode::internal, "The response is not a JSON object.") };
    }
    // A present "result" key counts even when its value is null.
    const auto result = body.find("result");
    if (result == body.end()) {
        return { std::nullopt, functionsError(FunctionsErrorCode::internal, "Response is missing result field.") };
    }
    return { HttpsCallableResult { std::move(*result) }, std::nullopt };
}

std::shared_ptr<Functions> Functions::forDefaultApp()
{
    return std::make_shared<Functions>(BackendApp::defaultApp());
}

HttpsCallable Functions::httpsCallable(std::string name) const
{
    return HttpsCallable(m_app, std::move(name));
}

void Functions::call(const std::shared_ptr<BackendApp>& app, const std::string& name, const Json& data,
    std::chrono::milliseconds timeout, Completion completion)
{
    if (!app) {
        // With no app there is no executor to deliver on, so this completion runs at once on the
        // calling thread.
        completion(std::nullopt, functionsError(FunctionsErrorCode::internal, "The backend is not configured."));
        return;
    }
    if (!validName(name)) {
        // The name is captured by copy because the caller's reference need not outlive this call.
        app->deliver([completion = std::move(completion), name] {
            completion(
                std::nullopt, functionsError(FunctionsErrorCode::invalidArgument, "Not a function name: " + name));
        });
        return;
    }
    const Json request = { { "data", data } };
    UrlRequest http = UrlRequest::post(app->options().functionsUrl + "/" + name, request.dump(), "application/json");
    http.headers.emplace_back("Accept", "application/json");
    http.timeout = timeout;
    app->session().dataTask(std::move(http), [app, completion = std::move(completion)](UrlResult result) mutable {
        std::optional<HttpsCallableResult> answer;
        std::optional<BackendError> error;
        if (!result.has_value()) {
            // The request's time-out is the callable's deadline.
            if (result.error().code == UrlErrorCode::timedOut) {
                error = functionsError(FunctionsErrorCode::deadlineExceeded, "DEADLINE EXCEEDED");
            } else {
                error = BackendError::fromUrlError(result.error());
            }
        } else {
            std::tie(answer, error) = readAnswer(result.value());
        }
        app->deliver([completion = std::move(completion), answer = std::move(answer),
                         error = std::move(error)]() mutable { completion(std::move(answer), std::move(error)); });
    });
}

} // namespace halvora::platform
