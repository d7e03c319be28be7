#pragma once
// One end of an IPC link: a connected Unix-domain stream socket carrying frames (XpcFrameCodec) in
// both directions. Each side may export an object that answers the other side's calls and send
// calls through remote proxies.
//
// A connection does nothing until resume(). While resumed it keeps itself alive (its I/O thread
// holds a reference), so whoever made it may let go of it; it ends when either side invalidates
// it, the stream ends, or the peer breaks the protocol (a malformed or oversized frame, an unknown
// selector, a reply to no call, a frame not completed within the limits' frame time-out): the
// socket is closed and logged. Then, on the serial queue:
// the interruption handler (only when the peer went away with calls outstanding), the error handler
// of every outstanding call, the invalidation handler; after that the handlers and the exported
// object are released. Calls sent to an ended connection get their error handler.
//
// Threads: incoming calls, replies, error handlers and both handlers run on the connection's own
// serial queue, one at a time; the I/O thread reads the socket; m_mutex guards the state that
// callers, the queue and the I/O thread share. Every public operation may be called from any thread.

#include "Platform/Dispatch/Mutex.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Xpc/UniqueFd.h"
#include "Platform/Xpc/XpcError.h"
#include "Platform/Xpc/XpcExportedObject.h"
#include "Platform/Xpc/XpcFrame.h"
#include "Platform/Xpc/XpcFrameCodec.h"
#include "Platform/Xpc/XpcLimits.h"
#include "Platform/Xpc/XpcPeerCredentials.h"
#include "Platform/Xpc/XpcRemoteProxy.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace halvora::platform {

class XpcConnection : public std::enable_shared_from_this<XpcConnection> {
    struct Token { };

public:
    using Handler = std::function<void()>;

    using Limits = XpcLimits;

    // A connection to the service whose listener is at socketPath; it connects when resumed. When
    // it cannot, it ends at once (its calls get the error handler, then the invalidation handler).
    static std::shared_ptr<XpcConnection> toService(
        std::string serviceName, std::filesystem::path socketPath, Limits limits = {});
    // A connection that a listener accepted. slot is released when the connection ends.
    static std::shared_ptr<XpcConnection> accepted(
        std::string serviceName, UniqueFd socket, XpcPeerCredentials peer, Limits limits, std::shared_ptr<void> slot);

    XpcConnection(Token, std::string serviceName, std::filesystem::path socketPath, UniqueFd socket,
        std::optional<XpcPeerCredentials> peer, Limits limits, std::shared_ptr<void> slot);
    ~XpcConnection();
    XpcConnection(const XpcConnection&) = delete;
    XpcConnection& operator=(const XpcConnection&) = delete;

    const std::string& serviceName() const { return m_serviceName; }
    // The peer's credentials: known for an accepted connection, and once connected for the other.
    std::optional<XpcPeerCredentials> peerCredentials() const;

    // Set these before resume(); the handlers and the object are released when the connection ends.
    void setExportedObject(std::shared_ptr<XpcExportedObject> object);
    void setInvalidationHandler(Handler handler);
    void setInterruptionHandler(Handler handler);

    void resume();
    void invalidate();
    bool isValid() const;

    XpcRemoteProxy remoteObjectProxy(XpcRemoteProxy::ErrorHandler errorHandler);

    // The serial queue on which this connection's handlers run.
    SerialQueue& queue() { return m_queue; }

private:
    friend class XpcRemoteProxy;
    friend class XpcReply;

    enum class State { suspended, resumed, ended };
    enum class EndReason { invalidated, peerGone, protocolError, connectFailed };

    struct Pending {
        XpcRemoteProxy::ReplyHandler reply;
        std::shared_ptr<const XpcRemoteProxy::ErrorHandler> errorHandler;
    };
    // What is left to do on the queue once the connection has ended.
    struct Teardown {
        EndReason reason = EndReason::invalidated;
        std::map<std::uint64_t, Pending> pending;
        Handler invalidationHandler;
        Handler interruptionHandler;
        std::shared_ptr<XpcExportedObject> exported;
        std::shared_ptr<void> slot;
    };

    void sendCall(std::string selector, XpcValues arguments, XpcRemoteProxy::ReplyHandler reply,
        std::shared_ptr<const XpcRemoteProxy::ErrorHandler> errorHandler);
    void sendReply(std::uint64_t callId, XpcValues values);

    void ioLoop();
    bool handleFrame(XpcFrame frame);
    void dispatchCall(const XpcFrame& frame);
    void requestEnd(EndReason reason);
    void wake();
    // Appends an encoded frame to the output and sends what the socket takes; ends the link when
    // the peer leaves too much unread.
    void queueOutputLocked(const std::vector<std::uint8_t>& bytes) REQUIRES(m_mutex);
    // Writes what it can without blocking; false when the socket is broken.
    bool flushLocked() REQUIRES(m_mutex);
    // Marks the connection ended and collects what the queue still has to run.
    Teardown endLocked(EndReason reason) REQUIRES(m_mutex);
    void runTeardown(Teardown teardown);
    void postError(std::shared_ptr<const XpcRemoteProxy::ErrorHandler> handler, XpcError error);
    XpcError endedError() const;

    const std::string m_serviceName;
    const std::filesystem::path m_socketPath; // empty for an accepted connection
    const Limits m_limits;
    const std::string m_description; // for log lines
    UniqueFd m_wake; // eventfd that wakes the I/O thread
    std::atomic<std::uint64_t> m_nextCallId { 1 };
    // Incoming calls handed to the queue and not yet dispatched. Past kMaxQueuedCalls the I/O
    // thread stops reading, so a peer that floods the link fills its own socket buffer, not our memory.
    static constexpr int kMaxQueuedCalls = 256;
    std::atomic<int> m_queuedCalls { 0 };

    mutable Mutex m_mutex; // guards every field below but the queue
    State m_state GUARDED_BY(m_mutex) = State::suspended;
    std::optional<EndReason> m_endRequest GUARDED_BY(m_mutex);
    std::string m_endDetail GUARDED_BY(m_mutex); // why the connection ended, for the error descriptions
    UniqueFd m_socket GUARDED_BY(m_mutex);
    std::optional<XpcPeerCredentials> m_peer GUARDED_BY(m_mutex);
    std::vector<std::uint8_t> m_output GUARDED_BY(m_mutex);
    std::size_t m_outputOffset GUARDED_BY(m_mutex) = 0;
    std::map<std::uint64_t, Pending> m_pending GUARDED_BY(m_mutex);
    std::shared_ptr<XpcExportedObject> m_exported GUARDED_BY(m_mutex);
    Handler m_invalidationHandler GUARDED_BY(m_mutex);
    Handler m_interruptionHandler GUARDED_BY(m_mutex);
    std::shared_ptr<void> m_slot GUARDED_BY(m_mutex);

    std::thread m_ioThread GUARDED_BY(m_mutex);
    SerialQueue m_queue; // last, so destroyed first: its tasks finish while the fields above exist
};

} // namespace halvora::platform
