#pragma once

#include "memory/mem_spec.h"

#include <cstdint>
#include <string>
#include <vector>

struct tagTimeDateInfo;

// The value codecs: memory specs that know how one kind of value
// is stored. Each constructor sets the value kind (property 1: 1 signed
// number, 2 unsigned number, 3 bytes or text, 4 date or time), for dates and
// times the record kind (property 2: 2 time, 3 date, 4 date and time), and for
// codecs of a fixed width the default Size (property 4, in bytes).
//
// Common rules of every codec:
// - All byte access goes through CMemSpec's checked accessor: nothing is read
//   or written outside the block given by SetBounds. A write first checks
//   the whole extent it touches and then changes the bytes, so a refused
//   write changes nothing. Unbound: "IDS_PKG_ARG_NOBASE_SPEC"; outside the
//   block: "IDS_PKG_ARG_SPEC_OUT_OF_BLOCK"; reads then give 0, empty text or
//   a zero record, and answer 0.
// - A codec implements the value operations of its kind; the others do
//   nothing and answer 0. Read-only codecs answer 0 to writes and change
//   nothing; a text outside a text codec's ranges reads as empty text, and a
//   text a codec cannot store is ignored (answer 0).
// - Texts are single-byte characters. GetBytes(buffer, length): length in is
//   the buffer size, out the characters produced; a text longer than the
//   buffer is cut; a NUL follows when the buffer has room. SetBytes reads the
//   text up to length or the first NUL; a text longer than its field is cut.
// - Texts made from "FormatString" follow C printf rules for %d-style and
//   %s conversions; a format whose conversions do not fit the codec's
//   arguments (say %s where a number goes) gives empty text. Characters
//   above 0xFF in a format or separator become '?'.
// - Multi-byte numbers use the spec's byte order (property 22: non-zero
//   little-endian, 0 big-endian) through CUtility, unless a row says otherwise.
//
// Decisions this implementation makes:
// - TYearMonthDay: the stored month byte is 0-based (0 = January): reading
//   gives stored + 1, writing stores month - 1 (a month of 0 is stored as
//   0xFF, as the low byte of -1). The year is the full year in 16 bits.
// - Bit codecs: an unset "Shift" (negative) counts as 0; Size is clamped to
//   0 .. 8 bits, a Shift of 8 or more reads 0 and writes nothing visible.
//   The one-time big-endian offset mapping happens at the first access made
//   while bound and is never repeated (a later SetProperty(22, 0) does not
//   map again); sub-specs are made from the unmapped offset and byte order.
// - Ranged bit codecs (TBit151503_*): the masked tests run only when
//   "MaskedVal" is above 0 (a byte "has the MaskedVal bits" when
//   byte AND MaskedVal = MaskedVal) and the index loop only when "MinIndex"
//   is 0 or more. TBit151503_3 runs the zero test of TBit151503_2 on the
//   offset found there and reads the raw value at the moved offset.
// - TBitArray: element n lies in byte Ofs + ByteOrderOffset(n div (8 div
//   BitSize)) at shift (BitSize x n) mod BitModular; without a BitModular
//   from the schema (even sizes) it is (8 div BitSize) x BitSize. BitSize
//   outside 1 .. 8 addresses nothing (reads 0, writes nothing). The element
//   index is the stride argument of Bind; the position is Bind's base.
// - TOLEDateTime: the date serial counts days since 1899-12-30 (OLE
//   automation dates); it is turned into a civil date with a proleptic
//   Gregorian days-to-civil computation (no platform call). Serials outside
//   -657434 .. 2958465 (years 100 to 9999) cannot be converted and address
//   nothing. The element of month m, day d is n = (m - 1) x 16 x (8 div
//   BitSize) + d - 1, placed as in TBitArray (so with 4 bits per day each
//   month is a row of 16 bytes, day 1 in the low nibble of the row's byte 0).
//   BitSize defaults to 4 when the schema gives none.
// - TBitPattern: the elements fill the Size bytes that end just before the
//   length byte at "Ofs" (bytes Ofs - Size .. Ofs - 1). The field is one
//   big-endian bit string: bit k counted from the end is bit (k mod 8) of
//   byte Ofs - 1 - (k div 8). Element i occupies bits (count - i - 1) x
//   BitSize .. (count - i) x BitSize - 1, so element 0 is the most
//   significant and elements may span a byte boundary. The property 22 byte
//   order does not apply to the pattern. BitSize outside 1 .. 8 gives no
//   elements.
// - TByteArray9027: after a store text containing "-" comes the text of the
//   linked child as a CUnpackVisitor reads it (the child's bytes for a text
//   child, the decimal number for a number child, the record's text for a
//   date/time child), e.g. "In use - PKG03". A missing store entry reads as
//   empty text.
// - TByteNibbleString8301, TWordNibbleString9014: the two physical numbers
//   are the system id and the physical slot number that
//   CPackageAPI::GetPhysicalSlot answers (both 0 when it finds nothing). The
//   call leaves the error object as it found it.
// - TAsciiBlank, TMaster3003: the double-byte check takes UTF-8 (the byte
//   form of variant texts): a character whose lead byte (0xC2 .. 0xF4) and
//   continuation bytes were cut at the end of the field is replaced by
//   spaces. IsValid of TMaster3003 compares the field's text up to the first
//   space or NUL with each "EncodedData" text (case-sensitive, trailing
//   spaces of the listed text ignored).
// - TNibble1504: the bytes touched are the first min(Size, 4) of the field.
// - TNibble1516: a stored value above 99 (other than 0xFF) reads as empty
//   text; a written text must be one or two decimal digits.
// - TByteBCD: values outside 0 .. 99 are not written.
// - TByteYearMonthDay, TByteYearMonthDayHourMinSec, TDateTimeInfo: the
//   one-byte year is passed as stored (no century is added); every byte
//   field stores the low 8 bits of the record member.
// - TDigitToDialData: the number is EndianSize 4: 32 bits, 2 or unset:
//   16 bits, else 8 bits, at "Ofs" in the spec's byte order; a number wider
//   than the field (Size bytes) is not converted.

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

