/*
 * Keeps a version record as a raw 28-byte buffer and reads and writes its fields in place. Country
 * and model are single bytes, the value field is a little-endian 32-bit word, and the two version
 * fields are NUL-padded ASCII text whose leading number serves as their numeric value. Every
 * setter passes through EnsureSized, so a record that starts empty or short becomes a zeroed
 * 28-byte buffer with its length word before any field is written. Every getter yields 0 or empty
 * text on a record that is not 28 bytes. CVersionHeader compares a file's first 16 bytes with
 * specification texts from the string store. On a match with data kind 0 or 1, it builds the
 * CVersion from bytes 18 to 45.
 */
#include "schema/version.h"

#include "platform/app_folder.h"
#include "platform/string_store.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr int kMainOffset = 5;
constexpr int kSubOffset = 14;
constexpr int kTextBytes = 9;

// The top byte is widened to uint32_t before the shift, so moving it into bit 31 stays in unsigned
// arithmetic. For example, bytes 01 02 00 00 give 0x0201 = 513.
uint32_t ReadLE32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void WriteLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
} // namespace

CVersion::CVersion(const uint8_t* data, size_t length) {
    // Null or shorter input leaves m_bytes empty. IsValid is then false, and every getter yields 0
    // or empty text until a setter sizes the buffer.
    if (data && length >= kSize) m_bytes.assign(data, data + kSize);
}

CVersion::CVersion(const tagVersionInfo& info) {
    SetInfo(info);
}

void CVersion::EnsureSized() {
    // An existing 28-byte record is kept unchanged. Any other size is replaced by zeros, with 24
    // (the 28 bytes less the 4-byte length word) written at the front.
    if (m_bytes.size() != kSize) {
        m_bytes.assign(kSize, 0);
        WriteLE32(m_bytes.data(), 24);
    }
}

int CVersion::LeadingNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] < '0' || text[i] > '9'))
        ++i;
    long long n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        n = n * 10 + (text[i] - '0');
        // Saturates at INT_MAX so a long digit run cannot overflow. For example, "V12.3b" gives
        // 12, and text without digits gives 0.
        if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;
    }
    return static_cast<int>(n);
}

std::string CVersion::FieldText(int offset) const {
    if (!IsValid()) return {};
    const char* p = reinterpret_cast<const char*>(m_bytes.data() + offset);
    // StoreText always leaves a field's ninth byte zero, so the bound of 9 finds a NUL. Bytes
    // taken from a file with no NUL in the field yield 9 characters.
    return std::string(p, strnlen(p, kTextBytes));
}

void CVersion::StoreText(int offset, const std::string& text) {
    EnsureSized();
    std::memset(m_bytes.data() + offset, 0, kTextBytes);
    // The 9 bytes are cleared first and at most 8 characters are copied, so longer text is cut and
    // the field keeps its terminating NUL. For example, the number 123456789 is stored as
    // "12345678".
    std::memcpy(m_bytes.data() + offset, text.data(), text.size() < 8 ? text.size() : 8);
}

int CVersion::GetField(int field, int& out) const {
    out = 0;
    if (!IsValid()) return 0;
    switch (field) {
    case Country:
        out = m_bytes[4];
        break;
    case MainVersion:
        out = LeadingNumber(FieldText(kMainOffset));
        break;
    case SubVersion:
        out = LeadingNumber(FieldText(kSubOffset));
        break;
    case Value:
        out = static_cast<int>(ReadLE32(m_bytes.data() + 23));
        break;
    case Model:
        out = m_bytes[27];
        break;
    default:
        return 0;
    }
    return 1;
}

int CVersion::GetFieldText(int field, std::wstring& out) const {
    out.clear();
    if (!IsValid()) return 0;
    switch (field) {
    case Country: {
        wchar_t key[64];
        // A country code of 1 forms the key IDS_SCHEMA_COUNTRY_1. When the store has no text for
        // the key, the result is empty but the call still reports success.
        std::swprintf(key, 64, L"IDS_SCHEMA_COUNTRY_%01d", m_bytes[4]);
        const wchar_t* text = CStringWareHouse::Instance()->LoadStringW(key);
        if (text) out = text;
        return 1;
    }
    case MainVersion:
        out = KtsWiden(FieldText(kMainOffset));
        return 1;
    case SubVersion:
        out = KtsWiden(FieldText(kSubOffset));
        return 1;
    case Value:
    case Model:
        // Both fields are rendered from their numeric value, so model byte 6 becomes L"6".
        out = std::to_wstring(GetField(field));
        return 1;
    default:
        return 0;
    }
}

