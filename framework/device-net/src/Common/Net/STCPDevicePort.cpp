/*
 * Carries a device exchange over one TCP connection. open resolves the description's address and
 * connects to its TCP port. Each write or read first waits for the socket to be ready, or for the
 * optional wake descriptor, then makes one socket call and logs a byte dump when tracing is on.
 * Socket results become port results through SNetDevicePortUtils, so a connection dropped during a
 * transfer reads as CORRUPTED. Ports exist only on the heap through STCPDeviceInfo::createPort,
 * and releasePort closes and destroys one.
 */
#include "vf/Common/Net/STCPDevicePort.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "vf/Common/Net/SNetDevicePortUtils.h"
#include "vf/Logger/SLogger.h"
#include "vf/NetSDK/SResolver.h"
#include "vf/SElapser.h"

namespace VelmoraFramework {
namespace Common {
namespace Net {

namespace {

const char* const kCategory = "VF_CMN_NET";

// Asked for once: these lines run on every transfer.
const Logger::SLogger& Log() {
    static const Logger::SLogger logger = Logger::SLogger::GetInstance(kCategory);
    return logger;
}
// The most bytes a dump shows, and the size of GatherDump's head buffer.
const unsigned int kDumpBytes = 200;

// The dump of gathered pieces: the first bytes across the pieces, and their total. A piece with a
// size but no bytes behind it shows no bytes at all, as the dump of one such buffer does.
VFString GatherDump(const SConstByteRange* pieces, unsigned int count) {
    unsigned char head[kDumpBytes];
    unsigned int shown = 0;
    bool readable = true;
    uint64_t total = 0;
    for (unsigned int i = 0; i < count; ++i) {
        total += pieces[i].size;
        if (pieces[i].data == nullptr && pieces[i].size != 0) readable = false;
        // take is what still fits in head: with pieces of 150 and 100 bytes, the first copies 150
        // and the second 50, leaving shown at 200 and total at 250.
        const unsigned int take = pieces[i].size < kDumpBytes - shown ? pieces[i].size : kDumpBytes - shown;
        // Once a piece without bytes is seen, the later pieces are only counted, never copied.
        if (!readable || take == 0) continue;
        std::memcpy(head + shown, pieces[i].data, take);
        shown += take;
    }
    // Many large gathered pieces can sum past what the dump's unsigned length holds, so the total
    // is clamped to UINT32_MAX.
    const unsigned int length = total > UINT32_MAX ? UINT32_MAX : static_cast<unsigned int>(total);
    return Logger::SLogger::ToDumpString(readable ? head : nullptr, length, kDumpBytes);
}

}  // namespace

bool STCPDevicePort::waitReady(short events, unsigned int timeoutMs, unsigned int& left) const {
    left = timeoutMs;
    // With no wake descriptor there is nothing to watch but the socket, so the whole time-out goes
    // to the socket call itself.
    if (m_wake < 0) return true;
    const SElapser stopwatch;
    for (;;) {
        const uint32_t spent = stopwatch.elapsed();
        // The time left is recomputed on each pass so that an interrupted poll does not restart
        // the full wait: with 500 ms asked and 120 spent, poll gets 380.
        left = spent < timeoutMs ? timeoutMs - spent : 0;
        pollfd fds[2] = {{m_socket.descriptor(), events, 0}, {m_wake, POLLIN, 0}};
        // poll takes its time-out as an int of milliseconds, so longer time-outs are clamped to
        // INT32_MAX.
        const int ready = ::poll(fds, 2, static_cast<int>(left > INT32_MAX ? INT32_MAX : left));
        // A signal that interrupts poll is no failure: the loop polls again with the time then
        // left.
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return true;  // the transfer itself reports the failure
        // The wake descriptor is tested before the socket, so a wake wins even when both are
        // ready, and the caller then answers TIMEOUT.
        if (fds[1].revents != 0) {
            VF_LOG_TO(Log(), 0, "STCPDevicePort: wait ended by the wake descriptor");
            return false;
        }
        if (fds[0].revents != 0) {
            const uint32_t now = stopwatch.elapsed();
            // The time spent waiting comes off the transfer's time-out, and readiness at the
            // deadline still gives the transfer 1 ms rather than 0: ready at 450 ms of 500 leaves
            // it 50.
            left = now < timeoutMs ? timeoutMs - now : 1;
            return true;
        }
        // Nothing is ready and no time is left, so the wait has timed out.
        if (left == 0) return false;
    }
}

STCPDevicePort::~STCPDevicePort() {
    // A port deleted while still open releases its connection here.
    close();
}

bool STCPDevicePort::releasePort() {
    const bool closed = close();
    // deletePort destroys this port, our description copy included: nothing of either is
    // touched after it.
    m_info.deletePort(this);
    return closed;
}

SDevicePortRes::E STCPDevicePort::open() {
    // A second open keeps the existing connection rather than connecting again.
    if (m_socket.isOpened()) {
        VF_LOG_TO(Log(), 0, "SUCCESS: STCPDevicePort::open (already open)");
        return SDevicePortRes::SUCCESS;
    }
    if (m_info.ipAddress.isEmpty()) {
        VF_LOG_TO(Log(), 0, "ERROR: STCPDevicePort::open (ip address wrong)");
        return SDevicePortRes::MISUSE;
    }
    const NetSDK::SResolver resolver(NetSDK::SNet::TCP);
    NetSDK::SHostEntry entry;
    // The address text is resolved to a single entry, and a failed resolve is translated as a
    // connection result would be.
    const NetSDK::SNetRes::E resolved = resolver.resolveHostSingle(m_info.ipAddress, entry);
    if (resolved != NetSDK::SNetRes::SUCCESS) return SNetDevicePortUtils::TranslateError(resolved);

    // Only the resolved address is used; the port number always comes from the description.
    const NetSDK::SEndpoint endpoint(entry.endpoint.address(), m_info.tcpPort);
    const NetSDK::SNetRes::E connected = m_socket.connect(endpoint, m_info.connectTimeout);
    if (connected == NetSDK::SNetRes::SUCCESS) {
        // Requests are small and answered at once: without this a request written in two
        // pieces waits for the peer's delayed acknowledgement (tens of ms per command). A
        // failure costs only time and is logged by the socket.
        m_socket.setSockOpt(IPPROTO_TCP, TCP_NODELAY, 1);
        VF_LOG_TO(Log(), 0, "SUCCESS: STCPDevicePort::open");
    } else {
        VF_LOG_TO(Log(), 0, "ERROR: STCPDevicePort::open (connect)");
    }
    // A failed connect reaches the caller as ACCESS_ERROR for ADDRESS_ERROR or NO_CONNECTION, and
    // as TIMEOUT when the connect timed out.
    return SNetDevicePortUtils::TranslateError(connected);
}

SDevicePortRes::E STCPDevicePort::write(const void* data, unsigned int size, unsigned int& written,
                                        unsigned int timeoutMs) {
    // A single write is a gather of one piece, so both share the wait, the logging and the result
    // mapping.
    const SConstByteRange piece = {data, size};
    return writeGather(&piece, 1, written, timeoutMs);
}

SDevicePortRes::E STCPDevicePort::writeGather(const SConstByteRange* pieces, unsigned int count,
                                              unsigned int& written, unsigned int timeoutMs) {
    // written is zeroed first, so a MISUSE or TIMEOUT answer never leaves a stale count.
    written = 0;
    // One level test for the lines of a transfer, which run on every exchange.
    const bool tracing = Log().isEnabledFor(0);
    // The dump is made before the open check, so even a refused write shows what was asked.
    if (tracing) VF_LOG_TO(Log(), 0, "STCPDevicePort::write buffer: %ts", GatherDump(pieces, count).c_str());
    if (!m_socket.isOpened()) {
        VF_LOG_TO(Log(), 0, "ERROR: STCPDevicePort::write (port isn't opened)");
        return SDevicePortRes::MISUSE;
    }
    unsigned int left = timeoutMs;
    // A wake or an expired wait answers TIMEOUT with nothing sent; otherwise the send gets only
    // the time the wait left.
    if (!waitReady(POLLOUT, timeoutMs, left)) return SDevicePortRes::TIMEOUT;
    const NetSDK::SNetRes::E result = m_socket.sendGather(pieces, count, left, written);
    if (tracing) {
        if (result == NetSDK::SNetRes::SUCCESS) {
            VF_LOG_TO(Log(), 0, "SUCCESS: STCPDevicePort::write");
        } else {
            VF_LOG_TO(Log(), 0, "ERROR: STCPDevicePort::write");
        }
    }
    // NO_CONNECTION becomes CORRUPTED here, because part of the exchange may already have gone.
    return SNetDevicePortUtils::TranslateIOError(result);
}

SDevicePortRes::E STCPDevicePort::read(void* data, unsigned int size, unsigned int& read,
                                       unsigned int timeoutMs) {
    read = 0;
    if (!m_socket.isOpened()) {
        VF_LOG_TO(Log(), 0, "ERROR: STCPDevicePort::read (port isn't opened)");
        return SDevicePortRes::MISUSE;
    }
    unsigned int left = timeoutMs;
    // As for writes, a wake or an expired wait answers TIMEOUT with read left at 0.
    if (!waitReady(POLLIN, timeoutMs, left)) return SDevicePortRes::TIMEOUT;
    const NetSDK::SNetRes::E result = m_socket.receive(data, size, left, read);
    // One level test for the lines of a transfer, which run on every exchange.
    if (Log().isEnabledFor(0)) {
        if (result == NetSDK::SNetRes::SUCCESS) {
            // Only the bytes actually received are dumped: the count is read, not size.
            VF_LOG_TO(Log(), 0, "STCPDevicePort::read buffer: %ts",
                      Logger::SLogger::ToDumpString(data, read, kDumpBytes).c_str());
            VF_LOG_TO(Log(), 0, "SUCCESS: STCPDevicePort::read");
        } else {
            VF_LOG_TO(Log(), 0, "ERROR: STCPDevicePort::read");
        }
    }
    return SNetDevicePortUtils::TranslateIOError(result);
}

bool STCPDevicePort::resetReadBuffer() {
    // With no connection there is nothing to drop, and that counts as success.
    if (!m_socket.isOpened()) return true;
    unsigned char scratch[4096];
    uint64_t dropped = 0;
    for (;;) {
        // MSG_DONTWAIT makes each receive return at once, so only bytes that have already arrived
        // are taken.
        const ssize_t got = ::recv(m_socket.descriptor(), scratch, sizeof scratch, MSG_DONTWAIT);
        if (got > 0) {
            dropped += static_cast<uint64_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // Only EAGAIN or EWOULDBLOCK means the queue is empty. A 0 return (the peer ended the
        // connection) or any other error answers false, after the dropped count is logged.
        const bool drained = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        VF_LOG_TO(Log(), 0, "STCPDevicePort::resetReadBuffer: %lu bytes dropped%s",
                  static_cast<unsigned long>(dropped), drained ? "" : ", the connection has ended");
        return drained;
    }
}

SDevicePortRes::E STCPDevicePort::requestOnEndpointZero(unsigned char, unsigned char, unsigned short,
                                                        unsigned short, void*, unsigned short, unsigned int&,
                                                        unsigned int) {
    // transferred is left as the caller set it.
    VF_LOG_TO(Log(), 0, "NOT SUPPORTED: STCPDevicePort::requestOnEndpointZero");
    return SDevicePortRes::NOT_SUPPORTED;
}

bool STCPDevicePort::close() {
    if (!m_socket.isOpened()) {
        VF_LOG_TO(Log(), 0, "SUCCESS: STCPDevicePort::close (already close)");
        return true;
    }
    // close answers true whether it closed a connection or found none.
    m_socket.close();
    return true;
}

namespace {

// Reads the local end of the connected socket, with false when the socket is closed or the query
// fails. The address takes the endpoint's family, so the IPv4 value a caller starts with is only a
// starting value.
bool LocalAddress(const NetSDK::SStreamSocket& socket, NetSDK::SIPAddress& address) {
    if (!socket.isOpened()) return false;
    NetSDK::SEndpoint endpoint(0, NetSDK::SNet::IPv4);
    if (socket.getLocalEndpoint(endpoint) != NetSDK::SNetRes::SUCCESS) return false;
    address = endpoint.address();
    return true;
}

}  // namespace

bool STCPDevicePort::getLocalIpAddress(VFString& address) const {
    NetSDK::SIPAddress local(NetSDK::SNet::IPv4);
    if (!LocalAddress(m_socket, local)) return false;
    address = local.toString(true);
    return true;
}

bool STCPDevicePort::getLocalIpAddress(SStaticBuffer<unsigned char, 4, 0>& address) const {
    NetSDK::SIPAddress local(NetSDK::SNet::IPv4);
    // Only an IPv4 local end fills the 4-byte buffer and an IPv6 one answers false; the 16-byte
    // overload below does the reverse.
    if (!LocalAddress(m_socket, local) || local.family() != NetSDK::SNet::IPv4) return false;
    address.fill();
    std::memcpy(address.data(), local.raw(), 4);
    return true;
}

bool STCPDevicePort::getLocalIpAddress(SStaticBuffer<unsigned char, 16, 0>& address) const {
    NetSDK::SIPAddress local(NetSDK::SNet::IPv4);
    if (!LocalAddress(m_socket, local) || local.family() != NetSDK::SNet::IPv6) return false;
    address.fill();
    std::memcpy(address.data(), local.raw(), 16);
    return true;
}

}  // namespace Net
}  // namespace Common
}  // namespace VelmoraFramework
