#pragma once
// The callable-functions client of one backend app. A call is a POST of {"data": argument} to
// "<FUNCTIONS_URL>/<name>", answered by {"result": value} or by {"error": {"status", "message",
// "details"}} (docs/backend-protocol.md). Completions run once, on the app's callback executor.
// Immutable after construction; any thread.

#include "Platform/Backend/BackendApp.h"
#include "Platform/Backend/BackendError.h"
#include "Platform/Functions/HttpsCallable.h"
#include "Platform/Functions/HttpsCallableResult.h"
#include "Platform/UrlSession/UrlResponse.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace halvora::platform {

class Functions {
public:
    using Completion = std::function<void(std::optional<HttpsCallableResult>, std::optional<BackendError>)>;

    // A client without an app fails every call at once with INTERNAL ("not configured").
    explicit Functions(std::shared_ptr<BackendApp> app);

    // The client of the default app as it is at this moment.
    static std::shared_ptr<Functions> forDefaultApp();

    HttpsCallable httpsCallable(std::string name) const;

    // Whether the client has an app to call (false for one made before the backend was configured).
    bool hasApp() const { return m_app != nullptr; }

    // Calls the function on the app (null: fails with INTERNAL); what HttpsCallable::call does.
    static void call(const std::shared_ptr<BackendApp>& app, const std::string& name, const Json& data,
        std::chrono::milliseconds timeout, Completion completion);

    // Reads one HTTP answer of the callable convention: the result, or the error it stands for.
    static std::pair<std::optional<HttpsCallableResult>, std::optional<BackendError>> readAnswer(
        const UrlResponse& response);

private:
    std::shared_ptr<BackendApp> m_app;
};

} // namespace halvora::platform
