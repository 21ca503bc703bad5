/*
 * Wraps a Net-SNMP single session (the snmp_sess_* API) as an SSNMPSession that opens an SNMPv1,
 * v2c or v3-USM session to one remote endpoint, sends request PDUs synchronously or
 * asynchronously, and hands asynchronous answers to the caller's SSNMPCallback. Every open
 * overload ends in openCore, which fills the library's session description, opens it with the
 * library's global client address cleared, and may then replace the library's socket with one
 * bound to the requested local endpoint. Answers come back through LibraryCallback into
 * SessionCallback, which finds the session through callback_magic, drops answers from other
 * senders and runs the caller's callback with the library lock given up if this thread holds it.
 * close clears callback_magic before closing, so pending requests end without a callback. Create
 * takes the SNMP version and settings from a config storage and opens the session with them.
 */
#include "vf/SNMPSDK2/SSNMPSession.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "LibraryLockOwner.h"
#include "NetSNMP.h"
#include "vf/Logger/SLogger.h"
#include "vf/NetSDK/SDatagramSocket.h"
#include "vf/SNMPSDK2/Inner/SSNMPInner.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

using NetSDK::SDatagramSocket;
using NetSDK::SEndpoint;
using NetSDK::SIPAddress;
using NetSDK::SNet;
using NetSDK::SNetRes;

