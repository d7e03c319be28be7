#pragma once
// The desktop's notification center: asks whether notifications may be shown and shows them.
// Implementations are thread-safe: any thread may call; completions run on the center's own queue.

#include "Platform/Error/Error.h"
#include "Platform/NotificationCenter/NotificationRequest.h"

#include <functional>
#include <memory>
#include <optional>

namespace halvora::platform {

class NotificationCenter {
public:
    // Authorization options, combined as bits.
    enum AuthorizationOption : unsigned { badge = 1, sound = 2, alert = 4 };
    using AuthorizationCompletion = std::function<void(bool granted, std::optional<Error> error)>;
    using Completion = std::function<void(std::optional<Error> error)>;

    static constexpr const char* kErrorDomain = "halvora.platform.NotificationErrorDomain";

    virtual ~NotificationCenter() = default;

    virtual void requestAuthorization(unsigned options, AuthorizationCompletion completion) = 0;
    // Shows the request's notification; the completion may be empty.
    virtual void add(NotificationRequest request, Completion completion) = 0;

    // The process's center: the desktop's notification server on the session bus.
    static std::shared_ptr<NotificationCenter> current();
};

} // namespace halvora::platform
