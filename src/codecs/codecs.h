#pragma once

#include "memory/mem_spec.h"

#include <string>
#include <vector>

// The value codecs: memory specs that know how one kind of value is stored.
// Each constructor sets the value kind (property 1: 1 signed number,
// 2 unsigned number, 3 bytes or text, 4 date or time), for dates and times
// the record kind (property 2: 2 time, 3 date, 4 date and time), and for
// codecs of a fixed width the default Size (property 4, in bytes).

// Value kinds and date/time record kinds.
enum : int {
    kCodecSigned = 1,
    kCodecUnsigned = 2,
    kCodecBytes = 3,
    kCodecDateTime = 4,
};
enum : int {
    kRecordTime = 2,
    kRecordDate = 3,
    kRecordDateTime = 4,
};

// The "FormatString" and separator attributes of the text codecs. With one
// separator the attribute is "CharSeparator"; with several it is
// "CharSeparator_N" for N from 0, and an N outside the list is ignored.
class CCodecFormat {
  public:
    CCodecFormat(const wchar_t* format, int separatorCount);
    // True when the attribute was one of the format attributes.
    bool OnAttribute(const wchar_t* name, const wchar_t* value);
    void SetFormat(const std::wstring& format) { m_format = format; }
    const std::wstring& GetFormat() const { return m_format; }
    int GetSeparatorCount() const { return static_cast<int>(m_separators.size()); }
    // The separator at index; empty for an index outside the list.
    const std::wstring& GetSeparator(int index) const;

  private:
    std::wstring m_format;
    std::vector<std::wstring> m_separators;
};

// ---- bit fields -----------------------------------------------------------

class TBit : public CMemSpec {
  public:
    TBit(const wchar_t* name, const wchar_t* identity);
};

class TLEndienBit : public TBit {
  public:
    TLEndienBit(const wchar_t* name, const wchar_t* identity) : TBit(name, identity) {}
};

class TBEndienBit : public TLEndienBit {
  public:
    TBEndienBit(const wchar_t* name, const wchar_t* identity) : TLEndienBit(name, identity) {}
};

// Ranged bit value: reads "MinVal", "MaxVal", "MinIndex", "MaxIndex",
// "MaskedVal", "DynamicOfs1", "DynamicOfs2" into properties 15 to 21.
class TBit151503_1 : public TBit {
  public:
    TBit151503_1(const wchar_t* name, const wchar_t* identity) : TBit(name, identity) {}
    void Add(const wchar_t* name, const wchar_t* value) override;
    using TBit::Add;
};

// Two-part ranged value; "Size2", "Shift2" and "Ofs2" describe the second
// part (-1 when not given).
class TBit151503_4 : public TBit151503_1 {
  public:
    TBit151503_4(const wchar_t* name, const wchar_t* identity) : TBit151503_1(name, identity) {}
    void Add(const wchar_t* name, const wchar_t* value) override;
    using TBit151503_1::Add;
    int GetSize2() const { return m_size2; }
    int GetShift2() const { return m_shift2; }
    int GetOfs2() const { return m_ofs2; }

  private:
    int m_size2 = -1;
    int m_shift2 = -1;
    int m_ofs2 = -1;
};

// Ranged bit value whose byte moves; reads the same attributes as TBit151503_1.
class TBit151503_2 : public TBit {
  public:
    TBit151503_2(const wchar_t* name, const wchar_t* identity) : TBit(name, identity) {}
    void Add(const wchar_t* name, const wchar_t* value) override;
    using TBit::Add;
};

class TBit151503_3 : public TBit151503_2 {
  public:
    TBit151503_3(const wchar_t* name, const wchar_t* identity) : TBit151503_2(name, identity) {}
};

// ---- bytes ------------------------------------------------------------------

class TByte : public CMemSpec {
  public:
    TByte(const wchar_t* name, const wchar_t* identity);
};

class TByteBCD : public TByte {
  public:
    TByteBCD(const wchar_t* name, const wchar_t* identity) : TByte(name, identity) {}
};