namespace {

const char kCategory[] = "VF_SNMP_SDK2";
// Port taken for the peer when the remote endpoint gives port 0; acceptsSender checks answering
// senders against it.
const unsigned short kAgentPort = 161;
// Length bounds on both the security and the context engine id, checked by EngineIdFits.
const size_t kMinEngineId = 5, kMaxEngineId = 32;
// Shortest auth passphrase accepted before key generation with generate_Ku.
const size_t kMinPassphrase = 8;
// Largest master or localized auth key, in bytes, that open copies into the description's
// securityAuthKey buffer.
const size_t kMaxKey = 32;

// openCore receives the description as void*; this gives back the library type.
netsnmp_session* Desc(void* p) { return static_cast<netsnmp_session*>(p); }

// An IPv4 remote needs an IPv4 local address, even an unspecified one, and may broadcast. An IPv6
// remote refuses broadcast and takes an IPv6 local address or any unspecified one. For example, an
// IPv6 remote with an unspecified IPv4 local passes, and openCore later binds on the IPv6 side.
bool OpenIsConsistent(const SEndpoint& remote, const SIPAddress& local, bool broadcast) {
    if (remote.family() == SNet::IPv4) {
        if (local.family() != SNet::IPv4) {
            VF_LOG(kCategory, 0,
                   "[ERROR] SSNMPSession::openIsConsistent: local address must be of IPv4 type for IPv4 type remote "
                   "endpoint");
            return false;
        }
        return true;
    }
    if (broadcast) {
        VF_LOG(kCategory, 0, "[ERROR] SSNMPSession::openIsConsistent: IPv6 doesn't support broadcast");
        return false;
    }
    if (!local.isUnspecified() && local.family() != SNet::IPv6) {
        VF_LOG(kCategory, 0,
               "[ERROR] SSNMPSession::openIsConsistent: local address must be of IPv6 type for IPv6 type remote "
               "endpoint");
        return false;
    }
    return true;
}

// Every open path starts here, so each field the open code does not set keeps the library's
// default.
void InitDescription(netsnmp_session& desc) {
    Inner::SNetSNMPLock lock;
    snmp_sess_init(&desc);
}

// The library's timeout is in microseconds, so settings.timeout is read as milliseconds: 1500
// becomes 1500000. Retries above INT_MAX are clamped, so 4294967295 becomes INT_MAX.
// callback_magic is how SessionCallback finds this object again.
void FillCommon(netsnmp_session& desc, const SSNMPSessionSettings& settings, SSNMPSession* self) {
    desc.timeout = static_cast<long>(settings.timeout) * 1000L;
    desc.retries = settings.retries > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(settings.retries);
    desc.callback_magic = self;
}

// The engine-id texts of an SNMPv3 session: empty, or 5 to 32 characters.
bool EngineIdFits(const VFString& id) {
    const size_t n = id.length();
    return n == 0 || (n >= kMinEngineId && n <= kMaxEngineId);
}

// The library's socket of an open session; -1 when it has none.
int TransportSocket(void* handle) {
    netsnmp_transport* transport = snmp_sess_transport(handle);
    return transport != nullptr ? transport->sock : -1;
}

// The socket steps of the open core that can fail.
enum SocketStep { kOpenSocket, kBindSocket, kSetBroadcast };

// Logs a socket-layer failure of the open core.
void LogSocketFailure(SocketStep step, SNetRes::E res) {
    switch (step) {
    case kOpenSocket:
        VF_LOG(kCategory, 0, "[ERROR] SDatagramSocket.open error: %d, '%s'", static_cast<int>(res), SNetRes::ToString(res));
        break;
    case kBindSocket:
        VF_LOG(kCategory, 0, "[ERROR] SDatagramSocket.bind error: %d, '%s'", static_cast<int>(res), SNetRes::ToString(res));
        break;
    case kSetBroadcast:
        VF_LOG(kCategory, 0, "[ERROR] SDatagramSocket.setBroadcast error: %d, '%s'", static_cast<int>(res),
               SNetRes::ToString(res));
        break;
    }
}

// Puts a new socket bound to local into the library's transport in place of its own, with the
// broadcast and address-reuse options that the library's socket had. The socket has the remote
// endpoint's family (an unspecified local address of the other family binds the remote family's
// unspecified address), and an IPv6 socket takes IPv6 only.
SSNMPRes::E ReplaceSocket(void* handle, const SEndpoint& remote, const SEndpoint& local) {
    netsnmp_transport* transport = snmp_sess_transport(handle);
    // No transport or socket leaves nothing to replace; UNKNOWN makes openCore close the session.
    if (transport == nullptr || transport->sock < 0) return SSNMPRes::UNKNOWN;
    bool broadcast = false, reuse = false;
    {
        // The library socket's options are read through a wrapper before it is closed. The
        // transport's sock is set to -1 so it never keeps a closed descriptor, even when a later
        // step fails.
        SDatagramSocket old;
        old.attach(transport->sock);
        old.getBroadcast(broadcast);
        old.getReuseAddress(reuse);
        old.close();
        transport->sock = -1;
    }
    // Example: with an IPv6 remote and an unspecified IPv4 local on port 5000, the socket binds
    // the unspecified IPv6 address on port 5000.
    const SIPAddress address = local.family() == remote.family() ? local.address() : SIPAddress(remote.family());
    const SEndpoint target(address, local.port());
    const int fd = ::socket(remote.af(), SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        LogSocketFailure(kOpenSocket, SDatagramSocket::TranslateError(NetSDK::SocketLastError()));
        return SSNMPRes::IO_ERROR;
    }
    SDatagramSocket socket;
    socket.attach(fd);
    // IPv6 only, so the socket does not also take IPv4-mapped traffic on the same port.
    if (remote.family() == SNet::IPv6) socket.setSockOpt(IPPROTO_IPV6, IPV6_V6ONLY, 1);
    // Address reuse follows the library's own socket, read above.
    SNetRes::E res = socket.bind(target, reuse);
    if (res != SNetRes::SUCCESS) {
        LogSocketFailure(kBindSocket, res);
        return SSNMPRes::IO_ERROR;
    }
    res = socket.setBroadcast(broadcast);
    if (res != SNetRes::SUCCESS) {
        LogSocketFailure(kSetBroadcast, res);
        return SSNMPRes::IO_ERROR;
    }
    // detach passes the descriptor to the transport, which owns it from here on.
    transport->sock = socket.detach();
    return SSNMPRes::SUCCESS;
}

// Gives the lock up while a caller's callback runs, when this thread holds it for the reactor.
class SLockRelease {
public:
    SLockRelease() : m_held(Inner::HoldsLibraryLock()) {
        if (m_held) Inner::ReleaseLibraryLock();
    }
    ~SLockRelease() {
        if (m_held) Inner::RetakeLibraryLock();
    }
    SLockRelease(const SLockRelease&) = delete;
    SLockRelease& operator=(const SLockRelease&) = delete;

private:
    // True only when the constructor gave the lock up, so the destructor retakes it just in that
    // case.
    bool m_held;
};

// Returns the caller's answer. true becomes 1 in SessionCallback. An exception is logged and
// counts as true, so the request still ends. The request id is passed on as unsigned.
bool CallCaller(SSNMPCallback& callback, SSNMPRes::E result, SSNMPSession& session, int requestId,
                const SSNMPPDU& pdu) {
    // The library is C: nothing may unwind through it.
    try {
        return callback(result, session, static_cast<uint32_t>(requestId), pdu);
    } catch (...) {
        VF_LOG(kCategory, 0, "[ERROR] SSNMPSession::SessionCallback: callback of request %d failed", requestId);
        return true;
    }
}

// The library's callback type, for SessionCallback.
int LibraryCallback(int operation, netsnmp_session* session, int requestId, netsnmp_pdu* pdu, void* magic) {
    return SSNMPSession::SessionCallback(operation, session, requestId, pdu, magic);
}

}  // namespace

// A null handle means closed. The endpoints start as IPv4 port 0, the same values close resets
// them to.
SSNMPSession::SSNMPSession()
    : m_handle(nullptr), m_local(0, SNet::IPv4), m_broadcast(false), m_remote(0, SNet::IPv4) {}

