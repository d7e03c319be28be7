/*
 * Runs one end of a framed Unix-socket link with one I/O thread and one serial queue. Senders
 * encode a frame, then under m_mutex append it to the output buffer and write what the socket
 * takes without blocking; the I/O thread writes the rest when poll reports room. The I/O thread
 * reads bytes into an XpcFrameReader and hands each complete call or reply to the serial queue,
 * where the exported object and the reply handlers run. Other threads end a resumed link by
 * setting m_endRequest and waking the I/O thread through the eventfd; endLocked then collects
 * pending calls, handlers and the object, and runTeardown runs them on the queue.
 */
#include "Platform/Xpc/XpcConnection.h"

#include "Platform/Log/LogSink.h"
#include "Platform/Xpc/XpcFrameReader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace halvora::platform {
namespace {

// Each recv takes at most 64 KiB; a frame may span several reads or a read several frames.
constexpr std::size_t kReadChunk = 64 * 1024;

// Peer-supplied text in a log line: control characters would let a peer forge lines.
std::string printable(std::string_view text)
{
    std::string out;
    // Only the first 256 characters are kept, and each control character becomes '?', so "a\nb"
    // logs as "a?b".
    for (const char c : text.substr(0, 256)) {
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    }
    return out;
}

// Built once at construction, so a connection made by toService keeps the description without pid
// even after it connects.
std::string describePeer(const std::string& serviceName, const std::optional<XpcPeerCredentials>& peer)
{
    if (!peer) {
        return "connection to \"" + serviceName + "\"";
    }
    return "connection from pid " + std::to_string(peer->pid) + " (uid " + std::to_string(peer->uid) + ") on \""
        + serviceName + "\"";
}

std::optional<XpcPeerCredentials> readPeerCredentials(int fd)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    // SO_PEERCRED gives the peer's pid, uid and gid; on failure the credentials stay unknown.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return std::nullopt;
    }
    return XpcPeerCredentials { credentials.pid, credentials.uid, credentials.gid };
}

} // namespace

std::shared_ptr<XpcConnection> XpcConnection::toService(
    std::string serviceName, std::filesystem::path socketPath, Limits limits)
{
    // Token is private, so only these factories can call the public constructor that make_shared
    // needs, and every connection is owned by a shared_ptr as shared_from_this requires.
    return std::make_shared<XpcConnection>(
        Token {}, std::move(serviceName), std::move(socketPath), UniqueFd(), std::nullopt, limits, nullptr);
}

std::shared_ptr<XpcConnection> XpcConnection::accepted(
    std::string serviceName, UniqueFd socket, XpcPeerCredentials peer, Limits limits, std::shared_ptr<void> slot)
{
    return std::make_shared<XpcConnection>(
        Token {}, std::move(serviceName), std::filesystem::path(), std::move(socket), peer, limits, std::move(slot));
}

XpcConnection::XpcConnection(Token, std::string serviceName, std::filesystem::path socketPath, UniqueFd socket,
    std::optional<XpcPeerCredentials> peer, Limits limits, std::shared_ptr<void> slot)
    : m_serviceName(std::move(serviceName))
    , m_socketPath(std::move(socketPath))
    , m_limits(limits)
    , m_description(describePeer(m_serviceName, peer))
    , m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , m_socket(std::move(socket))
    , m_peer(peer)
    , m_slot(std::move(slot))
    , m_queue("xpc." + m_serviceName)
{
}

XpcConnection::~XpcConnection()
{
    // The I/O thread holds a reference while it runs, so it is done or never started.
    if (m_ioThread.joinable()) {
        // A thread cannot join itself, so when the I/O thread dropped the last reference it is
        // detached instead.
        if (m_ioThread.get_id() == std::this_thread::get_id()) {
            m_ioThread.detach(); // its last act was letting go of us
        } else {
            m_ioThread.join();
        }
    }
}

std::optional<XpcPeerCredentials> XpcConnection::peerCredentials() const
{
    MutexLock lock(m_mutex);
    return m_peer;
}

