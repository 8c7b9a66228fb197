#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320, as zlib's crc32()).
// *crc is the running value: start with 0 and pass the result of one piece
// as the start of the next, so CalcCrc32 over "ab" equals CalcCrc32 over "a"
// followed by CalcCrc32 over "b" with the same crc. "123456789" from 0 gives
// 0xCBF43926. The updated value is also returned; a null crc starts from 0.
// A zero length leaves the value unchanged (bytes may then be null).
uint32_t CalcCrc32(const uint8_t* bytes, size_t length, uint32_t* crc);
