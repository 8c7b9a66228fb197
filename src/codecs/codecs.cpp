/*
 * Implements the codecs that turn the bytes of a bound memory block into numbers, texts, digit
 * strings, bit arrays and date records and back. Each codec is a CMemSpec subclass configured by
 * numbered properties, among them the offset in 3, the size in 4, the byte order in 22 and the
 * EndianSize in 23. Attributes handed to Add are intercepted by the subclass first and the rest
 * passed to its base. Bytes are read through ReadByte and ReadBytes and written through WriteByte,
 * WriteBytes or Access, all relative to the binding, and many operations first call RequireBound
 * and, where a derived layout is needed, EnsurePrepared or MapOnce. Numeric codecs answer
 * GetNumber and SetNumber, text codecs GetBytes and SetBytes through the shared InputText, PutText
 * and FormatText helpers, array codecs GetElement and SetElement, and date codecs GetDateTime and
 * SetDateTime from field tables; all of them return 1 or 0.
 */
#include "codecs/codecs.h"

#include "api/package_api.h"
#include "codecs/visitor.h"
#include "platform/error.h"
#include "platform/string_store.h"
#include "platform/utility.h"
#include "platform/variant.h"
#include "schema/text_value.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <string>

namespace {

// ---------------------------------------------------------------------------
// Attribute helpers

// Properties 15 to 21 of the ranged bit codecs; true when name was one of them.
bool ReadRangedBitAttribute(CMemSpec& spec, const wchar_t* name, const wchar_t* value) {
    // Entry i is stored as property 15 + i, so MinVal lands in 15, MinIndex and MaxIndex in 17 and
    // 18, MaskedVal in 19, and DynamicOfs1 and DynamicOfs2 in 20 and 21; the ranged codecs read
    // them back by those numbers. A null name or any other name returns false, leaving the
    // attribute to TBit::Add.
    static const wchar_t* const kNames[] = {L"MinVal",     L"MaxVal",    L"MinIndex",
                                            L"MaxIndex",   L"MaskedVal", L"DynamicOfs1",
                                            L"DynamicOfs2"};
    if (!name) return false;
    for (int i = 0; i < 7; ++i) {
        if (std::wcscmp(name, kNames[i]) == 0) {
            spec.SetProperty(15 + i, KtsTextToInt(value));
            return true;
        }
    }
    return false;
}

// A null name is never the attribute, so the TMaster codecs pass it on to their base Add.
bool IsEncodedData(const wchar_t* name) {
    return name && std::wcscmp(name, L"EncodedData") == 0;
}

// Sets the value kind and, for date/time codecs, the record kind.
void SetKind(CMemSpec& spec, int kind, int record = -1) {
    // Property 1 takes the value kind. Property 2 is written only when a record kind of 0 or more
    // is given, so number and text codecs leave it as it was.
    spec.SetProperty(1, kind);
    if (record >= 0) spec.SetProperty(2, record);
}

// GetSeparator returns this by reference for indexes outside the list, so it has to live at
// namespace scope rather than as a temporary.
const std::wstring kEmpty;

// ---------------------------------------------------------------------------
// Integer helpers

int ClampInt(long long value) {
    // Saturates instead of wrapping: 3000000000 becomes INT_MAX (2147483647) and -3000000000
    // becomes INT_MIN.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Mirror of an offset inside its group of e bytes (e > 1), floor semantics.
long long MirrorOffset(long long offset, long long e) {
    // Byte i of each group becomes byte e - 1 - i of the same group: with e = 4, offsets 4, 5, 6
    // and 7 map to 7, 6, 5 and 4. Division truncates toward zero, so a negative offset needs its
    // group moved down: offset -1 gives group -1, within 3 and result -4.
    long long group = offset / e;
    if (offset % e != 0 && offset < 0) --group;
    const long long within = offset - group * e;
    return group * e + (e - 1 - within);
}

// ---------------------------------------------------------------------------
// Text helpers

// The text a caller hands to SetBytes: up to length bytes or the first NUL.
std::string InputText(const uint8_t* buffer, int length) {
    // Nothing after the first NUL is taken, so a buffer "12", NUL, "34" with length 6 gives "12".
    // A null buffer or a length of 0 or less gives an empty text.
    if (!buffer || length <= 0) return std::string();
    const auto* begin = reinterpret_cast<const char*>(buffer);
    const void* nul = std::memchr(begin, 0, static_cast<size_t>(length));
    const size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - begin)
                         : static_cast<size_t>(length);
    return std::string(begin, n);
}

// Puts a text into the caller's buffer: cut to the buffer, NUL-terminated
// when there is room; length := characters produced.
void PutText(const std::string& text, uint8_t* buffer, int& length) {
    // When the text fills the buffer exactly no terminator is written: length 4 and text "12345"
    // leave "1234" and length 4, so readers must go by length. A null buffer or a length of 0 or
    // less only sets length to 0.
    if (!buffer || length <= 0) {
        length = 0;
        return;
    }
    const size_t room = static_cast<size_t>(length);
    const size_t n = std::min(text.size(), room);
    if (n) std::memcpy(buffer, text.data(), n);
    if (n < room) buffer[n] = 0;
    length = static_cast<int>(n);
}

// Characters above 0xFF become '?'.
std::string Narrow(const std::wstring& text) {
    // Each wide character becomes exactly one byte, so the result has the same length as the
    // input, and code points up to 0xFF keep their value.
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text)
        out += (c >= 0 && c <= 0xFF) ? static_cast<char>(static_cast<unsigned char>(c)) : '?';
    return out;
}

// One argument of a codec's text format: a number, or a separator text
// (referred to, not copied).
struct TextArg {
    // The text constructor keeps a pointer to the caller's string, so that string must outlive the
    // argument list. Every call in this file builds the list inside the same expression as the
    // format call, from separators the codec holds or from kEmpty.
    TextArg(int value) : number(value) {}
    TextArg(const std::wstring& value) : text(&value) {}

    long long number = 0;
    const std::wstring* text = nullptr;
};

// A character of the formatted text as Narrow gives it.
char NarrowChar(wchar_t c) {
    return (c >= 0 && c <= 0xFF) ? static_cast<char>(static_cast<unsigned char>(c)) : '?';
}

// Appends value as the conversion type ('d' or 'i' signed decimal, 'u'
// unsigned decimal, 'x' / 'X' hexadecimal of the 64 bits) of a long long
// argument gives it, right-aligned in width characters: padded with zeros
// after the sign when zero is set, else with blanks in front.
void AppendNumber(std::string& out, long long value, wchar_t type, bool zero, int width) {
    // Digits are produced least significant first into digits[], which has room for the 20 decimal
    // digits of a 64-bit value, and then appended in reverse. Tracing -42 as 'd' with width 5:
    // magnitude 42, body 3, fill 2, giving "-0042" with the zero flag and "  -42" without. For 'x'
    // the value is not signed, so -1 prints as sixteen f digits.
    const bool isSigned = type == L'd' || type == L'i';
    const unsigned base = (type == L'x' || type == L'X') ? 16 : 10;
    const char* symbols = type == L'x' ? "0123456789abcdef" : "0123456789ABCDEF";
    const bool negative = isSigned && value < 0;
    unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                                            : static_cast<unsigned long long>(value);
    char digits[24];
    int count = 0;
    do {
        digits[count++] = symbols[magnitude % base];
        magnitude /= base;
    } while (magnitude);
    const int body = count + (negative ? 1 : 0);
    const int fill = width > body ? width - body : 0;
    if (!zero) out.append(static_cast<size_t>(fill), ' ');
    if (negative) out += '-';
    if (zero) out.append(static_cast<size_t>(fill), '0');
    while (count)
        out += digits[--count];
}

// The common codec formats without going through the general formatter:
// plain characters, "%%", "%s" and "%d", "%i", "%u", "%x", "%X" with an
// optional "0" flag and a width of one or two digits, the arguments taken in
// order. False when the format holds anything else or does not fit the
// arguments; out is then unspecified and the general formatter decides.
bool FormatPlain(const wchar_t* f, std::initializer_list<TextArg> args, std::string& out) {
    // Parsing is strict: a third width digit is read as the conversion letter and rejected, so
    // "%123d" falls back to the general formatter. "%s" rejects a flag or a width, and a number
    // conversion rejects a text argument. Arguments left over after the format ends are ignored
    // rather than rejected.
    const TextArg* next = args.begin();
    for (size_t pos = 0; f[pos];) {
        if (f[pos] != L'%') {
            out += NarrowChar(f[pos++]);
            continue;
        }
        ++pos;
        // A doubled percent sign emits one '%' and consumes no argument.
        if (f[pos] == L'%') {
            out += '%';
            ++pos;
            continue;
        }
        bool zero = false;
        // Any run of zeros sets the flag once; a zero that follows a width digit is read as the
        // second width digit instead.
        while (f[pos] == L'0') {
            zero = true;
            ++pos;
        }
        int width = -1;
        if (f[pos] >= L'1' && f[pos] <= L'9') {
            width = f[pos++] - L'0';
            if (f[pos] >= L'0' && f[pos] <= L'9') width = width * 10 + (f[pos++] - L'0');
        }
        const wchar_t type = f[pos];
        // A format that ends right after '%', or one with more conversions than arguments, is left
        // to the general formatter.
        if (!type || next == args.end()) return false;
        ++pos;
        const TextArg& arg = *next++;
        if (type == L's' && !zero && width < 0 && arg.text) {
            for (wchar_t c : *arg.text)
                out += NarrowChar(c);
        } else if ((type == L'd' || type == L'i' || type == L'u' || type == L'x' || type == L'X') &&
                   !arg.text) {
            AppendNumber(out, arg.number, type, zero, width);
        } else {
            return false;
        }
    }
    return true;
}

// printf-style formatting with checked conversions; empty text when the
// format does not fit the arguments.
std::string FormatText(const wchar_t* format, std::initializer_list<TextArg> args) {
    // Whatever FormatPlain appended before failing stays in plain and is dropped. The general path
    // turns each argument into a CErrorArg, text or number, and narrows the result. When
    // CError::TryFormat refuses, the caller gets an empty text, which PutText turns into length 0.
    std::string plain;
    if (FormatPlain(format, args, plain)) return plain;
    std::vector<CErrorArg> checked;
    checked.reserve(args.size());
    for (const TextArg& arg : args)
        checked.push_back(arg.text ? CErrorArg(*arg.text) : CErrorArg(arg.number));
    std::wstring out;
    if (!CError::TryFormat(format, checked, out)) return std::string();
    return Narrow(out);
}

std::string FormatText(const std::wstring& format, std::initializer_list<TextArg> args) {
    return FormatText(format.c_str(), args);
}

