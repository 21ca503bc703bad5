/*
 * Adds datagram transfers to SSocket. sendTo and receiveFrom wrap the caller's buffer in a
 * one-piece msghdr and pass it to the shared exchange, which waits and retries. Only failed system
 * calls are logged here, under the VF_NET_SDK category. Broadcast is the SO_BROADCAST option, read
 * and written as an int.
 */
#include "vf/NetSDK/SDatagramSocket.h"

#include <netinet/in.h>

#include "vf/Logger/SLogger.h"

namespace VelmoraFramework {
namespace NetSDK {
namespace {

const char kCategory[] = "VF_NET_SDK";

}  // namespace

SNetRes::E SDatagramSocket::doOpen(SNet::Family family) {
    return createSocket(family, SOCK_DGRAM, IPPROTO_UDP);
}

SNetRes::E SDatagramSocket::sendTo(const void* data, uint32_t length, uint32_t milliseconds,
                                   const SEndpoint& target, uint32_t& sent) {
    sent = 0;
    // The message points at the caller's data and at the target's stored socket address without
    // copying them. rawLength gives the size of the family's address structure.
    iovec part = {const_cast<void*>(data), length};
    msghdr message = {};
    message.msg_name = const_cast<sockaddr*>(target.raw());
    message.msg_namelen = target.rawLength();
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    int error = 0;
    const SNetRes::E res = exchange(Sending, message, milliseconds, sent, error);
    // error is nonzero only when a system call failed; waits log their own results.
    if (error != 0) VF_LOG(kCategory, 0, "[ERROR] NET SDatagramSocket::sendTo: sendto error: %d", error);
    return res;
}

SNetRes::E SDatagramSocket::receiveFrom(void* buffer, uint32_t length, uint32_t milliseconds,
                                        uint32_t& received, SEndpoint* sender) {
    received = 0;
    // Sized for IPv6 so that either family fits. The receive sets msg_namelen to the sender's real
    // length, for example sizeof(sockaddr_in) for an IPv4 sender, and FromRaw then checks that
    // length.
    sockaddr_in6 from = {};
    iovec part = {buffer, length};
    msghdr message = {};
    if (sender != nullptr) {
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
    }
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    int error = 0;
    const SNetRes::E res = exchange(Receiving, message, milliseconds, received, error);
    if (error != 0)
        VF_LOG(kCategory, 0, "[ERROR] NET SDatagramSocket::receiveFrom: recvfrom error: %d", error);
    // With no sender wanted, the name fields stay null and no address is converted.
    if (res != SNetRes::SUCCESS || sender == nullptr) return res;
    if (!SEndpoint::FromRaw(reinterpret_cast<const sockaddr*>(&from), message.msg_namelen, *sender)) {
        return SNetRes::ADDRESS_ERROR;
    }
    return SNetRes::SUCCESS;
}

SNetRes::E SDatagramSocket::setBroadcast(bool on) {
    return setSockOpt(SOL_SOCKET, SO_BROADCAST, on ? 1 : 0);
}

SNetRes::E SDatagramSocket::getBroadcast(bool& on) const {
    int value = 0;
    const SNetRes::E res = getSockOpt(SOL_SOCKET, SO_BROADCAST, value);
    if (res == SNetRes::SUCCESS) on = value != 0;
    return res;
}

}  // namespace NetSDK
}  // namespace VelmoraFramework
