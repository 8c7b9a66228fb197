/*
 * Implements CVariant, a tagged value that is empty, a 32-bit signed or unsigned number, bytes or
 * text, or a time, date or date-and-time record, and keeps its serialised byte form in m_serial
 * alongside the fields. Most setters first clear the fields with ResetFields, then store the new
 * value and call Rebuild, which regenerates m_serial from the fields. SetBytes is the exception: a
 * byte payload exists only in m_serial, so it writes that form itself. SetSerialised and
 * StringToVariant read bytes or text and then route the result through the same setters. The
 * helpers in the unnamed namespace read and print numbers and records.
 */
#include "platform/variant.h"

#include "platform/app_folder.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>

namespace {

// The check runs after each digit, so the magnitude never grows past ten times this plus 9, which
// is well inside uint64_t.
constexpr uint64_t kMaxUnsigned = 0xFFFFFFFFull;
// A negative value may reach this magnitude, while a positive signed value must stay below it.
constexpr uint64_t kMaxSignedMagnitude = 0x80000000ull; // magnitude of INT32_MIN

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

// Text made only of blanks gives an empty string, which ParseNumber then rejects.
std::wstring Trim(const std::wstring& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsBlank(text[first]))
        ++first;
    while (last > first && IsBlank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// Which numbers a text may name.
enum class NumberRange {
    Signed,   // -2147483648 .. 2147483647
    Unsigned, // 0 .. 4294967295
    Either,   // -2147483648 .. 4294967295
};

// Reads a decimal number (optional sign) or "0x" with 1 to 8 hexadecimal
// digits; answers the 32 bits of the number, or nothing when the text is not
// such a number or lies outside the range.
std::optional<uint32_t> ParseNumber(const std::wstring& raw, NumberRange range) {
    const std::wstring text = Trim(raw);
    // Requires more than two characters, so "0x" alone takes the decimal path and fails at the
    // 'x'. Hex text ignores the range, so "0xFFFFFFFF" read as Signed gives -1.
    if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
        // Leading zeros count toward the limit, so "0x000000001" (nine digits) is rejected.
        if (text.size() - 2 > 8) return std::nullopt;
        uint32_t bits = 0;
        for (size_t i = 2; i < text.size(); ++i) {
            const int d = HexDigit(text[i]);
            if (d < 0) return std::nullopt;
            bits = (bits << 4) | static_cast<uint32_t>(d);
        }
        return bits;
    }
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) {
        negative = text[i] == L'-';
        ++i;
    }
    // An empty text or a lone sign is not a number.
    if (i == text.size()) return std::nullopt;
    uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9') return std::nullopt;
        magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - L'0');
        if (magnitude > kMaxUnsigned) return std::nullopt;
    }
    if (negative) {
        // With Unsigned, only "-0" is accepted among negative texts.
        if (range == NumberRange::Unsigned && magnitude != 0) return std::nullopt;
        if (magnitude > kMaxSignedMagnitude) return std::nullopt;
        // The result is the two's-complement bits: "-5" gives 0xFFFFFFFB, and "-2147483648" gives
        // 0x80000000.
        return static_cast<uint32_t>(0u - static_cast<uint32_t>(magnitude));
    }
    // Signed rejects 2147483648 and above. Unsigned and Either accept values up to 4294967295.
    if (range == NumberRange::Signed && magnitude >= kMaxSignedMagnitude) return std::nullopt;
    return static_cast<uint32_t>(magnitude);
}

// A cursor over record text: fields of decimal digits (0 .. 65535) joined by
// fixed separators.
class RecordReader {
  public:
    explicit RecordReader(const std::wstring& text) : m_text(text) {}