// An owned sub-spec that a codec builds in Prepare. A copy starts empty (a
// clone builds its own).
template <class T> class CSubSpec {
  public:
    CSubSpec() = default;
    CSubSpec(const CSubSpec&) {}
    CSubSpec& operator=(const CSubSpec&) = delete;
    ~CSubSpec() { delete m_p; }
    T* Get() const { return m_p; }
    void Reset(T* p) {
        delete m_p;
        m_p = p;
    }

  private:
    T* m_p = nullptr;
};

// The number operations of a text codec derived from a number codec do nothing.
#define KTS_CODEC_NO_NUMBER                                                                        \
    int GetNumber(int& value) override {                                                           \
        value = 0;                                                                                 \
        return 0;                                                                                  \
    }                                                                                              \
    int SetNumber(int) override {                                                                  \
        return 0;                                                                                  \
    }

// ---- bit fields -----------------------------------------------------------

// A field of Size bits (1 .. 8) at "Shift" inside the byte at "Ofs".
class TBit : public CMemSpec {
  public:
    TBit(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new TBit(*this); }
    int GetNumber(int& value) override;
    int SetNumber(int value) override;

    // Whether the one-time offset mapping has happened.
    bool IsMapped() const { return m_mapped; }
    // Bound, mapped and the byte at "Ofs" inside the block (reports otherwise);
    // a split field checks both of its bytes before it writes either.
    bool FieldReady();

  protected:
    // The one-time big-endian mapping of "Ofs" (EndianSize only); call while bound.
    void MapOnce();
    // "Ofs" and property 22 as the schema gave them (before the mapping).
    int OriginalOfs() const { return m_mapped ? m_unmappedOfs : GetProperty(3); }
    int OriginalOrder() const { return m_mapped ? m_unmappedOrder : GetProperty(22); }
    // A TBit of the given width, shift and offset with this spec's byte order
    // properties (unmapped), sharing this spec's binding.
    TBit* MakeSubBit(int size, int shift, int ofs) const;

