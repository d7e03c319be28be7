#pragma once
// One callable function of a Functions client, by name. A value; any thread.

#include "Platform/Backend/BackendError.h"
#include "Platform/Backend/Json.h"
#include "Platform/Functions/HttpsCallableResult.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace halvora::platform {

class BackendApp;

class HttpsCallable {
public:
    using Completion = std::function<void(std::optional<HttpsCallableResult>, std::optional<BackendError>)>;

    HttpsCallable(std::shared_ptr<BackendApp> app, std::string name)
        : m_app(std::move(app))
        , m_name(std::move(name))
    {
    }

    // Calls the function once with the argument; the completion gets a result or an error.
    void call(const Json& data, Completion completion) const;

    std::chrono::milliseconds timeoutInterval { std::chrono::seconds(70) };

private:
    std::shared_ptr<BackendApp> m_app;
    std::string m_name;
};

} // namespace halvora::platform