    // Returns false when no digit is read or the value passes 65535. For "65536" the fifth digit
    // makes 65536, and the call fails with m_pos left inside the field.
    bool Field(int& out) {
        uint32_t value = 0;
        const size_t start = m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] >= L'0' && m_text[m_pos] <= L'9') {
            value = value * 10 + static_cast<uint32_t>(m_text[m_pos] - L'0');
            if (value > 0xFFFF) return false;
            ++m_pos;
        }
        out = static_cast<int>(value);
        return m_pos > start;
    }
    bool Separator(wchar_t c) {
        if (m_pos >= m_text.size() || m_text[m_pos] != c) return false;
        ++m_pos;
        return true;
    }
    // Succeeds only when at least one space or tab is consumed.
    bool Blanks() {
        const size_t start = m_pos;
        while (m_pos < m_text.size() && IsBlank(m_text[m_pos]))
            ++m_pos;
        return m_pos > start;
    }
    bool AtEnd() const { return m_pos == m_text.size(); }

    // "HH:MM:SS" or "HH:MM".
    bool Time(tagTimeDateInfo& r) {
        if (!Field(r.nHour) || !Separator(L':') || !Field(r.nMinute)) return false;
        // "HH:MM" leaves seconds at 0. A second ':' commits to a seconds field, so "12:30:" fails.
        r.nSecond = 0;
        if (Separator(L':')) return Field(r.nSecond);
        return true;
    }
    // "YYYY-MM-DD".
    bool Date(tagTimeDateInfo& r) {
        return Field(r.nYear) && Separator(L'-') && Field(r.nMonth) && Separator(L'-') &&
               Field(r.nDay);
    }

  private:
    // Held by reference, so the reader must not outlive the text. StringToVariant keeps its
    // trimmed copy alive in the same scope.
    const std::wstring& m_text;
    size_t m_pos = 0;
};

// Zero-pads the magnitude to the given width and puts any sign in front: Padded(-5, 2) gives "-05"
// and Padded(7, 4) gives "0007". Wider values are left as they are. Negating as long long keeps
// INT_MIN's magnitude representable.
std::wstring Padded(int value, size_t width) {
    std::wstring digits = std::to_wstring(value < 0 ? -static_cast<long long>(value) : value);
    if (digits.size() < width) digits.insert(0, width - digits.size(), L'0');
    return value < 0 ? L"-" + digits : digits;
}

std::wstring TimeText(const tagTimeDateInfo& r) {
    return Padded(r.nHour, 2) + L":" + Padded(r.nMinute, 2) + L":" + Padded(r.nSecond, 2);
}

std::wstring DateText(const tagTimeDateInfo& r) {
    return Padded(r.nYear, 4) + L"-" + Padded(r.nMonth, 2) + L"-" + Padded(r.nDay, 2);
}

// Reads 16 bits least significant byte first, giving 0 to 65535.
int GetU16(const uint8_t* p) {
    return p[0] | (p[1] << 8);
}

using RecordMember = int tagTimeDateInfo::*;

// The order of these arrays is the payload order. The seven entries of kDateTimeFields also size
// Rebuild's buffer.
constexpr RecordMember kTimeFields[] = {&tagTimeDateInfo::nHour, &tagTimeDateInfo::nMinute,
                                        &tagTimeDateInfo::nSecond};
constexpr RecordMember kDateFields[] = {&tagTimeDateInfo::nYear, &tagTimeDateInfo::nMonth,
                                        &tagTimeDateInfo::nDay};
constexpr RecordMember kDateTimeFields[] = {&tagTimeDateInfo::nHour,   &tagTimeDateInfo::nMinute,
                                            &tagTimeDateInfo::nSecond, &tagTimeDateInfo::nYear,
                                            &tagTimeDateInfo::nMonth,  &tagTimeDateInfo::nDay,
                                            &tagTimeDateInfo::nWeekDay};

// The record members that a kind carries, in serialised order.
std::span<const RecordMember> FieldsOf(int kind) {
    switch (kind) {
    case CVariant::kKindTime:
        return kTimeFields;
    case CVariant::kKindDate:
        return kDateFields;
    case CVariant::kKindDateTime:
        return kDateTimeFields;
    default:
        return {};
    }
}

bool IsRecordKind(int kind) {
    return kind == CVariant::kKindTime || kind == CVariant::kKindDate ||
           kind == CVariant::kKindDateTime;
}

} // namespace

CVariant::CVariant() {
    // Rebuild gives m_serial its two header bytes, so the "+ 2" offsets in GetBytes and ToString
    // stay inside the vector.
    Rebuild();
}

CVariant::CVariant(const void* bytes, int length) : CVariant() {
    SetSerialised(bytes, length);
}

CVariant::CVariant(const void* bytes, int length, int code) : CVariant() {
    if (code == kCodeByteString) {
        SetBytes(bytes, length);
    } else {
        SetSerialised(bytes, length);
    }
}

CVariant& CVariant::operator=(int value) {
    SetSigned(value);
    return *this;
}