void XpcConnection::setExportedObject(std::shared_ptr<XpcExportedObject> object)
{
    MutexLock lock(m_mutex);
    // After the end the setters do nothing, so nothing set then is held past the teardown that
    // released the others.
    if (m_state != State::ended) {
        m_exported = std::move(object);
    }
}

void XpcConnection::setInvalidationHandler(Handler handler)
{
    MutexLock lock(m_mutex);
    if (m_state != State::ended) {
        m_invalidationHandler = std::move(handler);
    }
}

void XpcConnection::setInterruptionHandler(Handler handler)
{
    MutexLock lock(m_mutex);
    if (m_state != State::ended) {
        m_interruptionHandler = std::move(handler);
    }
}

bool XpcConnection::isValid() const
{
    MutexLock lock(m_mutex);
    // A requested end counts as invalid even before the I/O thread has carried it out.
    return m_state != State::ended && !m_endRequest;
}

void XpcConnection::resume()
{
    MutexLock lock(m_mutex);
    // Only the first resume() does anything; later calls and calls after the end return at once.
    if (m_state != State::suspended) {
        return;
    }
    if (!m_socket) {
        // Our side of a link to a named service: connect now, without waiting (a full backlog fails).
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const std::string path = m_socketPath.string();
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        int error = 0;
        if (!fd) {
            error = errno;
        } else if (path.empty() || path.size() >= sizeof address.sun_path) {
            error = ENAMETOOLONG;
        } else {
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                error = errno;
            }
        }
        if (error != 0) {
            m_endDetail = "Couldn't connect to service \"" + m_serviceName + "\": " + std::strerror(error) + ".";
            // No I/O thread exists yet, so the end is carried out here; the lock is dropped before
            // posting the teardown to the queue.
            auto teardown = endLocked(EndReason::connectFailed);
            lock.unlock();
            m_queue.async(
                [self = shared_from_this(), t = std::move(teardown)]() mutable { self->runTeardown(std::move(t)); });
            return;
        }
        m_socket = std::move(fd);
        m_peer = readPeerCredentials(m_socket.get());
    }
    m_state = State::resumed;
    // Frames sent while suspended only accumulate, as queueOutputLocked flushes only when resumed;
    // they go out first here, in order.
    flushLocked(); // anything sent before resume()
    // The captured shared_ptr keeps the connection alive while the loop runs, even when every
    // caller has let go.
    m_ioThread = std::thread([self = shared_from_this()] { self->ioLoop(); });
}

void XpcConnection::invalidate()
{
    MutexLock lock(m_mutex);
    // Nothing runs on a suspended link, so it ends here directly; a resumed link is ended by its
    // I/O thread instead.
    if (m_state == State::suspended) {
        auto teardown = endLocked(EndReason::invalidated);
        lock.unlock();
        m_queue.async(
            [self = shared_from_this(), t = std::move(teardown)]() mutable { self->runTeardown(std::move(t)); });
        return;
    }
    if (m_state == State::resumed && !m_endRequest) {
        m_endRequest = EndReason::invalidated;
        wake();
    }
}

XpcRemoteProxy XpcConnection::remoteObjectProxy(XpcRemoteProxy::ErrorHandler errorHandler)
{
    return XpcRemoteProxy(shared_from_this(), std::move(errorHandler));
}

void XpcConnection::sendCall(std::string selector, XpcValues arguments, XpcRemoteProxy::ReplyHandler reply,
    std::shared_ptr<const XpcRemoteProxy::ErrorHandler> errorHandler)
{
    // Call ids come from an atomic counter starting at 1, so each call on this connection has its
    // own id; encoding happens outside the lock.
    XpcFrame frame { XpcFrame::Kind::call, m_nextCallId.fetch_add(1), std::move(selector), std::move(arguments) };
    std::vector<std::uint8_t> bytes;
    if (!XpcFrameCodec::encode(frame, bytes, m_limits.maxBodySize)) {
        // An encoding failure reaches the error handler through the queue, never on the sender's
        // thread, and registers no call.
        postError(std::move(errorHandler),
            { XpcError::Code::messageInvalid,
                "The message \"" + printable(frame.selector) + "\" to service \"" + m_serviceName
                    + "\" could not be encoded." });
        return;
    }
    MutexLock lock(m_mutex);
    if (m_state == State::ended || m_endRequest) {
        lock.unlock();
        postError(std::move(errorHandler), endedError());
        return;
    }
    // The call is registered before its bytes are queued, under the lock the I/O thread takes to
    // look up a reply, so a fast reply always finds its entry.
    m_pending.emplace(frame.callId, Pending { std::move(reply), std::move(errorHandler) });
    queueOutputLocked(bytes);
}