// Only GET, GETNEXT, SET and GETBULK count as requests. copyRequest refuses any other type, for
// example a RESPONSE.
bool SSNMPSession::IsRequestPDU(const SSNMPPDU& pdu) {
    const SSNMPPDU::Type type = pdu.getType();
    return type == SSNMPPDU::GET || type == SSNMPPDU::GETNEXT || type == SSNMPPDU::SET || type == SSNMPPDU::GETBULK;
}

// Shared by v1 and v2c, which differ only in the version number. An empty community is MISUSE. The
// community is copied without a terminator and passed with an explicit length, and the vector must
// live until openCore returns because desc.community points into it.
template <class Settings>
SSNMPRes::E SSNMPSession::openCommunity(const Settings& settings, long version, const SEndpoint& remote,
                                        const SEndpoint& local, bool broadcast) {
    if (isOpened()) return SSNMPRes::MISUSE;
    if (settings.community.isEmpty()) {
        VF_LOG(kCategory, 3, "Community is empty");
        return SSNMPRes::MISUSE;
    }
    if (!OpenIsConsistent(remote, local.address(), broadcast)) return SSNMPRes::MISUSE;
    netsnmp_session desc;
    InitDescription(desc);
    desc.version = version;
    FillCommon(desc, settings, this);
    std::vector<u_char> community(settings.community.c_str(), settings.community.c_str() + settings.community.length());
    desc.community = community.data();
    desc.community_len = community.size();
    return openCore(&desc, remote, local, broadcast);
}

SSNMPRes::E SSNMPSession::open(const SSNMPv1SessionSettings& settings, const SEndpoint& remote, const SEndpoint& local,
                               bool broadcast) {
    return openCommunity(settings, SNMP_VERSION_1, remote, local, broadcast);
}

SSNMPRes::E SSNMPSession::open(const SSNMPv2cSessionSettings& settings, const SEndpoint& remote,
                               const SEndpoint& local, bool broadcast) {
    return openCommunity(settings, SNMP_VERSION_2c, remote, local, broadcast);
}

// These address-only overloads bind port 0, so the system picks the port and openCore keeps the
// library's socket unless the local address is a specified IPv6 one.
SSNMPRes::E SSNMPSession::open(const SSNMPv1SessionSettings& settings, const SEndpoint& remote,
                               const SIPAddress& localAddress, bool broadcast) {
    return open(settings, remote, SEndpoint(localAddress, 0), broadcast);
}

SSNMPRes::E SSNMPSession::open(const SSNMPv2cSessionSettings& settings, const SEndpoint& remote,
                               const SIPAddress& localAddress, bool broadcast) {
    return open(settings, remote, SEndpoint(localAddress, 0), broadcast);
}

SSNMPRes::E SSNMPSession::open(const SSNMPv3USMSessionSettings& settings, const SEndpoint& remote,
                               const SIPAddress& localAddress, bool broadcast) {
    return open(settings, remote, SEndpoint(localAddress, 0), broadcast);
}