std::string FormatNumber(const wchar_t* format, int value) {
    return FormatText(format, {TextArg(value)});
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Every character except '.' as a hexadecimal digit: '0'..'9', otherwise
// its upper case minus 55; shifted in four bits at a time (modulo 2^32).
uint32_t ParseHexDigits(const std::string& text) {
    // Dots are skipped, so "12.34" reads as 0x1234 (4660). Letters are upper-cased before 55 is
    // subtracted, so 'a' and 'A' both give 10. With more than eight digits the earlier ones are
    // shifted out and only the last eight remain.
    uint32_t value = 0;
    for (char ch : text) {
        if (ch == '.') continue;
        const unsigned char c = static_cast<unsigned char>(ch);
        int digit;
        if (IsDigit(ch))
            digit = c - '0';
        else
            digit = ((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c) - 55;
        value = (value << 4) + static_cast<uint32_t>(digit);
    }
    return value;
}

// The decimal value at the start of a text (blanks, sign, digits), as
// atoi reads it; saturates far beyond 32 bits.
long long ParseDecimal(const std::string& text) {
    // Leading blanks and tabs and one sign are skipped, and reading stops at the first non-digit:
    // "  -17x" gives -17, and "" or "+" give 0. Digits stop being added once the value reaches
    // 10^12, which keeps the result well inside long long however long the text is.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i)
        if (value < 1000000000000LL) value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

// The two physical numbers (system id, physical slot) of a logical slot.
// CPackageAPI::GetPhysicalSlot clears and sets the error object on its way;
// the state of the error object is put back afterwards.
void PhysicalSlot(int logical, int& first, int& second) {
    // The error flag, key, arguments and lock flag are copied before the lookup. Afterwards
    // SetError(0) drops whatever GetPhysicalSlot left. Only if an error was set beforehand is it
    // put back with its key and arguments, and the lock state is restored last. The fourth output
    // is discarded.
    CError* error = CError::Instance();
    const int wasError = error->IsError();
    const int wasLocked = error->IsLocked();
    const std::wstring key = error->GetError();
    const std::vector<CErrorArg> args = error->GetErrorArgs();
    int system = 0;
    int physical = 0;
    int fourth = 0;
    CPackageAPI::Instance()->GetPhysicalSlot(logical, system, physical, fourth);
    error->SetError(0);
    if (wasError) error->SetErrorArgV(key.c_str(), args);
    error->LockError(wasLocked);
    first = system;
    second = physical;
}

// ---------------------------------------------------------------------------
// Date helpers

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's
// civil_from_days) and back.
void CivilFromDays(long long z, int& year, int& month, int& day) {
    // Adding 719468 makes day 0 fall on 0000-03-01, so each computed year runs from March to
    // February and a leap day is its last day. Months 1 and 2 then belong to the next calendar
    // year, hence the +1 for m <= 2. Tracing z = 0: era 4, doe 135080, yoe 369, doy 306, mp 10,
    // giving day 1, month 1 and year 1970.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long y = yoe + era * 400;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(y + (m <= 2 ? 1 : 0));
    month = static_cast<int>(m);
    day = static_cast<int>(d);
}

// January and February are counted in the previous year so that the day of the year starts in
// March. Tracing (1970, 1, 1): y 1969, doy 306, doe 135080, giving 0; (1970, 3, 1) gives 59.
long long DaysFromCivil(long long y, long long m, long long d) {
    y -= m <= 2 ? 1 : 0;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// OLE automation date serial of 1970-01-01, and the range of serials that
// convert (0100-01-01 to 9999-12-31).
constexpr long long kOleUnixEpoch = 25569;
constexpr long long kOleMin = -657434;
constexpr long long kOleMax = 2958465;

// Record members by index: hour, minute, second, year, month, day, seventh.
int tagTimeDateInfo::*const kMembers[7] = {
    &tagTimeDateInfo::nHour,    &tagTimeDateInfo::nMinute, &tagTimeDateInfo::nSecond,
    &tagTimeDateInfo::nYear,    &tagTimeDateInfo::nMonth,  &tagTimeDateInfo::nDay,
    &tagTimeDateInfo::nWeekDay,
};

// The bytes a table covers, from byte 0 to the end of its farthest field: kTimeDateInfo ends with
// a 1-byte field at offset 8, so its span is 9.
template <size_t N> int RecordSpan(const tagRecordField (&fields)[N]) {
    int span = 0;
    for (const tagRecordField& f : fields)
        span = std::max(span, f.offset + f.width);
    return span;
}

template <size_t N>
void DecodeRecord(const tagRecordField (&fields)[N], const uint8_t* bytes, int intel,
                  tagTimeDateInfo& record) {
    // The record is reset first, so members absent from the table come back as a default
    // tagTimeDateInfo gives them; most tables have no seventh member, and the time-only ones have
    // no date. Two-byte fields use the byte order passed as intel.
    record = tagTimeDateInfo();
    for (const tagRecordField& f : fields) {
        const int raw = f.width == 2 ? CUtility::Instance()->toUINT16(bytes + f.offset, intel)
                                     : bytes[f.offset];
        record.*kMembers[f.member] = raw + f.adjust;
    }
}

template <size_t N>
void EncodeRecord(const tagRecordField (&fields)[N], uint8_t* bytes, int intel,
                  const tagTimeDateInfo& record) {
    for (const tagRecordField& f : fields) {
        // Subtracting adjust undoes the read, so month 12 in kYearMonthDay is stored as 11. Values
        // are cut to the field width without a range check, so 300 in a 1-byte field is stored as
        // 44.
        const long long stored = static_cast<long long>(record.*kMembers[f.member]) - f.adjust;
        if (f.width == 2)
            CUtility::Instance()->UINT16toBYTE(bytes + f.offset, static_cast<uint16_t>(stored),
                                               intel);
        else
            bytes[f.offset] = static_cast<uint8_t>(stored);
    }
}

// Field tables: member (0 hour, 1 minute, 2 second, 3 year, 4 month, 5 day,
// 6 seventh), byte offset, width, adjust.
const tagRecordField kHourMin[] = {{0, 0, 1, 0}, {1, 1, 1, 0}};
const tagRecordField kMinHour[] = {{1, 0, 1, 0}, {0, 1, 1, 0}};
const tagRecordField kHourMinSec[] = {{0, 0, 1, 0}, {1, 1, 1, 0}, {2, 2, 1, 0}};
const tagRecordField kDayHourMin[] = {{5, 0, 1, 0}, {0, 1, 1, 0}, {1, 2, 1, 0}};
const tagRecordField kMonthDay[] = {{4, 0, 1, 0}, {5, 1, 1, 0}};
const tagRecordField kDayMonth[] = {{5, 0, 1, 0}, {4, 1, 1, 0}};
// The stored month is 0-based: read adds 1, write subtracts 1.
const tagRecordField kYearMonthDay[] = {{3, 0, 2, 0}, {4, 2, 1, 1}, {5, 3, 1, 0}};
const tagRecordField kByteYearMonthDay[] = {{3, 0, 1, 0}, {4, 1, 1, 0}, {5, 2, 1, 0}};
const tagRecordField kByteYearMonthDayHourMinSec[] = {{3, 0, 1, 0}, {4, 1, 1, 0}, {5, 2, 1, 0},
                                                      {0, 3, 1, 0}, {1, 4, 1, 0}, {2, 5, 1, 0}};
// The seventh member sits at byte 3 here, between the date and the time.
const tagRecordField kDateTimeInfo[] = {{3, 0, 1, 0}, {4, 1, 1, 0}, {5, 2, 1, 0}, {6, 3, 1, 0},
                                        {0, 4, 1, 0}, {1, 5, 1, 0}, {2, 6, 1, 0}};
// Byte 3 belongs to no field of this table. Decoding ignores it, and because SetDateTime reads the
// stored bytes before encoding, writing keeps it unchanged.
const tagRecordField kTimeDateInfo[] = {{0, 0, 1, 0}, {1, 1, 1, 0}, {2, 2, 1, 0}, {3, 4, 2, 0},
                                        {4, 6, 1, 0}, {5, 7, 1, 0}, {6, 8, 1, 0}};

} // namespace

// ---------------------------------------------------------------------------
// CCodecFormat

CCodecFormat::CCodecFormat(const wchar_t* format, int separatorCount)
    : m_format(format ? format : L""),
      m_separators(separatorCount > 0 ? static_cast<size_t>(separatorCount) : 0) {}

// A format with one separator takes only "CharSeparator". With any other count it takes names
// starting with "CharSeparator_" and claims them even when the suffix is not a number or is out of
// range, so those never reach the base Add. With three separators, "CharSeparator_1" sets
// separator 1, "CharSeparator_7" is claimed and dropped, and "CharSeparator" is left to the base
// class. A null value sets an empty text.
bool CCodecFormat::OnAttribute(const wchar_t* name, const wchar_t* value) {
    if (!name) return false;
    const std::wstring key(name);
    const std::wstring text(value ? value : L"");
    if (key == L"FormatString") {
        m_format = text;
        return true;
    }
    if (m_separators.size() == 1) {
        if (key != L"CharSeparator") return false;
        m_separators[0] = text;
        return true;
    }
    static const std::wstring kPrefix = L"CharSeparator_";
    if (key.compare(0, kPrefix.size(), kPrefix) != 0) return false;
    const std::wstring number = key.substr(kPrefix.size());
    // The attribute is a separator attribute whatever N; only N in the list counts.
    if (!number.empty() && number.find_first_not_of(L"0123456789") == std::wstring::npos) {
        const int index = KtsTextToInt(number);
        if (index >= 0 && index < static_cast<int>(m_separators.size()))
            m_separators[static_cast<size_t>(index)] = text;
    }
    return true;
}

// Any index outside the list, including every index when the list is empty, gives kEmpty, so
// callers pass indexes without checking.
const std::wstring& CCodecFormat::GetSeparator(int index) const {
    if (index < 0 || index >= static_cast<int>(m_separators.size())) return kEmpty;
    return m_separators[static_cast<size_t>(index)];
}

// ===========================================================================
// Bit fields

TBit::TBit(const wchar_t* name, const wchar_t* identity) : CMemSpec(name, identity) {
    SetKind(*this, kCodecSigned);
    SetBitFieldBytes(1);
}

// The body runs once per object, guarded by m_mapped, and saves the unmapped offset and order
// before anything changes. For big-endian order (property 22 equal to 0) and an EndianSize above
// 1, the offset is mirrored within its group: offset 1 with EndianSize 2 becomes 0. Property 22
// then becomes 1 whatever it was.
void TBit::MapOnce() {
    if (m_mapped) return;
    m_unmappedOfs = GetProperty(3);
    m_unmappedOrder = GetProperty(22);
    if (GetProperty(22) == 0) {
        const int e = GetProperty(23); // only EndianSize counts: Size is a bit count
        if (e > 1) SetProperty(3, ClampInt(MirrorOffset(GetProperty(3), e)));
    }
    SetProperty(22, 1);
    m_mapped = true;
}

// The new bit copies property 0, the byte order as it was before MapOnce and the EndianSize, so it
// does its own mirroring from its own offset when first read. The object is new, and the callers
// in this file hand it straight to m_second.Reset.
TBit* TBit::MakeSubBit(int size, int shift, int ofs) const {
    TBit* sub = new TBit(L"Bit", GetIdentity().c_str());
    sub->SetProperty(0, GetProperty(0));
    sub->SetProperty(4, size);
    sub->SetProperty(10, shift);
    sub->SetProperty(3, ofs);
    sub->SetProperty(22, OriginalOrder());
    sub->SetProperty(23, GetProperty(23));
    return sub;
}

// Size is clamped to 0 .. 8 before shifting, so size 3 gives 0x07 and size 8 gives 0xFF. Size 0
// gives 0, which makes every read 0 and every write leave the byte as it was.
unsigned TBit::Mask() const {
    const int size = std::clamp(GetProperty(4), 0, 8);
    return 0xFFu >> (8 - size);
}

int TBit::ShiftBits() const {
    return std::clamp(GetProperty(10), 0, 16);
}

// rel counts like property 3. Tracing byte 0xB4 with shift 2 and size 3: 0xB4 >> 2 is 0x2D, masked
// to 5.
bool TBit::ReadFieldAt(long long rel, int& value) {
    uint8_t byte = 0;
    value = 0;
    if (!ReadByte(rel, byte)) return false;
    value = static_cast<int>((static_cast<unsigned>(byte) >> ShiftBits()) & Mask());
    return true;
}

bool TBit::ReadField(int& value) {
    return ReadFieldAt(GetProperty(3), value);
}

// Only the field's bits change. Byte 0xFF, shift 4, size 2, value 1: keep clears 0x30, giving
// 0xCF, bits is 0x10, and the byte becomes 0xDF. Value bits above the size are dropped.
bool TBit::WriteField(int value) {
    uint8_t* p = Access(GetProperty(3), 1);
    if (!p) return false;
    const unsigned shift = static_cast<unsigned>(ShiftBits());
    const unsigned mask = Mask();
    const unsigned keep = ~(mask << shift);
    const unsigned bits = (static_cast<unsigned>(value) & mask) << shift;
    *p = static_cast<uint8_t>((static_cast<unsigned>(*p) & keep) | bits);
    return true;
}

// Checks the binding, the mapping and that the offset byte lies in the block without touching the
// byte. The split codecs call it for both halves before writing either, so an out-of-range half
// leaves the other unwritten.
bool TBit::FieldReady() {
    if (!RequireBound()) return false;
    MapOnce();
    return CheckSpan(GetProperty(3), 1);
}

int TBit::GetNumber(int& value) {
    value = 0;
    if (!RequireBound()) return 0;
    MapOnce();
    return ReadField(value) ? 1 : 0;
}

int TBit::SetNumber(int value) {
    if (!RequireBound()) return 0;
    MapOnce();
    return WriteField(value) ? 1 : 0;
}

// has is true only when every bit of MaskedVal is set: MaskedVal 0x81 against byte 0x83 gives
// true, against 0x80 false. A MaskedVal of 0 or less skips the read and leaves has false.
bool TBit::HasMaskedBits(long long rel, bool& has) {
    has = false;
    const int masked = GetProperty(19);
    if (masked <= 0) return true;
    uint8_t byte = 0;
    if (!ReadByte(rel, byte)) return false;
    has = (static_cast<int>(byte) & masked) == masked;
    return true;
}

// Scans bytes MinIndex to MaxIndex and fires at the first one carrying all MaskedVal bits. A
// MaskedVal of 0 or less, or a negative MinIndex, disables the scan, and a MaxIndex below MinIndex
// scans nothing. A failed read fails the test.
bool TBit::MaskedIndexTest(bool& fires) {
    fires = false;
    if (GetProperty(19) <= 0) return true;
    const long long first = GetProperty(17);
    const long long last = GetProperty(18);
    if (first < 0) return true;
    for (long long i = first; i <= last; ++i) {
        bool has = false;
        if (!HasMaskedBits(i, has)) return false;
        if (has) {
            fires = true;
            return true;
        }
    }
    return true;
}

// Only a proper range, MinVal below MaxVal, changes the value: with 0 .. 9, raw 3 shows as 4 and
// raw 12 as 0. Equal or reversed bounds return raw unchanged.
int TBit::ShowRanged(int raw) const {
    const int low = GetProperty(15);
    const int high = GetProperty(16);
    if (low < high) return (raw >= low && raw <= high) ? raw + 1 : 0;
    return raw;
}

// ---- TLEndienBit / TBEndienBit ----

void TLEndienBit::Prepare() {
    // A hiSize (property 12) of 1 or more adds a second field for the high part at the unmapped
    // offset plus 1, shifted by SecondShift. A smaller value removes any earlier second part, so
    // the codec falls back to one field.
    TBit::Prepare();
    const int hiSize = GetProperty(12);
    if (hiSize >= 1)
        m_second.Reset(
            MakeSubBit(hiSize, SecondShift(), ClampInt(static_cast<long long>(OriginalOfs()) + 1)));
    else
        m_second.Reset(nullptr);
}

// ShareBinding gives the high part this codec's binding before either field is read. The own field
// supplies the low bits: with size 4, low 5 and high 3, the value is 3 * 16 + 5 = 53. Without a
// second part this is a plain TBit read.
int TLEndienBit::GetNumber(int& value) {
    value = 0;
    if (!RequireBound()) return 0;
    EnsurePrepared();
    TBit* high = m_second.Get();
    if (!high) return TBit::GetNumber(value);
    ShareBinding(*high);
    MapOnce();
    int low = 0;
    int hi = 0;
    if (!ReadField(low) || !high->GetNumber(hi)) return 0;
    value = hi * (1 << std::clamp(GetProperty(4), 0, 8)) + low;
    return 1;
}

// Both fields are checked with FieldReady first, so nothing is written unless both are in range.
// The own field takes the value masked to its size and the high field the bits above it: size 4
// and value 53 write 5 here and 3 to the high field, whose WriteField masks again to its own size.
int TLEndienBit::SetNumber(int value) {
    if (!RequireBound()) return 0;
    EnsurePrepared();
    TBit* high = m_second.Get();
    if (!high) return TBit::SetNumber(value);
    ShareBinding(*high);
    if (!FieldReady() || !high->FieldReady()) return 0;
    const int size = std::clamp(GetProperty(4), 0, 8);
    WriteField(value);
    high->SetNumber((value >> size) & (0xFF >> (8 - size)));
    return 1;
}

// Property 13, with negatives read as 0.
int TBEndienBit::SecondShift() const {
    return std::max(GetProperty(13), 0);
}

// Here the own field holds the high bits and the second part the low ones, so the multiplier comes
// from the second part's size: with that size 3, own 2 and second 5, the value is 2 * 8 + 5 = 21.
int TBEndienBit::GetNumber(int& value) {
    value = 0;
    if (!RequireBound()) return 0;
    EnsurePrepared();
    TBit* low = m_second.Get();
    if (!low) return TBit::GetNumber(value);
    ShareBinding(*low);
    MapOnce();
    int own = 0;
    int second = 0;
    if (!ReadField(own) || !low->GetNumber(second)) return 0;
    value = own * (1 << std::clamp(low->GetProperty(4), 0, 8)) + second;
    return 1;
}

// The low part is written first with the whole value, which its WriteField masks to its size, and
// the own field then gets the bits above w. For w 3 and value 21, the low part stores 5 and the
// own field (21 >> 3) & 7 = 2.
int TBEndienBit::SetNumber(int value) {
    if (!RequireBound()) return 0;
    EnsurePrepared();
    TBit* low = m_second.Get();
    if (!low) return TBit::SetNumber(value);
    ShareBinding(*low);
    if (!FieldReady() || !low->FieldReady()) return 0;
    const int w = std::clamp(low->GetProperty(4), 0, 8);
    low->SetNumber(value);
    WriteField((value >> w) & (0xFF >> (8 - w)));
    return 1;
}

// ---- ranged bit codecs ----

void TBit151503_1::Add(const wchar_t* name, const wchar_t* value) {
    if (!ReadRangedBitAttribute(*this, name, value)) TBit::Add(name, value);
}

// When the masked-index scan fires, the call succeeds with value 0 and the field is not read;
// otherwise the field goes through ShowRanged.
int TBit151503_1::GetNumber(int& value) {
    value = 0;
    if (!RequireBound()) return 0;
    MapOnce();
    bool fires = false;
    if (!MaskedIndexTest(fires)) return 0;
    if (fires) return 1;
    int raw = 0;
    if (!ReadField(raw)) return 0;
    value = ShowRanged(raw);
    return 1;
}

// Size2, Shift2 and Ofs2 are kept in members rather than properties and take effect only in
// Prepare. Any other name goes through the ranged-attribute handling and then TBit::Add.
void TBit151503_4::Add(const wchar_t* name, const wchar_t* value) {
    const std::wstring key(name ? name : L"");
    if (key == L"Size2")
        m_size2 = KtsTextToInt(value);
    else if (key == L"Shift2")
        m_shift2 = KtsTextToInt(value);
    else if (key == L"Ofs2")
        m_ofs2 = KtsTextToInt(value);
    else
        TBit151503_1::Add(name, value);
}

// Ofs2 becomes the second part's own offset rather than being added to this codec's offset.
// Negative Shift2 and Ofs2 become 0, and a Size2 below 1 leaves no second part.
void TBit151503_4::Prepare() {
    TBit151503_1::Prepare();
    if (m_size2 >= 1)
        m_second.Reset(MakeSubBit(m_size2, std::max(m_shift2, 0), std::max(m_ofs2, 0)));
    else
        m_second.Reset(nullptr);
}

// Each unit of the own field is worth 128, so own 3 and second 10 give 394. The second part is
// read only when the own field's byte lacks the MaskedVal bits; otherwise it counts as 0 and the
// result is 384. A firing masked-index scan returns 1 with value 0 before either field is read.
int TBit151503_4::GetNumber(int& value) {
    value = 0;
    if (!RequireBound()) return 0;
    EnsurePrepared();
    MapOnce();
    bool fires = false;
    if (!MaskedIndexTest(fires)) return 0;
    if (fires) return 1;
    int own = 0;
    if (!ReadField(own)) return 0;
    bool ownMasked = false;
    if (!HasMaskedBits(GetProperty(3), ownMasked)) return 0;
    int second = 0;
    if (!ownMasked) {
        if (TBit* part = m_second.Get()) {
            ShareBinding(*part);
            if (!part->GetNumber(second)) return 0;
        }
    }
    value = own * 128 + second;
    return 1;
}

void TBit151503_2::Add(const wchar_t* name, const wchar_t* value) {
    if (!ReadRangedBitAttribute(*this, name, value)) TBit::Add(name, value);
}

bool TBit151503_2::MoveOffset(long long found, long long& moved) {
    moved = found;
    return true;
}

// The offset starts at property 3 but moves to DynamicOfs1 (0 if negative) plus the first index
// from MinIndex to MaxIndex whose byte carries all MaskedVal bits. Tracing MaskedVal 0x80,
// MinIndex 2, MaxIndex 5, DynamicOfs1 3 and DynamicOfs2 -1, with byte 4 the first carrying bit 7:
// offset 4 + 3 = 7 and width 3. Byte 6 is tested next, and if it carries the mask the call returns
// 1 with value 0.
int TBit151503_2::GetNumber(int& value) {
    value = 0;
    if (!RequireBound()) return 0;
    MapOnce();
    long long offset = GetProperty(3);
    if (GetProperty(19) > 0 && GetProperty(17) >= 0) {
        const long long last = GetProperty(18);
        for (long long i = GetProperty(17); i <= last; ++i) {
            bool has = false;
            if (!HasMaskedBits(i, has)) return 0;
            if (has) {
                offset = std::max(GetProperty(20), 0) + i;
                break;
            }
        }
    }
    // width is DynamicOfs2 + 1 when DynamicOfs2 is 0 or more, otherwise DynamicOfs1. A width of 1
    // or less, or offset 0, skips the test of the preceding byte.
    const long long width = GetProperty(21) >= 0 ? static_cast<long long>(GetProperty(21)) + 1
                                                 : static_cast<long long>(GetProperty(20));
    if (offset > 0 && width > 1) {
        bool has = false;
        if (!HasMaskedBits(offset - 1, has)) return 0;
        if (has) return 1;
    }
    long long moved = offset;
    if (!MoveOffset(offset, moved)) return 0;
    int raw = 0;
    if (!ReadFieldAt(moved, raw)) return 0;
    value = ShowRanged(raw);
    return 1;
}

// When the byte at found carries the mask, the field is the next byte. Otherwise it is found + 2
// if the following byte carries the mask, else found + 3, and DynamicOfs2 is added when it is 0 or
// more. Example: found 7, byte 7 without the mask, byte 8 with it, DynamicOfs2 2: moved is 9 + 2 =
// 11.
bool TBit151503_3::MoveOffset(long long found, long long& moved) {
    bool has = false;
    if (!HasMaskedBits(found, has)) return false;
    if (has) {
        moved = found + 1;
    } else {
        if (!HasMaskedBits(found + 1, has)) return false;
        moved = found + (has ? 2 : 3);
    }
    if (GetProperty(21) >= 0) moved += GetProperty(21);
    return true;
}

// ===========================================================================
// Bytes

TByte::TByte(const wchar_t* name, const wchar_t* identity) : CMemSpec(name, identity, 1) {
    SetKind(*this, kCodecSigned);
}

bool TByte::ReadValue(uint8_t& value) {
    return ReadByte(GetProperty(3), value);
}

bool TByte::WriteValue(uint8_t value) {
    return WriteByte(GetProperty(3), value);
}

// value is assigned even when the read fails, and is then 0. Stored bytes read as 0 .. 255, never
// negative.
int TByte::GetNumber(int& value) {
    uint8_t byte = 0;
    const bool ok = ReadValue(byte);
    value = byte;
    return ok ? 1 : 0;
}

// Only the low 8 bits are stored: 300 becomes 44 and -1 becomes 255.
int TByte::SetNumber(int value) {
    return WriteValue(static_cast<uint8_t>(value)) ? 1 : 0;
}

// The high nibble is the tens digit, so 0x42 reads as 42.
int TByteBCD::GetNumber(int& value) {
    uint8_t byte = 0;
    value = 0;
    if (!ReadValue(byte)) return 0;
    value = (byte & 0x0F) + 10 * (byte >> 4);
    return 1;
}

// Values outside 0 .. 99 fail without writing; 57 is stored as 0x57.
int TByteBCD::SetNumber(int value) {
    if (!RequireBound()) return 0;
    if (value < 0 || value > 99) return 0;
    return WriteValue(static_cast<uint8_t>(((value / 10) << 4) | (value % 10))) ? 1 : 0;
}

TByteNibbleString::TByteNibbleString(const wchar_t* name, const wchar_t* identity)
    : TByte(name, identity), m_format(L"%d%s%d", 1) {
    SetKind(*this, kCodecBytes);
}

void TByteNibbleString::Add(const wchar_t* name, const wchar_t* value) {
    if (!m_format.OnAttribute(name, value)) TByte::Add(name, value);
}

// Each nibble is printed as a decimal number in the default "%d%s%d": 0x3A with separator "-"
// gives "3-10".
int TByteNibbleString::GetBytes(uint8_t* buffer, int& length) {
    uint8_t byte = 0;
    if (!ReadValue(byte)) {
        PutText(std::string(), buffer, length);
        return 0;
    }
    PutText(FormatText(m_format.GetFormat(), {TextArg(byte >> 4), TextArg(m_format.GetSeparator(0)),
                                              TextArg(byte & 0x0F)}),
            buffer, length);
    return 1;
}

// The text is read as hexadecimal digits with dots skipped, and only the low byte is kept. So with
// separator "." a byte whose nibbles are 0 .. 9 reads back as written: "3.5" stores 0x35.
int TByteNibbleString::SetBytes(const uint8_t* buffer, int length) {
    const uint32_t value = ParseHexDigits(InputText(buffer, length));
    return WriteValue(static_cast<uint8_t>(value & 0xFF)) ? 1 : 0;
}

// The high nibble is taken as a logical slot and replaced by the system id and physical slot that
// PhysicalSlot returns, each followed by the same separator, before the low nibble. The error
// state is left as it was before the lookup.
int TByteNibbleString8301::GetBytes(uint8_t* buffer, int& length) {
    uint8_t byte = 0;
    if (!ReadValue(byte)) {
        PutText(std::string(), buffer, length);
        return 0;
    }
    int first = 0;
    int second = 0;
    PhysicalSlot(byte >> 4, first, second);
    const std::wstring& separator = m_format.GetSeparator(0);
    PutText(FormatText(m_format.GetFormat(), {TextArg(first), TextArg(separator), TextArg(second),
                                              TextArg(separator), TextArg(byte & 0x0F)}),
            buffer, length);
    return 1;
}

// Each EncodedData attribute appends one allowed value; repeats are kept, and order does not
// matter to IsValid.
void TMaster1304::Add(const wchar_t* name, const wchar_t* value) {
    if (IsEncodedData(name))
        m_encoded.push_back(KtsTextToInt(value));
    else
        TByte::Add(name, value);
}

// 1 only when the stored byte equals one of the EncodedData values; an empty list or a failed read
// gives 0.
int TMaster1304::IsValid() {
    uint8_t byte = 0;
    if (!ReadValue(byte)) return 0;
    return std::find(m_encoded.begin(), m_encoded.end(), static_cast<int>(byte)) != m_encoded.end()
               ? 1
               : 0;
}

// ===========================================================================
// Words

TWord::TWord(const wchar_t* name, const wchar_t* identity) : CMemSpec(name, identity, 2) {
    SetKind(*this, kCodecSigned);
}

// Property 22 is the byte-order flag CUtility uses to join the two bytes. value is zeroed first,
// so a failed read yields 0.
bool TWord::ReadWord(uint16_t& value) {
    uint8_t bytes[2] = {0, 0};
    value = 0;
    if (!ReadBytes(GetProperty(3), bytes, 2)) return false;
    value = CUtility::Instance()->toUINT16(bytes, GetProperty(22));
    return true;
}

bool TWord::WriteWord(uint16_t value) {
    uint8_t bytes[2] = {0, 0};
    CUtility::Instance()->UINT16toBYTE(bytes, value, GetProperty(22));
    return WriteBytes(GetProperty(3), bytes, 2);
}

int TWord::GetNumber(int& value) {
    uint16_t word = 0;
    const bool ok = ReadWord(word);
    value = word;
    return ok ? 1 : 0;
}

// Keeps the low 16 bits: 70000 is stored as 4464 and -1 as 0xFFFF.
int TWord::SetNumber(int value) {
    return WriteWord(static_cast<uint16_t>(value)) ? 1 : 0;
}

TWordWithHash::TWordWithHash(const wchar_t* name, const wchar_t* identity) : TWord(name, identity) {
    SetKind(*this, kCodecBytes);
}

// 0xFFFF shows as "#", and any other word as its unsigned decimal value.
int TWordWithHash::GetBytes(uint8_t* buffer, int& length) {
    uint16_t word = 0;
    if (!ReadWord(word)) {
        PutText(std::string(), buffer, length);
        return 0;
    }
    PutText(word == 0xFFFF ? std::string("#") : std::to_string(word), buffer, length);
    return 1;
}

// The cut to 511 characters comes first. A leading '#' then stores 0xFFFF whatever follows.
// Otherwise the decimal value is cut to 16 bits, so "65536" stores 0 and "-1" stores 0xFFFF, which
// reads back as "#".
int TWordWithHash::SetBytes(const uint8_t* buffer, int length) {
    std::string text = InputText(buffer, length);
    if (text.size() > 511) text.resize(511);
    if (!text.empty() && text[0] == '#') return WriteWord(0xFFFF) ? 1 : 0;
    return WriteWord(static_cast<uint16_t>(ParseDecimal(text))) ? 1 : 0;
}

TWordByteString::TWordByteString(const wchar_t* name, const wchar_t* identity)
    : TWord(name, identity), m_format(L"%02d%s%02d", 1) {
    SetKind(*this, kCodecBytes);
}

void TWordByteString::Add(const wchar_t* name, const wchar_t* value) {
    if (!m_format.OnAttribute(name, value)) TWord::Add(name, value);
}

// High byte first, each as at least two decimal digits by default: 0x0C1E with separator "." gives
// "12.30".
int TWordByteString::GetBytes(uint8_t* buffer, int& length) {
    uint16_t word = 0;
    if (!ReadWord(word)) {
        PutText(std::string(), buffer, length);
        return 0;
    }
    PutText(FormatText(m_format.GetFormat(), {TextArg(word >> 8), TextArg(m_format.GetSeparator(0)),
                                              TextArg(word & 0xFF)}),
            buffer, length);
    return 1;
}

TWordNibbleString::TWordNibbleString(const wchar_t* name, const wchar_t* identity)
    : TWord(name, identity), m_format(L"%d%s%d%s%d%s%d", 3) {
    SetKind(*this, kCodecBytes);
}

void TWordNibbleString::Add(const wchar_t* name, const wchar_t* value) {
    if (!m_format.OnAttribute(name, value)) TWord::Add(name, value);
}

// Nibbles from most to least significant, each as a decimal number: 0x1234 with separators "-"
// gives "1-2-3-4", and a nibble of 11 prints as "11".
int TWordNibbleString::GetBytes(uint8_t* buffer, int& length) {
    uint16_t word = 0;
    if (!ReadWord(word)) {
        PutText(std::string(), buffer, length);
        return 0;
    }
    PutText(FormatText(m_format.GetFormat(),
                       {TextArg((word >> 12) & 0xF), TextArg(m_format.GetSeparator(0)),
                        TextArg((word >> 8) & 0xF), TextArg(m_format.GetSeparator(1)),
                        TextArg((word >> 4) & 0xF), TextArg(m_format.GetSeparator(2)),
                        TextArg(word & 0xF)}),
            buffer, length);
    return 1;
}

// Reads hexadecimal digits with dots skipped and keeps the low 16 bits, so "12.34" stores 0x1234.
int TWordNibbleString::SetBytes(const uint8_t* buffer, int length) {
    const uint32_t value = ParseHexDigits(InputText(buffer, length));
    return WriteWord(static_cast<uint16_t>(value & 0xFFFF)) ? 1 : 0;
}

// Only the format changes; the three separators and their attribute handling come from
// TWordNibbleString.
TWordNibbleString9014::TWordNibbleString9014(const wchar_t* name, const wchar_t* identity)
    : TWordNibbleString(name, identity) {
    m_format.SetFormat(L"%02d%s%02d%s%d%s");
}

// The high byte goes through PhysicalSlot, and its two results are printed with two digits each,
// followed by the low byte and the third separator. If PhysicalSlot gives 1 and 5, the low byte is
// 2 and the separators are "-", "-" and empty, the text is "01-05-2".
int TWordNibbleString9014::GetBytes(uint8_t* buffer, int& length) {
    uint16_t word = 0;
    if (!ReadWord(word)) {
        PutText(std::string(), buffer, length);
        return 0;
    }
    int first = 0;
    int second = 0;
    PhysicalSlot(word >> 8, first, second);
    PutText(
        FormatText(m_format.GetFormat(), {TextArg(first), TextArg(m_format.GetSeparator(0)),
                                          TextArg(second), TextArg(m_format.GetSeparator(1)),
                                          TextArg(word & 0xFF), TextArg(m_format.GetSeparator(2))}),
        buffer, length);
    return 1;
}

int TWordString9034::GetBytes(uint8_t* buffer, int& length) {
    uint16_t word = 0;
    if (!ReadWord(word)) {
        PutText(std::string(), buffer, length);
        return 0;
    }
    const int a = (word >> 12) & 0xF;
    const int b = (word >> 8) & 0xF;
    const int c = (word >> 4) & 0xF;
    const int d = word & 0xF;
    const std::wstring& s0 = m_format.GetSeparator(0);
    const std::wstring& s1 = m_format.GetSeparator(1);
    const std::wstring& s2 = m_format.GetSeparator(2);
    // A first digit of 0 shows as 0, c, 0, d; any other as a, b, c, d.
    const bool shortForm = a == 0;
    // 0x0025 prints the values 0, 2, 0 and 5, and 0x1234 prints 1, 2, 3 and 4, with the separators
    // between them.
    PutText(FormatText(m_format.GetFormat(),
                       {TextArg(shortForm ? 0 : a), TextArg(s0), TextArg(shortForm ? c : b),
                        TextArg(s1), TextArg(shortForm ? 0 : c), TextArg(s2), TextArg(d)}),
            buffer, length);
    return 1;
}

// ---- table words ----

TMaster1507::TMaster1507(const wchar_t* name, const wchar_t* identity) : TWord(name, identity) {
    SetKind(*this, kCodecBytes);
}

void TMaster1507::Add(const wchar_t* name, const wchar_t* value) {
    if (IsEncodedData(name))
        m_encoded.push_back(KtsTextToInt(value));
    else
        TWord::Add(name, value);
}

// Values outside the four ranges give an empty text and still return 1. %02d is only a minimum
// width, so 1234 shows as "#134", and both 0 and 1000 show as "00".
int TMaster1507::GetBytes(uint8_t* buffer, int& length) {
    uint16_t word = 0;
    if (!ReadWord(word)) {
        PutText(std::string(), buffer, length);
        return 0;
    }
    const int v = word;
    std::string text;
    if (v == 0)
        text = "00";
    else if (v >= 1000 && v <= 1099)
        text = FormatNumber(L"%02d", v - 1000);
    else if (v >= 1100 && v <= 1999)
        text = FormatNumber(L"#%02d", v - 1100);
    else if (v >= 2000 && v <= 2033)
        text = FormatNumber(L"*%02d", v - 2000);
    PutText(text, buffer, length);
    return 1;
}

// Texts of up to two characters store 1000 plus their decimal value, so "7" stores 1007 and "00"
// or "" store 1000. Three characters must be '*' or '#' followed by two digits: "*05" stores 2005
// and "#12" stores 1112. Anything else fails without writing.
int TMaster1507::SetBytes(const uint8_t* buffer, int length) {
    if (!RequireBound()) return 0;
    const std::string text = InputText(buffer, length);
    long long value = -1;
    if (text.size() < 3) {
        value = 1000 + ParseDecimal(text);
    } else if (text.size() == 3 && IsDigit(text[1]) && IsDigit(text[2])) {
        const int nn = (text[1] - '0') * 10 + (text[2] - '0');
        if (text[0] == '*') value = 2000 + nn;
        if (text[0] == '#') value = 1100 + nn;
    }
    if (value < 0) return 0;
    return WriteWord(static_cast<uint16_t>(value)) ? 1 : 0;
}

// Same rule as TMaster1304::IsValid, applied to the whole word.
int TMaster1507::IsValid() {
    uint16_t word = 0;
    if (!ReadWord(word)) return 0;
    return std::find(m_encoded.begin(), m_encoded.end(), static_cast<int>(word)) != m_encoded.end()
               ? 1
               : 0;
}

namespace {

// TMaster2039 and TMaster2040: 0 "00", 1000 .. plainEnd "%02d" of v - 1000,
// markBase .. markBase + 99 mark followed by "%02d" of v - markBase.
std::string MasterText(int v, int plainEnd, int markBase, char mark) {
    // With TMaster2039's bounds, 2500 shows as "1500" and 3007 as "#07"; a value in no range gives
    // an empty text.
    if (v == 0) return "00";
    if (v >= 1000 && v <= plainEnd) return FormatNumber(L"%02d", v - 1000);
    if (v >= markBase && v <= markBase + 99)
        return std::string(1, mark) + FormatNumber(L"%02d", v - markBase);
    return std::string();
}

// The value a text stores, or -1 when the text is not stored.
long long MasterValue(const std::string& text, int markBase, char mark) {
    // A text of up to two characters that starts with the mark stores markBase plus the decimal
    // value after it; any other such text stores 1000 plus its decimal value. For TMaster2040,
    // "*5" gives 2005, "*" gives 2000 and "12" gives 1012. Three characters must be the mark and
    // two digits, and longer texts give -1.
    if (text.size() <= 2) {
        if (!text.empty() && text[0] == mark) return markBase + ParseDecimal(text.substr(1));
        return 1000 + ParseDecimal(text);
    }
    if (text.size() == 3 && text[0] == mark && IsDigit(text[1]) && IsDigit(text[2]))
        return markBase + (text[1] - '0') * 10 + (text[2] - '0');
    return -1;
}

} // namespace

TMaster2039::TMaster2039(const wchar_t* name, const wchar_t* identity) : TWord(name, identity) {
    SetKind(*this, kCodecBytes);
}

int TMaster2039::GetBytes(uint8_t* buffer, int& length) {
    uint16_t word = 0;
    if (!ReadWord(word)) {
        PutText(std::string(), buffer, length);
        return 0;
    }
    PutText(MasterText(word, 2999, 3000, '#'), buffer, length);
    return 1;
}

int TMaster2039::SetBytes(const uint8_t* buffer, int length) {
    if (!RequireBound()) return 0;
    // A text MasterValue rejects fails before anything is written.
    const long long value = MasterValue(InputText(buffer, length), 3000, '#');
    if (value < 0) return 0;
    return WriteWord(static_cast<uint16_t>(value)) ? 1 : 0;
}

TMaster2040::TMaster2040(const wchar_t* name, const wchar_t* identity) : TWord(name, identity) {
    SetKind(*this, kCodecBytes);
}

int TMaster2040::GetBytes(uint8_t* buffer, int& length) {
    uint16_t word = 0;
    if (!ReadWord(word)) {
        PutText(std::string(), buffer, length);
        return 0;
    }
    PutText(MasterText(word, 1999, 2000, '*'), buffer, length);
    return 1;
}

int TMaster2040::SetBytes(const uint8_t* buffer, int length) {
    if (!RequireBound()) return 0;
    const long long value = MasterValue(InputText(buffer, length), 2000, '*');
    if (value < 0) return 0;
    return WriteWord(static_cast<uint16_t>(value)) ? 1 : 0;
}

TResourceInfo::TResourceInfo(const wchar_t* name, const wchar_t* identity) : TWord(name, identity) {
    SetKind(*this, kCodecBytes);
}

// 0xFFFF shows as "System". Otherwise the high byte is compared with the character codes of 'Q'
// and 'A', and the low byte is appended with at least two digits, so 0x5103 gives "PKG03". Any
// other high byte gives "None".
int TResourceInfo::GetBytes(uint8_t* buffer, int& length) {
    uint16_t word = 0;
    if (!ReadWord(word)) {
        PutText(std::string(), buffer, length);
        return 0;
    }
    const int high = word >> 8;
    const int low = word & 0xFF;
    std::string text;
    if (word == 0xFFFF)
        text = "System";
    else if (high == 'Q')
        text = FormatNumber(L"PKG%02d", low);
    else if (high == 'A')
        text = FormatNumber(L"ACD%02d", low);
    else
        text = "None";
    PutText(text, buffer, length);
    return 1;
}

// ---- double words ----

TDWord::TDWord(const wchar_t* name, const wchar_t* identity) : CMemSpec(name, identity, 4) {
    SetKind(*this, kCodecUnsigned);
}

bool TDWord::ReadDWord(uint32_t& value) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    value = 0;
    if (!ReadBytes(GetProperty(3), bytes, 4)) return false;
    value = CUtility::Instance()->toUINT32(bytes, GetProperty(22));
    return true;
}

bool TDWord::WriteDWord(uint32_t value) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    CUtility::Instance()->UINT32toBYTE(bytes, value, GetProperty(22));
    return WriteBytes(GetProperty(3), bytes, 4);
}

// The 32 bits come back reinterpreted as int, so 0xFFFFFFFF reads as -1 and SetNumber(-1) writes
// it back.
int TDWord::GetNumber(int& value) {
    uint32_t dword = 0;
    const bool ok = ReadDWord(dword);
    value = static_cast<int>(dword);
    return ok ? 1 : 0;
}

int TDWord::SetNumber(int value) {
    return WriteDWord(static_cast<uint32_t>(value)) ? 1 : 0;
}

TDWordByteString::TDWordByteString(const wchar_t* name, const wchar_t* identity)
    : TDWord(name, identity), m_format(L"%02d%s%02d%s%02d%s%02d", 3) {
    SetKind(*this, kCodecBytes);
}

void TDWordByteString::Add(const wchar_t* name, const wchar_t* value) {
    if (!m_format.OnAttribute(name, value)) TDWord::Add(name, value);
}

int TDWordByteString::GetBytes(uint8_t* buffer, int& length) {
    uint32_t dword = 0;
    if (!ReadDWord(dword)) {
        PutText(std::string(), buffer, length);
        return 0;
    }
    const auto byteAt = [dword](int i) { return static_cast<int>((dword >> (8 * i)) & 0xFF); };
    PutText(FormatText(m_format.GetFormat(),
                       {TextArg(byteAt(3)), TextArg(m_format.GetSeparator(0)), TextArg(byteAt(2)),
                        TextArg(m_format.GetSeparator(1)), TextArg(byteAt(1)),
                        TextArg(m_format.GetSeparator(2)), TextArg(byteAt(0))}),
            buffer, length);
    return 1;
}

// Reads the text as hexadecimal digits with dots skipped, so "0A.00.00.01" stores 0x0A000001; only
// the last eight digits count.
int TDWordByteString::SetBytes(const uint8_t* buffer, int length) {
    return WriteDWord(ParseHexDigits(InputText(buffer, length))) ? 1 : 0;
}

// ===========================================================================
// Byte arrays and texts

TByteArray::TByteArray(const wchar_t* name, const wchar_t* identity) : CMemSpec(name, identity) {
    SetKind(*this, kCodecBytes);
}

// The buffer must hold the whole field; a smaller length fails with length 0. The full buffer is
// zeroed before the copy, so bytes past the field are 0, and length becomes the field size. A size
// of 0 or less gives an empty result and 1.
int TByteArray::GetBytes(uint8_t* buffer, int& length) {
    const int size = GetProperty(4);
    if (!RequireBound()) {
        PutText(std::string(), buffer, length);
        return 0;
    }
    if (size <= 0) {
        PutText(std::string(), buffer, length);
        return 1;
    }
    if (!buffer || length < size) {
        length = 0;
        return 0;
    }
    std::memset(buffer, 0, static_cast<size_t>(length));
    if (!ReadBytes(GetProperty(3), buffer, size)) {
        length = 0;
        return 0;
    }
    length = size;
    return 1;
}

// The field is always written in full: shorter input is padded with zero bytes and longer input is
// cut. The caller's bytes are copied as they are, NULs included, without going through InputText.
int TByteArray::SetBytes(const uint8_t* buffer, int length) {
    const int size = GetProperty(4);
    if (!RequireBound()) return 0;
    if (size <= 0) return 1;
    if (!CheckSpan(GetProperty(3), size)) return 0;
    std::vector<uint8_t> bytes(static_cast<size_t>(size), 0);
    if (buffer && length > 0)
        std::memcpy(bytes.data(), buffer, static_cast<size_t>(std::min(length, size)));
    return WriteBytes(GetProperty(3), bytes.data(), size) ? 1 : 0;
}

// Strips trailing blanks and NULs from the base result, so a 4-byte field "AB  " comes back as
// "AB" with length 2.
int TAscii::GetBytes(uint8_t* buffer, int& length) {
    if (!TByteArray::GetBytes(buffer, length)) return 0;
    int n = length;
    while (n > 0 && (buffer[n - 1] == ' ' || buffer[n - 1] == 0))
        buffer[--n] = 0;
    length = n;
    return 1;
}

// Lead bytes of 2- to 4-byte UTF-8 sequences; 0xC0, 0xC1 and 0xF5 upward are excluded.
int TAsciiBlank::IsLeadByte(uint8_t byte) const {
    return byte >= 0xC2 && byte <= 0xF4 ? 1 : 0;
}

int TAsciiBlank::CharacterLength(uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

// The caller's whole buffer is zeroed first, so the copy needs no terminator unless it fills the
// buffer. Copying stops at the first NUL in the field, at the field size or at the buffer length,
// and trailing blanks are then cleared: an 8-byte field "AB  " followed by a NUL and three more
// bytes gives "AB". A size of 0 or less gives an empty result and 1.
int TAsciiBlank::GetBytes(uint8_t* buffer, int& length) {
    const int size = GetProperty(4);
    if (buffer && length > 0) std::memset(buffer, 0, static_cast<size_t>(length));
    if (!RequireBound()) {
        length = 0;
        return 0;
    }
    if (size <= 0 || !buffer || length <= 0) {
        length = 0;
        return size <= 0 ? 1 : 0;
    }
    if (!CheckSpan(GetProperty(3), size)) {
        length = 0;
        return 0;
    }
    std::vector<uint8_t> field(static_cast<size_t>(size));
    if (!ReadBytes(GetProperty(3), field.data(), size)) {
        length = 0;
        return 0;
    }
    int n = 0;
    while (n < size && n < length && field[static_cast<size_t>(n)] != 0) {
        buffer[n] = field[static_cast<size_t>(n)];
        ++n;
    }
    while (n > 0 && buffer[n - 1] == ' ')
        buffer[--n] = 0;
    length = n;
    return 1;
}

// The field is padded with blanks, and a multi-byte character cut by the size is blanked too. Size
// 4 and the bytes 'a', 'b', E3, 81, 82 first keep 'a', 'b', E3, 81. The scan back from index 3
// stops at the lead byte E3 at index 2, whose 3-byte length reaches past 4, so bytes 2 and 3
// become blanks and "ab  " is stored.
int TAsciiBlank::SetBytes(const uint8_t* buffer, int length) {
    const int size = GetProperty(4);
    if (!RequireBound()) return 0;
    if (size <= 0) return 1;
    if (!CheckSpan(GetProperty(3), size)) return 0;
    std::vector<uint8_t> field(static_cast<size_t>(size), ' ');
    const std::string text = InputText(buffer, length);
    const size_t n = std::min(text.size(), field.size());
    if (n) std::memcpy(field.data(), text.data(), n);
    if (n > 0) {
        // The last character must not be a multi-byte character cut short.
        size_t start = n - 1;
        while (start > 0 && (field[start] & 0xC0) == 0x80)
            --start;
        if (IsLeadByte(field[start]) &&
            start + static_cast<size_t>(CharacterLength(field[start])) > n)
            std::fill(field.begin() + static_cast<std::ptrdiff_t>(start),
                      field.begin() + static_cast<std::ptrdiff_t>(n), ' ');
    }
    return WriteBytes(GetProperty(3), field.data(), size) ? 1 : 0;
}

// Only trailing NULs become blanks, and the field is written only when there was at least one:
// "AB" plus two NULs becomes "AB  ", while a NUL before a non-NUL byte stays.
void TAsciiBlank::Normalize() {
    const int size = GetProperty(4);
    if (!RequireBound() || size <= 0) return;
    if (!CheckSpan(GetProperty(3), size)) return;
    std::vector<uint8_t> field(static_cast<size_t>(size));
    if (!ReadBytes(GetProperty(3), field.data(), size)) return;
    bool changed = false;
    for (size_t i = field.size(); i > 0 && field[i - 1] == 0; --i) {
        field[i - 1] = ' ';
        changed = true;
    }
    if (changed) WriteBytes(GetProperty(3), field.data(), size);
}

// EncodedData values are kept as wide texts; Narrow turns them into bytes only when IsValid
// compares.
void TMaster3003::Add(const wchar_t* name, const wchar_t* value) {
    if (IsEncodedData(name))
        m_encoded.emplace_back(value ? value : L"");
    else
        TAsciiBlank::Add(name, value);
}

// The stored text ends at its first NUL or blank, and each listed entry loses its trailing blanks
// before a whole-text comparison. A field "AB C" gives "AB", which matches entry "AB  " but not
// "AB C". A size of 0 or less gives an empty text, which matches an empty or all-blank entry.
int TMaster3003::IsValid() {
    const int size = GetProperty(4);
    if (!RequireBound()) return 0;
    std::string text;
    if (size > 0) {
        if (!CheckSpan(GetProperty(3), size)) return 0;
        std::vector<uint8_t> field(static_cast<size_t>(size));
        if (!ReadBytes(GetProperty(3), field.data(), size)) return 0;
        for (uint8_t c : field) {
            if (c == 0 || c == ' ') break; // spaces are taken as NUL
            text += static_cast<char>(c);
        }
    }
    for (const std::wstring& entry : m_encoded) {
        std::string listed = Narrow(entry);
        while (!listed.empty() && listed.back() == ' ')
            listed.pop_back();
        if (listed == text) return 1;
    }
    return 0;
}

TByteArray9027::TByteArray9027(const wchar_t* name, const wchar_t* identity)
    : CMemSpec(name, identity) {
    SetKind(*this, kCodecBytes);
}

// Only byte 0 equal to 6 leads past state 0. Then the low seven bits of byte 2 decide: 0 gives
// state 1; 1 gives state 2 when byte 3 is '@' and 3 otherwise; any other value gives 3. States
// therefore run from 0 to 3, and a failed read fails the call.
bool TByteArray9027::GetState(int& state) {
    state = 0;
    const long long ofs = GetProperty(3);
    uint8_t first = 0;
    if (!ReadByte(ofs, first)) return false;
    if (first != 6) return true;
    uint8_t b2 = 0;
    if (!ReadByte(ofs + 2, b2)) return false;
    if ((b2 & 0x7F) == 0) {
        state = 1;
        return true;
    }
    if ((b2 & 0x7F) == 1) {
        uint8_t b3 = 0;
        if (!ReadByte(ofs + 3, b3)) return false;
        state = b3 == '@' ? 2 : 3;
        return true;
    }
    state = 3;
    return true;
}

// The state picks one of four stored strings by its numeric suffix, and a missing string gives an
// empty text. When the text holds a '-' and a linked spec exists, the linked spec's value is
// unpacked through CUnpackVisitor into a variant and its text appended. If that fails, the whole
// call returns an empty text and 0.
int TByteArray9027::GetBytes(uint8_t* buffer, int& length) {
    int state = 0;
    if (!GetState(state)) {
        PutText(std::string(), buffer, length);
        return 0;
    }
    const std::wstring key = L"IDS_RESOURCE_9027_VALUE_STRING_" + std::to_wstring(state);
    const wchar_t* stored = CStringWareHouse::Instance()->LoadStringW(key.c_str());
    std::string text = stored ? Narrow(stored) : std::string();
    if (text.find('-') != std::string::npos && GetLinkedSpec()) {
        CVariant child;
        CUnpackVisitor visitor(&child);
        if (!GetLinkedSpec()->Accept(&visitor)) {
            PutText(std::string(), buffer, length);
            return 0;
        }
        text += Narrow(child.ToString());
    }
    PutText(text, buffer, length);
    return 1;
}

// ===========================================================================
// Bit arrays

TBitArray::TBitArray(const wchar_t* name, const wchar_t* identity) : CMemSpec(name, identity) {
    SetKind(*this, kCodecSigned);
}

// The array is positioned at offset 0 of base, and index plays no part in this codec's position.
// stride is kept in m_element, which BoundElement later hands to GetNumber and SetNumber as the
// element number. The linked spec, if any, gets all three arguments unchanged.
void TBitArray::Bind(uint8_t* base, int index, int stride) {
    EnsurePrepared();
    SetPosition(base, 0);
    m_element = stride;
    if (GetLinkedSpec()) GetLinkedSpec()->Bind(base, index, stride);
}

// Sets property 11, the modulus Place uses for shifts, to 6 for 3-bit elements and to the size
// itself for other odd sizes above 1. Size 1 and even sizes keep whatever it held.
void TBitArray::Prepare() {
    CMemSpec::Prepare();
    const int bits = GetProperty(9);
    if (bits == 3)
        SetProperty(11, 6);
    else if (bits > 1 && bits % 2 == 1)
        SetProperty(11, bits);
}

int TBitArray::BitSize() const {
    return GetProperty(9);
}

// Elements never straddle bytes: 8 / bits of them fit in a byte, and the byte offset goes through
// MapByteOrderOffset. With 2-bit elements and no modulus, element 5 is in byte 1 at shift (2 * 5)
// % 8 = 2. With 3-bit elements and modulus 6, two fit per byte, so element 3 is in byte 1 at shift
// 9 % 6 = 3. Sizes outside 1 .. 8 and n outside 0 .. 2^40 fail.
bool TBitArray::Place(long long n, long long& rel, int& shift) const {
    const int bits = BitSize();
    if (bits < 1 || bits > 8 || n < 0 || n > (1LL << 40)) return false;
    const long long perByte = 8 / bits;
    const long long modular = GetProperty(11) >= 1 ? GetProperty(11) : perByte * bits;
    rel = static_cast<long long>(GetProperty(3)) + MapByteOrderOffset(n / perByte);
    shift = static_cast<int>(std::min<long long>((bits * n) % modular, 16));
    return true;
}

bool TBitArray::BoundElement(long long& n) const {
    n = m_element;
    return true;
}

// A position Place rejects is reported through ReportOutOfBlock, while a failed read just returns
// 0.
int TBitArray::GetElement(long long n, int& value) {
    value = 0;
    if (!RequireBound()) return 0;
    EnsurePrepared();
    long long rel = 0;
    int shift = 0;
    if (!Place(n, rel, shift)) {
        ReportOutOfBlock();
        return 0;
    }
    uint8_t byte = 0;
    if (!ReadByte(rel, byte)) return 0;
    const unsigned mask = 0xFFu >> (8 - BitSize());
    value = static_cast<int>((static_cast<unsigned>(byte) >> shift) & mask);
    return 1;
}

int TBitArray::SetElement(long long n, int value) {
    if (!RequireBound()) return 0;
    EnsurePrepared();
    long long rel = 0;
    int shift = 0;
    if (!Place(n, rel, shift)) {
        ReportOutOfBlock();
        return 0;
    }
    uint8_t* p = Access(rel, 1);
    if (!p) return 0;
    const unsigned mask = 0xFFu >> (8 - BitSize());
    const unsigned keep = ~(mask << shift);
    const unsigned bits = (static_cast<unsigned>(value) & mask) << shift;
    *p = static_cast<uint8_t>((static_cast<unsigned>(*p) & keep) | bits);
    return 1;
}

// The element number comes from the binding, through BoundElement, not from a property.
int TBitArray::GetNumber(int& value) {
    value = 0;
    if (!RequireBound()) return 0;
    long long n = 0;
    if (!BoundElement(n)) {
        ReportOutOfBlock();
        return 0;
    }
    return GetElement(n, value);
}

int TBitArray::SetNumber(int value) {
    if (!RequireBound()) return 0;
    long long n = 0;
    if (!BoundElement(n)) {
        ReportOutOfBlock();
        return 0;
    }
    return SetElement(n, value);
}

// ---- TOLEDateTime ----

bool TOLEDateTime::SerialToDate(long long serial, int& year, int& month, int& day) {
    // Serials outside the convertible range fail with all three outputs set to 0. Serial 25569
    // gives 1970-01-01 and serial 0 gives 1899-12-30.
    year = month = day = 0;
    if (serial < kOleMin || serial > kOleMax) return false;
    CivilFromDays(serial - kOleUnixEpoch, year, month, day);
    return true;
}

// The day is checked against its month with the Gregorian leap rule, so 1900-02-29 fails and
// 2000-02-29 passes; years outside 100 .. 9999 fail.
bool TOLEDateTime::DateToSerial(int year, int month, int day, long long& serial) {
    serial = 0;
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day > last) return false;
    serial = DaysFromCivil(year, month, day) + kOleUnixEpoch;
    return true;
}

// 4 bits when property 9 is below 1.
int TOLEDateTime::BitSize() const {
    return GetProperty(9) >= 1 ? GetProperty(9) : 4;
}

// The year is ignored, so a month and day map to the same element in every year. Each month takes
// 16 bytes, which is 16 * (8 / bits) elements: with the default 4 bits that is 32, and March 5 is
// element 2 * 32 + 4 = 68.
bool TOLEDateTime::SerialToElement(long long serial, long long& n) const {
    n = 0;
    int year = 0;
    int month = 0;
    int day = 0;
    const int bits = BitSize();
    if (bits < 1 || bits > 8 || !SerialToDate(serial, year, month, day)) return false;
    n = static_cast<long long>(month - 1) * 16 * (8 / bits) + (day - 1);
    return true;
}

// The bound element is read as a date serial, not as an index.
bool TOLEDateTime::BoundElement(long long& n) const {
    return SerialToElement(GetBoundElement(), n);
}

int TOLEDateTime::GetDateElement(long long serial, int& value) {
    value = 0;
    if (!RequireBound()) return 0;
    long long n = 0;
    if (!SerialToElement(serial, n)) {
        ReportOutOfBlock();
        return 0;
    }
    return GetElement(n, value);
}

int TOLEDateTime::SetDateElement(long long serial, int value) {
    if (!RequireBound()) return 0;
    long long n = 0;
    if (!SerialToElement(serial, n)) {
        ReportOutOfBlock();
        return 0;
    }
    return SetElement(n, value);
}

// ---- TBitPattern ----

TBitPattern::TBitPattern(const wchar_t* name, const wchar_t* identity) : CMemSpec(name, identity) {
    SetKind(*this, kCodecBytes);
}

// Counts whole elements only: size 2 with 3-bit elements gives 16 / 3 = 5 and leaves one bit
// unused. Sizes or bit widths out of range give 0.
int TBitPattern::ElementCount() const {
    const int bits = GetProperty(9);
    const int size = GetProperty(4);
    if (bits < 1 || bits > 8 || size <= 0) return 0;
    return ClampInt(static_cast<long long>(size) * 8 / bits);
}

void TBitPattern::Prepare() {
    CMemSpec::Prepare();
    SetProperty(5, ElementCount());
}

namespace {

// Element i of a pattern field held in bytes[0 .. size) (big-endian bit
// string, element 0 most significant).
int PatternElement(const std::vector<uint8_t>& bytes, long long size, long long count, int bits,
                   long long i) {
    // Element 0 holds the highest bits of the field, and the last element ends at bit 0 of the
    // last byte. With size 2, 4-bit elements and count 4, element 0 is the high nibble of byte 0
    // and element 3 the low nibble of byte 1. When count * bits is below size * 8, the top bits of
    // byte 0 are unused.
    const long long distance = (count - i - 1) * bits;
    int value = 0;
    for (int k = 0; k < bits; ++k) {
        const long long bit = distance + k;
        const long long index = size - 1 - bit / 8;
        if ((bytes[static_cast<size_t>(index)] >> (bit % 8)) & 1) value |= 1 << k;
    }
    return value;
}

void SetPatternElement(std::vector<uint8_t>& bytes, long long size, long long count, int bits,
                       long long i, int value) {
    const long long distance = (count - i - 1) * bits;
    for (int k = 0; k < bits; ++k) {
        const long long bit = distance + k;
        const size_t index = static_cast<size_t>(size - 1 - bit / 8);
        const uint8_t flag = static_cast<uint8_t>(1u << (bit % 8));
        if ((value >> k) & 1)
            bytes[index] = static_cast<uint8_t>(bytes[index] | flag);
        else
            bytes[index] = static_cast<uint8_t>(bytes[index] & ~flag);
    }
}

} // namespace

// The field lies in the size bytes before property 3. The low seven bits of the byte at property 3
// give how many elements to show, capped at the count. Size 2, 4-bit elements, bytes 0x12 0x34 and
// a count byte 0x83 give "123", each element becoming the character '0' plus its value.
int TBitPattern::GetBytes(uint8_t* buffer, int& length) {
    if (!RequireBound()) {
        PutText(std::string(), buffer, length);
        return 0;
    }
    EnsurePrepared();
    const long long size = std::max(GetProperty(4), 0);
    const long long count = ElementCount();
    const long long first = static_cast<long long>(GetProperty(3)) - size;
    // The field and the length byte after it.
    if (!CheckSpan(first, size + 1)) {
        PutText(std::string(), buffer, length);
        return 0;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size + 1));
    if (!ReadBytes(first, bytes.data(), size + 1)) {
        PutText(std::string(), buffer, length);
        return 0;
    }
    const long long textLength =
        std::min<long long>(bytes[static_cast<size_t>(size)] & 0x7F, count);
    std::string text;
    for (long long i = 0; i < textLength; ++i)
        text += static_cast<char>('0' + PatternElement(bytes, size, count, GetProperty(9), i));
    PutText(text, buffer, length);
    return 1;
}

