/*
 * Implements the shared CUtility object: integer packing and unpacking in either byte order, token
 * cutting and the application folder. The object holds no state, so its calls may come in any
 * order.
 */
#include "platform/utility.h"

#include "platform/app_folder.h"

CUtility* CUtility::Instance() {
    // A function-local static is built on the first call and lives until the program exits.
    static CUtility instance;
    return &instance;
}

uint16_t CUtility::toUINT16(const uint8_t* bytes, int intel) const {
    // With intel set, {0x34, 0x12} gives 0x1234; with intel 0, the same bytes give 0x3412.
    if (intel != 0) return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

uint32_t CUtility::toUINT32(const uint8_t* bytes, int intel) const {
    if (intel == 0) return toBigEndianUINT32(bytes);
    // Each byte is widened to uint32_t before shifting, so byte 3 moves into the top bits without
    // passing through signed int.
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void CUtility::UINT16toBYTE(uint8_t* bytes, uint16_t value, int intel) const {
    const auto low = static_cast<uint8_t>(value & 0xFF);
    const auto high = static_cast<uint8_t>(value >> 8);
    bytes[0] = intel != 0 ? low : high;
    bytes[1] = intel != 0 ? high : low;
}

void CUtility::UINT32toBYTE(uint8_t* bytes, uint32_t value, int intel) const {
    if (intel == 0) {
        UINT32toBigEndianBYTE(bytes, value);
        return;
    }
    // Byte i takes bits 8i to 8i+7, so 0x11223344 is written as 44 33 22 11.
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t CUtility::toBigEndianUINT32(const uint8_t* bytes) const {
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
}

void CUtility::UINT32toBigEndianBYTE(uint8_t* bytes, uint32_t value) const {
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * (3 - i)));
}

std::wstring CUtility::GetToken(std::wstring& text, wchar_t separator) const {
    const size_t pos = text.find(separator);
    if (pos == std::wstring::npos) {
        std::wstring token;
        // swap moves the whole text into the token and leaves text empty in one step.
        token.swap(text);
        return token;
    }
    std::wstring token = text.substr(0, pos);
    // Erasing pos + 1 characters removes the separator along with the token.
    text.erase(0, pos + 1);
    return token;
}

std::wstring CUtility::GetAppFolder() const {
    return KtsAppFolder();
}