// Checks run in order: already open, address consistency, engine ids, then security level and
// keys. Each failure returns before anything is opened, so the object stays closed.
SSNMPRes::E SSNMPSession::open(const SSNMPv3USMSessionSettings& settings, const SEndpoint& remote,
                               const SEndpoint& local, bool broadcast) {
    if (isOpened()) return SSNMPRes::MISUSE;
    if (!OpenIsConsistent(remote, local.address(), broadcast)) return SSNMPRes::MISUSE;
    netsnmp_session desc;
    InitDescription(desc);
    desc.version = SNMP_VERSION_3;
    FillCommon(desc, settings, this);
    desc.engineBoots = settings.engineBoots;
    desc.engineTime = settings.engineTime;
    desc.securityModel = USM_SEC_MODEL_NUMBER;

    // The description only points at these; the library copies what it keeps.
    std::vector<u_char> securityEngineId, contextEngineId;
    std::vector<char> contextName, securityName;
    if (!EngineIdFits(settings.securityEngineId)) {
        VF_LOG(kCategory, 0, "[ERROR] SSNMPSession::open: security engine id must be between 5 and 32 characters long");
        return SSNMPRes::MISUSE;
    }
    // An empty engine id leaves the library's default in the description.
    if (!settings.securityEngineId.isEmpty()) {
        securityEngineId.assign(settings.securityEngineId.c_str(),
                                settings.securityEngineId.c_str() + settings.securityEngineId.length());
        desc.securityEngineID = securityEngineId.data();
        desc.securityEngineIDLen = securityEngineId.size();
    }
    if (!EngineIdFits(settings.contextEngineId)) {
        VF_LOG(kCategory, 0, "[ERROR] SSNMPSession::open: context engine id must be between 5 and 32 characters long");
        return SSNMPRes::MISUSE;
    }
    if (!settings.contextEngineId.isEmpty()) {
        contextEngineId.assign(settings.contextEngineId.c_str(),
                               settings.contextEngineId.c_str() + settings.contextEngineId.length());
        desc.contextEngineID = contextEngineId.data();
        desc.contextEngineIDLen = contextEngineId.size();
    }
    if (!settings.contextName.isEmpty()) {
        // The names are copied with their terminating NUL (length + 1 bytes), while the length
        // fields count only the characters.
        contextName.assign(settings.contextName.c_str(), settings.contextName.c_str() + settings.contextName.length() + 1);
        desc.contextName = contextName.data();
        desc.contextNameLen = settings.contextName.length();
    }
    const SSNMPv3USMCredentials& credentials = settings.credentials;
    if (!credentials.securityName.isEmpty()) {
        securityName.assign(credentials.securityName.c_str(),
                            credentials.securityName.c_str() + credentials.securityName.length() + 1);
        desc.securityName = securityName.data();
        desc.securityNameLen = credentials.securityName.length();
    }
    desc.securityLevel = Inner::TranslateSecurityLevel(credentials.securityLevel);

    const SSNMPv3USM::SecurityLevel level = credentials.securityLevel;
    // Of the auth protocols, only HMAC-MD5 gets through. HMAC-SHA1 gives SECURITY_ERROR and any
    // other value UNKNOWN.
    if (level == SSNMPv3USM::authNoPriv || level == SSNMPv3USM::authPriv) {
        if (credentials.authProtocol == SSNMPv3USM::HMACMD5) {
            desc.securityAuthProto = const_cast<oid*>(usmHMACMD5AuthProtocol);
            desc.securityAuthProtoLen = USM_AUTH_PROTO_MD5_LEN;
        } else if (credentials.authProtocol == SSNMPv3USM::HMACSHA1) {
            VF_LOG(kCategory, 0,
                   "[ERROR] SessionOpen: you need to have advanced cryptography support in order to use HMACSHA1");
            return SSNMPRes::SECURITY_ERROR;
        } else {
            return SSNMPRes::UNKNOWN;
        }
    }
    bool localizedKey = false;
    // authPriv always ends here with SECURITY_ERROR, after the protocol check above, so privacy is
    // never set up.
    if (level == SSNMPv3USM::authPriv) {
        VF_LOG(kCategory, 0,
               "[ERROR] SessionOpen: you need to have advanced cryptography support in order to use privacy");
        return SSNMPRes::SECURITY_ERROR;
    } else if (level == SSNMPv3USM::authNoPriv) {
        const VFString& passphrase = credentials.authPassphrase;
        switch (credentials.authKeyType) {
            case SSNMPv3USM::Passphrase: {
                if (passphrase.isEmpty()) {
                    VF_LOG(kCategory, 0, "[ERROR] SessionOpen: security auth passphrase must be specified");
                    return SSNMPRes::MISUSE;
                }
                // Example: a 7-character passphrase gives SECURITY_ERROR, and 8 characters pass.
                if (passphrase.length() < kMinPassphrase) {
                    VF_LOG(kCategory, 0, "[ERROR] SessionOpen: security auth passphrase must be at least %d characters long",
                           static_cast<int>(kMinPassphrase));
                    return SSNMPRes::SECURITY_ERROR;
                }
                // The library refuses a key buffer shorter than its largest digest: hand it the
                // whole buffer; MD5 fills 16 bytes of it.
                Inner::SNetSNMPLock lock;
                desc.securityAuthKeyLen = sizeof desc.securityAuthKey;
                const int code = generate_Ku(desc.securityAuthProto, static_cast<u_int>(desc.securityAuthProtoLen),
                                             reinterpret_cast<const u_char*>(passphrase.c_str()), passphrase.length(),
                                             desc.securityAuthKey, &desc.securityAuthKeyLen);
                if (code != SNMPERR_SUCCESS) {
                    VF_LOG(kCategory, 0, "[ERROR] SessionOpen auth generate_Ku error: %d, '%s'", code,
                           Inner::SNMPErrorToString(code));
                    return SSNMPRes::SECURITY_ERROR;
                }
                break;
            }
            case SSNMPv3USM::MasterKey:
            case SSNMPv3USM::LocalizedKey: {
                // A master key goes in as securityAuthKey with its length. A localized key is
                // copied into the same buffer and securityAuthLocalKey is pointed at it. The flag
                // makes the code after openCore redirect that pointer.
                const bool master = credentials.authKeyType == SSNMPv3USM::MasterKey;
                if (credentials.authKey.empty()) {
                    if (master)
                        VF_LOG(kCategory, 0, "[ERROR] SessionOpen: security auth master key must be specified");
                    else
                        VF_LOG(kCategory, 0, "[ERROR] SessionOpen: security auth localized key must be specified");
                    return SSNMPRes::MISUSE;
                }
                if (credentials.authKey.size() > kMaxKey) {
                    if (master)
                        VF_LOG(kCategory, 0, "[ERROR] SessionOpen: security auth master key cannot exceed %d bytes",
                               static_cast<int>(kMaxKey));
                    else
                        VF_LOG(kCategory, 0, "[ERROR] SessionOpen: security auth localized key cannot exceed %d bytes",
                               static_cast<int>(kMaxKey));
                    return SSNMPRes::SECURITY_ERROR;
                }
                // At most kMaxKey bytes, as checked just above.
                std::memcpy(desc.securityAuthKey, credentials.authKey.data(), credentials.authKey.size());
                if (master) {
                    desc.securityAuthKeyLen = credentials.authKey.size();
                } else {
                    desc.securityAuthLocalKey = desc.securityAuthKey;
                    desc.securityAuthLocalKeyLen = credentials.authKey.size();
                    localizedKey = true;
                }
                break;
            }
            default: return SSNMPRes::UNKNOWN;
        }
    } else if (level != SSNMPv3USM::noAuthNoPriv) {
        return SSNMPRes::UNKNOWN;
    }
    const SSNMPRes::E res = openCore(&desc, remote, local, broadcast);
    if (res == SSNMPRes::SUCCESS && localizedKey) {
        // The library keeps the pointer, not the bytes: point it at the library's own copy of
        // the key buffer instead of this description's.
        netsnmp_session* own = snmp_sess_session(m_handle);
        own->securityAuthLocalKey = own->securityAuthKey;
    }
    return res;
}