// Read, change, write: only the elements up to the text length change, each set to its character
// minus '0'. The count byte after the field is neither read nor written. A size or element count
// of 0 fails.
int TBitPattern::SetBytes(const uint8_t* buffer, int length) {
    if (!RequireBound()) return 0;
    EnsurePrepared();
    const long long size = std::max(GetProperty(4), 0);
    const long long count = ElementCount();
    if (size == 0 || count == 0) return 0;
    const long long first = static_cast<long long>(GetProperty(3)) - size;
    if (!CheckSpan(first, size)) return 0;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!ReadBytes(first, bytes.data(), size)) return 0;
    const std::string text = InputText(buffer, length);
    const int bits = GetProperty(9);
    const long long n = std::min<long long>(count, static_cast<long long>(text.size()));
    for (long long i = 0; i < n; ++i)
        SetPatternElement(bytes, size, count, bits, i,
                          static_cast<unsigned char>(text[static_cast<size_t>(i)]) - '0');
    return WriteBytes(first, bytes.data(), size) ? 1 : 0;
}

int TBitPattern::GetElement(long long i, int& value) {
    value = 0;
    if (!RequireBound()) return 0;
    const long long size = std::max(GetProperty(4), 0);
    const long long count = ElementCount();
    if (i < 0 || i >= count) {
        ReportOutOfBlock();
        return 0;
    }
    const long long first = static_cast<long long>(GetProperty(3)) - size;
    if (!CheckSpan(first, size)) return 0;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!ReadBytes(first, bytes.data(), size)) return 0;
    value = PatternElement(bytes, size, count, GetProperty(9), i);
    return 1;
}