    unsigned Mask() const;
    int ShiftBits() const;
    // The field's value in the byte at rel (from the position); false when refused.
    bool ReadFieldAt(long long rel, int& value);
    // Own field at the (mapped) "Ofs".
    bool ReadField(int& value);
    bool WriteField(int value);

    // Masked tests of the ranged codecs (properties 15 .. 21).
    // has := the byte at rel has all MaskedVal bits (false when MaskedVal <= 0).
    bool HasMaskedBits(long long rel, bool& has);
    // fires := a byte at MinIndex .. MaxIndex has the MaskedVal bits.
    bool MaskedIndexTest(bool& fires);
    // The ranged display: raw + 1 in MinVal .. MaxVal, else 0; the raw value
    // when MinVal >= MaxVal.
    int ShowRanged(int raw) const;

  private:
    bool m_mapped = false;
    int m_unmappedOfs = 0;
    int m_unmappedOrder = 1;
};

// Low part = own TBit; high part = a TBit of "BitSizeHiAddr" bits at shift 0
// of byte Ofs + 1 (made at the first Bind). Without "BitSizeHiAddr" >= 1 it
// acts as TBit.
class TLEndienBit : public TBit {
  public:
    TLEndienBit(const wchar_t* name, const wchar_t* identity) : TBit(name, identity) {
        SetBitFieldBytes(2);
    }
    CMemSpec* Clone() const override { return new TLEndienBit(*this); }
    int GetNumber(int& value) override;
    int SetNumber(int value) override;
    void Prepare() override;
    TBit* GetSecondSpec() const { return m_second.Get(); }

  protected:
    virtual int SecondShift() const { return 0; }
    CSubSpec<TBit> m_second;
};

// High part = own TBit; low part = a TBit of "BitSizeHiAddr" bits at
// "BitShiftHiAddr" of byte Ofs + 1.
class TBEndienBit : public TLEndienBit {
  public:
    TBEndienBit(const wchar_t* name, const wchar_t* identity) : TLEndienBit(name, identity) {}
    CMemSpec* Clone() const override { return new TBEndienBit(*this); }
    int GetNumber(int& value) override;
    int SetNumber(int value) override;

  protected:
    int SecondShift() const override;
};

// Ranged bit value (read-only): reads "MinVal", "MaxVal", "MinIndex",
// "MaxIndex", "MaskedVal", "DynamicOfs1", "DynamicOfs2" into properties 15 to 21.
class TBit151503_1 : public TBit {
  public:
    TBit151503_1(const wchar_t* name, const wchar_t* identity) : TBit(name, identity) {}
    CMemSpec* Clone() const override { return new TBit151503_1(*this); }
    void Add(const wchar_t* name, const wchar_t* value) override;
    using TBit::Add;
    int GetNumber(int& value) override;
    int SetNumber(int) override { return 0; }
};

// Two-part ranged value (read-only); "Size2", "Shift2" and "Ofs2" describe
// the second part (-1 when not given) and become properties 4, 10 and 3 of
// the second spec.
class TBit151503_4 : public TBit151503_1 {
  public:
    TBit151503_4(const wchar_t* name, const wchar_t* identity) : TBit151503_1(name, identity) {}
    CMemSpec* Clone() const override { return new TBit151503_4(*this); }
    void Add(const wchar_t* name, const wchar_t* value) override;
    using TBit151503_1::Add;
    int GetNumber(int& value) override;
    void Prepare() override;
    int GetSize2() const { return m_size2; }
    int GetShift2() const { return m_shift2; }
    int GetOfs2() const { return m_ofs2; }
    TBit* GetSecondSpec() const { return m_second.Get(); }

  private:
    int m_size2 = -1;
    int m_shift2 = -1;
    int m_ofs2 = -1;
    CSubSpec<TBit> m_second;
};

