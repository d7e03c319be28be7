#include "Platform/Xpc/XpcListener.h"

#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Log/LogSink.h"
#include "Platform/Xpc/XpcConnectionSlots.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace halvora::platform {
namespace {

bool fillAddress(const std::filesystem::path& path, sockaddr_un& address)
{
    const std::string text = path.string();
    if (text.empty() || text.size() >= sizeof address.sun_path) {
        return false;
    }
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// True when some process accepts connections on the socket at path.
bool someoneListens(const std::filesystem::path& path)
{
    sockaddr_un address {};
    if (!fillAddress(path, address)) {
        return false;
    }
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    return probe && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77 // Linux 6.5; older C libraries lack the name
#endif

// The peer process's start time (field 22 of /proc/<pid>/stat), or 0 when it cannot be told for
// sure. The kernel's pidfd of the peer (SO_PEERPIDFD) pins the process: when it has not exited
// after the read, the pid still named it and the start time is its own. Older kernels: a pidfd
// opened by pid at once, which narrows the window for a reused pid to the time since accept().
std::uint64_t peerStartTime(int socket, pid_t pid)
{
    int pidfd = -1;
    socklen_t length = sizeof pidfd;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) != 0) {
        pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    }
    const UniqueFd process(pidfd);
    if (!process) {
        return 0;
    }
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto afterName = stat.rfind(')'); // the command name may hold blanks and brackets
    if (afterName == std::string::npos) {
        return 0;
    }
    std::istringstream fields(stat.substr(afterName + 1));
    std::string field;
    for (int index = 3; index <= 22 && fields >> field; ++index) { }
    std::uint64_t startTime = 0;
    try {
        startTime = std::stoull(field);
    } catch (const std::exception&) {
        return 0;
    }
    pollfd exited { process.get(), POLLIN, 0 };
    if (::poll(&exited, 1, 0) != 0) {
        return 0; // ended meanwhile: the pid may name another process by now
    }
    return startTime;
}

} // namespace

struct XpcListener::Core : std::enable_shared_from_this<Core> {
    Core(std::string name, std::filesystem::path path, XpcPeerPolicy peerPolicy, XpcConnection::Limits connectionLimits)
        : serviceName(std::move(name))
        , socketPath(std::move(path))
        , policy(std::move(peerPolicy))
        , limits(connectionLimits)
    {
        if (policy.authority()) {
            authorityQueue = std::make_unique<SerialQueue>("xpc.peer-authority." + serviceName);
        }
    }

    void acceptLoop();
    void acceptOne();
    void askAuthority(UniqueFd socket, XpcPeerCredentials peer, std::string who, std::shared_ptr<void> slot);
    void admit(UniqueFd socket, const XpcPeerCredentials& peer, std::shared_ptr<void> slot);
    void log(const std::string& text) const { logLine("Xpc: listener \"" + serviceName + "\": " + text); }

    const std::string serviceName;
    const std::filesystem::path socketPath;
    const XpcPeerPolicy policy;
    const XpcConnection::Limits limits;
    const std::shared_ptr<XpcConnectionSlots> slots
        = std::make_shared<XpcConnectionSlots>(XpcConnectionSlots::Limits { kMaxConnections, kMaxConnectionsPerUser });
    // Peers waiting for the authority's answer; more than kMaxPendingChecks are refused at once.
    std::atomic<int> pendingChecks = 0;
    // Asks the policy's authority, one peer at a time, off the accept thread; null without one.
    std::unique_ptr<SerialQueue> authorityQueue;

    std::mutex mutex; // guards delegate and stopping
    std::weak_ptr<XpcListenerDelegate> delegate;
    bool stopping = false;

    // Set up by resume() before the thread starts; closed by invalidate() after it ends.
    UniqueFd listenSocket;
    UniqueFd wake;
    dev_t socketDevice = 0;
    ino_t socketInode = 0;
    std::thread thread;
};

XpcListener::XpcListener(
    std::string serviceName, std::filesystem::path socketPath, XpcPeerPolicy policy, XpcConnection::Limits limits)
    : m_core(std::make_shared<Core>(std::move(serviceName), std::move(socketPath), std::move(policy), limits))
{
}

