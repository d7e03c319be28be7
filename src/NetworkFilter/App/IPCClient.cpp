/*
 * Keeps one connection to the daemon and a weak delegate in a shared Core guarded by its mutex.
 * Registration creates the connection under the lock, then resumes it and sends register outside
 * the lock. Every other request takes a snapshot of the current connection and sends through a
 * fresh proxy built by proxyFor. A proxy's error handler holds the Core and the connection only
 * weakly. It logs, clears the delegate and drops the connection only if it is still the one the
 * message used, and then runs the caller's failure path, if one was given.
 */
#include "NetworkFilter/App/IPCClient.h"

#include "NetworkFilter/App/AppCommunicationExport.h"
#include "NetworkFilter/App/GeneralAppInfo.h"
#include "NetworkFilter/App/ProviderCommunicationProxy.h"
#include "NetworkFilter/Shared/CVLog.h"
#include "NetworkFilter/Shared/IPCSocketPath.h"
#include "Platform/Xpc/XpcConnection.h"

#include <mutex>

namespace halvora {

using platform::XpcConnection;
using platform::XpcError;

struct IPCClient::Core : std::enable_shared_from_this<Core> {
    mutable std::mutex mutex; // guards connection and delegate
    std::shared_ptr<XpcConnection> connection;
    std::weak_ptr<AppCommunication> delegate;

    std::shared_ptr<XpcConnection> current() const
    {
        std::lock_guard lock(mutex);
        return connection;
    }

    // After a failed message: forget the delegate and drop the connection the message was sent on
    // (not a newer one that a later registration made meanwhile).
    void dropAfterFailure(const std::shared_ptr<XpcConnection>& failed)
    {
        // The connection is moved out under the lock and invalidated after the lock is released,
        // so nothing is called while the mutex is held.
        std::shared_ptr<XpcConnection> dropped;
        {
            std::lock_guard lock(mutex);
            delegate.reset();
            // If the failed connection is already gone, failed is null. It then matches only when
            // no connection is held, so a newer connection from a later registration is kept.
            if (connection == failed) {
                dropped = std::move(connection);
                connection.reset();
            }
        }
        if (dropped) {
            dropped->invalidate();
        }
    }

    // A proxy whose error handler logs under funcName, drops the connection and then runs onFailure.
    ProviderCommunicationProxy proxyFor(
        const std::shared_ptr<XpcConnection>& link, std::string funcName, std::function<void()> onFailure)
    {
        // Weak captures keep the handler from holding the Core or the connection alive. A reply
        // that arrives after the client is destroyed only logs and runs onFailure.
        std::weak_ptr<Core> weakCore = weak_from_this();
        std::weak_ptr<XpcConnection> weakLink = link;
        return ProviderCommunicationProxy(
            link->remoteObjectProxy([weakCore, weakLink, funcName = std::move(funcName),
                                        onFailure = std::move(onFailure)](const XpcError& error) {
                CVLog("Failed to register with the provider: " + error.localizedDescription(), __FILE__, funcName);
                if (auto core = weakCore.lock()) {
                    core->dropAfterFailure(weakLink.lock());
                }
                // onFailure is null for proxies from getProviderProxy, so their failures only log
                // and drop the connection.
                if (onFailure) {
                    onFailure();
                }
            }));
    }
};

IPCClient::IPCClient()
    : m_core(std::make_shared<Core>())
{
}

IPCClient::~IPCClient()
{
    stop();
}

bool IPCClient::isConnected() const
{
    return m_core->current() != nullptr;
}

std::shared_ptr<AppCommunication> IPCClient::delegate() const
{
    std::lock_guard lock(m_core->mutex);
    return m_core->delegate.lock();
}

void IPCClient::registerWithDelegate(
    const std::shared_ptr<AppCommunication>& delegate, std::function<void(bool)> completionHandler)
{
    constexpr std::string_view funcName = "register(withDelegate:completionHandler:)";
    std::shared_ptr<XpcConnection> link;
    {
        std::lock_guard lock(m_core->mutex);
        // The new delegate is stored even when a connection already exists, but the exported
        // object stays the one made with the first delegate.
        m_core->delegate = delegate;
        if (!m_core->connection) {
            // Created under the lock, so two registrations racing each other open only one
            // connection. Reading the service name can stop the process if the daemon's bundle is
            // malformed.
            const std::string serviceName = GeneralAppInfo::machServiceName();
            link = XpcConnection::toService(serviceName, IPCSocketPath::forService(serviceName));
            link->setExportedObject(std::make_shared<AppCommunicationExport>(delegate));
            m_core->connection = link;
        }
    }
    // link is set only when this call created the connection; otherwise the call completes at once
    // on the caller's thread.
    if (!link) {
        // The connection keeps exporting the object it was made with.
        CVLog("Already registered with the provider", __FILE__, funcName);
        completionHandler(true);
        return;
    }
    link->resume();
    // The failure handler and the reply share one callable; a failed message calls it with false,
    // and a reply calls it with the daemon's answer.
    auto completion = std::make_shared<std::function<void(bool)>>(std::move(completionHandler));
    m_core->proxyFor(link, std::string(funcName), [completion] { (*completion)(false); })
        .registerApp([completion](bool registered) { (*completion)(registered); });
}

void IPCClient::stop()
{
    std::shared_ptr<XpcConnection> link;
    {
        std::lock_guard lock(m_core->mutex);
        m_core->delegate.reset();
        // Moved out under the lock and invalidated outside it; calling stop with no connection
        // only clears the delegate.
        link = std::move(m_core->connection);
        m_core->connection.reset();
    }
    if (link) {
        link->invalidate();
    }
}

void IPCClient::isAlive(std::function<void(bool)> completion)
{
    constexpr std::string_view funcName = "isAlive(_:)";
    // A snapshot: if another thread drops the connection afterwards, the message still goes out on
    // this one and fails through its error handler.
    const auto link = m_core->current();
    if (!link) {
        CVLog("Please registered with the provider", __FILE__, funcName);
        completion(false);
        return;
    }
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(completion));
    m_core->proxyFor(link, std::string(funcName), [shared] { (*shared)(false); }).isAlive([shared](bool alive) {
        (*shared)(alive);
    });
}

