// Scan user authentication: a key agreed with the scanner, then the user id and password sent
// encrypted with it. It runs only over an enabled crypto layer; this build has none, so it ends
// at its first step.
#include <vector>

#include "VSIPLog.h"
#include "vf/VSIPSDK/Inner/VSIPSessionImpl.h"

namespace VelmoraFramework {
namespace VSIPSDK {
namespace Inner {

namespace {

// Longest credentials the command carries once encrypted.
const size_t kMaxUserIdLength = 129;
const size_t kMaxPasswordLength = 64;

// Encrypts a credential into out; false on any failure of the layer.
bool Encrypt(const CrALSDK::SCrALKey& key, const VFString& text, std::vector<uint8_t>& out) {
    // The layer reports the cipher size for the text's length and out is sized to it; size goes in
    // as the room available.
    const uint32_t length = static_cast<uint32_t>(text.length());
    out.assign(key.getEncryptedDataSize(length), 0);
    uint32_t size = static_cast<uint32_t>(out.size());
    if (key.symmetricEncrypt(text.c_str(), length, out.data(), size) != CrALSDK::SCrALRes::SUCCESS) return false;
    // A reported size larger than the buffer counts as failure; otherwise out is cut to the
    // reported size.
    if (size > out.size()) return false;
    out.resize(size);
    return true;
}

}  // namespace

// Runs only when the crypto layer is enabled and the device offers encryption or authentication;
// otherwise it succeeds at once. The steps go in order: open the crypto session, make a host ECDH
// key pair, send its wrapped public key, unwrap the scanner's key, derive the AES key of the
// device's mode, then encrypt and send the credentials. The keys stay in members:
// readEncryptedBlock decrypts with m_aesKey, and insideClose closes them all.
VSIPRes::E VSIPSessionImpl::authenticateUser(const VFString& userId, const VFString& password,
                                             uint32_t accountingMode, uint32_t permission) {
    if (!CrALSDK::SCrAL::IsEnabled() || (!m_capabilities.encryption && !m_capabilities.authentication))
        return VSIPRes::SUCCESS;

    if (m_crypto.open() != CrALSDK::SCrALRes::SUCCESS) {
        VSIP_LOG(0, "[ERROR]: authenticateUser: Cannot open CrAL session");
        return VSIPRes::SECURITY_ERROR;
    }
    if (m_crypto.generateECDHKeyPair(m_hostKeyPair) != CrALSDK::SCrALRes::SUCCESS) {
        VSIP_LOG(0, "[ERROR]: authenticateUser: Cannot generate key");
        return VSIPRes::SECURITY_ERROR;
    }
    // Sized by the key pair's own report; a wrap that claims more bytes than that is treated as
    // failure.
    std::vector<uint8_t> wrapped(m_hostKeyPair.getWrappedKeySize(), 0);
    uint32_t wrappedSize = static_cast<uint32_t>(wrapped.size());
    if (m_hostKeyPair.wrap(wrapped.data(), wrappedSize) != CrALSDK::SCrALRes::SUCCESS ||
        wrappedSize > wrapped.size()) {
        VSIP_LOG(0, "[ERROR]: authenticateUser: Cannot wrap key");
        return VSIPRes::SECURITY_ERROR;
    }
    VSIPExchangePublicKeyResponse answer;
    // A failed exchange returns the protocol's result as it is and logs nothing here.
    if (m_protocol.exchangePublicKey(VSIPExchangePublicKeyCommand(wrapped.data(), wrappedSize), answer) !=
        VSIPRes::SUCCESS)
        return m_protocol.getResult();
    if (m_crypto.unwrapECDHKey(answer.key(), VSIPExchangePublicKeyResponse::kKeySize, m_scannerKey) !=
        CrALSDK::SCrALRes::SUCCESS) {
        VSIP_LOG(0, "[ERROR]: authenticateUser: Cannot unwrap key");
        return VSIPRes::SECURITY_ERROR;
    }
    CrALSDK::SCrALMappingTable::KeySize keySize;
    // Only AES-128 and AES-256 are accepted; any other mode ends with SECURITY_ERROR after the key
    // exchange has already taken place.
    if (m_capabilities.encryptionMode == VSIPEncryptionMode::AES_128) {
        keySize = CrALSDK::SCrALMappingTable::AES_128;
    } else if (m_capabilities.encryptionMode == VSIPEncryptionMode::AES_256) {
        keySize = CrALSDK::SCrALMappingTable::AES_256;
    } else {
        VSIP_LOG(0, "[ERROR]: VSIPSessionImpl::authenticateUser: unknown encryption mode");
        return VSIPRes::SECURITY_ERROR;
    }
    if (m_crypto.deriveKey(m_hostKeyPair, m_scannerKey, keySize, m_aesKey) != CrALSDK::SCrALRes::SUCCESS) {
        VSIP_LOG(0, "[ERROR]: authenticateUser: Cannot derive key");
        return VSIPRes::SECURITY_ERROR;
    }
    if (!m_capabilities.authentication) return VSIPRes::SUCCESS;  // the key serves encrypted blocks only

    std::vector<uint8_t> encryptedId, encryptedPassword;
    // PINCODE_PASSWORD sends no user id; one that is given is logged and dropped.
    if (accountingMode == VSIPAccountingMode::PINCODE_PASSWORD) {
        if (!userId.isEmpty()) VSIP_LOG(3, "authenticateUser: user_id is not empty, ignored");
    } else {
        if (userId.isEmpty()) {
            VSIP_LOG(0, "[ERROR]: authenticateUser: user id is empty");
            return VSIPRes::USER_ID_OR_PASSWORD_IS_EMPTY;
        }
        // The limit is checked on the plain text length, before encryption.
        if (userId.length() > kMaxUserIdLength) {
            VSIP_LOG(0, "[ERROR]: authenticateUser: user id length exceed limit (%d)", static_cast<int>(kMaxUserIdLength));
            return VSIPRes::INVALID_PARAMETER;
        }
        if (!Encrypt(m_aesKey, userId, encryptedId)) {
            VSIP_LOG(0, "[ERROR]: authenticateUser: cannot encrypt user id");
            return VSIPRes::SECURITY_ERROR;
        }
    }
    // ID_ONLY and UP_TOKEN send no password. A credential that is not sent stays an empty vector
    // and goes into the command with size 0.
    if (accountingMode == VSIPAccountingMode::ID_ONLY || accountingMode == VSIPAccountingMode::UP_TOKEN) {
        if (!password.isEmpty()) VSIP_LOG(3, "authenticateUser: password is not empty, ignored");
    } else {
        if (password.isEmpty()) {
            VSIP_LOG(0, "[ERROR]: authenticateUser: password is empty");
            return VSIPRes::USER_ID_OR_PASSWORD_IS_EMPTY;
        }
        if (password.length() > kMaxPasswordLength) {
            VSIP_LOG(0, "[ERROR]: authenticateUser: password size exceeds the limit (%d)",
                     static_cast<int>(kMaxPasswordLength));
            return VSIPRes::INVALID_PARAMETER;
        }
        if (!Encrypt(m_aesKey, password, encryptedPassword)) {
            VSIP_LOG(0, "[ERROR]: authenticateUser: cannot encrypt password");
            return VSIPRes::SECURITY_ERROR;
        }
    }

    const VSIPUserAuthenticationCommand command(
        VSIPUserAuthenticationCommand::AccountingCode(accountingMode), permission == VSIPPermission::EXTENDED,
        encryptedId.data(), static_cast<uint32_t>(encryptedId.size()), encryptedPassword.data(),
        static_cast<uint32_t>(encryptedPassword.size()));
    // Starts as INVALID_ID.
    uint8_t verdict = VSIPAuthenticationResult::INVALID_ID;
    if (m_protocol.userAuthentication(command, verdict) != VSIPRes::SUCCESS) return m_protocol.getResult();
    // Maps the device's verdict to a result; any verdict not listed gives SECURITY_ERROR.
    switch (verdict) {
        case VSIPAuthenticationResult::SUCCESS: return VSIPRes::SUCCESS;
        case VSIPAuthenticationResult::INVALID_ID: return VSIPRes::INVALID_ID;
        case VSIPAuthenticationResult::INVALID_PASSWORD: return VSIPRes::INVALID_PASSWORD;
        case VSIPAuthenticationResult::NO_PERMISSION: return VSIPRes::NO_PERMISSION;
        case VSIPAuthenticationResult::INSUFFICIENT_QUOTA: return VSIPRes::EXCEEDED_ACCOUNT_QUOTA;
        case VSIPAuthenticationResult::AUTHENTICATION_ERROR: return VSIPRes::AUTHENTICATION_ERROR;
        default: return VSIPRes::SECURITY_ERROR;
    }
}

}  // namespace Inner
}  // namespace VSIPSDK
}  // namespace VelmoraFramework
