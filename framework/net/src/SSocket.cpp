/*
 * Owns one POSIX socket descriptor and gives it timed sends and receives, option access, and
 * connect and bind, each reporting an SNetRes code through TranslateError. m_socket holds the
 * descriptor, or -1 once close or detach has run. attach closes any descriptor already held, and
 * detach hands the descriptor over without closing it. Every transfer goes from sendData,
 * sendDataGather or receiveData into exchange. exchange waits on a single deadline through
 * WaitReady, then makes one non-blocking call, and repeats on EINTR or a refusal. open passes the
 * family to doOpen, and SStreamSocket's doOpen in turn calls createSocket.
 */
#include "vf/NetSDK/SSocket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "SPollWait.h"
#include "vf/Logger/SLogger.h"
#include "vf/NetSDK/Inner/SSocketCalls.h"

namespace VelmoraFramework {
namespace NetSDK {
namespace {

const char kCategory[] = "VF_NET_SDK";

// Asked for once: these lines run on every transfer.
const Logger::SLogger& Log() {
    // A function-local static is built on the first call, and C++11 makes that step thread-safe;
    // every later transfer reuses the same logger.
    static const Logger::SLogger logger = Logger::SLogger::GetInstance(kCategory);
    return logger;
}

// How long a transfer that the socket refused despite being ready waits before it tries again.
const uint32_t kRefusedRetryPauseMs = 2;

}  // namespace

// errno belongs to the calling thread, so it must be read right after the failing call, before
// logging or any other call can overwrite it.
int SocketLastError() {
    return errno;
}

int SocketClose(int socket) {
    return ::close(socket);
}

// Read-modify-write keeps the other file status flags and flips only O_NONBLOCK. If F_GETFL fails,
// the flags are taken as 0. The result is fcntl's, so -1 means failure and errno holds the reason.
int SetNonBlockingAlternative(int socket, bool on) {
    int flags = fcntl(socket, F_GETFL, 0);
    if (flags == -1) flags = 0;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(socket, F_SETFL, flags);
}

// -1 is the closed state, the same value that close and detach leave behind.
SSocket::SSocket() : m_socket(-1) {}

// Closes only a descriptor still held, so one given away by detach stays open.
SSocket::~SSocket() {
    close();
}

// An opened socket gets MISUSE, so a held descriptor is never replaced and leaked.
SNetRes::E SSocket::open(SNet::Family family) {
    if (isOpened()) return SNetRes::MISUSE;
    return doOpen(family);
}

// The result of close is ignored, and m_socket becomes -1 regardless, so a second close does
// nothing.
void SSocket::close() {
    if (!isOpened()) return;
    SocketClose(m_socket);
    m_socket = -1;
}

// The socket takes ownership, so the descriptor will be closed by close or the destructor.
void SSocket::attach(int socket) {
    close();
    m_socket = socket;
}

// Returns -1 when nothing is held; from then on the caller must close the descriptor.
int SSocket::detach() {
    const int socket = m_socket;
    m_socket = -1;
    return socket;
}

// Because 0 maps to SUCCESS, a SO_ERROR value can be passed straight in. For example, ECONNRESET
// becomes NO_CONNECTION, and an unlisted code such as ENOMEM becomes UNKNOWN.
SNetRes::E SSocket::TranslateError(int error) {
    switch (error) {
        case 0:
            return SNetRes::SUCCESS;
        case EFAULT:
        case EINVAL:
        case EMSGSIZE:
        case EISCONN:
            return SNetRes::MISUSE;
        case ENOPROTOOPT:
        case EPROTONOSUPPORT:
        case ESOCKTNOSUPPORT:
        case EOPNOTSUPP:
        case EAFNOSUPPORT:
            return SNetRes::NOT_SUPPORTED;
        case EADDRINUSE:
        case EADDRNOTAVAIL:
            return SNetRes::ADDRESS_ERROR;
        case EPIPE:
        case ENETUNREACH:
        case ENETRESET:
        case ECONNABORTED:
        case ECONNRESET:
        case ENOTCONN:
        case ESHUTDOWN:
        case ECONNREFUSED:
        case EHOSTDOWN:
        case EHOSTUNREACH:
            return SNetRes::NO_CONNECTION;
        case ETIMEDOUT:
            return SNetRes::TIMEOUT;
        default:
            return SNetRes::UNKNOWN;
    }
}

namespace {

// Waits until the socket is ready for the direction or the deadline passes, of which left
// milliseconds remained when the caller last read the clock.
SNetRes::E WaitReady(int socket, bool sending, const Inner::SDeadline& deadline, uint32_t left) {
    short revents = 0;
    // A negative result is an error and 0 means the deadline passed; revents is not examined, so
    // any positive result counts as ready.
    const int r = Inner::PollDescriptor(socket, sending ? POLLOUT : POLLIN, deadline, left, revents);
    if (r < 0) {
        // errno is read before the log call, which could change it.
        const int error = SocketLastError();
        if (sending) {
            VF_LOG_TO(Log(), 0, "[ERROR] NET SSocket::canSend: select error: %d", error);
        } else {
            VF_LOG_TO(Log(), 0, "[ERROR] NET SSocket::canReceive: select error: %d", error);
        }
        return SSocket::TranslateError(error);
    }
    if (r == 0) {
        if (sending) {
            VF_LOG_TO(Log(), 0, "[ERROR] NET SSocket::canSend: timeout");
        } else {
            VF_LOG_TO(Log(), 0, "[ERROR] NET SSocket::canReceive: timeout");
        }
        return SNetRes::TIMEOUT;
    }
    return SNetRes::SUCCESS;
}

// One non-blocking receive. A single buffer without a sender address (every stream receive)
// goes through recv, which spares the kernel reading the message header and vector.
ssize_t Receive(int socket, msghdr& message) {
    // The recv shortcut applies only when there is no address, no control data and exactly one
    // buffer; anything else goes through recvmsg.
    if (message.msg_name == nullptr && message.msg_control == nullptr && message.msg_iovlen == 1)
        return recv(socket, message.msg_iov[0].iov_base, message.msg_iov[0].iov_len, MSG_DONTWAIT);
    return recvmsg(socket, &message, MSG_DONTWAIT);
}

}  // namespace

// A fresh deadline starts for each call, and its full length is also the first wait's remaining
// time.
SNetRes::E SSocket::canSend(uint32_t milliseconds) {
    if (!isOpened()) return SNetRes::MISUSE;
    return WaitReady(m_socket, true, Inner::SDeadline(milliseconds), milliseconds);
}

SNetRes::E SSocket::canReceive(uint32_t milliseconds) {
    if (!isOpened()) return SNetRes::MISUSE;
    return WaitReady(m_socket, false, Inner::SDeadline(milliseconds), milliseconds);
}

// count receives the result of the single successful call, which may be less than asked for, so a
// partial send still returns SUCCESS. error is nonzero only for a socket failure that is neither
// EINTR nor a refusal, which lets callers log real errors but not time-outs.
SNetRes::E SSocket::exchange(Direction direction, msghdr& message, uint32_t milliseconds, uint32_t& count,
                             int& error) {
    error = 0;
    if (!isOpened()) return SNetRes::MISUSE;
    // One clock reading for the whole call: the waits share this deadline.
    const Inner::SDeadline deadline(milliseconds);
    // Waits after the first read the shared deadline, so retries never stretch the total. For
    // example, with 1000 ms, if 300 ms have passed, the next wait gets 700.
    for (uint32_t left = milliseconds;; left = deadline.left()) {
        const SNetRes::E ready = WaitReady(m_socket, direction == Sending, deadline, left);
        if (ready != SNetRes::SUCCESS) return ready;
        // Non-blocking even on a blocking socket: a peer that stops reading must not hold a
        // send past its time-out.
        const ssize_t n = direction == Sending ? Inner::SocketCalls().sendMessage(m_socket, &message,
                                                                                  MSG_DONTWAIT | MSG_NOSIGNAL)
                                               : Receive(m_socket, message);
        // A receive that returns 0 is SUCCESS with count 0, which on a stream means the peer shut
        // down its side.
        if (n >= 0) {
            count = static_cast<uint32_t>(n);
            return SNetRes::SUCCESS;
        }
        const int e = SocketLastError();
        // An interrupted call is retried, and it waits again only for the time that is left.
        if (e == EINTR) continue;
        if (e == EAGAIN || e == EWOULDBLOCK) {
            // Ready, yet refused (the system short of buffers, or another holder of the
            // descriptor was first): the wait would report ready again at once, so pause a
            // little instead of spinning until the time-out.
            const uint32_t remaining = deadline.left();
            // The pause is the shorter of what is left and kRefusedRetryPauseMs: 1 ms left pauses
            // 1 ms, and 5 ms left pauses 2 ms. Nothing left means TIMEOUT.
            if (remaining != 0) {
                Inner::SocketCalls().pause(remaining < kRefusedRetryPauseMs ? remaining
                                                                            : kRefusedRetryPauseMs);
                continue;
            }
            if (direction == Sending) {
                VF_LOG_TO(Log(), 0, "[ERROR] NET SSocket::canSend: timeout");
            } else {
                VF_LOG_TO(Log(), 0, "[ERROR] NET SSocket::canReceive: timeout");
            }
            return SNetRes::TIMEOUT;
        }
        // error is filled only on this path, which is the one that reaches TranslateError.
        error = e;
        return TranslateError(e);
    }
}

// A single range is sent as a gather of one piece.
SNetRes::E SSocket::sendData(const void* data, uint32_t length, uint32_t milliseconds, uint32_t& sent) {
    const SConstByteRange piece = {data, length};
    return sendDataGather(&piece, 1, milliseconds, sent);
}

SNetRes::E SSocket::sendDataGather(const SConstByteRange* pieces, uint32_t count, uint32_t milliseconds,
                                   uint32_t& sent) {
    sent = 0;
    // A null array is allowed only with count 0, which sends an empty message.
    if (count != 0 && pieces == nullptr) return SNetRes::MISUSE;
    // Pieces beyond kMaxGatherPieces are not sent, so sent counts only the first kMaxGatherPieces.
    if (count > kMaxGatherPieces) count = kMaxGatherPieces;
    iovec parts[kMaxGatherPieces];
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        parts[i].iov_base = const_cast<void*>(pieces[i].data);
        parts[i].iov_len = pieces[i].size;
        // The sizes are summed in 64 bits so the total cannot wrap. Two pieces of 3 000 000 000
        // bytes give 6 000 000 000, which exceeds UINT32_MAX and returns MISUSE.
        total += pieces[i].size;
    }
    // The count goes back in 32 bits.
    if (total > UINT32_MAX) return SNetRes::MISUSE;
    // A zeroed header has no destination address and no control data, so it sends on a connected
    // socket.
    msghdr message = {};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    int error = 0;
    // sent is written only on success and was zeroed above, so it stays 0 on every failure.
    const SNetRes::E res = exchange(Sending, message, milliseconds, sent, error);
    if (error != 0) VF_LOG_TO(Log(), 0, "[ERROR] NET SSocket::sendData: send error: %d", error);
    return res;
}

// received is zeroed first, and the single unnamed buffer sends the receive down the recv path.
SNetRes::E SSocket::receiveData(void* buffer, uint32_t length, uint32_t milliseconds, uint32_t& received) {
    received = 0;
    iovec part = {buffer, length};
    msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    int error = 0;
    const SNetRes::E res = exchange(Receiving, message, milliseconds, received, error);
    if (error != 0) VF_LOG_TO(Log(), 0, "[ERROR] NET SSocket::receiveData: recv error: %d", error);
    return res;
}

SNetRes::E SSocket::getLocalEndpoint(SEndpoint& endpoint) const {
    if (!isOpened()) return SNetRes::MISUSE;
    // sockaddr_in6 is large enough for both the IPv4 and IPv6 addresses that createSocket can
    // produce.
    sockaddr_in6 address = {};
    socklen_t length = sizeof address;
    if (getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = SocketLastError();
        VF_LOG_TO(Log(), 0, "[ERROR] NET SSocket::getLocalEndpoint: getsockname error: %d", error);
        return TranslateError(error);
    }
    // FromRaw reads the length the kernel returned, and its refusal becomes ADDRESS_ERROR.
    if (!SEndpoint::FromRaw(reinterpret_cast<sockaddr*>(&address), length, endpoint))
        return SNetRes::ADDRESS_ERROR;
    return SNetRes::SUCCESS;
}

SNetRes::E SSocket::getRemoteEndpoint(SEndpoint& endpoint) const {
    if (!isOpened()) return SNetRes::MISUSE;
    sockaddr_in6 address = {};
    socklen_t length = sizeof address;
    // An unconnected socket fails here with ENOTCONN, which maps to NO_CONNECTION.
    if (getpeername(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = SocketLastError();
        VF_LOG_TO(Log(), 0, "[ERROR] NET SSocket::getRemoteEndpoint: getpeername error: %d", error);
        return TranslateError(error);
    }
    if (!SEndpoint::FromRaw(reinterpret_cast<sockaddr*>(&address), length, endpoint))
        return SNetRes::ADDRESS_ERROR;
    return SNetRes::SUCCESS;
}

SNetRes::E SSocket::setNonBlockAlternate(bool on) {
    if (!isOpened()) return SNetRes::MISUSE;
    if (SetNonBlockingAlternative(m_socket, on) != -1) return SNetRes::SUCCESS;
    const int error = SocketLastError();
    VF_LOG_TO(Log(), 0, "[ERROR] NET SSocket::setNonBlockAlternate error: %d", error);
    return TranslateError(error);
}

SNetRes::E SSocket::ioControl(int request, int& argument) {
    if (!isOpened()) return SNetRes::MISUSE;
    // The argument is passed by pointer, so a request may write a value back into it.
    if (ioctl(m_socket, static_cast<unsigned long>(request), &argument) == -1) {
        const int error = SocketLastError();
        VF_LOG_TO(Log(), 0, "[ERROR] NET SSocket::ioControl: ioctl error: %d", error);
        return TranslateError(error);
    }
    return SNetRes::SUCCESS;
}

SNetRes::E SSocket::setBlocking(bool blocking) {
    // FIONBIO takes a nonzero value to turn non-blocking on, hence the inversion. If the ioctl
    // fails, it is logged and the fcntl path decides the result.
    int nonBlocking = blocking ? 0 : 1;
    if (ioControl(FIONBIO, nonBlocking) == SNetRes::SUCCESS) return SNetRes::SUCCESS;
    return setNonBlockAlternate(!blocking);
}

SNetRes::E SSocket::setSockOptRaw(int level, int name, const void* value, uint32_t length) {
    if (!isOpened()) return SNetRes::MISUSE;
    if (setsockopt(m_socket, level, name, value, length) != 0) {
        const int error = SocketLastError();
        VF_LOG_TO(Log(), 0, "[ERROR] NET SSocket::setSockOptRaw: setsockopt error: %d", error);
        return TranslateError(error);
    }
    return SNetRes::SUCCESS;
}

SNetRes::E SSocket::setSockOpt(int level, int name, int value) {
    return setSockOptRaw(level, name, &value, sizeof value);
}

SNetRes::E SSocket::setReuseAddress(bool on) {
    return setSockOpt(SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
}

SNetRes::E SSocket::setReusePort(bool on) {
    return setSockOpt(SOL_SOCKET, SO_REUSEPORT, on ? 1 : 0);
}

SNetRes::E SSocket::getSockOptRaw(int level, int name, void* buffer, uint32_t& length) const {
    if (!isOpened()) return SNetRes::MISUSE;
    // length is the buffer size going in and the number of bytes written coming out; on failure it
    // is left unchanged.
    socklen_t size = length;
    if (getsockopt(m_socket, level, name, buffer, &size) != 0) {
        const int error = SocketLastError();
        VF_LOG_TO(Log(), 0, "[ERROR] NET SSocket::getSockOptRaw: getsockopt error: %d", error);
        return TranslateError(error);
    }
    length = size;
    return SNetRes::SUCCESS;
}

SNetRes::E SSocket::getSockOpt(int level, int name, int& value) const {
    // value is left untouched unless the read succeeds.
    int buffer = 0;
    uint32_t length = sizeof buffer;
    const SNetRes::E res = getSockOptRaw(level, name, &buffer, length);
    if (res == SNetRes::SUCCESS) value = buffer;
    return res;
}

SNetRes::E SSocket::getReuseAddress(bool& on) const {
    int value = 0;
    const SNetRes::E res = getSockOpt(SOL_SOCKET, SO_REUSEADDR, value);
    if (res == SNetRes::SUCCESS) on = value != 0;
    return res;
}

SNetRes::E SSocket::getReusePort(bool& on) const {
    int value = 0;
    const SNetRes::E res = getSockOpt(SOL_SOCKET, SO_REUSEPORT, value);
    if (res == SNetRes::SUCCESS) on = value != 0;
    return res;
}

// Reading SO_ERROR also clears the pending error, so a second read returns 0.
SNetRes::E SSocket::getSockError(int& error) const {
    return getSockOpt(SOL_SOCKET, SO_ERROR, error);
}

// If the socket is closed, it is opened with the endpoint's family. Any connect failure closes the
// socket, even one opened before this call. A blocking socket waits here without a time-out.
SNetRes::E SSocket::connectSocket(const SEndpoint& endpoint) {
    if (!isOpened()) {
        const SNetRes::E res = open(endpoint.family());
        if (res != SNetRes::SUCCESS) return res;
    }
    if (::connect(m_socket, endpoint.raw(), endpoint.rawLength()) != 0) {
        const int error = SocketLastError();
        close();
        VF_LOG_TO(Log(), 0, "[ERROR] NET SSocket::connectSocket: connect error: %d", error);
        return TranslateError(error);
    }
    return SNetRes::SUCCESS;
}

SNetRes::E SSocket::bindSocket(const SEndpoint& endpoint, bool reuse) {
    // opened is true when this call opens the socket. Only then does a failure close it, so a
    // socket the caller opened earlier survives.
    const bool opened = !isOpened();
    if (opened) {
        const SNetRes::E res = open(endpoint.family());
        if (res != SNetRes::SUCCESS) return res;
    }
    // Both reuse options are set before bind, which is the only point where they take effect.
    // SO_REUSEPORT is tried only after SO_REUSEADDR succeeds.
    if (reuse) {
        SNetRes::E res = setReuseAddress(true);
        if (res == SNetRes::SUCCESS) res = setReusePort(true);
        if (res != SNetRes::SUCCESS) {
            if (opened) close();
            return res;
        }
    }
    if (::bind(m_socket, endpoint.raw(), endpoint.rawLength()) != 0) {
        const int error = SocketLastError();
        if (opened) close();
        VF_LOG_TO(Log(), 0, "[ERROR] NET SSocket::bindSocket: bind error: %d", error);
        return TranslateError(error);
    }
    return SNetRes::SUCCESS;
}

// Any family other than IPv6 creates an AF_INET socket. attach then closes any descriptor already
// held and takes the new one.
SNetRes::E SSocket::createSocket(SNet::Family family, int type, int protocol) {
    // Close-on-exec: a program that the process starts (a front end's image editor, a print
    // command) must not keep a device connection, or the device's job, alive.
    const int socket = ::socket(family == SNet::IPv6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, protocol);
    if (socket == -1) {
        const int error = SocketLastError();
        VF_LOG_TO(Log(), 0, "[ERROR] NET SSocket::createSocket: socket creation error: %d", error);
        return TranslateError(error);
    }
    attach(socket);
    return SNetRes::SUCCESS;
}

}  // namespace NetSDK
}  // namespace VelmoraFramework
