#pragma once
// One SNMP conversation over UDP (IPv4 or IPv6; SNMPv1, v2c or v3 with USM), with one agent or,
// for IPv4 broadcast, with every agent on a link. Asynchronous answers reach an SSNMPCallback
// while a reactor runs.

#include <cstdint>
#include <vector>

#include "vf/NetSDK/SEndpoint.h"
#include "vf/NetSDK/SIPAddress.h"
#include "vf/SNMPSDK2/SSNMP.h"
#include "vf/SNMPSDK2/SSNMPPDU.h"
#include "vf/SNoncopyable.h"
#include "vf/SSharedPtr.h"
#include "vf/TVFString.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

struct SSNMPSessionSettings {
    SSNMPSessionSettings() : timeout(1000), retries(5) {}
    virtual ~SSNMPSessionSettings() {}

    uint32_t timeout;  // one try of a request, in milliseconds
    uint32_t retries;  // further tries after the first
};

struct SSNMPv1SessionSettings : SSNMPSessionSettings {
    VFString community;  // must not be empty
};

struct SSNMPv2cSessionSettings : SSNMPSessionSettings {
    VFString community;
};

struct SSNMPv3USM {
    enum SecurityLevel : int32_t { noAuthNoPriv = 0, authNoPriv = 1, authPriv = 2 };
    enum AuthProtocol : int32_t { HMACMD5 = 0, HMACSHA1 = 1 };
    enum PrivProtocol : int32_t { DES = 0, AES = 1 };
    enum KeyType : int32_t { Passphrase = 0, MasterKey = 1, LocalizedKey = 2 };
};

struct SSNMPv3USMCredentials {
    SSNMPv3USMCredentials()
        : securityLevel(SSNMPv3USM::noAuthNoPriv),
          authProtocol(SSNMPv3USM::HMACMD5),
          privProtocol(SSNMPv3USM::DES),
          authKeyType(SSNMPv3USM::Passphrase),
          privKeyType(SSNMPv3USM::Passphrase) {}

    VFString securityName;
    SSNMPv3USM::SecurityLevel securityLevel;
    SSNMPv3USM::AuthProtocol authProtocol;
    SSNMPv3USM::PrivProtocol privProtocol;
    SSNMPv3USM::KeyType authKeyType;
    SSNMPv3USM::KeyType privKeyType;
    VFString authPassphrase;
    VFString privPassphrase;
    std::vector<uint8_t> authKey;
    std::vector<uint8_t> privKey;
};

struct SSNMPv3USMSessionSettings : SSNMPSessionSettings {
    SSNMPv3USMSessionSettings() : engineBoots(0), engineTime(0) {}

    uint32_t engineBoots;
    uint32_t engineTime;
    VFString securityEngineId;  // empty, or 5 to 32 characters
    VFString contextEngineId;   // empty, or 5 to 32 characters
    VFString contextName;
    SSNMPv3USMCredentials credentials;
};

class SSNMPSession;

// Answers to asynchronous requests. true ends the request; false keeps it outstanding, so that
// further answers with the same request id (other hosts answering a broadcast) arrive too, until
// its time-out is reported. Borrowed: it must live while any request sent with it is outstanding
// or until the session it was sent through is closed.
class SSNMPCallback {
public:
    virtual ~SSNMPCallback() {}
    virtual bool operator()(SSNMPRes::E result, SSNMPSession& session, uint32_t requestId,
                            const SSNMPPDU& pdu) = 0;
};

// Stored settings for SSNMPSession::Create; the system has no implementation of its own.
class SSNMPConfigStorage {
public:
    virtual ~SSNMPConfigStorage() {}
    // 0 nothing stored, 1 SNMPv1, 2 SNMPv2c, 3 SNMPv3.
    virtual int getSNMPVersion() = 0;
    virtual SSNMPRes::E readSettings(SSNMPv1SessionSettings& settings) = 0;
    virtual SSNMPRes::E readSettings(SSNMPv2cSessionSettings& settings) = 0;
    virtual SSNMPRes::E readSettings(SSNMPv3USMSessionSettings& settings) = 0;
    virtual SSNMPRes::E saveSettings(const SSNMPv1SessionSettings& settings) = 0;
};