// Ranged bit value whose byte moves (read-only); reads the same attributes
// as TBit151503_1.
class TBit151503_2 : public TBit {
  public:
    TBit151503_2(const wchar_t* name, const wchar_t* identity) : TBit(name, identity) {}
    CMemSpec* Clone() const override { return new TBit151503_2(*this); }
    void Add(const wchar_t* name, const wchar_t* value) override;
    using TBit::Add;
    int GetNumber(int& value) override;
    int SetNumber(int) override { return 0; }

  protected:
    // The offset the raw value is read from, given the offset found by the
    // search; false when refused.
    virtual bool MoveOffset(long long found, long long& moved);
};

class TBit151503_3 : public TBit151503_2 {
  public:
    TBit151503_3(const wchar_t* name, const wchar_t* identity) : TBit151503_2(name, identity) {}
    CMemSpec* Clone() const override { return new TBit151503_3(*this); }

  protected:
    bool MoveOffset(long long found, long long& moved) override;
};

// ---- bytes ------------------------------------------------------------------

// One byte, unsigned.
class TByte : public CMemSpec {
  public:
    TByte(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new TByte(*this); }
    int GetNumber(int& value) override;
    int SetNumber(int value) override;

  protected:
    bool ReadValue(uint8_t& value);
    bool WriteValue(uint8_t value);
};

// Packed BCD 0 .. 99.
class TByteBCD : public TByte {
  public:
    TByteBCD(const wchar_t* name, const wchar_t* identity) : TByte(name, identity) {}
    CMemSpec* Clone() const override { return new TByteBCD(*this); }
    int GetNumber(int& value) override;
    int SetNumber(int value) override;
};

// Text of the two nibbles; "FormatString" (default "%d%s%d") and "CharSeparator".
class TByteNibbleString : public TByte {
  public:
    TByteNibbleString(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new TByteNibbleString(*this); }
    void Add(const wchar_t* name, const wchar_t* value) override;
    using TByte::Add;
    const CCodecFormat& GetFormat() const { return m_format; }
    KTS_CODEC_NO_NUMBER
    int GetBytes(uint8_t* buffer, int& length) override;
    int SetBytes(const uint8_t* buffer, int length) override;

  protected:
    CCodecFormat m_format;
};

// The high nibble is a logical slot shown as (system id, physical slot).
class TByteNibbleString8301 : public TByteNibbleString {
  public:
    TByteNibbleString8301(const wchar_t* name, const wchar_t* identity)
        : TByteNibbleString(name, identity) {}
    CMemSpec* Clone() const override { return new TByteNibbleString8301(*this); }
    int GetBytes(uint8_t* buffer, int& length) override;
};

// Decimal values listed by "EncodedData" attributes (one value each).
class TMaster1304 : public TByte {
  public:
    TMaster1304(const wchar_t* name, const wchar_t* identity) : TByte(name, identity) {}
    CMemSpec* Clone() const override { return new TMaster1304(*this); }
    void Add(const wchar_t* name, const wchar_t* value) override;
    using TByte::Add;
    const std::vector<int>& GetEncodedData() const { return m_encoded; }
    int IsValid() override;

  private:
    std::vector<int> m_encoded;
};

// ---- words ------------------------------------------------------------------

// 16 bits in the spec's byte order.
class TWord : public CMemSpec {
  public:
    TWord(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new TWord(*this); }
    int GetNumber(int& value) override;
    int SetNumber(int value) override;
    int IsMultiByte() const override { return 1; }

  protected:
    bool ReadWord(uint16_t& value);
    bool WriteWord(uint16_t value);
};

// 0xFFFF is "#", other values decimal text.
class TWordWithHash : public TWord {
  public:
    TWordWithHash(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new TWordWithHash(*this); }
    KTS_CODEC_NO_NUMBER
    int GetBytes(uint8_t* buffer, int& length) override;
    int SetBytes(const uint8_t* buffer, int length) override;
};