// Builds the peer name from the "udp:" or "udp6:" prefix and remote.toString(). A local name is
// set only for a specified local address with an IPv4 remote. Each text lives in a vector that
// must stay alive until snmp_sess_open returns.
SSNMPRes::E SSNMPSession::openCore(void* description, const SEndpoint& remote, const SEndpoint& local, bool broadcast) {
    netsnmp_session& desc = *Desc(description);
    VFString peer(remote.family() == SNet::IPv4 ? "udp:" : "udp6:");
    peer.append(remote.toString().c_str());
    std::vector<char> peerName(peer.c_str(), peer.c_str() + peer.length() + 1);
    desc.peername = peerName.data();
    std::vector<char> localName;
    if (!local.address().isUnspecified() && remote.family() == SNet::IPv4) {
        const VFString text = local.address().toString(true);
        localName.assign(text.c_str(), text.c_str() + text.length() + 1);
        desc.localname = localName.data();
    }
    if (broadcast) desc.flags |= SNMP_FLAGS_UDP_BROADCAST;

    // The lock is held to the end of this method, which covers the open, any socket replacement
    // and the close on failure.
    Inner::SNetSNMPLock lock;
    char* saved = nullptr;
    // The library's global client address would bind this session as well. It is copied, because
    // clearing the setting replaces the library's stored string, then cleared for the open and
    // restored on both paths.
    if (const char* clientAddress = netsnmp_ds_get_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CLIENT_ADDR))
        saved = strdup(clientAddress);
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CLIENT_ADDR, nullptr);
    desc.flags |= SNMP_FLAGS_DONT_PROBE;
    void* handle = snmp_sess_open(&desc);
    if (handle == nullptr) {
        int systemError = 0, code = 0;
        char* text = nullptr;
        // snmp_error allocates the text, which is freed after logging. The library code is
        // translated into an SSNMPRes value.
        snmp_error(&desc, &systemError, &code, &text);
        netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CLIENT_ADDR, saved);
        std::free(saved);
        VF_LOG(kCategory, 0, "[ERROR] SessionOpen error: %d, '%s'", code, text != nullptr ? text : "");
        std::free(text);
        return Inner::TranslateSNMPError(code);
    }
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CLIENT_ADDR, saved);
    std::free(saved);

    SSNMPRes::E res = SSNMPRes::SUCCESS;
    // An open session without a socket is UNKNOWN, and the session is closed below.
    const int fd = TransportSocket(handle);
    if (fd < 0) res = SSNMPRes::UNKNOWN;
    // The library opens its socket without close-on-exec.
    if (res == SSNMPRes::SUCCESS) fcntl(fd, F_SETFD, FD_CLOEXEC);
    const bool ownIPv6Address = remote.family() == SNet::IPv6 && local.family() == SNet::IPv6 &&
                                !local.address().isUnspecified();
    if (res == SSNMPRes::SUCCESS && (local.port() != 0 || ownIPv6Address)) {
        // A fixed port, or an IPv6 interface address (the library binds the unspecified
        // address itself): a socket of our own, bound where asked.
        res = ReplaceSocket(handle, remote, local);
    } else if (res == SSNMPRes::SUCCESS && local.family() == SNet::IPv6 && local.address().isUnspecified()) {
        // The unspecified IPv6 address with port 0: bound already when the library bound its
        // socket; bind only a socket that is not bound yet.
        SDatagramSocket socket;
        socket.attach(fd);
        SEndpoint bound(0, SNet::IPv6);
        // An error reading the local endpoint, or port 0, counts as unbound.
        if (socket.getLocalEndpoint(bound) != SNetRes::SUCCESS || bound.port() == 0) {
            const SNetRes::E bindRes = socket.bind(local, false);
            if (bindRes != SNetRes::SUCCESS) {
                VF_LOG(kCategory, 0, "[ERROR] SessionBind error '%ts", SNetRes::ToString(bindRes));
                res = SSNMPRes::ADDRESS_ERROR;
            }
        }
        // The descriptor belongs to the library's transport, so the wrapper lets it go without
        // closing it.
        socket.detach();
    }
    // Any failure closes the library session and leaves the members as they were, so the object
    // stays closed.
    if (res != SSNMPRes::SUCCESS) {
        snmp_sess_close(handle);
        return res;
    }
    m_handle = handle;
    m_local = local;
    m_remote = remote;
    m_broadcast = broadcast;
    return SSNMPRes::SUCCESS;
}