class SSNMPSession : private SNoncopyable {
public:
    SSNMPSession();
    ~SSNMPSession() { close(); }

    bool isOpened() const { return m_handle != nullptr; }

    SSNMPRes::E open(const SSNMPv1SessionSettings& settings, const NetSDK::SEndpoint& remote,
                     const NetSDK::SEndpoint& local, bool broadcast);
    SSNMPRes::E open(const SSNMPv1SessionSettings& settings, const NetSDK::SEndpoint& remote,
                     const NetSDK::SIPAddress& localAddress, bool broadcast);
    SSNMPRes::E open(const SSNMPv2cSessionSettings& settings, const NetSDK::SEndpoint& remote,
                     const NetSDK::SEndpoint& local, bool broadcast);
    SSNMPRes::E open(const SSNMPv2cSessionSettings& settings, const NetSDK::SEndpoint& remote,
                     const NetSDK::SIPAddress& localAddress, bool broadcast);
    SSNMPRes::E open(const SSNMPv3USMSessionSettings& settings, const NetSDK::SEndpoint& remote,
                     const NetSDK::SEndpoint& local, bool broadcast);
    SSNMPRes::E open(const SSNMPv3USMSessionSettings& settings, const NetSDK::SEndpoint& remote,
                     const NetSDK::SIPAddress& localAddress, bool broadcast);

    // Outstanding requests are dropped without their callbacks being called.
    void close();

    // The answer, or the time-out, goes to callback while a reactor runs.
    SSNMPRes::E sendAsync(const SSNMPPDU& pdu, SSNMPCallback& callback);
    // Waits in the calling thread through the session's time-out and retries.
    SSNMPRes::E sendSync(const SSNMPPDU& request, SSNMPPDU& response);

    // The endpoint the socket is bound to; the unspecified endpoint with port 0 when closed.
    NetSDK::SEndpoint getLocalEndpoint() const;
    // The agent (or the broadcast or multicast address) requests go to.
    const NetSDK::SEndpoint& getRemoteEndpoint() const { return m_remote; }
    bool isBroadcast() const { return m_broadcast; }

    static bool IsRequestPDU(const SSNMPPDU& pdu);

    static SSNMPRes::E Create(SSNMPSession& session, const NetSDK::SEndpoint& remote,
                              const SSharedPtr<SSNMPConfigStorage>& storage, bool broadcast,
                              const NetSDK::SEndpoint& local, uint32_t timeout, uint32_t retries, bool save);
    static SSNMPRes::E Create(SSNMPSession& session, const NetSDK::SIPAddress& remote,
                              const SSharedPtr<SSNMPConfigStorage>& storage, uint32_t timeout,
                              uint32_t retries, bool save);

    // Handed to the library with every asynchronous request; not for callers.
    static int SessionCallback(int operation, void* librarySession, int requestId, void* pdu, void* magic);

    // The library's session handle (for the reactor).
    void* handle() const { return m_handle; }

private:
    template <class Settings>
    SSNMPRes::E openCommunity(const Settings& settings, long version, const NetSDK::SEndpoint& remote,
                              const NetSDK::SEndpoint& local, bool broadcast);
    SSNMPRes::E openCore(void* description, const NetSDK::SEndpoint& remote, const NetSDK::SEndpoint& local,
                         bool broadcast);
    // The checks of a send, then a copy of the request for the library.
    SSNMPRes::E copyRequest(const SSNMPPDU& pdu, bool sync, void*& copy) const;
    // Whether a received PDU may be handed to this session's callbacks.
    bool acceptsSender(const SSNMPPDU& pdu) const;

    void* m_handle;
    NetSDK::SEndpoint m_local;
    bool m_broadcast;
    NetSDK::SEndpoint m_remote;
};

}  // namespace SNMPSDK2
}  // namespace VelmoraFramework
