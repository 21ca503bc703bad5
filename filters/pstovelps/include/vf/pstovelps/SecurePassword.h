#pragma once
// The encrypted form of the job-accounting password: AES-128-CBC under one row of the key table
// that the filter shares with the printer, the row named to the printer through a second row.

#include <cstdint>
#include <cstdio>

#include "vf/pstovelps/Keys.h"

namespace pstovelps {

constexpr size_t kPasswordBlockBytes = 48;

// The two table rows from two random draws: the first is v1 modulo 100; the second is v2 modulo
// 100, except that a v2 equal to the first index becomes the first index plus one first.
void SecureIndexesFromDraws(uint32_t v1, uint32_t v2, int* first, int* second);

// Encrypts block in place under the row at second and writes SEEDTABLEINDEX, VELGOLDENKEY and
// ACCOUNTING_INFORMATION_SECUREPASSWORD. Returns 0, or -1 when the keys lack the table or the
// cipher fails (nothing is written then).
int WriteSecurePasswordWith(unsigned char block[kPasswordBlockBytes], const PSKeys* keys, int first,
                            int second, FILE* out);

// The same with indexes drawn from the kernel's random source; -1 also when that fails.
int WriteSecurePassword(unsigned char block[kPasswordBlockBytes], const PSKeys* keys, FILE* out);

}  // namespace pstovelps
