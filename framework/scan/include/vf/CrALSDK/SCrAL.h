#pragma once
// The crypto abstraction layer for authenticated and encrypted scanning: a session that makes keys
// and keys that wrap, encrypt and decrypt. This build carries no cryptography: the layer reports
// itself disabled, a session never opens, and every key operation refuses. The scan session asks
// IsEnabled first and then neither authenticates nor decrypts.

#include <cstdint>

#include "vf/SSharedPtr.h"

namespace VelmoraFramework {
namespace CrALSDK {

struct SCrALRes {
    enum E : uint32_t { SUCCESS = 0, UNKNOWN = 1, MISUSE = 2, NOT_SUPPORTED = 3, INVALID_PARAMETER = 4 };
    // The member's name; "UNDEFINED" for any other value.
    static const char* toString(uint32_t value);
};

struct SCrALMappingTable {
    // AES key size asked of deriveKey.
    enum KeySize : uint32_t { AES_128 = 0, AES_256 = 1 };
};

namespace Inner {
// What an opened session or key would hold; nothing makes one in this build.
class SCrALSessionInstance {};
class SCrALKeyInstance {};
}  // namespace Inner

// Started once per process through SCountedInitializer<SCrAL>.
class SCrAL {
public:
    static bool IsEnabled() { return false; }
    static bool DoInitialize() { return true; }
    static void DoDeinitialize() {}
    static uint32_t* DoGetCounter();

private:
    SCrAL() = delete;
};

class SCrALKey;

class SCrALSession {
public:
    SCrALSession() {}
    ~SCrALSession() { close(); }

    bool isOpened() const { return m_instance.get() != nullptr; }
    // NOT_SUPPORTED: no session can be had in this build (MISUSE on an opened one).
    SCrALRes::E open();
    void close() { m_instance = SSharedPtr<Inner::SCrALSessionInstance>(); }

    // MISUSE on a closed session, NOT_SUPPORTED on an opened one.
    SCrALRes::E generateECDHKeyPair(SCrALKey& keyPair);
    SCrALRes::E unwrapECDHKey(const void* data, uint32_t size, SCrALKey& key);
    SCrALRes::E unwrapAESKey(const void* data, uint32_t size, SCrALMappingTable::KeySize keySize, SCrALKey& key);
    SCrALRes::E deriveKey(const SCrALKey& ownKeyPair, const SCrALKey& peerPublicKey,
                          SCrALMappingTable::KeySize keySize, SCrALKey& key);

private:
    SCrALSession(const SCrALSession&) = delete;
    SCrALSession& operator=(const SCrALSession&) = delete;

    SSharedPtr<Inner::SCrALSessionInstance> m_instance;
};

class SCrALKey {
public:
    SCrALKey() {}
    ~SCrALKey() { close(); }

    bool isOpened() const { return m_key.get() != nullptr; }
    void close();
    // Closes, then takes both instances when a key instance is given.
    void reset(const SSharedPtr<Inner::SCrALSessionInstance>& session,
               const SSharedPtr<Inner::SCrALKeyInstance>& key);

    // Sizes of the buffers the operations need; 1 in this build.
    uint32_t getWrappedKeySize() const { return 1; }
    uint32_t getEncryptedDataSize(uint32_t plainSize) const;
    uint32_t getDecryptedDataSize(uint32_t cipherSize) const;

    // MISUSE on a closed key, NOT_SUPPORTED on an opened one. size: the buffer's size in, the
    // bytes written out.
    SCrALRes::E wrap(void* buffer, uint32_t& size) const;
    SCrALRes::E symmetricEncrypt(const void* data, uint32_t size, void* out, uint32_t& outSize) const;
    SCrALRes::E symmetricDecrypt(const void* data, uint32_t size, void* out, uint32_t& outSize) const;

private:
    SCrALKey(const SCrALKey&) = delete;
    SCrALKey& operator=(const SCrALKey&) = delete;

    SSharedPtr<Inner::SCrALSessionInstance> m_session;
    SSharedPtr<Inner::SCrALKeyInstance> m_key;
};

}  // namespace CrALSDK
}  // namespace VelmoraFramework
