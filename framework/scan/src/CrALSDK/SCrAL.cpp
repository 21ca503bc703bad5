/*
 * Gives the cryptographic layer's interface without doing any cryptography. Each session and key
 * operation answers NOT_SUPPORTED when its object is opened and MISUSE when it is not.
 * SCrALSession::open is the exception: MISUSE when already opened, NOT_SUPPORTED otherwise, so a
 * session never becomes opened here. A key holds shared references to its session and key
 * instance, which close drops and reset rebinds.
 */
#include "vf/CrALSDK/SCrAL.h"

namespace VelmoraFramework {
namespace CrALSDK {

namespace {
// Static storage starting at zero; DoGetCounter hands out its address, so every caller reads and
// writes this same value.
uint32_t s_counter = 0;
}

const char* SCrALRes::toString(uint32_t value) {
    switch (value) {
        case SUCCESS: return "SUCCESS";
        case UNKNOWN: return "UNKNOWN";
        case MISUSE: return "MISUSE";
        case NOT_SUPPORTED: return "NOT_SUPPORTED";
        case INVALID_PARAMETER: return "INVALID_PARAMETER";
        // Any value outside the four members, including a result cast from another enumeration,
        // prints as "UNDEFINED".
        default: return "UNDEFINED";
    }
}

uint32_t* SCrAL::DoGetCounter() { return &s_counter; }

// The test runs the other way round from the key and session operations below: an opened session
// is the misuse here.
SCrALRes::E SCrALSession::open() { return isOpened() ? SCrALRes::MISUSE : SCrALRes::NOT_SUPPORTED; }

SCrALRes::E SCrALSession::generateECDHKeyPair(SCrALKey&) {
    return isOpened() ? SCrALRes::NOT_SUPPORTED : SCrALRes::MISUSE;
}

SCrALRes::E SCrALSession::unwrapECDHKey(const void*, uint32_t, SCrALKey&) {
    return isOpened() ? SCrALRes::NOT_SUPPORTED : SCrALRes::MISUSE;
}

SCrALRes::E SCrALSession::unwrapAESKey(const void*, uint32_t, SCrALMappingTable::KeySize, SCrALKey&) {
    return isOpened() ? SCrALRes::NOT_SUPPORTED : SCrALRes::MISUSE;
}

SCrALRes::E SCrALSession::deriveKey(const SCrALKey&, const SCrALKey&, SCrALMappingTable::KeySize, SCrALKey&) {
    return isOpened() ? SCrALRes::NOT_SUPPORTED : SCrALRes::MISUSE;
}

void SCrALKey::close() {
    m_key = SSharedPtr<Inner::SCrALKeyInstance>();
    m_session = SSharedPtr<Inner::SCrALSessionInstance>();
}

void SCrALKey::reset(const SSharedPtr<Inner::SCrALSessionInstance>& session,
                     const SSharedPtr<Inner::SCrALKeyInstance>& key) {
    // close runs first, so a null key leaves the object holding neither a key nor the session
    // passed in.
    close();
    if (key.get() == nullptr) return;
    m_session = session;
    m_key = key;
}

// Both sizes are 1 whatever length is asked about.
uint32_t SCrALKey::getEncryptedDataSize(uint32_t) const { return 1; }
uint32_t SCrALKey::getDecryptedDataSize(uint32_t) const { return 1; }

SCrALRes::E SCrALKey::wrap(void*, uint32_t&) const {
    return isOpened() ? SCrALRes::NOT_SUPPORTED : SCrALRes::MISUSE;
}

SCrALRes::E SCrALKey::symmetricEncrypt(const void*, uint32_t, void*, uint32_t&) const {
    return isOpened() ? SCrALRes::NOT_SUPPORTED : SCrALRes::MISUSE;
}

SCrALRes::E SCrALKey::symmetricDecrypt(const void*, uint32_t, void*, uint32_t&) const {
    return isOpened() ? SCrALRes::NOT_SUPPORTED : SCrALRes::MISUSE;
}

}  // namespace CrALSDK
}  // namespace VelmoraFramework