int TBitPattern::SetElement(long long i, int value) {
    if (!RequireBound()) return 0;
    const long long size = std::max(GetProperty(4), 0);
    const long long count = ElementCount();
    if (i < 0 || i >= count) {
        ReportOutOfBlock();
        return 0;
    }
    const long long first = static_cast<long long>(GetProperty(3)) - size;
    if (!CheckSpan(first, size)) return 0;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!ReadBytes(first, bytes.data(), size)) return 0;
    SetPatternElement(bytes, size, count, GetProperty(9), i, value);
    return WriteBytes(first, bytes.data(), size) ? 1 : 0;
}

// ---- nibbles ----

TNibble1504::TNibble1504(const wchar_t* name, const wchar_t* identity)
    : CMemSpec(name, identity, 4) {
    SetKind(*this, kCodecUnsigned);
}

// Reads min(size, 4) bytes as a big-endian number and drops its lowest nibble; for a 4-byte field
// the last byte's low nibble is first moved up. Bytes 12 34 56 give 0x01234560, and bytes 12 34 56
// 78 give 0x01234568.
int TNibble1504::GetNumber(int& value) {
    value = 0;
    if (!RequireBound()) return 0;
    const int size = GetProperty(4);
    const int n = std::min(size, 4);
    if (n < 1) return 0;
    uint8_t bytes[4] = {0, 0, 0, 0};
    if (!ReadBytes(GetProperty(3), bytes, n)) return 0;
    if (size == 4) bytes[3] = static_cast<uint8_t>(bytes[3] << 4);
    value = static_cast<int>(CUtility::Instance()->toBigEndianUINT32(bytes) >> 4);
    return 1;
}