// Text of the two nibbles; "FormatString" (default "%d%s%d") and "CharSeparator".
class TByteNibbleString : public TByte {
  public:
    TByteNibbleString(const wchar_t* name, const wchar_t* identity);
    void Add(const wchar_t* name, const wchar_t* value) override;
    using TByte::Add;
    const CCodecFormat& GetFormat() const { return m_format; }

  protected:
    CCodecFormat m_format;
};

class TByteNibbleString8301 : public TByteNibbleString {
  public:
    TByteNibbleString8301(const wchar_t* name, const wchar_t* identity)
        : TByteNibbleString(name, identity) {}
};

// Decimal values listed by "EncodedData" attributes (one value each).
class TMaster1304 : public TByte {
  public:
    TMaster1304(const wchar_t* name, const wchar_t* identity) : TByte(name, identity) {}
    void Add(const wchar_t* name, const wchar_t* value) override;
    using TByte::Add;
    const std::vector<int>& GetEncodedData() const { return m_encoded; }

  private:
    std::vector<int> m_encoded;
};

// ---- words ------------------------------------------------------------------

class TWord : public CMemSpec {
  public:
    TWord(const wchar_t* name, const wchar_t* identity);
};

class TWordWithHash : public TWord {
  public:
    TWordWithHash(const wchar_t* name, const wchar_t* identity);
};

// "FormatString" (default "%02d%s%02d") and "CharSeparator".
class TWordByteString : public TWord {
  public:
    TWordByteString(const wchar_t* name, const wchar_t* identity);
    void Add(const wchar_t* name, const wchar_t* value) override;
    using TWord::Add;
    const CCodecFormat& GetFormat() const { return m_format; }

  private:
    CCodecFormat m_format;
};

// "FormatString" (default "%d%s%d%s%d%s%d") and "CharSeparator_0" to "_2".
class TWordNibbleString : public TWord {
  public:
    TWordNibbleString(const wchar_t* name, const wchar_t* identity);
    void Add(const wchar_t* name, const wchar_t* value) override;
    using TWord::Add;
    const CCodecFormat& GetFormat() const { return m_format; }

  protected:
    CCodecFormat m_format;
};

// Default format "%02d%s%02d%s%d%s".
class TWordNibbleString9014 : public TWordNibbleString {
  public:
    TWordNibbleString9014(const wchar_t* name, const wchar_t* identity);
};

class TWordString9034 : public TWordNibbleString {
  public:
    TWordString9034(const wchar_t* name, const wchar_t* identity)
        : TWordNibbleString(name, identity) {}
};

// Decimal values listed by "EncodedData" attributes (one value each).
class TMaster1507 : public TWord {
  public:
    TMaster1507(const wchar_t* name, const wchar_t* identity);
    void Add(const wchar_t* name, const wchar_t* value) override;
    using TWord::Add;
    const std::vector<int>& GetEncodedData() const { return m_encoded; }

  private:
    std::vector<int> m_encoded;
};

class TMaster2039 : public TWord {
  public:
    TMaster2039(const wchar_t* name, const wchar_t* identity);
};

class TMaster2040 : public TWord {
  public:
    TMaster2040(const wchar_t* name, const wchar_t* identity);
};

class TResourceInfo : public TWord {
  public:
    TResourceInfo(const wchar_t* name, const wchar_t* identity);
};

class TDWord : public CMemSpec {
  public:
    TDWord(const wchar_t* name, const wchar_t* identity);
};

// "FormatString" (default "%02d%s%02d%s%02d%s%02d") and "CharSeparator_0" to "_2".
class TDWordByteString : public TDWord {
  public:
    TDWordByteString(const wchar_t* name, const wchar_t* identity);
    void Add(const wchar_t* name, const wchar_t* value) override;
    using TDWord::Add;
    const CCodecFormat& GetFormat() const { return m_format; }

  private:
    CCodecFormat m_format;
};

// ---- byte arrays and texts --------------------------------------------------

class TByteArray : public CMemSpec {
  public:
    TByteArray(const wchar_t* name, const wchar_t* identity);
};

