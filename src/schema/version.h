#pragma once

#include "platform/object.h"
#include "platform/version_info.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A version record: 28 bytes identifying the country variant, the software
// version and the model of a telephone system.
//
//   bytes 0..3   the number 24 (length of the rest), little-endian
//   byte  4      field 0: country code
//   bytes 5..13  field 1: main version, ASCII, NUL padded (at most 8 characters)
//   bytes 14..22 field 10: sub version, ASCII, NUL padded (at most 8 characters)
//   bytes 23..26 field 19: a 32-bit value, little-endian
//   byte  27     field 23: model code
class CVersion : public CObject {
  public:
    static constexpr size_t kSize = 28;
    enum Field { Country = 0, MainVersion = 1, SubVersion = 10, Value = 19, Model = 23 };

    CVersion() = default;
    CVersion(const CVersion& other) = default;
    CVersion& operator=(const CVersion& other) = default;
    // The first 28 bytes when at least 28 are given; else an empty record.
    CVersion(const uint8_t* data, size_t length);
    explicit CVersion(const tagVersionInfo& info);

    // A record is usable only when it holds 28 bytes.
    bool IsValid() const { return m_bytes.size() == kSize; }
    const std::vector<uint8_t>& GetBytes() const { return m_bytes; }

    int GetField(int field, int& out) const;
    int GetField(int field) const {
        int v = 0;
        GetField(field, v);
        return v;
    }
    int GetFieldText(int field, std::wstring& out) const;
    void SetField(int field, int number);
    void SetFieldText(int field, const std::wstring& text);

    void GetInfo(tagVersionInfo* out) const;
    void SetInfo(const tagVersionInfo& info);

    // 1 when country code and main version number are equal.
    int Compare(const CVersion& other) const;
    int IsOther(const CVersion& other) const { return !Compare(other); }

    // The leading decimal number of a text: characters before the first
    // digit are dropped and the number ends at the first non-digit.
    static int LeadingNumber(const std::string& text);

  private:
    void EnsureSized();
    std::string FieldText(int offset) const;
    void StoreText(int offset, const std::string& text);

    std::vector<uint8_t> m_bytes;
};

// Recognises the head of a data file: 16 bytes of a file specification
// text, the trailer flag, the data kind (0 or 1) and the version record.
class CVersionHeader : public CObject {
  public:
    static constexpr size_t kHeadSize = 46;
    CVersionHeader(const uint8_t* data, size_t length);
    ~CVersionHeader() override { delete m_pVersion; }
    CVersionHeader(const CVersionHeader&) = delete;
    CVersionHeader& operator=(const CVersionHeader&) = delete;

    CVersion* GetVersion() const { return m_pVersion; }

    // The string-store keys of the file specification texts, in the order tried.
    static const wchar_t* const kSpecificationKeys[4];
    // The 16 bytes a data file of the given specification key starts with
    // (the store text in narrow form, NUL padded); empty when the store has none.
    static std::string SpecificationBytes(const wchar_t* key);

  private:
    CVersion* m_pVersion = nullptr;
};