// The value is shifted up one nibble and written big-endian over min(size, 4) bytes, and for a
// 4-byte field the last byte is shifted back down. Value 0x01234568 writes 12 34 56 08 to a 4-byte
// field; with 3 bytes only 12 34 56 are written.
int TNibble1504::SetNumber(int value) {
    if (!RequireBound()) return 0;
    const int size = GetProperty(4);
    const int n = std::min(size, 4);
    if (n < 1) return 0;
    uint8_t bytes[4] = {0, 0, 0, 0};
    CUtility::Instance()->UINT32toBigEndianBYTE(bytes, static_cast<uint32_t>(value) << 4);
    if (size == 4) bytes[3] = static_cast<uint8_t>(bytes[3] >> 4);
    return WriteBytes(GetProperty(3), bytes, n) ? 1 : 0;
}

TNibble1516::TNibble1516(const wchar_t* name, const wchar_t* identity)
    : CMemSpec(name, identity, 1) {
    SetKind(*this, kCodecBytes);
}

// Bytes 0 .. 99 show as two digits, so 7 shows as "07". Any larger byte shows as an empty text and
// still returns 1.
int TNibble1516::GetBytes(uint8_t* buffer, int& length) {
    uint8_t byte = 0;
    if (!ReadByte(GetProperty(3), byte)) {
        PutText(std::string(), buffer, length);
        return 0;
    }
    std::string text;
    if (byte <= 99) {
        text += static_cast<char>('0' + byte / 10);
        text += static_cast<char>('0' + byte % 10);
    }
    PutText(text, buffer, length);
    return 1;
}