void XpcConnection::sendReply(std::uint64_t callId, XpcValues values)
{
    XpcFrame frame { XpcFrame::Kind::reply, callId, {}, std::move(values) };
    std::vector<std::uint8_t> bytes;
    const bool encoded = XpcFrameCodec::encode(frame, bytes, m_limits.maxBodySize);
    MutexLock lock(m_mutex);
    // A reply to an ended or ending link is dropped; its caller gets an error from the teardown.
    if (m_state == State::ended || m_endRequest) {
        return;
    }
    if (!encoded) {
        // The caller would wait for ever; ending the link tells it at once.
        logLine("Xpc: ending " + m_description + ": a reply could not be encoded");
        m_endRequest = EndReason::protocolError;
        wake();
        return;
    }
    queueOutputLocked(bytes);
}

void XpcConnection::queueOutputLocked(const std::vector<std::uint8_t>& bytes)
{
    m_output.insert(m_output.end(), bytes.begin(), bytes.end());
    // Only unsent bytes count: with 1100 bytes buffered and 100 already sent, 1000 are compared
    // with maxPendingOutput.
    if (m_output.size() - m_outputOffset > m_limits.maxPendingOutput) {
        logLine("Xpc: ending " + m_description + ": the peer does not read its messages");
        m_endRequest = EndReason::protocolError;
        wake();
        return;
    }
    // A send error other than a full socket means the peer is gone; the I/O thread then ends the
    // link with that reason.
    if (m_state == State::resumed && !flushLocked()) {
        m_endRequest = EndReason::peerGone;
        wake();
    }
}

bool XpcConnection::flushLocked()
{
    while (m_outputOffset < m_output.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; a partial send just
        // advances the offset.
        const ssize_t sent = ::send(m_socket.get(), m_output.data() + m_outputOffset, m_output.size() - m_outputOffset,
            MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                wake(); // the I/O thread waits for room and writes the rest
                return true;
            }
            return false;
        }
        m_outputOffset += static_cast<std::size_t>(sent);
    }
    // The buffer is emptied only when every byte has gone out; until then the sent prefix stays in
    // front of m_outputOffset.
    m_output.clear();
    m_outputOffset = 0;
    return true;
}

void XpcConnection::wake()
{
    const std::uint64_t one = 1;
    // The write adds to the eventfd counter, and any nonzero counter makes poll return, so the
    // result is not needed.
    [[maybe_unused]] const auto ignored = ::write(m_wake.get(), &one, sizeof one);
}

void XpcConnection::requestEnd(EndReason reason)
{
    MutexLock lock(m_mutex);
    // The first reason asked for wins; a suspended or ended connection ignores the request.
    if (m_state == State::resumed && !m_endRequest) {
        m_endRequest = reason;
        wake();
    }
}

