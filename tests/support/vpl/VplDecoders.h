#pragma once
// Decoders for the band codecs of the printer job (modes 13, 14 and 17), written from the record
// formats, for checking what the filter writes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vpltest {

using Bytes = std::vector<uint8_t>;

// Each returns false (with the reason in *error) on a stream that does not decode to exactly
// width x lines bytes.
// Mode 13 codes runs of set bits; with inverted the runs are of clear bits (toner) in the plane.
bool decode_mode13(const uint8_t* data, size_t size, uint32_t width, uint32_t lines, bool inverted, Bytes& plane,
                   std::string* error = nullptr);
bool decode_rle(const uint8_t* data, size_t size, uint32_t width, uint32_t lines, Bytes& plane,
                std::string* error = nullptr);
bool decode_mode17(const uint8_t* data, size_t size, uint32_t width, uint32_t lines, Bytes& plane,
                   std::string* error = nullptr);

}  // namespace vpltest
