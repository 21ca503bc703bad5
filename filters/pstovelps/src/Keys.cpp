/*
 * Reads the filter's key file into a PSKeys. LoadPSKeys opens the file, refuses it unless its
 * owner and mode pass the check, and hands an unbuffered stream to ParseKeys. ParseKeys reads it
 * line by line into a pin key and a table of key rows. Any failure leaves the keys cleared and a
 * status that PSKeysProblem turns into a message. The line buffer is wiped after reading, so no
 * key text stays behind.
 */
#include "vf/pstovelps/Keys.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace pstovelps {
namespace {

int HexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts exactly 2 * kKeyRowBytes hex digits of either case, two per byte with the high nibble
// first: "A5" gives 10 << 4 | 5 = 165. A bad digit returns false and leaves the row partly
// written.
bool ParseRow(const char* hex, size_t length, unsigned char row[kKeyRowBytes]) {
    if (length != 2 * kKeyRowBytes) return false;
    for (size_t i = 0; i < kKeyRowBytes; ++i) {
        const int high = HexValue(hex[2 * i]), low = HexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        row[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return true;
}

// Splits a line into at most three blank-separated words; returns their count, or 4 for more.
int SplitWords(char* line, char* words[3], size_t lengths[3]) {
    // The line is not cut, so the words are not terminated and callers must use the returned
    // lengths. A fourth word stops the scan at once, so words and lengths never hold more than
    // three.
    int count = 0;
    char* p = line;
    while (true) {
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '\0') return count;
        if (count == 3) return 4;
        words[count] = p;
        while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
        lengths[count] = static_cast<size_t>(p - words[count]);
        ++count;
    }
}

bool ParseKeys(FILE* in, PSKeys* keys) {
    // seen catches a repeated row index, which makes the file malformed. rows counts distinct
    // rows, because a file must give no rows or all kKeyRows of them.
    bool seen[kKeyRows] = {};
    int rows = 0;
    char line[256];
    bool ok = true;
    while (ok && fgets(line, sizeof line, in) != nullptr) {
        size_t length = strlen(line);
        // A full buffer with no newline means fgets split a line, and the whole file is then
        // refused.
        if (length == sizeof line - 1 && line[length - 1] != '\n') {
            ok = false;  // over-long line
            break;
        }
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
        char* words[3];
        size_t lengths[3];
        const int count = SplitWords(line, words, lengths);
        if (count == 0 || words[0][0] == '#') continue;
        // The length is checked as well, because strncmp over lengths[0] bytes would also accept a
        // shorter prefix of PinKey. A second PinKey line, or a value that is not exactly
        // kPinKeyDigits decimal digits, refuses the file.
        if (count == 2 && strncmp(words[0], "PinKey", lengths[0]) == 0 && lengths[0] == 6) {
            ok = lengths[1] == kPinKeyDigits && !keys->havePinKey;
            for (size_t i = 0; ok && i < lengths[1]; ++i)
                ok = isdigit(static_cast<unsigned char>(words[1][i]));
            if (ok) {
                memcpy(keys->pinKey, words[1], kPinKeyDigits);
                keys->pinKey[kPinKeyDigits] = '\0';
                keys->havePinKey = true;
            }
        } else if (count == 3 && strncmp(words[0], "KeyRow", lengths[0]) == 0 && lengths[0] == 6) {
            int index = 0;
            ok = lengths[1] >= 1 && lengths[1] <= 2;
            for (size_t i = 0; ok && i < lengths[1]; ++i) {
                ok = isdigit(static_cast<unsigned char>(words[1][i]));
                index = index * 10 + (words[1][i] - '0');
            }
            ok = ok && !seen[index] && ParseRow(words[2], lengths[2], keys->table[index]);
            if (ok) {
                seen[index] = true;
                ++rows;
            }
        } else {
            ok = false;
        }
    }
    OPENSSL_cleanse(line, sizeof line);
    if (ok && rows != 0 && rows != kKeyRows) ok = false;
    if (!ok || ferror(in)) return false;
    // A file with only a PinKey, or with nothing but comments, still succeeds, and haveTable is
    // then false.
    keys->haveTable = rows == kKeyRows;
    return true;
}

}  // namespace

void LoadPSKeys(const char* path, PSKeys* keys) {
    // Cleared first so that keys from an earlier call never survive a failure. KEYS_MISSING stands
    // for any failure to open or wrap the file.
    ClearPSKeys(keys);
    keys->status = KEYS_MISSING;
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;
    struct stat st;
    // The file must belong to root (or to the user the filter runs as) and be neither writable by
    // anyone else nor readable by all: a key that others can change or read is no secret.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid()) ||
        (st.st_mode & (S_IWGRP | S_IRWXO)) != 0) {
        close(fd);
        keys->status = KEYS_UNSAFE;
        return;
    }
    // Once fdopen succeeds the stream owns fd and fclose closes it, so only a failed fdopen needs
    // close.
    FILE* in = fdopen(fd, "r");
    if (in == nullptr) {
        close(fd);
        return;
    }
    setvbuf(in, nullptr, _IONBF, 0);  // no stdio buffer left holding key text
    const bool ok = ParseKeys(in, keys);
    fclose(in);
    if (!ok) {
        // ParseKeys may have stored rows or a pin key before it failed, so they are wiped again.
        ClearPSKeys(keys);
        keys->status = KEYS_MALFORMED;
        return;
    }
    keys->status = KEYS_OK;
}

void ClearPSKeys(PSKeys* keys) {
    OPENSSL_cleanse(keys->table, sizeof keys->table);
    OPENSSL_cleanse(keys->pinKey, sizeof keys->pinKey);
    keys->haveTable = false;
    keys->havePinKey = false;
}

// A status of KEYS_OK also ends here, because a file that was read may still hold no table or pin
// key.
const char* PSKeysProblem(const PSKeys* keys) {
    switch (keys->status) {
        case KEYS_MISSING:
            return "the key file cannot be read";
        case KEYS_UNSAFE:
            return "the key file may be changed or read by other users";
        case KEYS_MALFORMED:
            return "the key file is malformed";
        case KEYS_OK:
            break;
    }
    return "the key file does not hold the key";
}

}  // namespace pstovelps