void SSNMPSession::close() {
    if (m_handle == nullptr) return;
    void* handle = m_handle;
    // The handle is cleared first, so this object reports closed while the library's close
    // callbacks run.
    m_handle = nullptr;
    // The library reports every outstanding request as timed out while it closes; without a
    // session object to hand them to, they end silently, and no caller's callback runs after its
    // owner let the session go.
    snmp_sess_session(handle)->callback_magic = nullptr;
    snmp_sess_close(handle);
    // Resets to the same defaults the constructor sets.
    m_local = SEndpoint(0, SNet::IPv4);
    m_remote = SEndpoint(0, SNet::IPv4);
    m_broadcast = false;
}

// sync only picks the log text. Sending consumes the PDU it is given, so a clone is sent and the
// caller's PDU stays unchanged. A failed clone gives UNKNOWN.
SSNMPRes::E SSNMPSession::copyRequest(const SSNMPPDU& pdu, bool sync, void*& copy) const {
    if (!isOpened() || !pdu.valid()) return SSNMPRes::MISUSE;
    if (!IsRequestPDU(pdu)) {
        if (sync)
            VF_LOG(kCategory, 0, "[ERROR] SSNMPSession::sendSync: PDU passed is not a request-PDU");
        else
            VF_LOG(kCategory, 0, "[ERROR] SSNMPSession::sendAsync: PDU passed is not a request-PDU");
        return SSNMPRes::MISUSE;
    }
    {
        Inner::SNetSNMPLock lock;
        copy = snmp_clone_pdu(static_cast<netsnmp_pdu*>(pdu.raw()));
    }
    return copy != nullptr ? SSNMPRes::SUCCESS : SSNMPRes::UNKNOWN;
}

// The callback's address travels as the request's magic, so it must stay alive until it is called,
// the request times out, or the session closes. If the send fails, the clone is freed here and the
// library error is translated.
SSNMPRes::E SSNMPSession::sendAsync(const SSNMPPDU& pdu, SSNMPCallback& callback) {
    void* copy = nullptr;
    const SSNMPRes::E checked = copyRequest(pdu, false, copy);
    if (checked != SSNMPRes::SUCCESS) return checked;
    Inner::NoteSent(m_handle);
    if (snmp_sess_async_send(m_handle, static_cast<netsnmp_pdu*>(copy), &LibraryCallback, &callback) == 0) {
        const int code = Inner::GetLastSNMPError(m_handle);
        {
            Inner::SNetSNMPLock lock;
            snmp_free_pdu(static_cast<netsnmp_pdu*>(copy));
        }
        VF_LOG(kCategory, 0, "[ERROR] SSNMPSession::sendAsync error: %d, '%s'", code, Inner::SNMPErrorToString(code));
        return Inner::TranslateSNMPError(code);
    }
    return SSNMPRes::SUCCESS;
}

