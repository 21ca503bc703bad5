/*
 * Builds the secure password lines of a PJL header from the key table. Two row indexes are drawn
 * from the kernel's random source, and the XOR of the two rows is written in hex. The caller's
 * password block is encrypted in place with the second row. WriteSecurePassword draws the indexes,
 * and WriteSecurePasswordWith, which takes them as arguments, does the rest. Raw and hex key
 * material is wiped from the stack once used.
 */
#include "vf/pstovelps/SecurePassword.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "vf/pstovelps/TextUtil.h"

namespace pstovelps {
namespace {

// Writes 2 * count uppercase digits and a terminator, so text needs 2 * count + 1 chars; the byte
// 0xA5 gives "A5".
void ToHex(const unsigned char* bytes, size_t count, char* text) {
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < count; ++i) {
        text[2 * i] = kHex[bytes[i] >> 4];
        text[2 * i + 1] = kHex[bytes[i] & 0x0F];
    }
    text[2 * count] = '\0';
}

// Runs one AES-128-CBC pass with a zero IV and padding off. kPasswordBlockBytes must therefore be
// whole cipher blocks, or the final call fails. block is overwritten only on success, and the
// scratch copy is wiped either way.
bool EncryptBlock(unsigned char block[kPasswordBlockBytes], const unsigned char key[kKeyRowBytes]) {
    static const unsigned char kZeroIv[16] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return false;
    unsigned char sealed[kPasswordBlockBytes];
    int length = 0, tail = 0;
    const bool ok =
        EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, kZeroIv) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_EncryptUpdate(ctx, sealed, &length, block, static_cast<int>(kPasswordBlockBytes)) == 1 &&
        EVP_EncryptFinal_ex(ctx, sealed + length, &tail) == 1 &&
        length + tail == static_cast<int>(kPasswordBlockBytes);
    EVP_CIPHER_CTX_free(ctx);
    if (ok) memcpy(block, sealed, kPasswordBlockBytes);
    OPENSSL_cleanse(sealed, sizeof sealed);
    return ok;
}

}  // namespace

void SecureIndexesFromDraws(uint32_t v1, uint32_t v2, int* first, int* second) {
    *first = static_cast<int>(v1 % kKeyRows);
    // v2 is raised by one only when its raw value, before reduction, equals first. Since first is
    // below kKeyRows, v2 + 1 cannot wrap.
    const uint32_t v = v2 == static_cast<uint32_t>(*first) ? v2 + 1 : v2;
    *second = static_cast<int>(v % kKeyRows);
}

int WriteSecurePasswordWith(unsigned char block[kPasswordBlockBytes], const PSKeys* keys, int first,
                            int second, FILE* out) {
    // A missing table, or an index outside 0 to kKeyRows - 1, is refused before block or out is
    // touched.
    if (keys == nullptr || !keys->haveTable || first < 0 || first >= kKeyRows || second < 0 ||
        second >= kKeyRows) {
        return -1;
    }
    const unsigned char* key = keys->table[second];
    unsigned char golden[kKeyRowBytes];
    for (size_t i = 0; i < kKeyRowBytes; ++i) golden[i] = keys->table[first][i] ^ key[i];
    char goldenHex[2 * kKeyRowBytes + 1];
    ToHex(golden, kKeyRowBytes, goldenHex);
    OPENSSL_cleanse(golden, sizeof golden);
    // If encryption fails, nothing is printed and block is unchanged.
    if (!EncryptBlock(block, key)) {
        OPENSSL_cleanse(goldenHex, sizeof goldenHex);
        return -1;
    }
    char index[24];
    IntToDecimal(static_cast<unsigned>(first), index);
    char sealedHex[2 * kPasswordBlockBytes + 1];
    ToHex(block, kPasswordBlockBytes, sealedHex);
    fprintf(out, "%s%s%c%c", "@PJL SET SEEDTABLEINDEX=", index, 13, 10);
    fprintf(out, "%s%s%c%c", "@PJL SET VELGOLDENKEY=", goldenHex, 13, 10);
    fprintf(out, "%s\"%s\"%c%c", "@PJL SET ACCOUNTING_INFORMATION_SECUREPASSWORD=", sealedHex, 13, 10);
    OPENSSL_cleanse(goldenHex, sizeof goldenHex);
    return 0;
}

int WriteSecurePassword(unsigned char block[kPasswordBlockBytes], const PSKeys* keys, FILE* out) {
    uint32_t draws[2];
    size_t got = 0;
    // getrandom may return fewer bytes than asked or fail with EINTR, and both cases are retried
    // until all of draws is filled. Any other error returns -1 with nothing written.
    while (got < sizeof draws) {
        const ssize_t n = getrandom(reinterpret_cast<unsigned char*>(draws) + got, sizeof draws - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        got += static_cast<size_t>(n);
    }
    int first = 0, second = 0;
    SecureIndexesFromDraws(draws[0], draws[1], &first, &second);
    return WriteSecurePasswordWith(block, keys, first, second, out);
}

}  // namespace pstovelps