// "FormatString" (default "%02d%s%02d") and "CharSeparator"; read-only.
class TWordByteString : public TWord {
  public:
    TWordByteString(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new TWordByteString(*this); }
    void Add(const wchar_t* name, const wchar_t* value) override;
    using TWord::Add;
    const CCodecFormat& GetFormat() const { return m_format; }
    KTS_CODEC_NO_NUMBER
    int GetBytes(uint8_t* buffer, int& length) override;
    int SetBytes(const uint8_t*, int) override { return 0; }

  private:
    CCodecFormat m_format;
};

// "FormatString" (default "%d%s%d%s%d%s%d") and "CharSeparator_0" to "_2".
class TWordNibbleString : public TWord {
  public:
    TWordNibbleString(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new TWordNibbleString(*this); }
    void Add(const wchar_t* name, const wchar_t* value) override;
    using TWord::Add;
    const CCodecFormat& GetFormat() const { return m_format; }
    KTS_CODEC_NO_NUMBER
    int GetBytes(uint8_t* buffer, int& length) override;
    int SetBytes(const uint8_t* buffer, int length) override;

  protected:
    CCodecFormat m_format;
};

// Default format "%02d%s%02d%s%d%s"; high byte a logical slot.
class TWordNibbleString9014 : public TWordNibbleString {
  public:
    TWordNibbleString9014(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new TWordNibbleString9014(*this); }
    int GetBytes(uint8_t* buffer, int& length) override;
};

class TWordString9034 : public TWordNibbleString {
  public:
    TWordString9034(const wchar_t* name, const wchar_t* identity)
        : TWordNibbleString(name, identity) {}
    CMemSpec* Clone() const override { return new TWordString9034(*this); }
    int GetBytes(uint8_t* buffer, int& length) override;
};

// Decimal values listed by "EncodedData" attributes (one value each).
class TMaster1507 : public TWord {
  public:
    TMaster1507(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new TMaster1507(*this); }
    void Add(const wchar_t* name, const wchar_t* value) override;
    using TWord::Add;
    const std::vector<int>& GetEncodedData() const { return m_encoded; }
    KTS_CODEC_NO_NUMBER
    int GetBytes(uint8_t* buffer, int& length) override;
    int SetBytes(const uint8_t* buffer, int length) override;
    int IsValid() override;

  private:
    std::vector<int> m_encoded;
};

class TMaster2039 : public TWord {
  public:
    TMaster2039(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new TMaster2039(*this); }
    KTS_CODEC_NO_NUMBER
    int GetBytes(uint8_t* buffer, int& length) override;
    int SetBytes(const uint8_t* buffer, int length) override;
};

class TMaster2040 : public TWord {
  public:
    TMaster2040(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new TMaster2040(*this); }
    KTS_CODEC_NO_NUMBER
    int GetBytes(uint8_t* buffer, int& length) override;
    int SetBytes(const uint8_t* buffer, int length) override;
};

// Read-only: "System", "PKGnn", "ACDnn" or "None".
class TResourceInfo : public TWord {
  public:
    TResourceInfo(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new TResourceInfo(*this); }
    KTS_CODEC_NO_NUMBER
    int GetBytes(uint8_t* buffer, int& length) override;
    int SetBytes(const uint8_t*, int) override { return 0; }
};

// 32 bits in the spec's byte order (unsigned).
class TDWord : public CMemSpec {
  public:
    TDWord(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new TDWord(*this); }
    int GetNumber(int& value) override;
    int SetNumber(int value) override;
    int IsMultiByte() const override { return 1; }

  protected:
    bool ReadDWord(uint32_t& value);
    bool WriteDWord(uint32_t value);
};

// "FormatString" (default "%02d%s%02d%s%02d%s%02d") and "CharSeparator_0" to "_2".
class TDWordByteString : public TDWord {
  public:
    TDWordByteString(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new TDWordByteString(*this); }
    void Add(const wchar_t* name, const wchar_t* value) override;
    using TDWord::Add;
    const CCodecFormat& GetFormat() const { return m_format; }
    KTS_CODEC_NO_NUMBER
    int GetBytes(uint8_t* buffer, int& length) override;
    int SetBytes(const uint8_t* buffer, int length) override;

