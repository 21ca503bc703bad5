/*
 * Tests the PJL lines that carry a sealed password and the loader of the key file. The fixture
 * writes the test key file with mode 0640 and loads it into keys. Block builds a password block
 * and Write runs WriteSecurePasswordWith with fixed table rows into a memory stream. The first
 * test decrypts the output with the openssl command as the printer would. The others check the
 * golden key, how rows are drawn, refusal without a table and which key files load.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PsTest.h"
#include "vf/pstovelps/Keys.h"
#include "vf/pstovelps/SecurePassword.h"

using namespace pstovelps;

namespace {

// Two uppercase digits per byte, e.g. {0x0a, 0xff} gives "0AFF"; digits holds two digits and the
// terminator.
std::string Hex(const unsigned char* bytes, size_t count) {
    std::string text;
    char digits[3];
    for (size_t i = 0; i < count; ++i) {
        snprintf(digits, sizeof digits, "%02X", bytes[i]);
        text += digits;
    }
    return text;
}

// Inverse of Hex; a trailing odd digit is dropped because the loop needs two digits, and std::stoi
// throws on a non-hex pair.
std::string Unhex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

class SecurePasswordTest : public ::testing::Test {
protected:
    // Mode 0640 matters: PSKeysFile below shows that a world-readable or group-writable file loads
    // as KEYS_UNSAFE with no table.
    void SetUp() override {
        pstest::WriteFile(dir / "keys", pstest::TestKeys(), 0640);
        LoadPSKeys((dir / "keys").c_str(), &keys);
        ASSERT_EQ(keys.status, KEYS_OK);
        ASSERT_TRUE(keys.haveTable);
    }

    // Byte 0 holds the length and the text starts at byte 4, with zeros elsewhere: "abcd" gives 04
    // 00 00 00 61 62 63 64 and then zeros. The 96-digit ciphertext decrypting to the block means
    // kPasswordBlockBytes is 48.
    static std::string Block(const std::string& password) {
        std::string block(kPasswordBlockBytes, '\0');
        block[0] = static_cast<char>(password.size());
        block.replace(4, password.size(), password);
        return block;
    }

    // Copies into an array because the writer takes raw bytes; the memory stream's text is only
    // complete after fclose.
    std::string Write(const std::string& block, int first, int second) {
        unsigned char bytes[kPasswordBlockBytes];
        memcpy(bytes, block.data(), sizeof bytes);
        char* text = nullptr;
        size_t length = 0;
        FILE* out = open_memstream(&text, &length);
        EXPECT_EQ(WriteSecurePasswordWith(bytes, &keys, first, second, out), 0);
        fclose(out);
        std::string lines(text, length);
        free(text);
        return lines;
    }

    pstest::TempDir dir;
    PSKeys keys;
};

TEST_F(SecurePasswordTest, OpenSSLDecryptsWhatThePrinterGets) {
    for (const std::string& password :
         {std::string("abcd"), std::string("0123456789abcdefghijklmnopqrstuv")}) {
        // Fixed rows, so the expected SEEDTABLEINDEX is exactly 3.
        const int first = 3, second = 58;
        const std::string block = Block(password);
        const std::string lines = Write(block, first, second);
        std::vector<std::string> m;
        // Each {H} captures a hex field: 32 digits are the 16-byte golden key, 96 digits the
        // 48-byte ciphertext, three AES blocks.
        ASSERT_TRUE(pstest::Shape(lines,
                                  "@PJL SET SEEDTABLEINDEX=3\r\n@PJL SET VELGOLDENKEY={H}\r\n"
                                  "@PJL SET ACCOUNTING_INFORMATION_SECUREPASSWORD=\"{H}\"\r\n",
                                  &m))
            << lines;
        ASSERT_EQ(m[0].size(), 32u);
        ASSERT_EQ(m[1].size(), 96u);
        unsigned char golden[16];
        for (int i = 0; i < 16; ++i) golden[i] = keys.table[first][i] ^ keys.table[second][i];
        EXPECT_EQ(m[0], Hex(golden, 16));

        // What the printer does: the key is its row at SEEDTABLEINDEX combined with VELGOLDENKEY.
        unsigned char key[16];
        const std::string goldenBytes = Unhex(m[0]);
        for (int i = 0; i < 16; ++i)
            key[i] = keys.table[first][i] ^ static_cast<unsigned char>(goldenBytes[size_t(i)]);
        pstest::WriteFile(dir / "sealed", Unhex(m[1]));
        // AES-128-CBC with a zero IV and no padding; -nopad needs a length that is a multiple of
        // 16, which 48 is.
        const pstest::RunResult openssl = pstest::Run(
            dir, {"openssl", "enc", "-d", "-aes-128-cbc", "-nopad", "-K", Hex(key, 16), "-iv", "0"}, {},
            dir / "sealed");
        ASSERT_EQ(openssl.status, 0) << openssl.err;
        EXPECT_EQ(openssl.out, block);
    }
}

TEST_F(SecurePasswordTest, EqualRowsGiveAZeroGoldenKey) {
    const std::string lines = Write(Block("abcd"), 7, 7);
    // XOR of a row with itself: 16 zero bytes, 32 zero digits.
    EXPECT_NE(lines.find("@PJL SET VELGOLDENKEY=" + std::string(32, '0') + "\r\n"), std::string::npos);
}

TEST_F(SecurePasswordTest, RandomRowsAndTheirRules) {
    struct Case {
        uint32_t v1, v2;
        int first, second;
    } cases[] = {
        {1234, 7, 34, 7},
        {5, 5, 5, 6},     // the same draw twice: the next row
        {99, 99, 99, 0},  // ... wrapping round
        {5, 105, 5, 5},   // another draw with the same remainder keeps it
        {4294967295u, 95, 95, 96},
    };
    for (const auto& c : cases) {
        int first = -1, second = -1;
        // The cases fit first = v1 % 100 and second = v2 % 100, with second moved to the next row,
        // mod 100, only when v1 == v2: 5 and 5 give 6, 99 and 99 give 0, but 5 and 105 keep 5.
        SecureIndexesFromDraws(c.v1, c.v2, &first, &second);
        EXPECT_EQ(first, c.first) << c.v1 << " " << c.v2;
        EXPECT_EQ(second, c.second) << c.v1 << " " << c.v2;
    }
    unsigned char block[kPasswordBlockBytes] = {4, 0, 0, 0, 'a', 'b', 'c', 'd'};
    char* text = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    // The rows are drawn here, so only the shape is checked; {D} captures the decimal index.
    EXPECT_EQ(WriteSecurePassword(block, &keys, out), 0);
    fclose(out);
    std::vector<std::string> fields;
    EXPECT_TRUE(pstest::Shape(std::string(text, length),
                              "@PJL SET SEEDTABLEINDEX={D}\r\n@PJL SET VELGOLDENKEY={H}\r\n"
                              "@PJL SET ACCOUNTING_INFORMATION_SECUREPASSWORD=\"{H}\"\r\n",
                              &fields));
    ASSERT_FALSE(fields.empty());
    // The index has no leading zero: one digit, or two not starting with 0.
    EXPECT_TRUE(fields[0].size() == 1 || (fields[0].size() == 2 && fields[0][0] != '0')) << fields[0];
    free(text);
}

TEST_F(SecurePasswordTest, NothingWithoutTheTable) {
    PSKeys none;
    unsigned char block[kPasswordBlockBytes] = {};
    char* text = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    // A PSKeys never loaded has no table, and row 100 is past the last row; both return -1, and
    // length 0 shows nothing was written first.
    EXPECT_EQ(WriteSecurePassword(block, &none, out), -1);
    EXPECT_EQ(WriteSecurePasswordWith(block, &keys, 100, 0, out), -1);
    fclose(out);
    EXPECT_EQ(length, 0u);
    free(text);
}

TEST(PSKeysFile, OnlySafeAndWellFormedFilesCount) {
    pstest::TempDir dir;
    const std::string all = pstest::TestKeys();
    const std::string pinOnly = "PinKey 1234567890123456789012345\n";
    // Cuts the file just before row 99's line, leaving rows 0 to 98.
    std::string rows99 = all.substr(0, all.rfind("KeyRow 99"));
    struct Case {
        const char* what;
        std::string content;
        mode_t mode;
        PSKeysStatus status;
        bool table, pin;
    } cases[] = {
        {"all", all, 0640, KEYS_OK, true, true},
        {"owner only", all, 0600, KEYS_OK, true, true},
        {"pin key only", pinOnly, 0640, KEYS_OK, false, true},
        {"readable by all", all, 0644, KEYS_UNSAFE, false, false},
        {"writable by the group", all, 0660, KEYS_UNSAFE, false, false},
        {"a missing row", rows99, 0640, KEYS_MALFORMED, false, false},
        {"a row twice", all + "KeyRow 5 00000000000000000000000000000000\n", 0640, KEYS_MALFORMED, false,
         false},
        {"short pin key", "PinKey 123456789012345678901234\n", 0640, KEYS_MALFORMED, false, false},
        {"bad hex", "KeyRow 0 0000000000000000000000000000000g\n", 0640, KEYS_MALFORMED, false, false},
        {"unknown item", "Key 1\n", 0640, KEYS_MALFORMED, false, false},
        {"row out of range", "KeyRow 100 00000000000000000000000000000000\n", 0640, KEYS_MALFORMED, false,
         false},
    };
    for (const auto& c : cases) {
        pstest::WriteFile(dir / "keys", c.content, c.mode);
        // A fresh PSKeys per case, so the flags reflect this load alone; any malformed line drops
        // the pin key too.
        PSKeys keys;
        LoadPSKeys((dir / "keys").c_str(), &keys);
        EXPECT_EQ(keys.status, c.status) << c.what;
        EXPECT_EQ(keys.haveTable, c.table) << c.what;
        EXPECT_EQ(keys.havePinKey, c.pin) << c.what;
    }
    PSKeys keys;
    LoadPSKeys((dir / "missing").c_str(), &keys);
    EXPECT_EQ(keys.status, KEYS_MISSING);
    pstest::WriteFile(dir / "keys", all, 0640);
    LoadPSKeys((dir / "keys").c_str(), &keys);
    // First and last byte of row 17, checking that parsed bytes land in table[row][byte] order.
    EXPECT_EQ(keys.table[17][0], 17);
    EXPECT_EQ(keys.table[17][15], 32);
    EXPECT_STREQ(keys.pinKey, "1234567890123456789012345");
}

}  // namespace