CVariant& CVariant::operator=(long value) {
    // Keeps the low 32 bits of the value. On a 64-bit long, 4294967295 gives the bits 0xFFFFFFFF
    // and is stored as -1.
    SetSigned(static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(value))));
    return *this;
}

CVariant& CVariant::operator=(unsigned value) {
    SetUnsigned(value);
    return *this;
}

CVariant& CVariant::operator=(unsigned long value) {
    SetUnsigned(static_cast<uint32_t>(value));
    return *this;
}

CVariant& CVariant::operator=(const std::wstring& text) {
    SetText(text);
    return *this;
}

CVariant& CVariant::operator=(const wchar_t* text) {
    SetText(text != nullptr ? std::wstring(text) : std::wstring());
    return *this;
}

CVariant& CVariant::operator=(const tagBSTR& bytes) {
    SetBytes(bytes.pData, bytes.nLength);
    return *this;
}

CVariant& CVariant::operator=(const std::vector<uint8_t>& bytes) {
    SetBytes(bytes.data(), static_cast<int>(bytes.size()));
    return *this;
}

CVariant& CVariant::operator=(const tagTimeDateInfo& record) {
    SetDateTime(kKindDateTime, record);
    return *this;
}

// m_serial is left untouched, so each caller must rebuild or write it afterwards.
void CVariant::ResetFields() {
    m_nType = kTypeEmpty;
    m_nKind = 0;
    m_nNumber = 0;
    m_text.clear();
    m_record = tagTimeDateInfo{};
}

void CVariant::Clear() {
    ResetFields();
    Rebuild();
}

void CVariant::SetSigned(int32_t value) {
    ResetFields();
    m_nType = kTypeSigned;
    m_nNumber = static_cast<uint32_t>(value);
    Rebuild();
}

void CVariant::SetUnsigned(uint32_t value) {
    ResetFields();
    m_nType = kTypeUnsigned;
    m_nNumber = value;
    Rebuild();
}

void CVariant::SetText(const std::wstring& text) {
    std::wstring copy = text; // text may be this variant's own m_text
    ResetFields();
    m_nType = kTypeBytes;
    m_nKind = kKindText;
    m_text = std::move(copy);
    Rebuild();
}

void CVariant::SetBytes(const void* data, int length) {
    const size_t n = (data == nullptr || length <= 0) ? 0 : static_cast<size_t>(length);
    const auto* p = static_cast<const uint8_t*>(data);
    // Bytes that lie in this variant's own serialised form are copied
    // before that form is replaced.
    std::vector<uint8_t> own;
    const auto at = reinterpret_cast<uintptr_t>(p);
    const auto form = reinterpret_cast<uintptr_t>(m_serial.data());
    // The range tested is the capacity, not the size, so a pointer anywhere in the allocated
    // buffer is treated as its own.
    if (n > 0 && at >= form && at < form + m_serial.capacity()) {
        own.assign(p, p + n);
        p = own.data();
    }
    // The form first: should it fail to grow, the value is left as it was.
    m_serial.resize(2 + n);
    m_serial[0] = static_cast<uint8_t>(kTypeBytes);
    m_serial[1] = static_cast<uint8_t>(kKindBytes);
    if (n) std::memcpy(m_serial.data() + 2, p, n);
    // Rebuild is not called here: it has no case for a byte payload and would shrink m_serial back
    // to its two header bytes.
    ResetFields();
    m_nType = kTypeBytes;
    m_nKind = kKindBytes;
}

// Only the members the kind uses are copied into a zero record. A date record given hour 10 stores
// hour 0, which keeps operator== and Rebuild consistent.
int CVariant::SetDateTime(int kind, const tagTimeDateInfo& record) {
    if (!IsRecordKind(kind)) return 0;
    tagTimeDateInfo kept;
    for (auto member : FieldsOf(kind))
        kept.*member = record.*member;
    ResetFields();
    m_nType = kTypeDateTime;
    m_nKind = kind;
    m_record = kept;
    Rebuild();
    return 1;
}

// On type 3, any kind other than 1 gives bytes. Type 4 passes the kind to SetDateTime, which
// returns 0 for a non-record kind.
int CVariant::SetType(int type, int kind) {
    switch (type) {
    case kTypeEmpty:
        Clear();
        return 1;
    case kTypeSigned:
        SetSigned(0);
        return 1;
    case kTypeUnsigned:
        SetUnsigned(0);
        return 1;
    case kTypeBytes:
        if (kind == kKindText) {
            SetText(std::wstring());
        } else {
            SetBytes(nullptr, 0);
        }
        return 1;
    case kTypeDateTime:
        return SetDateTime(kind, tagTimeDateInfo{});
    default:
        return 0;
    }
}