void CVersion::SetField(int field, int number) {
    switch (field) {
    case Country:
        EnsureSized();
        m_bytes[4] = static_cast<uint8_t>(number);
        break;
    case MainVersion:
        StoreText(kMainOffset, std::to_string(number));
        break;
    case SubVersion:
        StoreText(kSubOffset, std::to_string(number));
        break;
    case Value:
        EnsureSized();
        WriteLE32(m_bytes.data() + 23, static_cast<uint32_t>(number));
        break;
    case Model:
        EnsureSized();
        m_bytes[27] = static_cast<uint8_t>(number);
        break;
    default:
        break;
    }
}

void CVersion::SetFieldText(int field, const std::wstring& text) {
    switch (field) {
    case MainVersion:
        StoreText(kMainOffset, KtsNarrow(text));
        break;
    case SubVersion:
        StoreText(kSubOffset, KtsNarrow(text));
        break;
    case Country:
    case Value:
    case Model: {
        // the text's integer value: optional sign, then leading digits
        std::string s = KtsNarrow(text);
        size_t i = 0;
        // Leading blanks and tabs are skipped, then a single sign is consumed. For example, " -7"
        // gives -7, "+7" gives 7, and text without digits gives 0.
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        bool negative = i < s.size() && s[i] == '-';
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        long long n = 0;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            n = n * 10 + (s[i] - '0');
            // Magnitudes past 32 bits are held at 0xFFFFFFFF before the conversion to int, so the
            // loop cannot overflow.
            if (n > 0xFFFFFFFFLL) n = 0xFFFFFFFFLL;
        }
        SetField(field, static_cast<int>(negative ? -n : n));
        break;
    }
    default:
        break;
    }
}

void CVersion::GetInfo(tagVersionInfo* out) const {
    if (!out) return;
    // Only four fields are copied; the 32-bit value field has no place in tagVersionInfo.
    out->nCountry = GetField(Country);
    out->nMainVersion = GetField(MainVersion);
    out->nSubVersion = GetField(SubVersion);
    out->nModel = GetField(Model);
}

void CVersion::SetInfo(const tagVersionInfo& info) {
    // Clearing first forces EnsureSized to build a fresh zeroed buffer. The length word is
    // rewritten, and the value field, which tagVersionInfo does not carry, starts at 0.
    m_bytes.clear();
    EnsureSized();
    SetField(Country, info.nCountry);
    SetField(MainVersion, info.nMainVersion);
    SetField(SubVersion, info.nSubVersion);
    SetField(Model, info.nModel);
}

int CVersion::Compare(const CVersion& other) const {
    // Sub version, value and model are not compared. Two records that are not 28 bytes both read 0
    // and therefore compare equal.
    return GetField(Country) == other.GetField(Country) &&
                   GetField(MainVersion) == other.GetField(MainVersion)
               ? 1
               : 0;
}

const wchar_t* const CVersionHeader::kSpecificationKeys[4] = {
    L"IDS_BALTIC_FILE_SPECIFICATION", L"IDS_HARBOR_FILE_SPECIFICATION",
    L"IDS_MEADOW_FILE_SPECIFICATION", L"IDS_GARNET_FILE_SPECIFICATION"};

std::string CVersionHeader::SpecificationBytes(const wchar_t* key) {
    const wchar_t* text = CStringWareHouse::Instance()->LoadStringW(key);
    if (!text || !*text) return {};
    std::string narrow = KtsNarrow(text);
    // Shorter text is padded with NULs to 16 bytes, and longer text is cut to 16.
    narrow.resize(16, '\0');
    return narrow;
}

CVersionHeader::CVersionHeader(const uint8_t* data, size_t length) {
    // kHeadSize is 16 specification bytes, the flag at 16, the kind at 17 and 28 record bytes.
    // Reading up to byte 45 therefore stays inside the given data.
    if (!data || length < kHeadSize) return;
    for (const wchar_t* key : kSpecificationKeys) {
        std::string spec = SpecificationBytes(key);
        // Keys whose store text is missing or empty are skipped.
        if (spec.empty() || std::memcmp(data, spec.data(), 16) != 0) continue;
        // The first matching specification ends the search. Any data kind other than 0 or 1 leaves
        // m_pVersion null.
        if (data[17] == 0 || data[17] == 1) m_pVersion = new CVersion(data + 18, CVersion::kSize);
        return;
    }
}