  private:
    CCodecFormat m_format;
};

// ---- byte arrays and texts --------------------------------------------------

// Size bytes.
class TByteArray : public CMemSpec {
  public:
    TByteArray(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new TByteArray(*this); }
    int GetBytes(uint8_t* buffer, int& length) override;
    int SetBytes(const uint8_t* buffer, int length) override;
};

// Size characters; trailing spaces and NULs are dropped on reading.
class TAscii : public TByteArray {
  public:
    TAscii(const wchar_t* name, const wchar_t* identity) : TByteArray(name, identity) {}
    CMemSpec* Clone() const override { return new TAscii(*this); }
    int GetBytes(uint8_t* buffer, int& length) override;
};

// Blank-padded text.
class TAsciiBlank : public TAscii {
  public:
    TAsciiBlank(const wchar_t* name, const wchar_t* identity) : TAscii(name, identity) {}
    CMemSpec* Clone() const override { return new TAsciiBlank(*this); }
    int GetBytes(uint8_t* buffer, int& length) override;
    int SetBytes(const uint8_t* buffer, int length) override;
    void Normalize() override;
    // The double-byte check: non-zero for a byte that starts a character of
    // two or more bytes (UTF-8 lead bytes 0xC2 .. 0xF4).
    virtual int IsLeadByte(uint8_t byte) const;
    // How many bytes the character that this lead byte starts has (1 for a
    // single-byte character).
    static int CharacterLength(uint8_t lead);
};

// Texts listed by "EncodedData" attributes (one text each).
class TMaster3003 : public TAsciiBlank {
  public:
    TMaster3003(const wchar_t* name, const wchar_t* identity) : TAsciiBlank(name, identity) {}
    CMemSpec* Clone() const override { return new TMaster3003(*this); }
    void Add(const wchar_t* name, const wchar_t* value) override;
    using TAsciiBlank::Add;
    const std::vector<std::wstring>& GetEncodedData() const { return m_encoded; }
    int IsValid() override;

  private:
    std::vector<std::wstring> m_encoded;
};

// Resource state text (read-only), followed by the linked child's text.
class TByteArray9027 : public CMemSpec {
  public:
    TByteArray9027(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new TByteArray9027(*this); }
    int GetBytes(uint8_t* buffer, int& length) override;
    // The state number 0 .. 3 of the stored bytes; false when refused.
    bool GetState(int& state);
};

// ---- bit arrays, patterns and nibbles ---------------------------------------

// Elements of "BitSize" bits; the element index is Bind's stride argument.
class TBitArray : public CMemSpec {
  public:
    TBitArray(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new TBitArray(*this); }
    void Bind(uint8_t* base, int index, int stride) override;
    int GetNumber(int& value) override;
    int SetNumber(int value) override;
    int IsMultiByte() const override { return GetProperty(4) > 1 ? 1 : 0; }
    void Prepare() override;

    // Element access (the element index given directly).
    virtual int GetElement(long long n, int& value);
    virtual int SetElement(long long n, int value);
    // The element index that Bind selected.
    long long GetBoundElement() const { return m_element; }

  protected:
    virtual int BitSize() const;
    // Byte (from the position) and shift of element n; false when the
    // element cannot be addressed (no error reported).
    bool Place(long long n, long long& rel, int& shift) const;
    // The element index that the bound argument selects; false when none.
    virtual bool BoundElement(long long& n) const;

  private:
    long long m_element = 0;
};

// A TBitArray addressed by a date serial number (days since 1899-12-30).
class TOLEDateTime : public TBitArray {
  public:
    TOLEDateTime(const wchar_t* name, const wchar_t* identity) : TBitArray(name, identity) {}
    CMemSpec* Clone() const override { return new TOLEDateTime(*this); }

    // Element access by date serial.
    int GetDateElement(long long serial, int& value);
    int SetDateElement(long long serial, int value);