void XpcConnection::ioLoop()
{
    XpcFrameReader reader(m_limits.maxBodySize);
    std::vector<std::uint8_t> buffer(kReadChunk);
    // Stays open until endLocked(), which only this thread calls now.
    const int socket = [this] {
        MutexLock lock(m_mutex);
        return m_socket.get();
    }();
    // Used when the loop ends on end of stream, a read, write or poll error.
    EndReason reason = EndReason::peerGone;
    // When the first byte of a frame not yet complete was read; absent between frames, and while
    // reading pauses (the frame's rest may be waiting in the socket then).
    std::optional<std::chrono::steady_clock::time_point> partialSince;
    for (;;) {
        bool wantWrite = false;
        {
            MutexLock lock(m_mutex);
            if (m_endRequest) {
                reason = *m_endRequest;
                break;
            }
            wantWrite = m_outputOffset < m_output.size();
        }
        // Past kMaxQueuedCalls undispatched calls the socket is not polled for input until the
        // queue drains.
        const bool wantRead = m_queuedCalls.load() < kMaxQueuedCalls;
        int timeout = -1;
        // The frame clock runs only while reading and while the reader holds part of a frame; with
        // a 5000 ms frameTimeout and the first byte 3000 ms ago, poll waits at most 2000 ms.
        if (!wantRead || reader.buffered() == 0) {
            partialSince.reset();
        } else {
            const auto now = std::chrono::steady_clock::now();
            if (!partialSince) {
                partialSince = now;
            }
            const auto left = *partialSince + m_limits.frameTimeout - now;
            if (left <= std::chrono::steady_clock::duration::zero()) {
                logLine("Xpc: ending " + m_description + ": a frame was not completed within "
                    + std::to_string(m_limits.frameTimeout.count()) + " ms");
                reason = EndReason::protocolError;
                break;
            }
            // Rounding up keeps poll from returning just before the deadline and going round
            // again: 0.4 ms left waits 1 ms, not 0.
            timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        }
        // Hang-ups are reported even unasked: leave the socket out while there is nothing to do on it.
        pollfd fds[2] = { { wantRead || wantWrite ? socket : -1,
                              static_cast<short>((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0)), 0 },
            { m_wake.get(), POLLIN, 0 } };
        if (::poll(fds, 2, timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // Draining the counter lets the next poll block again; the wake's only effect is another
        // round to check m_endRequest and the output.
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto ignored = ::read(m_wake.get(), &count, sizeof count);
        }
        if (fds[0].revents & POLLOUT) {
            MutexLock lock(m_mutex);
            if (!flushLocked()) {
                break;
            }
        }
        // A hang-up or error is read too, so that recv reports end of stream or the error and the
        // loop ends with it.
        if (wantRead && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t got = ::recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got == 0) {
                break;
            }
            if (got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                    continue;
                }
                break;
            }
            reader.append(buffer.data(), static_cast<std::size_t>(got));
            bool broken = false;
            // One chunk may complete several frames, each handled before polling again.
            for (;;) {
                auto next = reader.next();
                if (next.status == XpcFrameReader::Next::Status::needMore) {
                    break;
                }
                if (next.status == XpcFrameReader::Next::Status::malformed) {
                    logLine("Xpc: ending " + m_description + ": malformed frame (" + next.error + ")");
                    broken = true;
                    break;
                }
                partialSince.reset(); // the next frame's time starts with its first byte
                if (!handleFrame(std::move(next.frame))) {
                    broken = true;
                    break;
                }
            }
            if (broken) {
                reason = EndReason::protocolError;
                break;
            }
        }
    }
    Teardown teardown;
    {
        MutexLock lock(m_mutex);
        // The end is recorded under the lock; its handlers then run on the queue, never on the I/O
        // thread.
        teardown = endLocked(reason);
    }
    m_queue.async([self = shared_from_this(), t = std::move(teardown)]() mutable { self->runTeardown(std::move(t)); });
}

bool XpcConnection::handleFrame(XpcFrame frame)
{
    if (frame.kind == XpcFrame::Kind::call) {
        // Counted before posting and uncounted when the task starts; the task that takes the count
        // from 256 to 255 wakes the I/O thread to read again.
        m_queuedCalls.fetch_add(1);
        m_queue.async([self = shared_from_this(), f = std::move(frame)] {
            if (self->m_queuedCalls.fetch_sub(1) == kMaxQueuedCalls) {
                self->wake(); // the I/O thread may read again
            }
            self->dispatchCall(f);
        });
        return true;
    }
    Pending pending;
    {
        MutexLock lock(m_mutex);
        // A reply whose id has no outstanding call ends the link; a matched entry is removed, so a
        // second reply with the same id also ends it.
        auto found = m_pending.find(frame.callId);
        if (found == m_pending.end()) {
            logLine("Xpc: ending " + m_description + ": reply to no outstanding call");
            return false;
        }
        pending = std::move(found->second);
        m_pending.erase(found);
    }
    m_queue.async([self = shared_from_this(), p = std::move(pending), values = std::move(frame.values)] {
        // false means the values did not have the form the reply handler expects; the caller then
        // gets replyInvalid and the link ends.
        if (p.reply(values)) {
            return;
        }
        logLine("Xpc: ending " + self->m_description + ": a reply does not have the expected form");
        (*p.errorHandler)({ XpcError::Code::replyInvalid,
            "The reply from service \"" + self->m_serviceName + "\" could not be decoded." });
        self->requestEnd(EndReason::protocolError);
    });
    return true;
}