std::shared_ptr<ProviderCommunication> IPCClient::getProviderProxy()
{
    const auto link = m_core->current();
    if (!link) {
        CVLog("Please registered with the provider", __FILE__, "getProviderProxy()");
        return nullptr;
    }
    // The request's own completion is out of reach here: a failed request never completes.
    return std::make_shared<ProviderCommunicationProxy>(m_core->proxyFor(link, "getProviderProxy()", nullptr));
}

void IPCClient::updateList(SettingsKey key, const std::vector<std::string>& list, std::function<void(bool)> completion)
{
    const auto proxy = getProviderProxy();
    if (!proxy) {
        CVLog("Failed to create a remote object proxy for the provider", __FILE__, "updateList(_:_:_:)");
        completion(false);
        return;
    }
    // The key goes over the wire as its raw string; without a connection, the false completion
    // runs at once on the caller's thread.
    proxy->setListWithType(std::string(rawValue(key)), list, std::move(completion));
}

void IPCClient::getList(SettingsKey key, std::function<void(std::optional<std::vector<std::string>>)> completion)
{
    const auto proxy = getProviderProxy();
    if (!proxy) {
        CVLog("Failed to create a remote object proxy for the provider", __FILE__, "getList(_:_:)");
        // A missing connection and a daemon that has no list both come back as nullopt.
        completion(std::nullopt);
        return;
    }
    proxy->getListWithType(std::string(rawValue(key)), std::move(completion));
}

void IPCClient::update(SettingsKey option, bool enabled, std::function<void(bool)> completion)
{
    const auto proxy = getProviderProxy();
    if (!proxy) {
        CVLog("Failed to create a remote object proxy for the provider", __FILE__, "update(option:enabled:_:)");
        completion(false);
        return;
    }
    proxy->setWithOption(std::string(rawValue(option)), enabled, std::move(completion));
}

void IPCClient::isEnabled(SettingsKey option, std::function<void(bool)> completion)
{
    const auto proxy = getProviderProxy();
    if (!proxy) {
        CVLog("Failed to create a remote object proxy for the provider", __FILE__, "isEnabled(option:_:)");
        completion(false);
        // Without a connection this answers false, which cannot be told apart from an option that
        // is off.
        return;
    }
    proxy->isEnabledWithOption(std::string(rawValue(option)), std::move(completion));
}

void IPCClient::getStatus(std::function<void(std::optional<std::string>)> completion)
{
    const auto proxy = getProviderProxy();
    if (!proxy) {
        CVLog("Failed to create a remote object proxy for the provider", __FILE__, "getStatus(_:)");
        // Without a connection the completion gets nullopt at once, the same value as a nil status
        // from the daemon.
        completion(std::nullopt);
        return;
    }
    proxy->getStatus(std::move(completion));
}

} // namespace halvora