// An empty text stores 0xFF, which GetBytes shows as empty again. Otherwise only one or two
// decimal digits are accepted, so "7" stores 7 while "123" or "7a" fail.
int TNibble1516::SetBytes(const uint8_t* buffer, int length) {
    if (!RequireBound()) return 0;
    const std::string text = InputText(buffer, length);
    if (text.empty()) return WriteByte(GetProperty(3), 0xFF) ? 1 : 0;
    if (text.size() > 2) return 0;
    for (char c : text)
        if (!IsDigit(c)) return 0;
    return WriteByte(GetProperty(3), static_cast<uint8_t>(ParseDecimal(text))) ? 1 : 0;
}

// ===========================================================================
// Dial digits

TDialData::TDialData(const wchar_t* name, const wchar_t* identity) : CMemSpec(name, identity) {
    SetKind(*this, kCodecBytes);
}

// Digit d stands for character d - 1 of the table, and digit 0 ends the text; the first table has
// 12 characters and the second 15.
const char* TDialData::Table(int table) {
    return table == 0 ? "1234567890*#" : "1234567890*#PR@";
}

// Two digits per byte; a size of 0 or less gives none.
int TDialData::DigitCount() const {
    const int size = GetProperty(4);
    return size > 0 ? ClampInt(2LL * size) : 0;
}