// Reinterprets the 32 bits, so an unsigned 4294967295 gives -1.
int32_t CVariant::ToInt() const {
    return static_cast<int32_t>(ToUInt());
}

uint32_t CVariant::ToUInt() const {
    switch (m_nType) {
    case kTypeSigned:
    case kTypeUnsigned:
        return m_nNumber;
    case kTypeBytes:
        // Byte values are read up to their first zero byte. For example, text "-1" gives
        // 0xFFFFFFFF and "abc" gives 0.
        return ParseNumber(ToString(), NumberRange::Either).value_or(0);
    default:
        return 0;
    }
}

std::wstring CVariant::ToString() const {
    switch (m_nType) {
    case kTypeSigned:
        return std::to_wstring(static_cast<int32_t>(m_nNumber));
    case kTypeUnsigned:
        return std::to_wstring(m_nNumber);
    case kTypeBytes: {
        if (m_nKind == kKindText) return m_text;
        const auto* begin = reinterpret_cast<const char*>(m_serial.data() + 2);
        const auto* end = reinterpret_cast<const char*>(m_serial.data() + m_serial.size());
        // The search is bounded by the payload length. Payload 'a','b',0,'c' reads as "ab".
        const auto* zero = static_cast<const char*>(std::memchr(begin, 0, m_serial.size() - 2));
        return KtsWiden(std::string(begin, zero != nullptr ? zero : end));
    }
    case kTypeDateTime:
        if (m_nKind == kKindTime) return TimeText(m_record);
        if (m_nKind == kKindDate) return DateText(m_record);
        // The date is printed first even though the time members come first in the record.
        // nWeekDay is not printed.
        return DateText(m_record) + L" " + TimeText(m_record);
    default:
        return std::wstring();
    }
}

// Setters run only after a successful read, so a failure leaves the value as it was.
int CVariant::StringToVariant(const std::wstring& text) {
    switch (m_nType) {
    case kTypeSigned:
        if (auto bits = ParseNumber(text, NumberRange::Signed)) {
            SetSigned(static_cast<int32_t>(*bits));
            return 1;
        }
        return 0;
    case kTypeUnsigned:
        if (auto bits = ParseNumber(text, NumberRange::Unsigned)) {
            SetUnsigned(*bits);
            return 1;
        }
        return 0;
    case kTypeBytes:
        // A byte value becomes text whatever its former kind.
        SetText(text);
        return 1;
    case kTypeDateTime: {
        const std::wstring trimmed = Trim(text);
        RecordReader reader(trimmed);
        tagTimeDateInfo record;
        bool ok = false;
        if (m_nKind == kKindTime) {
            ok = reader.Time(record);
        } else if (m_nKind == kKindDate) {
            ok = reader.Date(record);
        } else {
            // The date and time must be separated by at least one blank, because Blanks fails on
            // none.
            ok = reader.Date(record) && reader.Blanks() && reader.Time(record);
        }
        // Rejects trailing characters, for example "2016-01-02x".
        if (!ok || !reader.AtEnd()) return 0;
        // Members not read stay 0, including nWeekDay for kind 4.
        return SetDateTime(m_nKind, record);
    }
    default:
        return 0;
    }
}

tagBSTR CVariant::GetBytes() const {
    return tagBSTR{m_serial.data() + 2, static_cast<int>(m_serial.size()) - 2};
}

tagBSTR CVariant::GetSerialised() const {
    return tagBSTR{m_serial.data(), static_cast<int>(m_serial.size())};
}

