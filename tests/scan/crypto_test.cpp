// The crypto layer as this build has it (disabled: every operation refuses), the authentication
// commands' layouts, and a session that authenticates no one while the layer is off.
#include <gtest/gtest.h>

#include <cstring>

#include "support/scanner/SimulatedScannerPort.h"
#include "vf/CrALSDK/SCrAL.h"
#include "vf/SCountedInitializer.h"
#include "vf/VSIPSDK/Inner/VSIPSessionImpl.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::CrALSDK;
using namespace VelmoraFramework::VSIPSDK;
using namespace VelmoraFramework::VSIPSDK::Inner;

namespace {

TEST(CryptoLayer, IsDisabledButStartsAndStops) {
    EXPECT_FALSE(SCrAL::IsEnabled());
    // The counter is compared with its starting value, since it need not be zero when this test
    // starts.
    const uint32_t before = *SCrAL::DoGetCounter();
    EXPECT_TRUE(SCountedInitializer<SCrAL>::Initialize());
    EXPECT_TRUE(SCountedInitializer<SCrAL>::Initialize());
    // Each Initialize adds one, and each Deinitialize takes one away.
    EXPECT_EQ(*SCrAL::DoGetCounter(), before + 2);
    SCountedInitializer<SCrAL>::Deinitialize();
    SCountedInitializer<SCrAL>::Deinitialize();
    EXPECT_EQ(*SCrAL::DoGetCounter(), before);
}

TEST(CryptoLayer, SessionNeverOpensAndRefusesEveryKeyOperation) {
    SCrALSession session;
    EXPECT_FALSE(session.isOpened());
    // Opening is not supported, and the session stays closed afterwards.
    EXPECT_EQ(session.open(), SCrALRes::NOT_SUPPORTED);
    EXPECT_FALSE(session.isOpened());
    SCrALKey a, b, out;
    const uint8_t data[4] = {};
    // Every key operation on a session that is not open answers MISUSE and leaves the output key
    // closed.
    EXPECT_EQ(session.generateECDHKeyPair(out), SCrALRes::MISUSE);
    EXPECT_EQ(session.unwrapECDHKey(data, 4, out), SCrALRes::MISUSE);
    EXPECT_EQ(session.unwrapAESKey(data, 4, SCrALMappingTable::AES_256, out), SCrALRes::MISUSE);
    EXPECT_EQ(session.deriveKey(a, b, SCrALMappingTable::AES_128, out), SCrALRes::MISUSE);
    EXPECT_FALSE(out.isOpened());
    session.close();
}

TEST(CryptoLayer, KeysRefuseClosedOrNot) {
    SCrALKey key;
    uint8_t buffer[8] = {};
    uint32_t size = sizeof buffer;
    // A key that is not open reports 1 for every size and refuses every operation with MISUSE.
    EXPECT_EQ(key.getWrappedKeySize(), 1u);
    EXPECT_EQ(key.getEncryptedDataSize(100), 1u);
    EXPECT_EQ(key.getDecryptedDataSize(100), 1u);
    EXPECT_EQ(key.wrap(buffer, size), SCrALRes::MISUSE);
    EXPECT_EQ(key.symmetricEncrypt(buffer, 4, buffer, size), SCrALRes::MISUSE);
    EXPECT_EQ(key.symmetricDecrypt(buffer, 4, buffer, size), SCrALRes::MISUSE);

    // A session instance without a key instance leaves the key closed.
    key.reset(SSharedPtr<CrALSDK::Inner::SCrALSessionInstance>(new CrALSDK::Inner::SCrALSessionInstance),
              SSharedPtr<CrALSDK::Inner::SCrALKeyInstance>());
    EXPECT_FALSE(key.isOpened()) << "no key instance: stays closed";
    // A key instance alone is enough to open the key, yet its operations then answer NOT_SUPPORTED
    // instead of MISUSE.
    key.reset(SSharedPtr<CrALSDK::Inner::SCrALSessionInstance>(), SSharedPtr<CrALSDK::Inner::SCrALKeyInstance>(new CrALSDK::Inner::SCrALKeyInstance));
    EXPECT_TRUE(key.isOpened());
    EXPECT_EQ(key.wrap(buffer, size), SCrALRes::NOT_SUPPORTED);
    EXPECT_EQ(key.symmetricDecrypt(buffer, 4, buffer, size), SCrALRes::NOT_SUPPORTED);
    key.close();
    EXPECT_FALSE(key.isOpened());

    EXPECT_STREQ(SCrALRes::toString(SCrALRes::INVALID_PARAMETER), "INVALID_PARAMETER");
    // A code outside the known results maps to UNDEFINED.
    EXPECT_STREQ(SCrALRes::toString(5), "UNDEFINED");
}

TEST(AuthenticationCommands, UserAuthenticationLayout) {
    const struct {
        uint32_t mode;
        uint8_t code;
    } codes[] = {{1, 0}, {2, 1}, {4, 2}, {8, 3}, {3, 0}, {16, 0}};
    for (const auto& c : codes) EXPECT_EQ(VSIPUserAuthenticationCommand::AccountingCode(c.mode), c.code) << c.mode;

    // PIN-code accounting sends the password only.
    const uint8_t pin[4] = {9, 8, 7, 6};
    const VSIPUserAuthenticationCommand pinOnly(3, false, nullptr, 0, pin, 4);
    // The command is 255 bytes. The user id length is a 4-byte big-endian field at offset 6, and
    // the id itself starts at 10. The password length sits at 154, and the password starts at 158.
    EXPECT_EQ(pinOnly.size(), 255u);
    EXPECT_EQ(ReadBE(pinOnly.data(), 255, 6, 4), 0u);
    EXPECT_EQ(ReadBE(pinOnly.data(), 255, 154, 4), 4u);
    EXPECT_EQ(std::memcmp(pinOnly.data() + 158, pin, 4), 0);
    // Byte 5 carries the boolean argument, 0 here and 1 in the next command.
    EXPECT_EQ(pinOnly[5], 0);

    // Credentials too long for their fields are not copied at all.
    uint8_t longId[145];
    std::memset(longId, 'x', sizeof longId);
    // The id field runs from byte 10 to 154, so it holds 144 bytes and 145 is one too many. The
    // length is still written, but neither the id nor the 4-byte password is copied.
    const VSIPUserAuthenticationCommand tooLong(0, true, longId, 145, pin, 4);
    EXPECT_EQ(ReadBE(tooLong.data(), 255, 6, 4), 145u);
    EXPECT_EQ(tooLong[10], 0);
    EXPECT_EQ(tooLong[158], 0);
    EXPECT_EQ(tooLong[5], 1);

    uint8_t key[300];
    std::memset(key, 0x5A, sizeof key);
    const VSIPExchangePublicKeyCommand exchange(key, 300);
    // Byte 4 is the key length, capped at 240 (0xF0). The key starts at byte 5, so 244 is its last
    // byte and 245 stays zero.
    EXPECT_EQ(exchange[4], 0xF0);
    EXPECT_EQ(exchange[244], 0x5A);
    EXPECT_EQ(exchange[245], 0) << "a wrapped key fills at most 240 bytes";

    EXPECT_STREQ(VSIPAuthenticationResult::toString(4), "INSUFFICIENT_QUOTA");
    EXPECT_STREQ(VSIPAuthenticationResult::toString(255), "AUTHENTICATION_ERROR");
}

TEST(Authentication, DisabledLayerAuthenticatesWithoutAWord) {
    vftest::SimulatedCapabilities caps;
    // The simulated scanner advertises both encryption and authentication.
    caps.features |= vftest::vsip::ENCRYPTION_FEATURE | vftest::vsip::AUTHENTICATION_FEATURE;
    vftest::ScannerSimulator scanner(caps);
    vftest::SimulatedScannerInfo info(scanner);
    Common::SDevice device;
    ASSERT_EQ(device.open(info), Common::SDeviceRes::SUCCESS);
    Common::SEmptyCallback callback;
    VSIPSessionImpl session(device, callback, VSIPSessionConfig());
    VSIPCapabilities read;
    // Reading the capabilities first lets the session learn the scanner's features. Clearing the
    // records afterwards leaves only what the authentication calls send.
    ASSERT_EQ(session.getCapabilitiesStandard(read), VSIPRes::SUCCESS);
    scanner.clearRecords();
    EXPECT_EQ(session.authenticateUser("user", "secret", VSIPAccountingMode::ACCOUNTING, VSIPPermission::DEFAULT),
              VSIPRes::SUCCESS);
    EXPECT_EQ(session.authenticateUser("", "", VSIPAccountingMode::PINCODE_PASSWORD, VSIPPermission::EXTENDED),
              VSIPRes::SUCCESS);
    // Both calls succeed, yet nothing at all reaches the scanner.
    EXPECT_TRUE(scanner.received().empty()) << "neither EXCHANGE PUBLIC KEY nor USER AUTHENTICATION";
}

}  // namespace