void TDialData::Prepare() {
    CMemSpec::Prepare();
    SetProperty(5, DigitCount());
}

// Low nibble first: digits 0 and 1 are the low and high nibbles of field byte 0.
void TDialData::DigitPlace(long long i, long long& fieldByte, bool& high) const {
    fieldByte = i / 2;
    high = (i % 2) == 1; // low nibble first
}

// For big-endian order the loaded extent is rounded up to whole EndianSize groups, using the field
// size when property 23 is below 1, so size 5 with EndianSize 4 loads 8 bytes. Little-endian order
// loads exactly the size. A size of 0 or less returns false, which Load treats as an empty field.
bool TDialData::Extent(long long& rel, long long& count) const {
    const long long size = GetProperty(4);
    rel = GetProperty(3);
    count = 0;
    if (size <= 0) return false;
    // Mirrored groups (big-endian) reach up to the end of the last group.
    long long e = 1;
    if (GetProperty(22) == 0) e = GetProperty(23) >= 1 ? GetProperty(23) : size;
    count = e > 1 ? ((size - 1) / e + 1) * e : size;
    return true;
}

// Reads the whole extent into bytes. An empty field succeeds with no bytes, and a span outside the
// block fails.
bool TDialData::Load(std::vector<uint8_t>& bytes, long long& rel) {
    long long count = 0;
    if (!RequireBound()) return false;
    if (!Extent(rel, count)) {
        bytes.clear();
        return true;
    }
    if (!CheckSpan(rel, count)) return false;
    bytes.assign(static_cast<size_t>(count), 0);
    return ReadBytes(rel, bytes.data(), count);
}

bool TDialData::Store(const std::vector<uint8_t>& bytes, long long rel) {
    if (bytes.empty()) return true;
    return WriteBytes(rel, bytes.data(), static_cast<long long>(bytes.size()));
}

// The field byte is mapped through MapByteOrderOffset into the loaded buffer; positions outside it
// read as digit 0, which ends a text.
int TDialData::DigitIn(const std::vector<uint8_t>& bytes, long long, long long i) const {
    long long fieldByte = 0;
    bool high = false;
    DigitPlace(i, fieldByte, high);
    const long long index = MapByteOrderOffset(fieldByte);
    if (index < 0 || index >= static_cast<long long>(bytes.size())) return 0;
    const uint8_t byte = bytes[static_cast<size_t>(index)];
    return high ? (byte >> 4) : (byte & 0x0F);
}