XpcListener::~XpcListener()
{
    invalidate();
}

const std::string& XpcListener::serviceName() const
{
    return m_core->serviceName;
}

const std::filesystem::path& XpcListener::socketPath() const
{
    return m_core->socketPath;
}

void XpcListener::setDelegate(std::weak_ptr<XpcListenerDelegate> delegate)
{
    std::lock_guard lock(m_core->mutex);
    m_core->delegate = std::move(delegate);
}

bool XpcListener::resume()
{
    Core& core = *m_core;
    if (core.thread.joinable()) {
        return true;
    }
    {
        std::lock_guard lock(core.mutex);
        if (core.stopping) {
            return false; // invalidated listeners stay so
        }
    }
    const auto folder = core.socketPath.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        core.log("cannot create " + folder.string() + ": " + error.message());
        return false;
    }
    sockaddr_un finalAddress {};
    if (!fillAddress(core.socketPath, finalAddress)) {
        core.log("socket path too long: " + core.socketPath.string());
        return false;
    }

    struct stat existing { };
    if (::lstat(core.socketPath.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            core.log("something other than a socket is at " + core.socketPath.string());
            return false;
        }
        if (someoneListens(core.socketPath)) {
            core.log("another process already serves " + core.socketPath.string());
            return false;
        }
        ::unlink(core.socketPath.c_str()); // left over from a process that ended
    }

    // Bind inside a private folder, set owner and mode there, then move the socket into place: it
    // never exists under its public name with a looser mode.
    std::string privateFolder = (folder / ".xpc-XXXXXX").string();
    if (::mkdtemp(privateFolder.data()) == nullptr) {
        core.log("cannot create a private folder in " + folder.string() + ": " + std::strerror(errno));
        return false;
    }
    const std::filesystem::path privatePath = std::filesystem::path(privateFolder) / "s";
    auto removePrivate = [&] {
        ::unlink(privatePath.c_str());
        ::rmdir(privateFolder.c_str());
    };
    sockaddr_un privateAddress {};
    UniqueFd listenSocket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listenSocket || !fillAddress(privatePath, privateAddress)
        || ::bind(listenSocket.get(), reinterpret_cast<const sockaddr*>(&privateAddress), sizeof privateAddress) != 0) {
        core.log("cannot bind " + privatePath.string() + ": " + std::strerror(errno));
        removePrivate();
        return false;
    }
    // With an authority anyone may connect: the credential check and the authority decide.
    const bool open = core.policy.authority() != nullptr;
    mode_t mode = open ? 0666 : 0600;
    if (const auto gid = core.policy.groupId()) {
        if (::chown(privatePath.c_str(), static_cast<uid_t>(-1), *gid) == 0) {
            mode = open ? 0666 : 0660;
        } else {
            core.log("cannot give the socket to group \"" + core.policy.groupName() + "\": " + std::strerror(errno));
        }
    } else if (!core.policy.groupName().empty()) {
        core.log("group \"" + core.policy.groupName() + "\" does not exist; only root and the service's user"
            + (open ? " and peers that the authority admits" : "") + " may connect");
    }
    if (::chmod(privatePath.c_str(), mode) != 0 || ::rename(privatePath.c_str(), core.socketPath.c_str()) != 0) {
        core.log("cannot put the socket in place at " + core.socketPath.string() + ": " + std::strerror(errno));
        removePrivate();
        return false;
    }
    ::rmdir(privateFolder.c_str());
    if (::listen(listenSocket.get(), SOMAXCONN) != 0) {
        core.log(std::string("cannot listen: ") + std::strerror(errno));
        ::unlink(core.socketPath.c_str());
        return false;
    }
    struct stat bound { };
    if (::stat(core.socketPath.c_str(), &bound) == 0) {
        core.socketDevice = bound.st_dev;
        core.socketInode = bound.st_ino;
    }
    core.listenSocket = std::move(listenSocket);
    core.wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    core.thread = std::thread([core = m_core] { core->acceptLoop(); });
    return true;
}