// On success the answer is attached to response, which takes it over. Otherwise any partial answer
// is freed, a timeout becomes TIMEOUT, and other errors are translated from the session's last
// error.
SSNMPRes::E SSNMPSession::sendSync(const SSNMPPDU& request, SSNMPPDU& response) {
    void* copy = nullptr;
    const SSNMPRes::E checked = copyRequest(request, true, copy);
    if (checked != SSNMPRes::SUCCESS) return checked;
    netsnmp_pdu* answer = nullptr;
    const int status = snmp_sess_synch_response(m_handle, static_cast<netsnmp_pdu*>(copy), &answer);
    if (status == STAT_SUCCESS) {
        if (answer == nullptr) {
            VF_LOG(kCategory, 0, "[ERROR] SSNMPSession::sendSync response is NULL");
            return SSNMPRes::UNKNOWN;
        }
        response.attachPDU(answer);
        return SSNMPRes::SUCCESS;
    }
    if (answer != nullptr) {
        Inner::SNetSNMPLock lock;
        snmp_free_pdu(answer);
    }
    // Timeout is reported apart from other errors so callers can tell it from an error.
    if (status == STAT_TIMEOUT) {
        VF_LOG(kCategory, 0, "[ERROR] SSNMPSession::sendSync timeout");
        return SSNMPRes::TIMEOUT;
    }
    const int code = Inner::GetLastSNMPError(m_handle);
    VF_LOG(kCategory, 0, "[ERROR] SSNMPSession::sendSync error: %d, '%s'", code, Inner::SNMPErrorToString(code));
    return Inner::TranslateSNMPError(code);
}

// Asks the socket for its real bound address, so a port 0 request returns the port the system
// chose. When closed, without a socket or on a failed query, it returns port 0 in m_local's
// family.
SEndpoint SSNMPSession::getLocalEndpoint() const {
    SEndpoint result(0, m_local.family());
    if (!isOpened()) return result;
    Inner::SNetSNMPLock lock;
    const int fd = TransportSocket(m_handle);
    if (fd < 0) return result;
    SDatagramSocket socket;
    socket.attach(fd);
    SEndpoint bound(0, m_local.family());
    if (socket.getLocalEndpoint(bound) == SNetRes::SUCCESS) result = bound;
    socket.detach();
    return result;
}

// Broadcast, multicast and broadcast-address peers accept any sender. Otherwise the sender must
// match both the peer address and the port, with 161 taken for port 0. For example, with remote
// port 0, an answer from the peer's port 161 passes and one from port 162 is dropped. A PDU
// without a readable sender is refused.
bool SSNMPSession::acceptsSender(const SSNMPPDU& pdu) const {
    const SIPAddress peer = m_remote.address();
    // A broadcast or multicast request is answered by whoever is on the link.
    if (m_broadcast || peer.isMulticast() || peer.isBroadcast()) return true;
    SEndpoint sender(0, SNet::IPv4);
    if (!pdu.getRemoteEndpoint(sender)) return false;
    const unsigned short port = m_remote.port() != 0 ? m_remote.port() : kAgentPort;
    return sender.address() == peer && sender.port() == port;
}

// Returning 1 ends the request and 0 keeps waiting. The caller's callback decides for received
// answers: true gives 1 and false gives 0. A null self, cleared by close, or a null callback ends
// the request silently.
int SSNMPSession::SessionCallback(int operation, void* librarySession, int requestId, void* pdu, void* magic) {
    netsnmp_session* session = static_cast<netsnmp_session*>(librarySession);
    SSNMPSession* self = session != nullptr ? static_cast<SSNMPSession*>(session->callback_magic) : nullptr;
    SSNMPCallback* callback = static_cast<SSNMPCallback*>(magic);
    // Closing: the request ends here, unseen by its caller.
    if (self == nullptr || callback == nullptr) return 1;

    // A timed-out request reaches the caller as TIMEOUT with an empty PDU and always ends.
    if (operation == NETSNMP_CALLBACK_OP_TIMED_OUT) {
        SLockRelease release;
        VF_LOG(kCategory, 0, "[ERROR] SSNMPSession::SessionCallback error: request %d timed out", requestId);
        const SSNMPPDU none;
        CallCaller(*callback, SSNMPRes::TIMEOUT, *self, requestId, none);
        return 1;
    }
    // Other operations, and a message without a PDU, end the request without calling the caller.
    if (operation != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE || pdu == nullptr) return 1;

    netsnmp_pdu* received = static_cast<netsnmp_pdu*>(pdu);
    const SSNMPPDU wrapped(pdu);
    if (!self->acceptsSender(wrapped)) {
        // Matched by request id alone, a forged answer from elsewhere would pass: keep waiting for
        // the peer's own.
        NetSDK::SEndpoint sender(0, SNet::IPv4);
        wrapped.getRemoteEndpoint(sender);
        VF_LOG(kCategory, 0, "[ERROR] SSNMPSession::SessionCallback: answer to request %d from %ts dropped, the peer is %ts",
               requestId, sender.toString().c_str(), self->m_remote.toString().c_str());
        return 0;
    }
    // A REPORT carries an SNMPv3 error. Its report type is translated into the result, and the PDU
    // is still handed over.
    if (received->command == SNMP_MSG_REPORT) {
        const int code = snmpv3_get_report_type(received);
        SLockRelease release;
        VF_LOG(kCategory, 0, "[ERROR] SSNMPSession::SessionCallback error: %d, '%s'", code,
               Inner::SNMPErrorToString(code));
        return CallCaller(*callback, Inner::TranslateSNMPError(code), *self, requestId, wrapped) ? 1 : 0;
    }
    // Any other non-RESPONSE answer reaches the caller as PROTOCOL_ERROR along with the PDU.
    if (received->command != SNMP_MSG_RESPONSE) {
        VF_LOG(kCategory, 0, "[ERROR] SSNMPSession::SessionCallback error: expected RESPONSE-PDU but got %s-PDU",
               snmp_pdu_type(received->command));
        SLockRelease release;
        return CallCaller(*callback, SSNMPRes::PROTOCOL_ERROR, *self, requestId, wrapped) ? 1 : 0;
    }
    SLockRelease release;
    VF_LOG(kCategory, 0, "[SUCCESS] SSNMPSession::SessionCallback: response %d received", requestId);
    return CallCaller(*callback, SSNMPRes::SUCCESS, *self, requestId, wrapped) ? 1 : 0;
}