int CVariant::SetSerialised(const void* bytes, int length) {
    // Copied first: bytes may point into this variant's own serialised form.
    const size_t n = (bytes == nullptr || length <= 0) ? 0 : static_cast<size_t>(length);
    const auto* src = static_cast<const uint8_t*>(bytes);
    // The copy is made before Clear, which rewrites m_serial. Because Clear has already run, every
    // rejection below leaves the variant empty.
    const std::vector<uint8_t> in(src, src + n);
    Clear();
    if (in.size() < 2) return 0;
    const int type = in[0];
    const int kind = in[1];
    const uint8_t* payload = in.data() + 2;
    const size_t size = in.size() - 2;
    switch (type) {
    case kTypeEmpty:
        // An empty value must carry kind 0 and no payload.
        return (kind == 0 && size == 0) ? 1 : 0;
    case kTypeSigned:
    case kTypeUnsigned: {
        if (kind != 0 || size != 4) return 0;
        // Little-endian: bytes 01 00 00 80 give 0x80000001, which is -2147483647 as signed.
        const uint32_t bits =
            static_cast<uint32_t>(payload[0]) | (static_cast<uint32_t>(payload[1]) << 8) |
            (static_cast<uint32_t>(payload[2]) << 16) | (static_cast<uint32_t>(payload[3]) << 24);
        if (type == kTypeSigned) {
            SetSigned(static_cast<int32_t>(bits));
        } else {
            SetUnsigned(bits);
        }
        return 1;
    }
    case kTypeBytes:
        if (kind == kKindBytes) {
            SetBytes(payload, static_cast<int>(size));
            return 1;
        }
        if (kind == kKindText) {
            const std::string narrow(reinterpret_cast<const char*>(payload), size);
            std::wstring text = KtsWiden(narrow);
            // Narrowing the decoded text must reproduce the input bytes exactly; any difference
            // rejects the payload.
            if (KtsNarrow(text) != narrow) return 0; // not valid UTF-8
            SetText(text);
            return 1;
        }
        return 0;
    case kTypeDateTime: {
        const auto fields = FieldsOf(kind);
        // The length must be exact: 6 payload bytes for kinds 2 and 3, and 14 for kind 4.
        if (fields.empty() || size != fields.size() * 2) return 0;
        tagTimeDateInfo record;
        for (size_t i = 0; i < fields.size(); ++i)
            record.*fields[i] = GetU16(payload + 2 * i);
        return SetDateTime(kind, record);
    }
    default:
        return 0;
    }
}

// Type-3 values compare only their payloads, from byte 2 on, so text "ab" equals the bytes
// 'a','b'. Records compare their kind and all seven members, and SetDateTime has zeroed the unused
// ones. Two empty values are equal.
bool CVariant::operator==(const CVariant& other) const {
    if (m_nType != other.m_nType) return false;
    switch (m_nType) {
    case kTypeSigned:
    case kTypeUnsigned:
        return m_nNumber == other.m_nNumber;
    case kTypeBytes:
        return m_serial.size() == other.m_serial.size() &&
               std::equal(m_serial.begin() + 2, m_serial.end(), other.m_serial.begin() + 2);
    case kTypeDateTime:
        return m_nKind == other.m_nKind && m_record == other.m_record;
    default:
        return true;
    }
}

void CVariant::Rebuild() {
    // The text payload has no fixed size, so it is built directly in m_serial from the narrowed
    // text.
    if (m_nType == kTypeBytes && m_nKind == kKindText) {
        m_serial.assign({static_cast<uint8_t>(m_nType), static_cast<uint8_t>(m_nKind)});
        const std::string narrow = KtsNarrow(m_text);
        m_serial.insert(m_serial.end(), narrow.begin(), narrow.end());
        return;
    }
    // Every other form is at most 16 bytes: made in place, then copied once.
    uint8_t form[2 + 2 * std::size(kDateTimeFields)];
    size_t size = 0;
    form[size++] = static_cast<uint8_t>(m_nType);
    form[size++] = static_cast<uint8_t>(m_nKind);
    switch (m_nType) {
    case kTypeSigned:
    case kTypeUnsigned:
        for (int shift = 0; shift < 32; shift += 8)
            form[size++] = static_cast<uint8_t>((m_nNumber >> shift) & 0xFF);
        break;
    case kTypeDateTime:
        for (auto member : FieldsOf(m_nKind)) {
            // Keeps the low 16 bits: -1 becomes 0xFFFF and 70000 becomes 4464 (0x1170), written as
            // 0x70 then 0x11.
            const auto v = static_cast<uint16_t>(static_cast<uint32_t>(m_record.*member) & 0xFFFF);
            form[size++] = static_cast<uint8_t>(v & 0xFF);
            form[size++] = static_cast<uint8_t>(v >> 8);
        }
        break;
    default:
        break;
    }
    m_serial.assign(form, form + size);
}