class TAscii : public TByteArray {
  public:
    TAscii(const wchar_t* name, const wchar_t* identity) : TByteArray(name, identity) {}
};

class TAsciiBlank : public TAscii {
  public:
    TAsciiBlank(const wchar_t* name, const wchar_t* identity) : TAscii(name, identity) {}
};

// Texts listed by "EncodedData" attributes (one text each).
class TMaster3003 : public TAsciiBlank {
  public:
    TMaster3003(const wchar_t* name, const wchar_t* identity) : TAsciiBlank(name, identity) {}
    void Add(const wchar_t* name, const wchar_t* value) override;
    using TAsciiBlank::Add;
    const std::vector<std::wstring>& GetEncodedData() const { return m_encoded; }

  private:
    std::vector<std::wstring> m_encoded;
};

class TByteArray9027 : public CMemSpec {
  public:
    TByteArray9027(const wchar_t* name, const wchar_t* identity);
};

// ---- bit arrays, patterns and nibbles ---------------------------------------

class TBitArray : public CMemSpec {
  public:
    TBitArray(const wchar_t* name, const wchar_t* identity);
};

class TOLEDateTime : public TBitArray {
  public:
    TOLEDateTime(const wchar_t* name, const wchar_t* identity) : TBitArray(name, identity) {}
};

class TBitPattern : public CMemSpec {
  public:
    TBitPattern(const wchar_t* name, const wchar_t* identity);
};

class TNibble1504 : public CMemSpec {
  public:
    TNibble1504(const wchar_t* name, const wchar_t* identity);
};

class TNibble1516 : public CMemSpec {
  public:
    TNibble1516(const wchar_t* name, const wchar_t* identity);
};

// ---- dial digits ------------------------------------------------------------

class TDialData : public CMemSpec {
  public:
    TDialData(const wchar_t* name, const wchar_t* identity);
};

class TDialDataTm : public TDialData {
  public:
    TDialDataTm(const wchar_t* name, const wchar_t* identity) : TDialData(name, identity) {}
};

class TDialData4315 : public TDialDataTm {
  public:
    TDialData4315(const wchar_t* name, const wchar_t* identity) : TDialDataTm(name, identity) {}
};

class TDigitToDialData : public TDialData {
  public:
    TDigitToDialData(const wchar_t* name, const wchar_t* identity) : TDialData(name, identity) {}
};

// ---- dates and times ----------------------------------------------------------

class THourMin : public CMemSpec {
  public:
    THourMin(const wchar_t* name, const wchar_t* identity);
};

class TMinHour : public THourMin {
  public:
    TMinHour(const wchar_t* name, const wchar_t* identity) : THourMin(name, identity) {}
};

class THourMinSec : public CMemSpec {
  public:
    THourMinSec(const wchar_t* name, const wchar_t* identity);
};

class TDayHourMin : public CMemSpec {
  public:
    TDayHourMin(const wchar_t* name, const wchar_t* identity);
};

class TMonthDay : public CMemSpec {
  public:
    TMonthDay(const wchar_t* name, const wchar_t* identity);
};

class TDayMonth : public TMonthDay {
  public:
    TDayMonth(const wchar_t* name, const wchar_t* identity) : TMonthDay(name, identity) {}
};

class TYearMonthDay : public CMemSpec {
  public:
    TYearMonthDay(const wchar_t* name, const wchar_t* identity);
};

class TByteYearMonthDay : public CMemSpec {
  public:
    TByteYearMonthDay(const wchar_t* name, const wchar_t* identity);
};

class TByteYearMonthDayHourMinSec : public CMemSpec {
  public:
    TByteYearMonthDayHourMinSec(const wchar_t* name, const wchar_t* identity);
};

class TTimeDateInfo : public CMemSpec {
  public:
    TTimeDateInfo(const wchar_t* name, const wchar_t* identity);
};

class TDateTimeInfo : public CMemSpec {
  public:
    TDateTimeInfo(const wchar_t* name, const wchar_t* identity);
};
