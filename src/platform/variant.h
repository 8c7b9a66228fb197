#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A time, date or date-and-time record: seven ints in this order. A time
// record uses the first three members, a date record the year, month and day;
// a date-and-time record uses all seven. The seventh member (the system's day
// of the week) is carried unchanged and never computed.
struct tagTimeDateInfo {
    int nHour = 0;
    int nMinute = 0;
    int nSecond = 0;
    int nYear = 0; // full year, for example 2016
    int nMonth = 0;
    int nDay = 0;
    int nWeekDay = 0;

    bool operator==(const tagTimeDateInfo&) const = default;
};

// A byte string seen through a pointer and a length, without ownership. A
// null pointer or a length of 0 or less means no bytes.
struct tagBSTR {
    const unsigned char* pData = nullptr;
    int nLength = 0;
};

// One value crossing the API: empty, a number, bytes or text, or a date/time
// record.
//
// Types (GetType()):
//   0 empty;
//   1 a signed 32-bit number;
//   2 an unsigned 32-bit number;
//   3 bytes or text;
//   4 a date/time record whose record kind (GetRecordKind()) is 2 time,
//     3 date or 4 date and time.
//
// Bytes and text: a type-3 value holds either bytes (record kind 0) or text
// (record kind 1). Text is held as wide text; its byte form is the text in
// UTF-8 (KtsNarrow), without a terminator. Bytes read as text are the bytes
// up to the first zero byte, decoded as UTF-8 (KtsWiden). Two type-3 values
// are equal when their byte forms are equal, whether they hold text or bytes.
//
// Serialised form (GetSerialised(), the (bytes, length) constructor): byte 0
// the type, byte 1 the record kind, then the payload, which is exactly what
// GetBytes() gives:
//   type 0: no payload;
//   types 1 and 2: 4 bytes, the number least significant byte first;
//   type 3: the byte form (any length, 0 included);
//   type 4: the record's fields, each as a 16-bit number least significant
//           byte first: kind 2 hour, minute, second; kind 3 year, month, day;
//           kind 4 all seven members in member order. A field outside
//           0..65535 keeps only its low 16 bits.
// A serialised value is accepted only when its type and kind are known, its
// length is exact for its type and kind, and the payload of a text is valid
// UTF-8; anything else leaves the variant empty.
//
// Text forms (ToString(), StringToVariant()): numbers in decimal (StringTo-
// Variant also takes "0x" followed by up to 8 hexadecimal digits, read as the
// 32 bits of the value); time "HH:MM:SS" (parsing also accepts "HH:MM"); date
// "YYYY-MM-DD"; date and time "YYYY-MM-DD HH:MM:SS" (one or more blanks
// between date and time). Each record field is 1 or more decimal digits with
// a value up to 65535, not checked against the calendar, so every record with
// fields in that range reads back from its ToString(); the seventh member is
// not part of the text and parses as 0. Spaces and tabs around a number or
// record are ignored.
class CVariant {
  public:
    static constexpr int kTypeEmpty = 0;
    static constexpr int kTypeSigned = 1;
    static constexpr int kTypeUnsigned = 2;
    static constexpr int kTypeBytes = 3;
    static constexpr int kTypeDateTime = 4;

    static constexpr int kKindBytes = 0; // type 3: bytes
    static constexpr int kKindText = 1;  // type 3: text
    static constexpr int kKindTime = 2;
    static constexpr int kKindDate = 3;
    static constexpr int kKindDateTime = 4;

    // Type code for the (bytes, length, code) constructor: the bytes are a
    // plain byte string, not a serialised value.
    static constexpr int kCodeByteString = 10;

    CVariant();
    virtual ~CVariant() = default;
    CVariant(const CVariant&) = default;
    CVariant& operator=(const CVariant&) = default;
    CVariant(CVariant&&) = default;
    CVariant& operator=(CVariant&&) = default;

    // A serialised value (see above); malformed input gives an empty variant.
    // Never reads more than length bytes.
    CVariant(const void* bytes, int length);
    // With code kCodeByteString the bytes become a type-3 byte value; with any
    // other code they are read as a serialised value.
    CVariant(const void* bytes, int length, int code);

    explicit CVariant(int value) : CVariant() { SetSigned(value); }
    explicit CVariant(unsigned value) : CVariant() { SetUnsigned(value); }
    explicit CVariant(const std::wstring& text) : CVariant() { SetText(text); }