void XpcListener::invalidate()
{
    Core& core = *m_core;
    {
        std::lock_guard lock(core.mutex);
        if (core.stopping) {
            return;
        }
        core.stopping = true;
        core.delegate.reset();
    }
    if (!core.thread.joinable()) {
        return;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto ignored = ::write(core.wake.get(), &one, sizeof one);
    if (core.thread.get_id() == std::this_thread::get_id()) {
        core.thread.detach(); // called from the delegate: the loop sees stopping when it returns
    } else {
        core.thread.join();
        core.listenSocket.reset();
    }
    // Remove the socket file only when it is still ours (not a successor's).
    struct stat current { };
    if (::lstat(core.socketPath.c_str(), &current) == 0 && current.st_dev == core.socketDevice
        && current.st_ino == core.socketInode) {
        ::unlink(core.socketPath.c_str());
    }
}

void XpcListener::Core::acceptLoop()
{
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (stopping) {
                return;
            }
        }
        pollfd fds[2] = { { listenSocket.get(), POLLIN, 0 }, { wake.get(), POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            log(std::string("poll failed: ") + std::strerror(errno));
            return;
        }
        if (fds[1].revents & POLLIN) {
            continue; // stopping
        }
        if (fds[0].revents & POLLIN) {
            acceptOne();
        }
    }
}

void XpcListener::Core::acceptOne()
{
    UniqueFd socket(::accept4(listenSocket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!socket) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
            log(std::string("accept failed: ") + std::strerror(errno));
            // Out of descriptors and the like: back off rather than spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return;
    }
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        log(std::string("refused a connection whose peer is unknown: ") + std::strerror(errno));
        return;
    }
    XpcPeerCredentials peer { credentials.pid, credentials.uid, credentials.gid };
    const std::string who = "pid " + std::to_string(peer.pid) + " (uid " + std::to_string(peer.uid) + ", gid "
        + std::to_string(peer.gid) + ")";
    // The slot is taken before any check, so that peers waiting for the authority count too.
    std::string whyNot;
    auto slot = slots->take(peer, whyNot);
    if (!slot) {
        log("refused a connection from " + who + ": " + whyNot);
        return;
    }
    if (policy.allows(peer, whyNot)) {
        admit(std::move(socket), peer, std::move(slot));
        return;
    }
    if (!authorityQueue) {
        log("refused a connection from " + who + ": " + whyNot);
        return;
    }
    if (pendingChecks.fetch_add(1) >= kMaxPendingChecks) {
        pendingChecks.fetch_sub(1);
        log("refused a connection from " + who + ": too many connections waiting for authorization");
        return;
    }
    peer.startTime = peerStartTime(socket.get(), peer.pid);
    // The socket moves into a shared holder: the queue's tasks must be copyable.
    auto held = std::make_shared<UniqueFd>(std::move(socket));
    authorityQueue->async([self = shared_from_this(), held, peer, who, slot = std::move(slot)] {
        self->askAuthority(std::move(*held), peer, who, slot);
    });
}

void XpcListener::Core::askAuthority(
    UniqueFd socket, XpcPeerCredentials peer, std::string who, std::shared_ptr<void> slot)
{
    std::string whyNot;
    const bool authorized = policy.authority()->authorizes(peer, whyNot);
    pendingChecks.fetch_sub(1);
    {
        std::lock_guard lock(mutex);
        if (stopping) {
            return;
        }
    }
    if (!authorized) {
        log("refused a connection from " + who + ": " + whyNot);
        return;
    }
    admit(std::move(socket), peer, std::move(slot));
}

void XpcListener::Core::admit(UniqueFd socket, const XpcPeerCredentials& peer, std::shared_ptr<void> slot)
{
    auto connection = XpcConnection::accepted(serviceName, std::move(socket), peer, limits, std::move(slot));
    std::shared_ptr<XpcListenerDelegate> current;
    {
        std::lock_guard lock(mutex);
        current = delegate.lock();
    }
    if (!current || !current->shouldAcceptNewConnection(connection)) {
        connection->invalidate();
    }
}

} // namespace halvora::platform