    // Days since 1899-12-30 to a civil date and back (proleptic Gregorian);
    // false outside the OLE range (years 100 to 9999).
    static bool SerialToDate(long long serial, int& year, int& month, int& day);
    static bool DateToSerial(int year, int month, int day, long long& serial);
    // The element index of a serial; false when it cannot be converted.
    bool SerialToElement(long long serial, long long& n) const;

  protected:
    int BitSize() const override;
    bool BoundElement(long long& n) const override;
};

// A text of digits packed in BitSize-bit elements, length byte at "Ofs".
class TBitPattern : public CMemSpec {
  public:
    TBitPattern(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new TBitPattern(*this); }
    int GetBytes(uint8_t* buffer, int& length) override;
    int SetBytes(const uint8_t* buffer, int length) override;
    int IsMultiByte() const override { return GetProperty(4) > 1 ? 1 : 0; }
    void Prepare() override;

    // Element i of the pattern (0 the most significant).
    virtual int GetElement(long long i, int& value);
    virtual int SetElement(long long i, int value);
    // count := Size x 8 / BitSize (0 for a BitSize outside 1 .. 8).
    int ElementCount() const;
};

// Seven hexadecimal digits in four bytes, big-endian (unsigned).
class TNibble1504 : public CMemSpec {
  public:
    TNibble1504(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new TNibble1504(*this); }
    int GetNumber(int& value) override;
    int SetNumber(int value) override;
};

// "00" .. "99" in one byte; 0xFF is empty text.
class TNibble1516 : public CMemSpec {
  public:
    TNibble1516(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new TNibble1516(*this); }
    int GetBytes(uint8_t* buffer, int& length) override;
    int SetBytes(const uint8_t* buffer, int length) override;
};

// ---- dial digits ------------------------------------------------------------

// Dial digits, two per byte, low nibble first; table 1 "1234567890*#PR@".
class TDialData : public CMemSpec {
  public:
    TDialData(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new TDialData(*this); }
    int GetBytes(uint8_t* buffer, int& length) override;
    int SetBytes(const uint8_t* buffer, int length) override;
    int IsMultiByte() const override { return GetProperty(4) > 1 ? 1 : 0; }
    void Prepare() override;

    // Digit access: the 4-bit value of digit i (0 .. 2 x Size - 1).
    virtual int GetElement(long long i, int& value);
    virtual int SetElement(long long i, int value);

    // The digit tables.
    static const char* Table(int table);
    int DigitCount() const;

  protected:
    // 0 or 1.
    virtual int TableNumber() const { return 1; }
    int FillDigit() const { return TableNumber() == 0 ? 15 : 0; }
    // The field byte (before ByteOrderOffset) and whether digit i uses the
    // high nibble.
    virtual void DigitPlace(long long i, long long& fieldByte, bool& high) const;

    // The bytes a dial field touches: rel (from the position) of its first
    // byte and their number, covering every mapped field byte and the field.
    bool Extent(long long& rel, long long& count) const;
    // Digit i in / into a buffer loaded from Extent.
    int DigitIn(const std::vector<uint8_t>& bytes, long long rel, long long i) const;
    void PutDigit(std::vector<uint8_t>& bytes, long long rel, long long i, int digit) const;
    // The text of the digits in a loaded buffer.
    std::string DigitsToText(const std::vector<uint8_t>& bytes, long long rel) const;
    // Writes the text's digits into a loaded buffer (unused digits filled).
    void TextToDigits(std::vector<uint8_t>& bytes, long long rel, const std::string& text) const;
    bool Load(std::vector<uint8_t>& bytes, long long& rel);
    bool Store(const std::vector<uint8_t>& bytes, long long rel);
};

// Table 0, digits from the end of the field, high nibble first.
class TDialDataTm : public TDialData {
  public:
    TDialDataTm(const wchar_t* name, const wchar_t* identity) : TDialData(name, identity) {}
    CMemSpec* Clone() const override { return new TDialDataTm(*this); }
    // Trailing 0 digits become 15.
    void Normalize() override;