    // Numbers: signed types give type 1, unsigned types give type 2. A long
    // wider than 32 bits keeps its low 32 bits.
    CVariant& operator=(int value);
    CVariant& operator=(long value);
    CVariant& operator=(unsigned value);
    CVariant& operator=(unsigned long value);
    // Text (type 3, kind 1); a null pointer gives empty text.
    CVariant& operator=(const std::wstring& text);
    CVariant& operator=(const wchar_t* text);
    // Bytes (type 3, kind 0).
    CVariant& operator=(const tagBSTR& bytes);
    CVariant& operator=(const std::vector<uint8_t>& bytes);
    // A date-and-time record (type 4, kind 4).
    CVariant& operator=(const tagTimeDateInfo& record);

    void Clear();
    void SetSigned(int32_t value);
    void SetUnsigned(uint32_t value);
    void SetText(const std::wstring& text);
    void SetBytes(const void* data, int length);
    // Sets a record of kind 2, 3 or 4; the members the kind does not use are
    // stored as 0. Returns 0 (and changes nothing) for another kind.
    int SetDateTime(int kind, const tagTimeDateInfo& record);

    // Gives the variant a type and record kind with a zero value: number 0,
    // empty bytes (kind 1 on type 3: empty text), a zero record. The kind is
    // ignored for types 0, 1 and 2. Returns 0 and changes nothing for an
    // unknown type or a type-4 kind other than 2, 3, 4.
    int SetType(int type, int kind = 0);

    int GetType() const { return m_nType; }
    int GetRecordKind() const { return m_nKind; }
    bool IsEmpty() const { return m_nType == kTypeEmpty; }
    bool IsNumber() const { return m_nType == kTypeSigned || m_nType == kTypeUnsigned; }
    bool IsText() const { return m_nType == kTypeBytes && m_nKind == kKindText; }

    // The 32 bits of a number; a type-3 value whose text is a number (as
    // StringToVariant reads it) gives that number; anything else 0.
    int32_t ToInt() const;
    uint32_t ToUInt() const;
    // The record (type 4), else a zero record; the kind through GetRecordKind().
    tagTimeDateInfo GetDateTime() const { return m_record; }

    // The value as wide text (see above); empty for an empty variant.
    std::wstring ToString() const;
    // Reads text according to the current type (and record kind); returns
    // non-zero on success. On failure the value is unchanged. A type-3 value
    // becomes that text; an empty variant accepts nothing.
    int StringToVariant(const std::wstring& text);

    // The payload: what the value's bytes are. The pointer is never null and
    // stays valid until the variant changes.
    tagBSTR GetBytes() const;
    // The serialised form: type, record kind, payload.
    tagBSTR GetSerialised() const;
    std::vector<uint8_t> Serialise() const { return m_serial; }
    // Reads a serialised value; returns non-zero when accepted, else leaves
    // the variant empty and returns 0.
    int SetSerialised(const void* bytes, int length);

    bool operator==(const CVariant& other) const;

  private:
    // Empty value in every field except the serialised form.
    void ResetFields();
    void Rebuild();

    int m_nType = kTypeEmpty;
    int m_nKind = 0;
    uint32_t m_nNumber = 0;        // types 1 and 2: the 32 bits
    std::wstring m_text;           // type 3 kind 1
    tagTimeDateInfo m_record;      // type 4
    std::vector<uint8_t> m_serial; // type, kind, payload; always at least 2 bytes
};

// A value with three position numbers that locate it, as a remote value
// record carries them.
class CPositionVariant : public CVariant {
  public:
    CPositionVariant() = default;
    CPositionVariant(int pos0, int pos1, int pos2) { SetPos(pos0, pos1, pos2); }
    CPositionVariant(const CVariant& value, int pos0, int pos1, int pos2) : CVariant(value) {
        SetPos(pos0, pos1, pos2);
    }

    // Assigning a value keeps the positions.
    using CVariant::operator=;
    CPositionVariant& operator=(const CVariant& value) {
        CVariant::operator=(value);
        return *this;
    }

    // The i-th position number, i from 0 to 2; 0 for any other i.
    int Pos(int i) const { return (i >= 0 && i < 3) ? m_pos[i] : 0; }
    // Sets the i-th position number; other i are ignored.
    void SetPos(int i, int value) {
        if (i >= 0 && i < 3) m_pos[i] = value;
    }
    void SetPos(int pos0, int pos1, int pos2) {
        m_pos[0] = pos0;
        m_pos[1] = pos1;
        m_pos[2] = pos2;
    }

    bool operator==(const CPositionVariant& other) const {
        return CVariant::operator==(other) && m_pos[0] == other.m_pos[0] &&
               m_pos[1] == other.m_pos[1] && m_pos[2] == other.m_pos[2];
    }

  private:
    int m_pos[3] = {0, 0, 0};
};