void XpcConnection::dispatchCall(const XpcFrame& frame)
{
    std::shared_ptr<XpcExportedObject> exported;
    {
        MutexLock lock(m_mutex);
        if (m_state != State::resumed || m_endRequest) {
            return; // ended meanwhile: the call goes unanswered, as the caller learns from its error handler
        }
        // The object is copied out so handleCall runs without m_mutex, which sendReply takes for
        // the answer.
        exported = m_exported;
    }
    // The reply carries a weak reference, so a kept reply does not keep the connection alive;
    // declining the call ends the link.
    if (exported && exported->handleCall(frame.selector, frame.values, XpcReply(weak_from_this(), frame.callId))) {
        return;
    }
    logLine("Xpc: ending " + m_description + ": unknown selector or arguments \"" + printable(frame.selector) + "\"");
    requestEnd(EndReason::protocolError);
}

XpcConnection::Teardown XpcConnection::endLocked(EndReason reason)
{
    Teardown teardown;
    teardown.reason = reason;
    // Ending twice yields a teardown with no calls and no handlers, so runTeardown then runs
    // nothing.
    if (m_state == State::ended) {
        return teardown;
    }
    m_state = State::ended;
    if (m_socket) {
        ::shutdown(m_socket.get(), SHUT_RDWR);
        m_socket.reset();
    }
    m_output.clear();
    m_outputOffset = 0;
    teardown.pending = std::move(m_pending);
    // A moved-from map has no guaranteed state; clearing it makes it empty.
    m_pending.clear();
    teardown.invalidationHandler = std::move(m_invalidationHandler);
    teardown.interruptionHandler = std::move(m_interruptionHandler);
    m_invalidationHandler = nullptr;
    m_interruptionHandler = nullptr;
    teardown.exported = std::move(m_exported);
    // The object and the slot are released with the teardown on the queue, after the handlers ran.
    teardown.slot = std::move(m_slot);
    return teardown;
}

void XpcConnection::runTeardown(Teardown teardown)
{
    // Only a peer that left with calls outstanding counts as an interruption; the interruption
    // handler runs before the error handlers, the invalidation handler after them.
    const bool interrupted = teardown.reason == EndReason::peerGone && !teardown.pending.empty();
    if (interrupted && teardown.interruptionHandler) {
        teardown.interruptionHandler();
    }
    XpcError error;
    if (interrupted) {
        error = { XpcError::Code::interrupted, "The connection to service \"" + m_serviceName + "\" was interrupted." };
    } else {
        error = endedError();
    }
    for (auto& [id, pending] : teardown.pending) {
        (*pending.errorHandler)(error);
    }
    if (teardown.invalidationHandler) {
        teardown.invalidationHandler();
    }
}

XpcError XpcConnection::endedError() const
{
    MutexLock lock(m_mutex);
    // m_endDetail is only set when connecting failed, giving the reason in the text.
    if (!m_endDetail.empty()) {
        return { XpcError::Code::invalid, m_endDetail };
    }
    return { XpcError::Code::invalid, "The connection to service \"" + m_serviceName + "\" was invalidated." };
}

void XpcConnection::postError(std::shared_ptr<const XpcRemoteProxy::ErrorHandler> handler, XpcError error)
{
    // The error handler runs on the queue, never on the sender's thread, like every other handler.
    m_queue.async([handler = std::move(handler), error = std::move(error)] { (*handler)(error); });
}

} // namespace halvora::platform