namespace {

// Reads the version's settings from storage, replaces their timeout and retries with the
// arguments, then opens. A read failure is returned unchanged and nothing is opened.
template <class Settings>
SSNMPRes::E ReadAndOpen(SSNMPSession& session, SSNMPConfigStorage& storage, const SEndpoint& remote,
                        const SEndpoint& local, bool broadcast, uint32_t timeout, uint32_t retries) {
    Settings settings;
    const SSNMPRes::E read = storage.readSettings(settings);
    if (read != SSNMPRes::SUCCESS) {
        VF_LOG(kCategory, 4, "SSNMPSession::Create: cannot read session settings!");
        return read;
    }
    settings.timeout = timeout;
    settings.retries = retries;
    return session.open(settings, remote, local, broadcast);
}

}  // namespace

// Version 0 opens v1 with the "public" community and, when save is set, stores those settings even
// if the open failed. Versions 1 to 3 read their settings from storage and ignore save. Any other
// version is UNKNOWN, and a null storage is MISUSE.
SSNMPRes::E SSNMPSession::Create(SSNMPSession& session, const SEndpoint& remote,
                                 const SSharedPtr<SSNMPConfigStorage>& storage, bool broadcast, const SEndpoint& local,
                                 uint32_t timeout, uint32_t retries, bool save) {
    if (!storage) {
        VF_LOG(kCategory, 4, "SSNMPSession::Create: configurator is Null!");
        return SSNMPRes::MISUSE;
    }
    const int version = storage->getSNMPVersion();
    SSNMPRes::E res;
    switch (version) {
        case 0: {
            SSNMPv1SessionSettings settings;
            settings.community = "public";
            settings.timeout = timeout;
            settings.retries = retries;
            res = session.open(settings, remote, local, broadcast);
            if (save) {
                const SSNMPRes::E saved = storage->saveSettings(settings);
                if (saved != SSNMPRes::SUCCESS)
                    VF_LOG(kCategory, 4, "SSNMPSession::Create: cannot save parameters, %ts!", SSNMPRes::ToString(saved));
            }
            break;
        }
        case 1:
            res = ReadAndOpen<SSNMPv1SessionSettings>(session, *storage, remote, local, broadcast, timeout, retries);
            break;
        case 2:
            res = ReadAndOpen<SSNMPv2cSessionSettings>(session, *storage, remote, local, broadcast, timeout, retries);
            break;
        case 3:
            res = ReadAndOpen<SSNMPv3USMSessionSettings>(session, *storage, remote, local, broadcast, timeout, retries);
            break;
        default:
            VF_LOG(kCategory, 4, "SSNMPSession::Create: unsupported SNMP version %d!", version);
            res = SSNMPRes::UNKNOWN;
            break;
    }
    if (res == SSNMPRes::SUCCESS)
        VF_LOG(kCategory, 2, "SSNMPSession::Create: SUCCESS!");
    else
        VF_LOG(kCategory, 4, "SSNMPSession::Create: cannot open session, err = '%ts'!", SSNMPRes::ToString(res));
    return res;
}

// Uses remote port 0, so acceptsSender expects answers from port 161. Broadcast is off, and the
// local endpoint is IPv4 unspecified with port 0, which an IPv6 remote also accepts.
SSNMPRes::E SSNMPSession::Create(SSNMPSession& session, const SIPAddress& remote,
                                 const SSharedPtr<SSNMPConfigStorage>& storage, uint32_t timeout, uint32_t retries,
                                 bool save) {
    return Create(session, SEndpoint(remote, 0), storage, false, SEndpoint(0, SNet::IPv4), timeout, retries, save);
}

}  // namespace SNMPSDK2
}  // namespace VelmoraFramework
