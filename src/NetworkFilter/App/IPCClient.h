#pragma once
// The application's end of the IPC link to the filter daemon. Registration opens the connection
// (to the service named in the daemon's bundle that the application carries), exports the
// application's AppCommunication object on it and sends "register:"; each request then sends its
// call through a fresh proxy. Completions run on the connection's serial queue, not the caller's
// thread, except those of the already-registered and no-proxy paths, which run before the call
// returns. A failed message drops the connection: registration and isAlive answer false, any
// other request in flight never completes, and later requests answer at once with false or none
// until the owner registers again. Nothing reconnects on its own.
//
// State: one mutex guards the connection and the delegate, which callers read and error handlers
// on the connection's queue clear; both live in a shared core that the handlers hold weakly, so the
// client may be destroyed while replies are on their way.

#include "NetworkFilter/Shared/AppCommunication.h"
#include "NetworkFilter/Shared/ProviderCommunication.h"
#include "NetworkFilter/Shared/SettingsKey.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvora {

class IPCClient {
public:
    IPCClient();
    ~IPCClient(); // clears the delegate, invalidates and drops the connection
    IPCClient(const IPCClient&) = delete;
    IPCClient& operator=(const IPCClient&) = delete;

    // register(withDelegate:completionHandler:): keeps delegate (weakly) whatever happens; when
    // already connected, logs and completes with true at once. Otherwise connects, exporting
    // delegate, and completes with the daemon's reply, or false when the link fails.
    void registerWithDelegate(
        const std::shared_ptr<AppCommunication>& delegate, std::function<void(bool)> completionHandler);
    void stop();
    void isAlive(std::function<void(bool)> completion);

    // A new proxy on the current connection; null without one.
    std::shared_ptr<ProviderCommunication> getProviderProxy();

    void updateList(SettingsKey key, const std::vector<std::string>& list, std::function<void(bool)> completion);
    void getList(SettingsKey key, std::function<void(std::optional<std::vector<std::string>>)> completion);
    void update(SettingsKey option, bool enabled, std::function<void(bool)> completion);
    void isEnabled(SettingsKey option, std::function<void(bool)> completion);
    void getStatus(std::function<void(std::optional<std::string>)> completion);

    bool isConnected() const;
    std::shared_ptr<AppCommunication> delegate() const;

private:
    struct Core;
    const std::shared_ptr<Core> m_core;
};

} // namespace halvora
