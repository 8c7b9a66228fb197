#include "codecs/codecs.h"

#include "schema/text_value.h"

#include <cwchar>
#include <string>

namespace {

// Properties 15 to 21 of the ranged bit codecs; true when name was one of them.
bool ReadRangedBitAttribute(CMemSpec& spec, const wchar_t* name, const wchar_t* value) {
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

bool IsEncodedData(const wchar_t* name) {
    return name && std::wcscmp(name, L"EncodedData") == 0;
}

// Sets the value kind and, for date/time codecs, the record kind.
void SetKind(CMemSpec& spec, int kind, int record = -1) {
    spec.SetProperty(1, kind);
    if (record >= 0) spec.SetProperty(2, record);
}

const std::wstring kEmpty;

} // namespace

// ---------------------------------------------------------------------------
// CCodecFormat

CCodecFormat::CCodecFormat(const wchar_t* format, int separatorCount)
    : m_format(format ? format : L""),
      m_separators(separatorCount > 0 ? static_cast<size_t>(separatorCount) : 0) {}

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

const std::wstring& CCodecFormat::GetSeparator(int index) const {
    if (index < 0 || index >= static_cast<int>(m_separators.size())) return kEmpty;
    return m_separators[static_cast<size_t>(index)];
}

// ---------------------------------------------------------------------------
// Bit fields

TBit::TBit(const wchar_t* name, const wchar_t* identity) : CMemSpec(name, identity) {
    SetKind(*this, kCodecSigned);
}

void TBit151503_1::Add(const wchar_t* name, const wchar_t* value) {
    if (!ReadRangedBitAttribute(*this, name, value)) TBit::Add(name, value);
}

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

void TBit151503_2::Add(const wchar_t* name, const wchar_t* value) {
    if (!ReadRangedBitAttribute(*this, name, value)) TBit::Add(name, value);
}

// ---------------------------------------------------------------------------
// Bytes and words

TByte::TByte(const wchar_t* name, const wchar_t* identity) : CMemSpec(name, identity, 1) {
    SetKind(*this, kCodecSigned);
}

TByteNibbleString::TByteNibbleString(const wchar_t* name, const wchar_t* identity)
    : TByte(name, identity), m_format(L"%d%s%d", 1) {
    SetKind(*this, kCodecBytes);
}

void TByteNibbleString::Add(const wchar_t* name, const wchar_t* value) {
    if (!m_format.OnAttribute(name, value)) TByte::Add(name, value);
}

void TMaster1304::Add(const wchar_t* name, const wchar_t* value) {
    if (IsEncodedData(name))
        m_encoded.push_back(KtsTextToInt(value));
    else
        TByte::Add(name, value);
}

TWord::TWord(const wchar_t* name, const wchar_t* identity) : CMemSpec(name, identity, 2) {
    SetKind(*this, kCodecSigned);
}

TWordWithHash::TWordWithHash(const wchar_t* name, const wchar_t* identity) : TWord(name, identity) {
    SetKind(*this, kCodecBytes);
}

TWordByteString::TWordByteString(const wchar_t* name, const wchar_t* identity)
    : TWord(name, identity), m_format(L"%02d%s%02d", 1) {
    SetKind(*this, kCodecBytes);
}

void TWordByteString::Add(const wchar_t* name, const wchar_t* value) {
    if (!m_format.OnAttribute(name, value)) TWord::Add(name, value);
}

TWordNibbleString::TWordNibbleString(const wchar_t* name, const wchar_t* identity)
    : TWord(name, identity), m_format(L"%d%s%d%s%d%s%d", 3) {
    SetKind(*this, kCodecBytes);
}

void TWordNibbleString::Add(const wchar_t* name, const wchar_t* value) {
    if (!m_format.OnAttribute(name, value)) TWord::Add(name, value);
}

TWordNibbleString9014::TWordNibbleString9014(const wchar_t* name, const wchar_t* identity)
    : TWordNibbleString(name, identity) {
    m_format.SetFormat(L"%02d%s%02d%s%d%s");
}

TMaster1507::TMaster1507(const wchar_t* name, const wchar_t* identity) : TWord(name, identity) {
    SetKind(*this, kCodecBytes);
}

void TMaster1507::Add(const wchar_t* name, const wchar_t* value) {
    if (IsEncodedData(name))
        m_encoded.push_back(KtsTextToInt(value));
    else
        TWord::Add(name, value);
}

TMaster2039::TMaster2039(const wchar_t* name, const wchar_t* identity) : TWord(name, identity) {
    SetKind(*this, kCodecBytes);
}

TMaster2040::TMaster2040(const wchar_t* name, const wchar_t* identity) : TWord(name, identity) {
    SetKind(*this, kCodecBytes);
}

TResourceInfo::TResourceInfo(const wchar_t* name, const wchar_t* identity) : TWord(name, identity) {
    SetKind(*this, kCodecBytes);
}

TDWord::TDWord(const wchar_t* name, const wchar_t* identity) : CMemSpec(name, identity, 4) {
    SetKind(*this, kCodecUnsigned);
}

TDWordByteString::TDWordByteString(const wchar_t* name, const wchar_t* identity)
    : TDWord(name, identity), m_format(L"%02d%s%02d%s%02d%s%02d", 3) {
    SetKind(*this, kCodecBytes);
}

void TDWordByteString::Add(const wchar_t* name, const wchar_t* value) {
    if (!m_format.OnAttribute(name, value)) TDWord::Add(name, value);
}

// ---------------------------------------------------------------------------
// Byte arrays and texts

TByteArray::TByteArray(const wchar_t* name, const wchar_t* identity) : CMemSpec(name, identity) {
    SetKind(*this, kCodecBytes);
}

void TMaster3003::Add(const wchar_t* name, const wchar_t* value) {
    if (IsEncodedData(name))
        m_encoded.emplace_back(value ? value : L"");
    else
        TAsciiBlank::Add(name, value);
}

TByteArray9027::TByteArray9027(const wchar_t* name, const wchar_t* identity)
    : CMemSpec(name, identity) {
    SetKind(*this, kCodecBytes);
}

// ---------------------------------------------------------------------------
// Bit arrays, patterns, nibbles and dial digits

TBitArray::TBitArray(const wchar_t* name, const wchar_t* identity) : CMemSpec(name, identity) {
    SetKind(*this, kCodecSigned);
}

TBitPattern::TBitPattern(const wchar_t* name, const wchar_t* identity) : CMemSpec(name, identity) {
    SetKind(*this, kCodecBytes);
}

TNibble1504::TNibble1504(const wchar_t* name, const wchar_t* identity)
    : CMemSpec(name, identity, 4) {
    SetKind(*this, kCodecUnsigned);
}

TNibble1516::TNibble1516(const wchar_t* name, const wchar_t* identity)
    : CMemSpec(name, identity, 1) {
    SetKind(*this, kCodecBytes);
}

TDialData::TDialData(const wchar_t* name, const wchar_t* identity) : CMemSpec(name, identity) {
    SetKind(*this, kCodecBytes);
}

// ---------------------------------------------------------------------------
// Dates and times (default Size = the bytes of the stored form)

THourMin::THourMin(const wchar_t* name, const wchar_t* identity) : CMemSpec(name, identity, 2) {
    SetKind(*this, kCodecDateTime, kRecordTime);
}

THourMinSec::THourMinSec(const wchar_t* name, const wchar_t* identity)
    : CMemSpec(name, identity, 3) {
    SetKind(*this, kCodecDateTime, kRecordTime);
}

TDayHourMin::TDayHourMin(const wchar_t* name, const wchar_t* identity)
    : CMemSpec(name, identity, 3) {
    SetKind(*this, kCodecDateTime, kRecordDateTime);
}

TMonthDay::TMonthDay(const wchar_t* name, const wchar_t* identity) : CMemSpec(name, identity, 2) {
    SetKind(*this, kCodecDateTime, kRecordDate);
}

TYearMonthDay::TYearMonthDay(const wchar_t* name, const wchar_t* identity)
    : CMemSpec(name, identity, 4) {
    SetKind(*this, kCodecDateTime, kRecordDate);
}

TByteYearMonthDay::TByteYearMonthDay(const wchar_t* name, const wchar_t* identity)
    : CMemSpec(name, identity, 3) {
    SetKind(*this, kCodecDateTime, kRecordDate);
}

TByteYearMonthDayHourMinSec::TByteYearMonthDayHourMinSec(const wchar_t* name,
                                                         const wchar_t* identity)
    : CMemSpec(name, identity, 6) {
    SetKind(*this, kCodecDateTime, kRecordDateTime);
}

TTimeDateInfo::TTimeDateInfo(const wchar_t* name, const wchar_t* identity)
    : CMemSpec(name, identity, 9) {
    SetKind(*this, kCodecDateTime, kRecordDateTime);
}

TDateTimeInfo::TDateTimeInfo(const wchar_t* name, const wchar_t* identity)
    : CMemSpec(name, identity, 7) {
    SetKind(*this, kCodecDateTime, kRecordDateTime);
}