  protected:
    int TableNumber() const override { return 0; }
    void DigitPlace(long long i, long long& fieldByte, bool& high) const override;
};

// Table 0, digits from the start, high nibble first.
class TDialData4315 : public TDialDataTm {
  public:
    TDialData4315(const wchar_t* name, const wchar_t* identity) : TDialDataTm(name, identity) {}
    CMemSpec* Clone() const override { return new TDialData4315(*this); }
    void Normalize() override;

  protected:
    void DigitPlace(long long i, long long& fieldByte, bool& high) const override;
};

// Dial digits that ConvertDigits turns into a number and back.
class TDigitToDialData : public TDialData {
  public:
    TDigitToDialData(const wchar_t* name, const wchar_t* identity) : TDialData(name, identity) {}
    CMemSpec* Clone() const override { return new TDigitToDialData(*this); }
    int ConvertDigits(int toText) override;
    // Bytes of the number form: 4, 2 or 1.
    int NumberWidth() const;
};

// ---- dates and times ----------------------------------------------------------

// One byte field of a record: member index (0 hour, 1 minute, 2 second,
// 3 year, 4 month, 5 day, 6 seventh), byte offset, width (1 or 2 bytes),
// and the value added on reading (subtracted on writing).
struct tagRecordField {
    int member;
    int offset;
    int width;
    int adjust;
};

// Base of the date/time codecs' common work (not a class of the tree: each
// date/time codec derives from CMemSpec and calls these).
#define KTS_CODEC_RECORD                                                                           \
    int GetDateTime(tagTimeDateInfo& record) override;                                             \
    int SetDateTime(const tagTimeDateInfo& record) override;

class THourMin : public CMemSpec {
  public:
    THourMin(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new THourMin(*this); }
    KTS_CODEC_RECORD
};

class TMinHour : public THourMin {
  public:
    TMinHour(const wchar_t* name, const wchar_t* identity) : THourMin(name, identity) {}
    CMemSpec* Clone() const override { return new TMinHour(*this); }
    KTS_CODEC_RECORD
};

class THourMinSec : public CMemSpec {
  public:
    THourMinSec(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new THourMinSec(*this); }
    KTS_CODEC_RECORD
};

class TDayHourMin : public CMemSpec {
  public:
    TDayHourMin(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new TDayHourMin(*this); }
    KTS_CODEC_RECORD
};

class TMonthDay : public CMemSpec {
  public:
    TMonthDay(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new TMonthDay(*this); }
    KTS_CODEC_RECORD
};

class TDayMonth : public TMonthDay {
  public:
    TDayMonth(const wchar_t* name, const wchar_t* identity) : TMonthDay(name, identity) {}
    CMemSpec* Clone() const override { return new TDayMonth(*this); }
    KTS_CODEC_RECORD
};

class TYearMonthDay : public CMemSpec {
  public:
    TYearMonthDay(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new TYearMonthDay(*this); }
    KTS_CODEC_RECORD
    int IsMultiByte() const override { return 1; }
};

class TByteYearMonthDay : public CMemSpec {
  public:
    TByteYearMonthDay(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new TByteYearMonthDay(*this); }
    KTS_CODEC_RECORD
};

class TByteYearMonthDayHourMinSec : public CMemSpec {
  public:
    TByteYearMonthDayHourMinSec(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new TByteYearMonthDayHourMinSec(*this); }
    KTS_CODEC_RECORD
};

class TTimeDateInfo : public CMemSpec {
  public:
    TTimeDateInfo(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new TTimeDateInfo(*this); }
    KTS_CODEC_RECORD
};

class TDateTimeInfo : public CMemSpec {
  public:
    TDateTimeInfo(const wchar_t* name, const wchar_t* identity);
    CMemSpec* Clone() const override { return new TDateTimeInfo(*this); }
    KTS_CODEC_RECORD
};

#undef KTS_CODEC_RECORD
#undef KTS_CODEC_NO_NUMBER
