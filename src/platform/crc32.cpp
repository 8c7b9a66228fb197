/*
 * Computes a CRC-32 with zlib's crc32(). It resumes from the caller's running value when one is
 * given and stores the new value back, so data can be checksummed piece by piece across calls.
 */
#include "platform/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

uint32_t CalcCrc32(const uint8_t* bytes, size_t length, uint32_t* crc) {
    uLong value = crc != nullptr ? *crc : 0;
    if (bytes != nullptr) {
        // zlib takes the length as uInt; feed longer inputs in pieces.
        constexpr size_t kChunk = 1u << 30;
        static_assert(kChunk <= UINT_MAX);
        while (length > 0) {
            const size_t piece = std::min(length, kChunk);
            value = crc32(value, bytes, static_cast<uInt>(piece));
            bytes += piece;
            length -= piece;
        }
    }
    const auto result = static_cast<uint32_t>(value);
    if (crc != nullptr) *crc = result;
    return result;
}