void TDialData::PutDigit(std::vector<uint8_t>& bytes, long long, long long i, int digit) const {
    long long fieldByte = 0;
    bool high = false;
    DigitPlace(i, fieldByte, high);
    const long long index = MapByteOrderOffset(fieldByte);
    if (index < 0 || index >= static_cast<long long>(bytes.size())) return;
    uint8_t& byte = bytes[static_cast<size_t>(index)];
    const unsigned d = static_cast<unsigned>(digit) & 0x0F;
    if (high)
        byte = static_cast<uint8_t>((byte & 0x0F) | (d << 4));
    else
        byte = static_cast<uint8_t>((byte & 0xF0) | d);
}

// Stops at digit 0, at a digit past the end of the table and, for table 0, at 15. With table 0,
// nibbles 1, 2, 11, 0 give "12*".
std::string TDialData::DigitsToText(const std::vector<uint8_t>& bytes, long long rel) const {
    const int tableNumber = TableNumber();
    const char* table = Table(tableNumber);
    const int tableLength = static_cast<int>(std::strlen(table));
    const long long count = DigitCount();
    std::string text;
    for (long long i = 0; i < count; ++i) {
        const int d = DigitIn(bytes, rel, i);
        if (d == 0 || d - 1 >= tableLength) break;
        if (tableNumber == 0 && d == 15) break;
        text += table[d - 1];
    }
    return text;
}

// Every digit position is rewritten. Characters found in the table become their index plus 1, and
// positions past the text or holding other characters get FillDigit. With table 0, "1#" writes
// digits 1 and 12 and then the fill digit.
void TDialData::TextToDigits(std::vector<uint8_t>& bytes, long long rel,
                             const std::string& text) const {
    const char* table = Table(TableNumber());
    const long long count = DigitCount();
    const int fill = FillDigit();
    for (long long i = 0; i < count; ++i) {
        int digit = fill;
        if (i < static_cast<long long>(text.size())) {
            const char c = text[static_cast<size_t>(i)];
            const char* at = c ? std::strchr(table, c) : nullptr;
            if (at) digit = static_cast<int>(at - table) + 1;
        }
        PutDigit(bytes, rel, i, digit);
    }
}

int TDialData::GetBytes(uint8_t* buffer, int& length) {
    EnsurePrepared();
    std::vector<uint8_t> bytes;
    long long rel = 0;
    if (!Load(bytes, rel)) {
        PutText(std::string(), buffer, length);
        return 0;
    }
    PutText(DigitsToText(bytes, rel), buffer, length);
    return 1;
}

// Loads the whole extent first, so the bytes of a mirrored group outside the field are written
// back unchanged.
int TDialData::SetBytes(const uint8_t* buffer, int length) {
    EnsurePrepared();
    std::vector<uint8_t> bytes;
    long long rel = 0;
    if (!Load(bytes, rel)) return 0;
    TextToDigits(bytes, rel, InputText(buffer, length));
    return Store(bytes, rel) ? 1 : 0;
}

// Returns the raw nibble, not the table character, and the index must be below DigitCount.
int TDialData::GetElement(long long i, int& value) {
    value = 0;
    std::vector<uint8_t> bytes;
    long long rel = 0;
    if (!Load(bytes, rel)) return 0;
    if (i < 0 || i >= DigitCount()) {
        ReportOutOfBlock();
        return 0;
    }
    value = DigitIn(bytes, rel, i);
    return 1;
}

int TDialData::SetElement(long long i, int value) {
    std::vector<uint8_t> bytes;
    long long rel = 0;
    if (!Load(bytes, rel)) return 0;
    if (i < 0 || i >= DigitCount()) {
        ReportOutOfBlock();
        return 0;
    }
    PutDigit(bytes, rel, i, value);
    return Store(bytes, rel) ? 1 : 0;
}

// Counts from the last field byte backwards, high nibble first: with size 3, digit 0 is the high
// nibble of byte 2, digit 1 its low nibble and digit 2 the high nibble of byte 1.
void TDialDataTm::DigitPlace(long long i, long long& fieldByte, bool& high) const {
    fieldByte = static_cast<long long>(GetProperty(4)) - i / 2 - 1;
    high = (i % 2) == 0; // high nibble first
}

// From the last digit back, zero digits become 15 until the first non-zero one, so digits 1, 2, 0,
// 0 become 1, 2, 15, 15. The field is written only when something changed.
void TDialDataTm::Normalize() {
    std::vector<uint8_t> bytes;
    long long rel = 0;
    if (!Load(bytes, rel)) return;
    bool changed = false;
    for (long long i = DigitCount() - 1; i >= 0 && DigitIn(bytes, rel, i) == 0; --i) {
        PutDigit(bytes, rel, i, 15);
        changed = true;
    }
    if (changed) Store(bytes, rel);
}

// Forward order like TDialData but high nibble first: digit 0 is the high nibble of byte 0.
void TDialData4315::DigitPlace(long long i, long long& fieldByte, bool& high) const {
    fieldByte = i / 2;
    high = (i % 2) == 0; // high nibble first
}

void TDialData4315::Normalize() {
    TDialDataTm::Normalize();
}

// EndianSize 4 gives 4 bytes, 2 or a negative value gives 2, and anything else gives 1.
int TDigitToDialData::NumberWidth() const {
    const int e = GetProperty(23);
    if (e == 4) return 4;
    if (e == 2 || e < 0) return 2;
    return 1;
}

// With toText set, the first width bytes are read as a binary number in the stored byte order and
// the field is rewritten as its decimal digits. Otherwise the leading decimal digits of the text
// become a binary number. If the first two bytes read as 0x3039, the digits "12345" are written;
// the other direction turns "12345" back into those two bytes with the rest of the field zeroed.
// Fields smaller than the width fail.
int TDigitToDialData::ConvertDigits(int toText) {
    EnsurePrepared();
    std::vector<uint8_t> bytes;
    long long rel = 0;
    if (!Load(bytes, rel)) return 0;
    const int width = NumberWidth();
    const int size = GetProperty(4);
    if (size < width || static_cast<long long>(bytes.size()) < width) return 0;
    const int intel = GetProperty(22);
    CUtility* utility = CUtility::Instance();
    if (toText) {
        uint32_t number = 0;
        if (width == 4)
            number = utility->toUINT32(bytes.data(), intel);
        else if (width == 2)
            number = utility->toUINT16(bytes.data(), intel);
        else
            number = bytes[0];
        std::fill(bytes.begin(), bytes.begin() + size, 0);
        TextToDigits(bytes, rel, std::to_string(number));
    } else {
        const std::string text = DigitsToText(bytes, rel);
        uint32_t number = 0;
        for (char c : text) {
            if (!IsDigit(c)) break;
            number = number * 10 + static_cast<uint32_t>(c - '0');
        }
        std::fill(bytes.begin(), bytes.begin() + size, 0);
        if (width == 4)
            utility->UINT32toBYTE(bytes.data(), number, intel);
        else if (width == 2)
            utility->UINT16toBYTE(bytes.data(), static_cast<uint16_t>(number), intel);
        else
            bytes[0] = static_cast<uint8_t>(number);
    }
    return Store(bytes, rel) ? 1 : 0;
}

// ===========================================================================
// Dates and times (default Size = the bytes of the stored form)

#define KTS_RECORD_CODEC(Class, Fields)                                                            \
    int Class::GetDateTime(tagTimeDateInfo& record) {                                              \
        record = tagTimeDateInfo();                                                                \
        uint8_t bytes[16] = {};                                                                    \
        const int span = RecordSpan(Fields);                                                       \
        if (!ReadBytes(GetProperty(3), bytes, span)) return 0;                                     \
        DecodeRecord(Fields, bytes, GetProperty(22), record);                                      \
        return 1;                                                                                  \
    }                                                                                              \
    int Class::SetDateTime(const tagTimeDateInfo& record) {                                        \
        uint8_t bytes[16] = {};                                                                    \
        const int span = RecordSpan(Fields);                                                       \
        if (!ReadBytes(GetProperty(3), bytes, span)) return 0;                                     \
        EncodeRecord(Fields, bytes, GetProperty(22), record);                                      \
        return WriteBytes(GetProperty(3), bytes, span) ? 1 : 0;                                    \
    }

THourMin::THourMin(const wchar_t* name, const wchar_t* identity) : CMemSpec(name, identity, 2) {
    SetKind(*this, kCodecDateTime, kRecordTime);
}
// Each expansion defines two methods. GetDateTime reads the table's span (at most 16 bytes) at
// property 3 and decodes it. SetDateTime reads the same span first, so bytes outside the table's
// fields keep their values, then encodes over them and writes the span back; a failed read makes
// it write nothing.
KTS_RECORD_CODEC(THourMin, kHourMin)
KTS_RECORD_CODEC(TMinHour, kMinHour)

THourMinSec::THourMinSec(const wchar_t* name, const wchar_t* identity)
    : CMemSpec(name, identity, 3) {
    SetKind(*this, kCodecDateTime, kRecordTime);
}
KTS_RECORD_CODEC(THourMinSec, kHourMinSec)

TDayHourMin::TDayHourMin(const wchar_t* name, const wchar_t* identity)
    : CMemSpec(name, identity, 3) {
    SetKind(*this, kCodecDateTime, kRecordDateTime);
}
KTS_RECORD_CODEC(TDayHourMin, kDayHourMin)

TMonthDay::TMonthDay(const wchar_t* name, const wchar_t* identity) : CMemSpec(name, identity, 2) {
    SetKind(*this, kCodecDateTime, kRecordDate);
}
KTS_RECORD_CODEC(TMonthDay, kMonthDay)
KTS_RECORD_CODEC(TDayMonth, kDayMonth)

TYearMonthDay::TYearMonthDay(const wchar_t* name, const wchar_t* identity)
    : CMemSpec(name, identity, 4) {
    SetKind(*this, kCodecDateTime, kRecordDate);
}
// The year is two bytes in the order property 22 gives, and the month is stored from 0: in the
// order that reads E8 07 as 0x07E8, the bytes E8 07 02 0F decode to 2024-03-15.
KTS_RECORD_CODEC(TYearMonthDay, kYearMonthDay)

TByteYearMonthDay::TByteYearMonthDay(const wchar_t* name, const wchar_t* identity)
    : CMemSpec(name, identity, 3) {
    SetKind(*this, kCodecDateTime, kRecordDate);
}
KTS_RECORD_CODEC(TByteYearMonthDay, kByteYearMonthDay)

TByteYearMonthDayHourMinSec::TByteYearMonthDayHourMinSec(const wchar_t* name,
                                                         const wchar_t* identity)
    : CMemSpec(name, identity, 6) {
    SetKind(*this, kCodecDateTime, kRecordDateTime);
}
KTS_RECORD_CODEC(TByteYearMonthDayHourMinSec, kByteYearMonthDayHourMinSec)

TTimeDateInfo::TTimeDateInfo(const wchar_t* name, const wchar_t* identity)
    : CMemSpec(name, identity, 9) {
    SetKind(*this, kCodecDateTime, kRecordDateTime);
}
// Span 9 matches the size passed to the constructor; the year takes bytes 4 and 5, and byte 3
// keeps its stored value.
KTS_RECORD_CODEC(TTimeDateInfo, kTimeDateInfo)

TDateTimeInfo::TDateTimeInfo(const wchar_t* name, const wchar_t* identity)
    : CMemSpec(name, identity, 7) {
    SetKind(*this, kCodecDateTime, kRecordDateTime);
}
// Span 7 matches the constructor's size, with one byte for each of the seven members.
KTS_RECORD_CODEC(TDateTimeInfo, kDateTimeInfo)

#undef KTS_RECORD_CODEC
