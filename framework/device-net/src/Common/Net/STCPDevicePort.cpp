#include "vf/Common/Net/STCPDevicePort.h"

#include <cstring>

#include "vf/Common/Net/SNetDevicePortUtils.h"
#include "vf/Logger/SLogger.h"
#include "vf/NetSDK/SResolver.h"

namespace VelmoraFramework {
namespace Common {
namespace Net {

namespace {

const char* const kCategory = "VF_CMN_NET";
const unsigned int kDumpBytes = 200;

}  // namespace

STCPDevicePort::~STCPDevicePort() {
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
    if (m_socket.isOpened()) {
        VF_LOG(kCategory, 0, "SUCCESS: STCPDevicePort::open (already open)");
        return SDevicePortRes::SUCCESS;
    }
    if (m_info.ipAddress.isEmpty()) {
        VF_LOG(kCategory, 0, "ERROR: STCPDevicePort::open (ip address wrong)");
        return SDevicePortRes::MISUSE;
    }
    const NetSDK::SResolver resolver(NetSDK::SNet::TCP);
    NetSDK::SHostEntry entry;
    const NetSDK::SNetRes::E resolved = resolver.resolveHostSingle(m_info.ipAddress, entry);
    if (resolved != NetSDK::SNetRes::SUCCESS) return SNetDevicePortUtils::TranslateError(resolved);

    const NetSDK::SEndpoint endpoint(entry.endpoint.address(), m_info.tcpPort);
    const NetSDK::SNetRes::E connected = m_socket.connect(endpoint, m_info.connectTimeout);
    if (connected == NetSDK::SNetRes::SUCCESS) {
        VF_LOG(kCategory, 0, "SUCCESS: STCPDevicePort::open");
    } else {
        VF_LOG(kCategory, 0, "ERROR: STCPDevicePort::open (connect)");
    }
    return SNetDevicePortUtils::TranslateError(connected);
}

SDevicePortRes::E STCPDevicePort::write(const void* data, unsigned int size, unsigned int& written,
                                        unsigned int timeoutMs) {
    written = 0;
    VF_LOG(kCategory, 0, "STCPDevicePort::write buffer: %ts",
           Logger::SLogger::ToDumpString(data, size, kDumpBytes).c_str());
    if (!m_socket.isOpened()) {
        VF_LOG(kCategory, 0, "ERROR: STCPDevicePort::write (port isn't opened)");
        return SDevicePortRes::MISUSE;
    }
    const NetSDK::SNetRes::E result = m_socket.send(data, size, timeoutMs, written);
    if (result == NetSDK::SNetRes::SUCCESS) {
        VF_LOG(kCategory, 0, "SUCCESS: STCPDevicePort::write");
    } else {
        VF_LOG(kCategory, 0, "ERROR: STCPDevicePort::write");
    }
    return SNetDevicePortUtils::TranslateIOError(result);
}

SDevicePortRes::E STCPDevicePort::read(void* data, unsigned int size, unsigned int& read,
                                       unsigned int timeoutMs) {
    read = 0;
    if (!m_socket.isOpened()) {
        VF_LOG(kCategory, 0, "ERROR: STCPDevicePort::read (port isn't opened)");
        return SDevicePortRes::MISUSE;
    }
    const NetSDK::SNetRes::E result = m_socket.receive(data, size, timeoutMs, read);
    if (result == NetSDK::SNetRes::SUCCESS) {
        VF_LOG(kCategory, 0, "STCPDevicePort::read buffer: %ts",
               Logger::SLogger::ToDumpString(data, read, kDumpBytes).c_str());
        VF_LOG(kCategory, 0, "SUCCESS: STCPDevicePort::read");
    } else {
        VF_LOG(kCategory, 0, "ERROR: STCPDevicePort::read");
    }
    return SNetDevicePortUtils::TranslateIOError(result);
}

SDevicePortRes::E STCPDevicePort::requestOnEndpointZero(unsigned char, unsigned char, unsigned short,
                                                        unsigned short, void*, unsigned short, unsigned int&,
                                                        unsigned int) {
    VF_LOG(kCategory, 0, "NOT SUPPORTED: STCPDevicePort::requestOnEndpointZero");
    return SDevicePortRes::NOT_SUPPORTED;
}

bool STCPDevicePort::close() {
    if (!m_socket.isOpened()) {
        VF_LOG(kCategory, 0, "SUCCESS: STCPDevicePort::close (already close)");
        return true;
    }
    m_socket.close();
    return true;
}

namespace {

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
