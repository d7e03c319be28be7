/*
 * Builds the listener from the bundle's peer group and optional polkit action, and keeps it only
 * after it has resumed. The listener calls shouldAcceptNewConnection for each peer, which wires
 * the connection's handlers and makes it current. promptUser reads the current connection, and the
 * handlers and prompt errors clear it. Every callback holds the endpoint and the connection
 * weakly, so neither is kept alive by its own handlers. m_mutex is held only to swap fields;
 * invalidation and the release of connections happen outside it.
 */
#include "NetworkFilter/Daemon/IPCConnection.h"

#include "NetworkFilter/Daemon/AppCommunicationProxy.h"
#include "NetworkFilter/Daemon/GeneralExtensionInfo.h"
#include "NetworkFilter/Daemon/ProviderCommunicationExport.h"
#include "NetworkFilter/Shared/CVLog.h"
#include "NetworkFilter/Shared/IPCSocketPath.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Xpc/PolkitPeerAuthority.h"

namespace halvora {

using platform::XpcConnection;

namespace {

// Function names that CVLog reports for the accept and prompt paths.
constexpr std::string_view acceptFuncName = "listener(_:shouldAcceptNewConnection:)";
constexpr std::string_view promptFuncName = "promptUser(aboutFlow:responseHandler:)";

// An entry that is present but empty is returned as it stands; only a missing entry falls back to
// the default group.
std::string peerGroup()
{
    const auto bundle = platform::Bundle::main();
    if (auto group = bundle.infoDictionary().string(IPCConnection::peerGroupKey)) {
        return *group;
    }
    return std::string(IPCConnection::defaultPeerGroup);
}

// polkit decides on the other peers when the bundle names an action; without one they are refused.
std::shared_ptr<const platform::XpcPeerAuthority> peerAuthority()
{
    // Unlike the group, an empty action counts as none, and the policy then gets a null authority.
    const auto bundle = platform::Bundle::main();
    const auto action = bundle.infoDictionary().string(IPCConnection::peerActionKey);
    if (!action || action->empty()) {
        return nullptr;
    }
    return std::make_shared<platform::PolkitPeerAuthority>(*action);
}

} // namespace

IPCConnection::~IPCConnection()
{
    // Runs stopListener when the last owner lets go; by then weak_from_this has expired, so no
    // handler can reach this object any more.
    stopListener();
}

std::shared_ptr<XpcConnection> IPCConnection::currentConnection() const
{
    std::lock_guard lock(m_mutex);
    return m_currentConnection;
}

std::weak_ptr<ProviderCommunication> IPCConnection::delegate() const
{
    std::lock_guard lock(m_mutex);
    return m_delegate;
}

void IPCConnection::setDelegate(std::weak_ptr<ProviderCommunication> delegate)
{
    std::lock_guard lock(m_mutex);
    m_delegate = std::move(delegate);
}

bool IPCConnection::isListening() const
{
    std::lock_guard lock(m_mutex);
    return m_listener != nullptr;
}

void IPCConnection::startListener()
{
    const std::string serviceName = GeneralExtensionInfo::machServiceName();
    auto listener = std::make_unique<platform::XpcListener>(
        serviceName, IPCSocketPath::forService(serviceName), platform::XpcPeerPolicy(peerGroup(), peerAuthority()));
    // weak_from_this needs this object to be owned by a shared_ptr already; the listener holds it
    // only weakly and never keeps the endpoint alive.
    listener->setDelegate(weak_from_this());
    if (!listener->resume()) {
        // Not kept: isListening() tells the truth, and whoever started the daemon decides.
        CVLog("XPC listener could not start on " + listener->socketPath().string(), __FILE__, "startListener()");
        return;
    }
    // Only a listener that resumed is stored; one that failed is destroyed when this function
    // returns.
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

void IPCConnection::stopListener()
{
    std::shared_ptr<XpcConnection> current;
    std::unique_ptr<platform::XpcListener> listener;
    {
        std::lock_guard lock(m_mutex);
        current = std::move(m_currentConnection);
        m_currentConnection.reset();
        listener = std::move(m_listener);
        m_delegate.reset();
    }
    if (current) {
        current->invalidate();
    }
    if (listener) {
        // The delegate is detached before invalidation so the closing listener no longer calls
        // back into this object.
        listener->setDelegate({});
        listener->invalidate();
    }
}

bool IPCConnection::shouldAcceptNewConnection(const std::shared_ptr<XpcConnection>& connection)
{
    CVLog("XPC listener delegate called", __FILE__, acceptFuncName);
    // Each connection gets the delegate as it stands at accept time; a later setDelegate does not
    // reach connections already accepted.
    connection->setExportedObject(std::make_shared<ProviderCommunicationExport>(delegate()));
    const std::weak_ptr<IPCConnection> weakSelf = weak_from_this();
    const std::weak_ptr<XpcConnection> weakConnection = connection;
    connection->setInvalidationHandler([weakSelf, weakConnection] {
        CVLog("XPC listener delegate invalidationHandler", __FILE__, acceptFuncName);
        if (auto self = weakSelf.lock()) {
            self->clearCurrentConnection(weakConnection);
        }
    });
    connection->setInterruptionHandler([weakSelf, weakConnection] {
        CVLog("XPC listener delegate interruptionHandler", __FILE__, acceptFuncName);
        if (auto self = weakSelf.lock()) {
            self->clearCurrentConnection(weakConnection);
        }
    });
    {
        // The connection it replaces stays open: its application keeps talking through it.
        std::lock_guard lock(m_mutex);
        m_currentConnection = connection;
    }
    // Resumed last, so the exported object and both handlers are in place before any message can
    // arrive.
    connection->resume();
    return true;
}

bool IPCConnection::promptUser(const FlowDictionary& aboutFlow, std::function<void(bool)> responseHandler)
{
    const auto connection = currentConnection();
    if (!connection) {
        CVLog("Cannot prompt user because the app isn't registered", __FILE__, promptFuncName);
        return false;
    }
    // Shared so that the error handler and the reply closure call one and the same handler.
    auto response = std::make_shared<std::function<void(bool)>>(std::move(responseHandler));
    const std::weak_ptr<IPCConnection> weakSelf = weak_from_this();
    const std::weak_ptr<XpcConnection> weakConnection = connection;
    AppCommunicationProxy app(
        connection->remoteObjectProxy([weakSelf, weakConnection, response](const platform::XpcError& error) {
            CVLog("Failed to prompt the user: " + error.localizedDescription(), __FILE__, promptFuncName);
            if (auto self = weakSelf.lock()) {
                // Clears the connection only if it is still the current one; a newer connection is
                // left alone.
                self->clearCurrentConnection(weakConnection);
            }
            (*response)(true);
        }));
    app.promptUser(aboutFlow, [response](bool answer) { (*response)(answer); });
    return true;
}

void IPCConnection::clearCurrentConnection(const std::weak_ptr<XpcConnection>& ended)
{
    const auto endedConnection = ended.lock(); // an expired one is not current: current is held
    // Declared before the lock_guard, so it is destroyed after the unlock, and the last reference
    // to the ended connection is dropped outside m_mutex.
    std::shared_ptr<XpcConnection> released;
    std::lock_guard lock(m_mutex);
    if (!endedConnection || endedConnection != m_currentConnection) {
        return;
    }
    released = std::move(m_currentConnection); // released after the unlock
    m_currentConnection.reset();
}

} // namespace halvora
