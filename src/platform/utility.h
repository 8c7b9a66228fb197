#pragma once

#include <cstdint>
#include <string>

// Byte-order helpers, text tokens and the application folder, as one shared
// object (CUtility::Instance()).
//
// Byte order: the "intel" argument selects the order of the bytes in memory.
// Any non-zero value means least significant byte first (little-endian); 0
// means most significant byte first (big-endian). Non-zero rather than exactly
// 1 is taken as little-endian so that an unset byte-order setting (which reads
// as a negative number) keeps the little-endian default. The readers read and
// the writers write exactly 2 or 4 bytes and touch nothing else.
class CUtility {
  public:
    static CUtility* Instance();

    CUtility(const CUtility&) = delete;
    CUtility& operator=(const CUtility&) = delete;

    uint16_t toUINT16(const uint8_t* bytes, int intel) const;
    uint32_t toUINT32(const uint8_t* bytes, int intel) const;
    void UINT16toBYTE(uint8_t* bytes, uint16_t value, int intel) const;
    void UINT32toBYTE(uint8_t* bytes, uint32_t value, int intel) const;

    // Always most significant byte first.
    uint32_t toBigEndianUINT32(const uint8_t* bytes) const;
    void UINT32toBigEndianBYTE(uint8_t* bytes, uint32_t value) const;

    // Cuts the first token off text and returns it.
    // - separator found: returns the part before the first separator; text
    //   keeps what follows that separator (the separator itself is dropped).
    //   "a,b,c" gives "a" and leaves "b,c"; ",b" gives "" and leaves "b".
    // - no separator: returns the whole text and text becomes empty.
    // A trailing separator ("a,") leaves an empty text behind, so a loop that
    // runs while the text is not empty does not yield a final empty token.
    std::wstring GetToken(std::wstring& text, wchar_t separator) const;

    // The application folder (ends with '/'): prefixes schema paths and log
    // files. See KtsAppFolder().
    std::wstring GetAppFolder() const;

  private:
    CUtility() = default;
};
