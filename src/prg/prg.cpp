/*
 * Implements the command schema element and its variants. Parsing turns known attributes into
 * numbered properties and gathers child memory specs keyed by their property 0; CalculateSize then
 * derives the data size from key counts and strides. Reaching a value follows GetSpec → ChooseSpec
 * → PositionSpec → GetLocation → BindAt, which binds the shared spec object inside the block set
 * by SetBlock, or inside the secondary buffer for writes when property 18 is positive.
 * Whole-buffer, per-K1 record, copy, conversion and encoding passes are built on that path and
 * report failures through the CError singleton, while the subclasses swap, shift, encode, alias or
 * combine keys and members.
 */
#include "prg/prg.h"

#include "codecs/codecs.h"
#include "codecs/visitor.h"
#include "memory/data_id.h"
#include "memory/mem_spec.h"
#include "platform/error.h"
#include "platform/variant.h"
#include "schema/text_value.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>

namespace {

// One row of the name table that AttributeProperty searches.
struct AttributeEntry {
    const wchar_t* name;
    int property;
};

// Attribute name -> property. Properties 3, 14, 18 and 25 have no attribute.
const AttributeEntry kAttributes[] = {
    {L"Id", 0},
    {L"Size", 1},
    {L"ReserveSize", 2},
    {L"K1", 4},
    {L"K2", 5},
    {L"K3", 6},
    {L"K4", 7},
    {L"K1S", 8},
    {L"K2S", 9},
    {L"K3S", 10},
    {L"K4S", 11},
    {L"K1BaseIndex", 12},
    {L"K1LesNoConvertIndex", 13},
    {L"K1Plus", 15},
    {L"K2Plus", 16},
    {L"K3Plus", 17},
    {L"SpecMod", 19},
    {L"ChangePadding", 20},
    {L"LoginMode", 21},
    {L"BalticLink", 22},
    {L"Kind", 23},
    {L"KeyDivision", 24},
    {L"K1Block", 26},
    {L"K3Block", 27},
    {L"K3Block2", 28},
    {L"K1Block2", 29},
    {L"K1K3Block", 30},
    {L"K1K3Block3", 31},
    {L"K1Minus", 32},
    {L"K3Minus", 33},
    {L"SipPorf", 34},
};

// a x b, saturated so that layouts of absurd key counts stay comparable
// without overflowing; anything beyond the int range is refused later.
long long Mul(long long a, long long b) {
    long long result = 0;
    // __builtin_mul_overflow is the GCC/Clang builtin; on overflow the result takes the product's
    // sign at half range, for example 2^40 × 2^40 gives LLONG_MAX / 2.
    if (__builtin_mul_overflow(a, b, &result))
        return (a < 0) != (b < 0) ? LLONG_MIN / 2 : LLONG_MAX / 2;
    // Keeping every result within half the range lets callers add two results, as in Mul(row, n3)
    // + c, without overflowing long long.
    return std::clamp(result, LLONG_MIN / 2, LLONG_MAX / 2);
}

// The largest number of key combinations one walk over a command's keys
// visits (conversion copies, re-padding, the encoding pass); a schema whose
// counts exceed it is refused rather than walked for hours.
constexpr long long kMaxKeyWalk = 1LL << 24;

// Narrows a wide value to int by saturation, for example 3000000000 becomes INT_MAX.
int ClampInt(long long value) {
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// key - count, saturated.
int Reduce(int key, int count) {
    // Used by ValidateKeys to bring an out-of-range key down by one count, for example key 7 with
    // count 5 gives 2.
    return ClampInt(static_cast<long long>(key) - count);
}

// Bytes a value occupies from its first byte, as far as the command can
// tell: one byte for a bit field (two for one split over two bytes), else
// the spec's Size (at least one byte). The codec checks its exact extent
// against the bounds it is given.
long long ValueExtent(const CMemSpec* spec) {
    // The bit-field codecs (TBit and its descendants) record their extent
    // when they are made; no run-time type test is needed here.
    if (const int bits = spec->GetBitFieldBytes()) return bits;
    // A zero or negative Size still counts as one byte, so even an empty value must have its first
    // byte inside the area.
    return std::max(spec->GetProperty(4), 1);
}

// Whether the encoding pass treats the value as encoded: dial digits.
bool IsEncodedSpec(const CMemSpec* spec) {
    // Only dial-digit specs start encoding; a null spec also gives false because dynamic_cast of
    // null yields null.
    return dynamic_cast<const TDialData*>(spec) != nullptr;
}

// The i-th key byte of the in-place transform.
uint8_t EncodingKey(long long i) {
    // Only the low 8 bits of i count, so the key repeats every 256 bytes, and the arithmetic wraps
    // in uint8_t: i = 0 gives 0x5A, i = 1 gives 0x8F.
    return static_cast<uint8_t>(0x5A + 0x35 * (i & 0xFF));
}

// Transforms the bound value's bytes in place: direction 0 adds the key,
// direction 1 takes it off. Nothing when the value is not inside the bounds.
void TransformValue(CMemSpec* spec, int direction) {
    // The bounds come from SetBounds in BindAt; an unbound spec has no pointer and is left alone.
    const uint8_t* end = spec->GetBoundsEnd();
    uint8_t* value = spec->GetPointer();
    if (!value || !end) return;
    const long long extent = ValueExtent(spec);
    const long long available = static_cast<long long>(reinterpret_cast<uintptr_t>(end) -
                                                       reinterpret_cast<uintptr_t>(value));
    // A value running past the end of the bounds is skipped whole rather than transformed in part.
    if (extent > available) return;
    for (long long i = 0; i < extent; ++i) {
        const uint8_t key = EncodingKey(i);
        // Adding and subtracting the same key modulo 256 undo each other, so direction 0 followed
        // by direction 1 restores the original bytes.
        value[i] = static_cast<uint8_t>(direction == 0 ? value[i] + key : value[i] - key);
    }
}

// Copies one value between two bound specs: read through an unpack visitor
// into a variant, written through a pack visitor. 1 when the target took it.
int CopyValue(CMemSpec* from, CMemSpec* to) {
    // The variant lets specs of different representations exchange a value; 0 when the source
    // cannot be read or the target refuses it.
    CVariant value;
    CUnpackVisitor unpack(&value);
    if (!from->Accept(&unpack)) return 0;
    CPackVisitor pack(&value);
    return to->Accept(&pack);
}

// Key ranges of a walk: K1 from first, K2 and K3 from 0, below the counts.
// False (and "IDS_GEN_INVALID_PARAMETER") when the walk would be too long.
bool WalkAllowed(long long k1Span, long long k2Count, long long k3Count) {
    // A non-positive span or count means the loops do nothing, so there is nothing to refuse.
    if (k1Span <= 0 || k2Count <= 0 || k3Count <= 0) return true;
    // Example: 256 × 256 × 256 is exactly 2^24 and is allowed, while 256 × 256 × 257 is refused;
    // Mul keeps the product from overflowing.
    if (Mul(Mul(k1Span, k2Count), k3Count) <= kMaxKeyWalk) return true;
    CError::Instance()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
    return false;
}

} // namespace

// Every property starts at 0, then the K1 to K4 counts (properties 4 to 7) are set to 1, so a
// command declaring no counts has exactly one key combination.
CPRG::CPRG(const wchar_t* name, const wchar_t* identity)
    : CXMLElement(name, identity), CProperty(kPropertyCount) {
    for (int i = 0; i < kPropertyCount; ++i)
        SetProperty(i, 0);
    for (int i = 4; i <= 7; ++i)
        SetProperty(i, 1);
}

// The command owns its specs and secondary buffer, and gives back the image-byte charge recorded
// by CalculateSize.
CPRG::~CPRG() {
    for (auto& entry : m_specs)
        delete entry.second;
    delete m_pSecondary;
    CDataID::GiveImageBytes(m_secondaryCharge);
}

// A linear, case-sensitive search of kAttributes; a null or unknown name gives -1.
int CPRG::AttributeProperty(const wchar_t* name) {
    if (!name) return -1;
    for (const AttributeEntry& entry : kAttributes)
        if (std::wcscmp(entry.name, name) == 0) return entry.property;
    return -1;
}

void CPRG::Add(CXMLElement* child) {
    CMemSpec* spec = dynamic_cast<CMemSpec*>(child);
    // emplace fails for a key already held, so the first spec for each key wins and the later one
    // goes to the base Add, which deletes it if ShouldDelete allows.
    if (spec && m_specs.emplace(spec->GetProperty(0), spec).second) return;
    // Not a spec, or a second spec of a key already held: not kept.
    CXMLElement::Add(child);
}

void CPRG::Add(const wchar_t* name, const wchar_t* value) {
    const int property = AttributeProperty(name);
    if (property < 0) {
        CXMLElement::Add(name, value);
        return;
    }
    // Known attributes become properties through KtsTextToInt; unknown names reach OnAttributes
    // through the base Add.
    SetProperty(property, KtsTextToInt(value));
}

bool CPRG::IsSpecPerK3() const {
    // True with two or more specs, or with one spec keyed 0; a single spec keyed -1 or 5 gives
    // false. The answer selects the layout formulas in CalculateSize, GetElementIndex and
    // GetKeyStride.
    return m_specs.size() >= 2 || (m_specs.size() == 1 && m_specs.begin()->first == 0);
}

CMemSpec* CPRG::FindSpec(int key) const {
    const auto it = m_specs.find(key);
    return it == m_specs.end() ? nullptr : it->second;
}

// A negative size or one above INT_MAX sets an error and stores 0, so every later data operation
// sees an empty command.
void CPRG::StoreSize(long long size) {
    if (size < 0 || size > INT_MAX) {
        CError::Instance()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        size = 0;
    }
    SetProperty(1, static_cast<int>(size));
}

void CPRG::CalculateSize() {
    // A positive explicit Size attribute wins and nothing is derived; the combined command
    // recomputes its own size instead.
    if (GetProperty(1) > 0) return;
    const bool perK3 = IsSpecPerK3();
    const long long k1 = GetProperty(4), k2 = GetProperty(5), k3 = GetProperty(6),
                    k4 = GetProperty(7);
    const long long k1s = GetProperty(8), k2s = GetProperty(9), k3s = GetProperty(10),
                    k4s = GetProperty(11);
    long long size = 0;
    // The first positive stride among K1S, K2S, K3S and K4S picks the formula. Example: K1 = 2, K2
    // = 3, K3 = 4, K3S = 5 gives 2 × 3 × 4 × 5 = 120, or 2 × 3 × 5 = 30 when there is a spec per
    // K3. With no stride the size is 0.
    if (k1s > 0)
        size = Mul(k1, k1s);
    else if (k2s > 0)
        size = Mul(Mul(k1, k2), k2s);
    else if (k3s > 0)
        size = perK3 ? Mul(Mul(k1, k2), k3s) : Mul(Mul(Mul(k1, k2), k3), k3s);
    else if (k4s > 0)
        size = perK3 ? Mul(Mul(Mul(k1, k2), k3), k4s) : Mul(Mul(Mul(Mul(k1, k2), k3), k4), k4s);
    // ReserveSize is added after the key layout is computed.
    StoreSize(size + GetProperty(2));
    // The buffer counts against the allowance of the images: a schema file
    // declaring many large login or link commands gets no buffers for them
    // rather than exhausting memory.
    if ((GetProperty(21) > 0 || GetProperty(22) > 0) && !m_pSecondary &&
        GetProperty(1) <= CDataID::kMaxImageBytes &&
        CDataID::TakeImageBytes(std::max(GetProperty(1), 0))) {
        // The buffer is made at most once, and only for LoginMode or BalticLink commands whose
        // image-byte request was granted.
        m_pSecondary = new CSpecialBlock(GetProperty(1));
        // Recorded so that the destructor gives back exactly the bytes taken.
        m_secondaryCharge = std::max(GetProperty(1), 0);
    }
}

CPRG* CPRG::FindSubPRG(const std::wstring&) {
    // The base command has no sub-commands; CPRGAlias and CPRGCombo override this.
    return nullptr;
}

void CPRG::SetIntelFormat(int flag) {
    // The flag is stored as 0 or 1 and handed to property 22 of every spec.
    m_intelFormat = flag ? 1 : 0;
    for (auto& entry : m_specs)
        entry.second->SetProperty(22, flag);
}

// ---------------------------------------------------------------------------
// Data areas

bool CPRG::GetArea(Area& area, bool write) const {
    // Resetting first leaves all fields empty whenever the method returns false.
    area = Area();
    const CBlock* source = m_pBlock;
    // Only writes go to the secondary buffer, and only when property 18 is positive; reads always
    // use the block.
    if (write && GetProperty(18) > 0 && m_pSecondary) source = m_pSecondary;
    if (!source) return false;
    // Property 3 is the command's offset inside the block, which CPRGCombo sets per member. The
    // data and span start there, while begin and end cover the whole block for BindAt's bounds.
    area.data = source->GetPointer(GetProperty(3));
    area.length = source->GetSpan(GetProperty(3));
    area.begin = source->GetStart();
    area.end = area.begin ? area.begin + source->GetLength() : nullptr;
    return area.data != nullptr && area.begin != nullptr;
}

bool CPRG::HasDataArea() const {
    // Also true without a block when writes go to the secondary buffer.
    return m_pBlock || (GetProperty(18) > 0 && m_pSecondary);
}

uint8_t* CPRG::GetData() const {
    Area area;
    // Null when the readable area is shorter than Size, so callers can use Size bytes from the
    // result.
    if (!GetArea(area, false) || area.length < GetProperty(1)) return nullptr;
    return area.data;
}

uint8_t* CPRG::GetSecondaryData() const {
    return m_pSecondary ? m_pSecondary->GetPointer(0) : nullptr;
}

// Returns the previous block so that a caller such as EncodeBuffer can restore it.
CBlock* CPRG::SetBlock(CBlock* block) {
    CBlock* previous = m_pBlock;
    m_pBlock = block;
    return previous;
}

void CPRG::ReportNullBlock(int k1, int k2, int k3) const {
    // The name and keys go into the message; -1 stands for keys that do not apply.
    CError::Instance()->SetErrorArgI(L"IDS_PKG_ARG_NULL_BLOCK", GetName(), k1, k2, k3);
}

int CPRG::CopySecondaryFrom(CPRG* other, int fromBlock) {
    // Both commands need a secondary buffer, and copying onto itself is refused.
    if (!other || other == this || !m_pSecondary || !other->m_pSecondary) return 0;
    const uint8_t* source = nullptr;
    long long available = 0;
    // fromBlock takes the other command's block data; otherwise its secondary buffer is used.
    if (fromBlock) {
        Area area;
        if (!other->GetArea(area, false)) return 0;
        source = area.data;
        available = area.length;
    } else {
        source = other->m_pSecondary->GetPointer(0);
        available = other->m_pSecondary->GetLength();
    }
    // The copy is limited by this command's Size, its secondary length and what the source offers.
    const long long count = std::min<long long>(
        {static_cast<long long>(GetProperty(1)), m_pSecondary->GetLength(), available});
    if (!source || count <= 0) return 0;
    std::memmove(m_pSecondary->GetPointer(0), source, static_cast<size_t>(count));
    return 1;
}

// ---------------------------------------------------------------------------
// Keys and locations

int CPRG::ValidateKeys(int& k1, int& k2, int& k3) {
    const int n1 = GetProperty(4), n2 = GetProperty(5), n3 = GetProperty(6);
    // Validity is judged before any reduction. Each key at or above its count is then reduced
    // once, for example n3 = 4 and k3 = 6 give 2, while negative keys stay as they are. Callers
    // use the reduced keys in messages and in CPRGCombo's member search.
    const bool valid = k1 >= 0 && k1 < n1 && k2 >= 0 && k2 < n2 && k3 >= 0 && k3 < n3;
    if (k1 >= n1) k1 = Reduce(k1, n1);
    if (k2 >= n2) k2 = Reduce(k2, n2);
    if (k3 >= n3) k3 = Reduce(k3, n3);
    return valid ? 1 : 0;
}

// Like ValidateKeys but for K3 alone; CPRGCombo::GetSpecForK3 chains these reductions across its
// members.
int CPRG::ValidateK3(int& k3) {
    const int n3 = GetProperty(6);
    const bool valid = k3 >= 0 && k3 < n3;
    if (k3 >= n3) k3 = Reduce(k3, n3);
    return valid ? 1 : 0;
}

// The base leaves keys unchanged; CPRGModKey shifts them.
void CPRG::AdjustKeys(int&, int&, int&) {}

int CPRG::GetElementIndex(int k1, int k2, int k3) {
    // Property 14 has no attribute and is set by CPRGAlias::FindSubPRG. Example without a spec per
    // K3: n2 = 3, n3 = 4, n4 = 1, keys (1, 2, 3) and c = 0 give row 5 and index 5 × 4 + 3 = 23.
    const long long n2 = GetProperty(5), n3 = GetProperty(6), n4 = GetProperty(7);
    const long long c = GetProperty(14);
    const long long row = Mul(n2, k1) + k2;
    long long index = 0;
    // With a spec per K3 and n4 below 2, k3 does not move the index because each K3 has its own
    // spec.
    if (!IsSpecPerK3())
        index = Mul(row, n3) + c + Mul(n4, k3);
    else if (n4 < 2)
        index = row + c;
    else
        index = Mul(row, n3) + k3;
    return ClampInt(index);
}

// Bytes between consecutive K1 records (key 4) or K2 records (key 5); any other key gives 0.
// Example for K1 with only K3S = 5, n2 = 3, n3 = 4 and no spec per K3: 4 × 3 × 5 = 60.
int CPRG::GetKeyStride(int key) const {
    const bool perK3 = IsSpecPerK3();
    const long long n2 = GetProperty(5), n3 = GetProperty(6);
    const long long k1s = GetProperty(8), k2s = GetProperty(9), k3s = GetProperty(10);
    long long stride = 0;
    if (key == 4) {
        if (k1s > 0)
            stride = k1s;
        else if (k2s > 0)
            stride = Mul(n2, k2s);
        else if (k3s > 0)
            stride = perK3 ? Mul(n2, k3s) : Mul(Mul(n3, n2), k3s);
    } else if (key == 5) {
        if (k2s > 0)
            stride = k2s;
        else if (k3s > 0)
            stride = perK3 ? k3s : Mul(n3, k3s);
    }
    // A stride is never negative.
    return static_cast<int>(std::clamp<long long>(stride, 0, INT_MAX));
}

int CPRG::GetLocation(CMemSpec* spec, int k1, int k2, int k3, tagPRGLocation& location) {
    // The keys are validated on copies, so AdjustKeys shifts the caller's originals; a shifted key
    // may therefore lie beyond its count.
    int v1 = k1, v2 = k2, v3 = k3;
    if (!ValidateKeys(v1, v2, v3)) return 0;
    AdjustKeys(k1, k2, k3);
    const long long n2 = GetProperty(5);
    const long long k1s = GetProperty(8), k2s = GetProperty(9);
    // The element width is K4S when set, else K3S.
    long long width = GetProperty(11) > 0 ? GetProperty(11) : GetProperty(10);
    long long offset = 0;
    // K1BaseIndex (property 12) moves K1 before the layout is applied.
    long long key1 = static_cast<long long>(k1) + GetProperty(12);
    long long key2 = k2;
    // A strided key is folded into the byte offset and then zeroed, so GetElementIndex counts only
    // unstrided keys. Example: K1S = 100, K2S = 10, k1 = 2, k2 = 3 give offset 230, with K1 and K2
    // both zero.
    if (k1s > 0) {
        offset += Mul(k1s, key1);
        key1 = 0;
        if (k2s > 0) {
            offset += Mul(k2s, key2);
            key2 = 0;
        }
    } else if (k2s > 0) {
        offset += Mul(Mul(n2, key1) + key2, k2s);
        key1 = 0;
        key2 = 0;
    }
    // A spec with a non-negative property 14 adds that offset and supplies its own width from
    // property 4.
    if (spec && spec->GetProperty(14) >= 0) {
        offset += spec->GetProperty(14);
        width = spec->GetProperty(4);
    }
    // Keys moved beyond the int range (huge base index or key offsets) have
    // no location.
    if (key1 < INT_MIN || key1 > INT_MAX || offset < INT_MIN || offset > INT_MAX ||
        width < INT_MIN || width > INT_MAX)
        return 0;
    location.offset = static_cast<int>(offset);
    location.width = static_cast<int>(width);
    location.index = GetElementIndex(static_cast<int>(key1), static_cast<int>(key2), k3);
    return 1;
}

int CPRG::BindAt(const Area& area, CMemSpec* spec, const tagPRGLocation& location, int k1, int k2,
                 int k3) {
    // The value's first byte as an offset from the data start; the value
    // must lie inside the area, and so must the base handed to the spec.
    const long long start =
        static_cast<long long>(location.offset) + Mul(location.index, location.width);
    const long long first = start + spec->GetProperty(3);
    const bool inside = location.offset >= 0 && location.offset <= area.length &&
                        location.index >= 0 && start >= 0 && first >= 0 &&
                        first + ValueExtent(spec) <= area.length;
    if (!inside) {
        // Unbinding on failure keeps the spec from holding an earlier position.
        spec->Unbind();
        CError::Instance()->SetErrorArgI(L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK", GetName(), k1, k2, k3);
        return 0;
    }
    // Bounds are set before binding so that later checks, such as TransformValue, see the whole
    // block.
    spec->SetBounds(area.begin, area.end);
    spec->Bind(area.data + location.offset, location.width, location.index);
    return 1;
}

// Steps run in a fixed order: data area present, write area, keys, location, bind. Each failure
// sets its own error.
int CPRG::PositionSpec(CMemSpec* spec, int k1, int k2, int k3) {
    if (!spec) return 0;
    if (!HasDataArea()) {
        ReportNullBlock(k1, k2, k3);
        return 0;
    }
    Area area;
    if (!GetArea(area, true)) {
        spec->Unbind();
        CError::Instance()->SetErrorArgI(L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK", GetName(), k1, k2, k3);
        return 0;
    }
    int v1 = k1, v2 = k2, v3 = k3;
    if (!ValidateKeys(v1, v2, v3)) {
        CError::Instance()->SetErrorArgI(L"IDS_PKG_ARG_INVALID_KEYS", GetName(), v1, v2, v3);
        return 0;
    }
    tagPRGLocation location;
    if (!GetLocation(spec, k1, k2, k3, location)) {
        spec->Unbind();
        CError::Instance()->SetErrorArgI(L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK", GetName(), k1, k2, k3);
        return 0;
    }
    return BindAt(area, spec, location, k1, k2, k3);
}

int CPRG::Locate(CBlock* block, CMemSpec* spec, const tagPRGLocation& location) {
    // The block is replaced even when the call then fails.
    SetBlock(block);
    if (!spec) return 0;
    if (!HasDataArea()) {
        ReportNullBlock(-1, -1, -1);
        return 0;
    }
    Area area;
    if (!GetArea(area, true)) {
        spec->Unbind();
        CError::Instance()->SetErrorArgI(L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK", GetName(), -1, -1, -1);
        return 0;
    }
    return BindAt(area, spec, location, -1, -1, -1);
}

CMemSpec* CPRG::GetSpecForK3(int k3) {
    // Order: the spec keyed k3, then a spec keyed -1 that serves any K3, then a lone spec keyed 0.
    // With specs {-1, 2}, k3 = 2 gets spec 2 and k3 = 1 gets spec -1.
    if (k3 < 0 || k3 >= GetProperty(6)) return nullptr;
    if (CMemSpec* spec = FindSpec(k3)) return spec;
    if (CMemSpec* spec = FindSpec(-1)) return spec;
    return m_specs.size() == 1 ? FindSpec(0) : nullptr;
}

CMemSpec* CPRG::ChooseSpec(int, int, int k3) {
    // The qualified call uses the base version even in classes that override GetSpecForK3.
    return CPRG::GetSpecForK3(k3);
}

// Checks keys and picks a spec without a block, without binding and without setting an error.
CMemSpec* CPRG::LookupSpec(int k1, int k2, int k3) {
    int v1 = k1, v2 = k2, v3 = k3;
    if (!ValidateKeys(v1, v2, v3)) return nullptr;
    return ChooseSpec(k1, k2, k3);
}

// Unlike PositionSpec this needs a block. Each call rebinds the same spec object, so a pointer
// kept from an earlier call shows the new position.
CMemSpec* CPRG::GetSpec(int k1, int k2, int k3) {
    if (!m_pBlock) {
        ReportNullBlock(k1, k2, k3);
        return nullptr;
    }
    int v1 = k1, v2 = k2, v3 = k3;
    if (!ValidateKeys(v1, v2, v3)) {
        CError::Instance()->SetErrorArgI(L"IDS_PKG_ARG_INVALID_KEYS", GetName(), v1, v2, v3);
        return nullptr;
    }
    CMemSpec* spec = ChooseSpec(k1, k2, k3);
    if (!spec) return nullptr;
    return PositionSpec(spec, k1, k2, k3) ? spec : nullptr;
}

void CPRG::GetKeyRange(int& k1Count, int& k2Count, int& k3Count) const {
    // Counts of K1, K2 and K3; CPRGKey23Swap swaps the last two.
    k1Count = GetProperty(4);
    k2Count = GetProperty(5);
    k3Count = GetProperty(6);
}

// ---------------------------------------------------------------------------
// Raw data

int CPRG::ReadData(uint8_t* destination) {
    // Reads come only from the block, never from the secondary buffer.
    if (!m_pBlock) {
        ReportNullBlock(-1, -1, -1);
        return 0;
    }
    if (!destination) {
        CError::Instance()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return 0;
    }
    const int size = std::max(GetProperty(1), 0);
    // A zero Size returns 0 without setting an error.
    if (size == 0) return 0; // nothing to copy
    Area area;
    if (!GetArea(area, false) || area.length < size) {
        CError::Instance()->SetErrorArgI(L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK", GetName(), -1, -1, -1);
        return 0;
    }
    std::memmove(destination, area.data, static_cast<size_t>(size));
    return size;
}

// Writes go to the write area, the secondary buffer when property 18 is set, and then all keys are
// re-padded.
int CPRG::WriteData(uint8_t* source) {
    if (!source) {
        CError::Instance()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return 0;
    }
    if (!m_pBlock) {
        ReportNullBlock(-1, -1, -1);
        return 0;
    }
    const int size = std::max(GetProperty(1), 0);
    if (size == 0) return 0; // nothing to copy
    Area area;
    if (!GetArea(area, true) || area.length < size) {
        CError::Instance()->SetErrorArgI(L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK", GetName(), -1, -1, -1);
        return 0;
    }
    std::memmove(area.data, source, static_cast<size_t>(size));
    Repad(-1);
    return size;
}

namespace {

// The byte offset of the K1 record inside the data; -1 (error reported)
// when k1 is not a key of the command or the record does not lie inside
// the command's Size bytes.
long long RecordOffset(const CPRG& prg, int k1, long long stride) {
    // Example: stride 60, K1 count 2, Size 120; k1 = 1 gives offset 60 and 60 + 60 ≤ 120. A zero
    // stride gives a zero-byte record.
    const long long offset = Mul(k1, stride);
    if (k1 < 0 || k1 >= prg.GetProperty(4)) {
        CError::Instance()->SetErrorArgI(L"IDS_PKG_ARG_INVALID_KEYS", prg.GetName(), k1, 0, 0);
        return -1;
    }
    if (offset + stride > prg.GetProperty(1)) {
        CError::Instance()->SetErrorArgI(L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK", prg.GetName(), k1, -1,
                                         -1);
        return -1;
    }
    return offset;
}

} // namespace

// Copies one K1 record of GetKeyStride(4) bytes from the read area and returns its length.
int CPRG::ReadKeyRecord(int k1, uint8_t* destination) {
    if (!m_pBlock) {
        ReportNullBlock(-1, -1, -1);
        return 0;
    }
    if (!destination) {
        CError::Instance()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return 0;
    }
    const long long stride = GetKeyStride(4);
    const long long offset = RecordOffset(*this, k1, stride);
    Area area;
    if (offset < 0) return 0;
    if (!GetArea(area, false) || offset + stride > area.length) {
        CError::Instance()->SetErrorArgI(L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK", GetName(), k1, -1, -1);
        return 0;
    }
    std::memmove(destination, area.data + offset, static_cast<size_t>(stride));
    return static_cast<int>(stride);
}

// Writes one K1 record into the write area and re-pads only that K1.
int CPRG::WriteKeyRecord(int k1, uint8_t* source) {
    if (!source) {
        CError::Instance()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return 0;
    }
    if (!m_pBlock) {
        ReportNullBlock(-1, -1, -1);
        return 0;
    }
    const long long stride = GetKeyStride(4);
    const long long offset = RecordOffset(*this, k1, stride);
    Area area;
    if (offset < 0) return 0;
    if (!GetArea(area, true) || offset + stride > area.length) {
        CError::Instance()->SetErrorArgI(L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK", GetName(), k1, -1, -1);
        return 0;
    }
    std::memmove(area.data + offset, source, static_cast<size_t>(stride));
    Repad(k1);
    return static_cast<int>(stride);
}

// Both buffers must be laid out like this command's data with at least Size bytes; the block is
// not used.
int CPRG::CopyKeyRecord(int k1, const uint8_t* source, uint8_t* destination) {
    if (!source || !destination) {
        CError::Instance()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return 0;
    }
    const long long stride = GetKeyStride(4);
    const long long offset = RecordOffset(*this, k1, stride);
    if (offset < 0) return 0;
    std::memmove(destination + offset, source + offset, static_cast<size_t>(stride));
    return static_cast<int>(stride);
}

void CPRG::Repad(int k1) {
    // Runs only when ChangePadding (property 20) is positive.
    if (GetProperty(20) <= 0) return;
    // Re-padding is a courtesy of the write: its refusals do not turn the
    // write into a failure.
    const bool hadError = CError::Instance()->IsError() != 0;
    int n1 = 0, n2 = 0, n3 = 0;
    GetKeyRange(n1, n2, n3);
    // k1 below 0 covers every K1. A k1 at or past the count, for example 5 with n1 = 3, makes an
    // empty range.
    const int first = k1 < 0 ? 0 : k1;
    const int last = k1 < 0 ? n1 : std::min(k1 + 1, n1);
    if (WalkAllowed(static_cast<long long>(last) - first, n2, n3)) {
        for (int a = first; a < last; ++a)
            for (int b = 0; b < n2; ++b)
                for (int c = 0; c < n3; ++c)
                    if (CMemSpec* spec = GetSpec(a, b, c)) spec->Normalize();
    }
    if (!hadError) CError::Instance()->SetError(0);
}

// Each value is bound and transformed in place in the caller's buffer, and the block and property
// 18 are restored afterwards.
void CPRG::EncodeBuffer(uint8_t* buffer, int direction) {
    const int size = GetProperty(1);
    if (!buffer || size <= 0) return;
    int n1 = 0, n2 = 0, n3 = 0;
    GetKeyRange(n1, n2, n3);
    if (!WalkAllowed(n1, n2, n3)) return;
    // The command views the buffer for the pass, never its secondary buffer.
    CSimpleBlock view(buffer, GetProperty(3), size);
    CBlock* previous = SetBlock(&view);
    const int secondary = GetProperty(18);
    SetProperty(18, 0);
    for (int a = 0; a < n1; ++a) {
        for (int b = 0; b < n2; ++b) {
            // Within one (K1, K2) row, the first dial spec and every later K3 are transformed.
            // With n3 = 4 and a dial spec at K3 = 1, values 1 to 3 change and value 0 does not.
            bool encoded = false;
            for (int c = 0; c < n3; ++c) {
                CMemSpec* spec = GetSpec(a, b, c);
                if (!spec) continue;
                if (IsEncodedSpec(spec)) encoded = true;
                if (encoded) TransformValue(spec, direction);
                // The buffer is the caller's: leave no spec bound to it.
                spec->Unbind();
            }
        }
    }
    // There is no early return inside the loops, so the restore always runs.
    SetProperty(18, secondary);
    SetBlock(previous);
}

// ---------------------------------------------------------------------------
// Comparison, copies and conversion

int CPRG::IsEqual(CPRG* other) {
    // Compares the write areas over the smaller Size; 0 also when either area is missing or short.
    if (!other) return 0;
    Area mine, theirs;
    if (!GetArea(mine, true) || !other->GetArea(theirs, true)) return 0;
    const long long count = std::min(GetProperty(1), other->GetProperty(1));
    if (count < 0 || count > mine.length || count > theirs.length) return 0;
    return std::memcmp(mine.data, theirs.data, static_cast<size_t>(count)) == 0 ? 1 : 0;
}

int CPRG::IsDifferent(CPRG* other) {
    return IsEqual(other) ? 0 : 1;
}

int CPRG::IsCompatible(CPRG* other, int checkSpecs) {
    if (!other) return 0;
    // Same Size, K1 to K3 counts, K1S to K3S strides and SpecMod (property 19).
    for (int property : {1, 4, 5, 6, 8, 9, 10, 19})
        if (GetProperty(property) != other->GetProperty(property)) return 0;
    // When checkSpecs is set, any multi-byte spec makes the commands incompatible.
    if (checkSpecs)
        for (const auto& entry : m_specs)
            if (entry.second->IsMultiByte() == 1) return 0;
    return 1;
}

// Copies value by value over this command's keys, starting at K1LesNoConvertIndex (property 13); 1
// when at least one value was taken.
int CPRG::ConvertValuesFrom(CPRG* other) {
    int n1 = 0, n2 = 0, n3 = 0;
    GetKeyRange(n1, n2, n3);
    const int first = std::max(GetProperty(13), 0);
    if (!WalkAllowed(static_cast<long long>(n1) - first, n2, n3)) return 0;
    int copied = 0;
    for (int a = first; a < n1; ++a) {
        for (int b = 0; b < n2; ++b) {
            for (int c = 0; c < n3; ++c) {
                CMemSpec* mine = GetSpec(a, b, c);
                CMemSpec* theirs = mine ? other->GetSpec(a, b, c) : nullptr;
                if (mine && theirs && mine->IsCompatible(theirs) && CopyValue(theirs, mine)) {
                    ++copied;
                    continue;
                }
                // A value that cannot be taken over does not stop the copy.
                CError::Instance()->SetError(0);
            }
        }
    }
    return copied > 0 ? 1 : 0;
}

// Order: incompatible commands convert value by value; a source using its secondary buffer copies
// that; otherwise Size bytes are copied.
int CPRG::CopyFrom(CPRG* other, int flag) {
    if (!other || other == this) return 0;
    // A byte copy between memory blocks of different byte order would
    // scramble multi-byte numbers: then only commands without such values
    // count as compatible.
    const int checkSpecs = m_intelFormat != other->GetIntelFormat() ? 1 : 0;
    if (!IsCompatible(other, checkSpecs)) return ConvertValuesFrom(other);
    if (other->GetProperty(18) > 0) return CopySecondaryFrom(other, 0);
    const long long size = GetProperty(1);
    if (!m_pBlock || !other->GetBlock() || size <= 0) return 0;
    Area mine, theirs;
    if (!GetArea(mine, true) || !other->GetArea(theirs, true) || mine.length < size ||
        theirs.length < size) {
        CError::Instance()->SetErrorArgI(L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK", GetName(), -1, -1, -1);
        return 0;
    }
    long long skip = 0;
    // With flag set, the first property-13 K1 records are kept. Example: property 13 = 2, stride
    // 60, Size 300 skip 120 bytes and copy 180.
    if (flag && GetProperty(13) > 0) skip = std::min(Mul(GetProperty(13), GetKeyStride(4)), size);
    std::memmove(mine.data + skip, theirs.data + skip, static_cast<size_t>(size - skip));
    return 1;
}

// Matches entries by the number at key (0, i, 1) and copies the value at (0, i, 0); only the first
// match is tried.
int CPRG::CopyLoginEntries(CPRG* other) {
    if (!other || other == this || other->GetProperty(21) <= 0) return 0;
    if (other->GetProperty(18) > 0) return CopySecondaryFrom(other, 0);
    // Both sides are walked over the smaller K2 count, and WalkAllowed caps the n × n search.
    const int n = std::min(GetProperty(5), other->GetProperty(5));
    if (n <= 0) return 0;
    if (!WalkAllowed(n, n, 1)) return 0;
    int copied = 0;
    for (int i = 0; i < n; ++i) {
        CMemSpec* key = GetSpec(0, i, 1);
        int value = 0;
        if (!key || !key->GetNumber(value)) {
            CError::Instance()->SetError(0);
            continue;
        }
        for (int j = 0; j < n; ++j) {
            CMemSpec* theirKey = other->GetSpec(0, j, 1);
            int theirValue = 0;
            if (!theirKey || !theirKey->GetNumber(theirValue) || theirValue != value) continue;
            CMemSpec* from = other->GetSpec(0, j, 0);
            CMemSpec* to = from ? GetSpec(0, i, 0) : nullptr;
            if (from && to && CopyValue(from, to)) ++copied;
            break;
        }
        // Errors from each entry are cleared, so one bad entry does not fail the whole copy.
        CError::Instance()->SetError(0);
    }
    return copied > 0 ? 1 : 0;
}

// Keys missing a spec on either side are skipped; one incompatible pair refuses the whole
// conversion.
int CPRG::CanConvertFrom(CPRG* other) {
    if (!other) return 0;
    int n1 = 0, n2 = 0, n3 = 0;
    GetKeyRange(n1, n2, n3);
    const int first = std::max(GetProperty(13), 0);
    if (!WalkAllowed(static_cast<long long>(n1) - first, n2, n3)) return 0;
    for (int a = first; a < n1; ++a) {
        for (int b = 0; b < n2; ++b) {
            for (int c = 0; c < n3; ++c) {
                CMemSpec* mine = LookupSpec(a, b, c);
                CMemSpec* theirs = other->LookupSpec(a, b, c);
                if (!mine || !theirs) {
                    CError::Instance()->SetError(0);
                    continue;
                }
                if (!mine->IsCompatible(theirs)) return 0;
            }
        }
    }
    return 1;
}

// Event 1 moves 0 to 1 and leaves 3; event 2 moves 1 to 3; any other event resets to 0. The
// sequence 1, 2, 1 ends at 3.
void CPRG::SetChangeState(int event) {
    if (event == 1) {
        if (m_changeState != 3) m_changeState = 1;
    } else if (event == 2) {
        if (m_changeState == 1) m_changeState = 3;
    } else {
        m_changeState = 0;
    }
}

// ---------------------------------------------------------------------------
// CPRGKey23Swap

CMemSpec* CPRGKey23Swap::GetSpec(int k1, int k2, int k3) {
    // The caller's K2 and K3 swap before the stored layout is used, so checks and messages use the
    // stored order.
    return CPRG::GetSpec(k1, k3, k2);
}

CMemSpec* CPRGKey23Swap::LookupSpec(int k1, int k2, int k3) {
    return CPRG::LookupSpec(k1, k3, k2);
}

void CPRGKey23Swap::GetKeyRange(int& k1Count, int& k2Count, int& k3Count) const {
    // The caller's K2 runs over the stored K3 range and the other way round.
    k1Count = GetProperty(4);
    k2Count = GetProperty(6);
    k3Count = GetProperty(5);
}

// ---------------------------------------------------------------------------
// CPRGModKey

void CPRGModKey::AdjustKeys(int& k1, int& k2, int& k3) {
    // Adds K1Plus, K2Plus and K3Plus (properties 15 to 17) with saturation, after GetLocation has
    // validated the keys. K1Plus = 2 turns k1 = 1 into 3.
    k1 = ClampInt(static_cast<long long>(k1) + GetProperty(15));
    k2 = ClampInt(static_cast<long long>(k2) + GetProperty(16));
    k3 = ClampInt(static_cast<long long>(k3) + GetProperty(17));
}

// ---------------------------------------------------------------------------
// CPRGEncoding

int CPRGEncoding::ReadData(uint8_t* destination) {
    // The raw bytes are read, then decoded in place in the destination.
    const int read = CPRG::ReadData(destination);
    if (read > 0) EncodeBuffer(destination, 0);
    return read;
}

int CPRGEncoding::WriteData(uint8_t* source) {
    // The caller's buffer is encoded in place before writing and stays encoded; without a block it
    // is left untouched and the base reports the missing block.
    if (source && GetBlock()) EncodeBuffer(source, 1);
    return CPRG::WriteData(source);
}

// ---------------------------------------------------------------------------
// CPRGAlias

void CPRGAlias::Add(const wchar_t* name, const wchar_t* value) {
    if (!name || std::wcscmp(name, L"Alias") != 0) {
        CPRG::Add(name, value);
        return;
    }
    // Several Alias attributes can arrive for one element; each is trimmed and an empty one is
    // ignored.
    const std::wstring alias = KtsTrim(value ? value : L"");
    if (alias.empty()) return;
    // The index is the count before insertion, and emplace leaves an existing alias alone, so "A",
    // "B", "A", "C" give A 0, B 1, C 2.
    m_aliases.emplace(alias, static_cast<int>(m_aliases.size()));
}

CPRG* CPRGAlias::FindSubPRG(const std::wstring& fullName) {
    // A match stores the alias index in property 14, where GetElementIndex and ChooseSpec read it;
    // it stays until the next lookup, so lookup must come before GetSpec.
    const int index = GetAliasIndex(fullName);
    if (index < 0) return nullptr;
    SetProperty(14, index);
    return this;
}

int CPRGAlias::GetAliasIndex(const std::wstring& alias) const {
    const auto it = m_aliases.find(alias);
    return it == m_aliases.end() ? -1 : it->second;
}

CMemSpec* CPRGAlias::ChooseSpec(int, int, int) {
    // The keys are ignored: the spec keyed by the current alias index, else the spec keyed -1.
    if (CMemSpec* spec = FindSpec(GetProperty(14))) return spec;
    return FindSpec(-1);
}

int CPRGAlias::CanConvertFrom(CPRG*) {
    return 1;
}

// ---------------------------------------------------------------------------
// CPRGCombo

CPRGCombo::~CPRGCombo() {
    // The combination owns its member commands.
    for (CPRG* member : m_members)
        delete member;
}

void CPRGCombo::Add(CXMLElement* child) {
    // Child commands become members in document order, and that order decides offsets and member
    // choice.
    if (CPRG* member = dynamic_cast<CPRG*>(child)) {
        m_members.push_back(member);
        return;
    }
    CXMLElement::Add(child);
}

// Members are laid out back to back from the combination's offset; offsets 10 with member sizes 20
// and 30 give members at 10 and 30 and a Size of 50 plus ReserveSize.
void CPRGCombo::CalculateSize() {
    long long running = 0;
    for (CPRG* member : m_members) {
        const long long offset = static_cast<long long>(GetProperty(3)) + running;
        member->SetProperty(3, static_cast<int>(std::clamp<long long>(offset, 0, INT_MAX)));
        member->CalculateSize();
        running += std::max(member->GetProperty(1), 0);
    }
    StoreSize(running + GetProperty(2));
}

CPRG* CPRGCombo::FindSubPRG(const std::wstring& fullName) {
    // Members are matched by their full name.
    for (CPRG* member : m_members)
        if (member->GetName() == fullName) return member;
    return nullptr;
}

void CPRGCombo::SetIntelFormat(int flag) {
    CPRG::SetIntelFormat(flag);
    for (CPRG* member : m_members)
        member->SetIntelFormat(flag);
}

CPRG* CPRGCombo::GetMember(int index) const {
    if (index < 0 || index >= static_cast<int>(m_members.size())) return nullptr;
    return m_members[static_cast<size_t>(index)];
}

CBlock* CPRGCombo::SetBlock(CBlock* block) {
    // Every member shares the block and finds its data through its own property 3.
    for (CPRG* member : m_members)
        member->SetBlock(block);
    return CPRG::SetBlock(block);
}

CMemSpec* CPRGCombo::GetSpecForK3(int k3) {
    // k3 is reduced by each member it misses; with K3 counts 2 and 3, k3 = 3 becomes 1 and is
    // served by the second member.
    for (CPRG* member : m_members)
        if (member->ValidateK3(k3)) return member->GetSpecForK3(k3);
    return nullptr;
}

// Rules run in order and the first match wins; pick saturates the member's keys into m1 to m3.
CPRG* CPRGCombo::ChooseMember(int k1, int k2, int k3, int& m1, int& m2, int& m3) {
    const auto pick = [&](CPRG* member, long long a, long long b, long long c) {
        m1 = ClampInt(a);
        m2 = ClampInt(b);
        m3 = ClampInt(c);
        return member;
    };
    // 1. members that serve the K1 values from their "K1Block2" on
    const int k1Block2 = GetProperty(29);
    // A member sharing the combination's K1Block2 serves K1 values from that value on, shifted:
    // K1Block2 = 4 and k1 = 6 give member K1 2.
    if (k1Block2 > 0)
        for (CPRG* member : m_members)
            if (member->GetProperty(29) == k1Block2 && k1Block2 <= k1)
                return pick(member, static_cast<long long>(k1) - k1Block2, k2, k3);
    // 2. members that serve parts of the K1 x K3 plane
    if (GetProperty(30) > 0) {
        for (CPRG* member : m_members) {
            const int b1 = member->GetProperty(26), b3 = member->GetProperty(27);
            const int b3b = member->GetProperty(28), limit = member->GetProperty(30);
            // A member with a K3Block and no K1Block serves K3Block as K3 0 and K3Block2 as K3 1,
            // when k1 is below its K1K3Block.
            if (b3 > 0 && b1 == 0) {
                if (k3 == b3 && k1 < limit) return pick(member, k1, k2, 0);
                if (k3 == b3b) {
                    if (k1 < limit) return pick(member, k1, k2, 1);
                    continue;
                }
            } else if (b1 > 0 && b1 <= k1) {
                const long long r1 = static_cast<long long>(k1) - b1;
                if (b3 == 0 && b3b == 0 && k3 < limit) return pick(member, r1, k2, k3);
                if (b3 > 0 && k3 == b3) return pick(member, r1, k2, 0);
                if (b3b > 0 && k3 == b3b) return pick(member, r1, k2, 1);
            }
        }
    }
    // 3. to 5. one member per K1 value or per K3 value
    const int k1Block = GetProperty(26);
    if (k1Block > 0)
        for (CPRG* member : m_members)
            if (member->GetProperty(26) == k1Block && k1Block == k1) return pick(member, 0, k2, k3);
    const int k3Block = GetProperty(27);
    if (k3Block > 0)
        for (CPRG* member : m_members)
            if (member->GetProperty(27) == k3Block && k3Block == k3) return pick(member, k1, k2, 0);
    const int k3Block2 = GetProperty(28);
    if (k3Block2 > 0)
        for (CPRG* member : m_members)
            if (member->GetProperty(28) == k3Block2 && k3Block2 == k3)
                return pick(member, k1, k2, 0);
    // 6. members that serve a rectangle of K1 and K3, shifted by their minus values
    if (GetProperty(31) > 0)
        for (CPRG* member : m_members)
            if (k1 < member->GetProperty(26) && k3 < member->GetProperty(27))
                return pick(member, static_cast<long long>(k1) - member->GetProperty(32), k2,
                            static_cast<long long>(k3) - member->GetProperty(33));
    // 7. the first member whose key range holds the (progressively reduced) keys
    int r1 = k1, r2 = k2, r3 = k3;
    // The keys shrink as each member misses; with K1 counts 2 and 3, k1 = 3 becomes 1 for the
    // second member.
    for (CPRG* member : m_members)
        if (member->ValidateKeys(r1, r2, r3)) return pick(member, r1, r2, r3);
    return nullptr;
}

CMemSpec* CPRGCombo::GetSpec(int k1, int k2, int k3) {
    int v1 = k1, v2 = k2, v3 = k3;
    // Keys are checked against the combination's own counts before a member's layout is used.
    if (!ValidateKeys(v1, v2, v3)) {
        CError::Instance()->SetErrorArgI(L"IDS_PKG_ARG_INVALID_KEYS", GetName(), v1, v2, v3);
        return nullptr;
    }
    int m1 = 0, m2 = 0, m3 = 0;
    CPRG* member = ChooseMember(k1, k2, k3, m1, m2, m3);
    return member ? member->GetSpec(m1, m2, m3) : nullptr;
}

CMemSpec* CPRGCombo::LookupSpec(int k1, int k2, int k3) {
    int v1 = k1, v2 = k2, v3 = k3;
    if (!ValidateKeys(v1, v2, v3)) return nullptr;
    int m1 = 0, m2 = 0, m3 = 0;
    CPRG* member = ChooseMember(k1, k2, k3, m1, m2, m3);
    return member ? member->LookupSpec(m1, m2, m3) : nullptr;
}

int CPRGCombo::GetLocation(CMemSpec* spec, int k1, int k2, int k3, tagPRGLocation& location) {
    int v1 = k1, v2 = k2, v3 = k3;
    if (!ValidateKeys(v1, v2, v3)) return 0;
    // The first member whose range holds the progressively reduced keys supplies the location.
    for (CPRG* member : m_members) {
        if (!member->ValidateKeys(k1, k2, k3)) continue;
        if (!member->GetLocation(spec, k1, k2, k3, location)) return 0;
        // Relative to the combination's data, which starts at its own offset.
        const long long offset =
            static_cast<long long>(location.offset) + member->GetProperty(3) - GetProperty(3);
        if (offset < INT_MIN || offset > INT_MAX) return 0;
        location.offset = static_cast<int>(offset);
        return 1;
    }
    return 0;
}

int CPRGCombo::GetKeyRecordSize() const {
    long long total = 0;
    // The sum of the members' K1 record sizes, capped at INT_MAX.
    for (const CPRG* member : m_members)
        total += member->GetKeyRecordSize();
    return static_cast<int>(std::min<long long>(total, INT_MAX));
}

// Member records are placed back to back in member order, and a short member read fails the whole
// call.
int CPRGCombo::ReadKeyRecord(int k1, uint8_t* destination) {
    if (!destination) {
        CError::Instance()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return 0;
    }
    long long position = 0;
    for (CPRG* member : m_members) {
        const int size = member->GetKeyRecordSize();
        if (size > 0 && member->ReadKeyRecord(k1, destination + position) != size) return 0;
        position += size;
    }
    return static_cast<int>(position);
}

// Member records are taken back to back from the source, and a short member write fails the whole
// call.
int CPRGCombo::WriteKeyRecord(int k1, uint8_t* source) {
    if (!source) {
        CError::Instance()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return 0;
    }
    long long position = 0;
    for (CPRG* member : m_members) {
        const int size = member->GetKeyRecordSize();
        if (size > 0 && member->WriteKeyRecord(k1, source + position) != size) return 0;
        position += size;
    }
    return static_cast<int>(position);
}

int CPRGCombo::CopyKeyRecord(int k1, const uint8_t* source, uint8_t* destination) {
    if (!source || !destination) {
        CError::Instance()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return 0;
    }
    long long total = 0;
    for (CPRG* member : m_members) {
        // Each member's data lies at its own place inside the combination's.
        const long long at = static_cast<long long>(member->GetProperty(3)) - GetProperty(3);
        // A member's data must lie inside the combination's Size bytes.
        if (at < 0 || at + member->GetProperty(1) > GetProperty(1)) return 0;
        const int size = member->GetKeyRecordSize();
        if (size > 0 && member->CopyKeyRecord(k1, source + at, destination + at) != size) return 0;
        total += size;
    }
    return static_cast<int>(total);
}

int CPRGCombo::CopyFrom(CPRG* other, int flag) {
    CPRGCombo* combo = dynamic_cast<CPRGCombo*>(other);
    // A source that is not a combination, or is an encoding combination, is copied value by value.
    if (!combo || dynamic_cast<CPRGComboEncoding*>(other))
        return other ? ConvertValuesFrom(other) : 0;
    if (combo == this) return 0;
    const int count = std::min(GetMemberCount(), combo->GetMemberCount());
    int copied = 0;
    // Members are paired by position, and the result is 1 when any pair copied.
    for (int i = 0; i < count; ++i)
        copied |= GetMember(i)->CopyFrom(combo->GetMember(i), flag);
    return copied ? 1 : 0;
}

// ---------------------------------------------------------------------------
// CPRGComboEncoding

CPRGComboEncoding::CPRGComboEncoding(const wchar_t* name, const wchar_t* identity)
    : CPRGCombo(name, identity), m_pEncoding(new CPRGEncoding(L"PRGEncoding", identity)) {}

CPRGComboEncoding::~CPRGComboEncoding() {
    // The combination owns the encoding command made in its constructor.
    delete m_pEncoding;
}

void CPRGComboEncoding::SetIntelFormat(int flag) {
    CPRGCombo::SetIntelFormat(flag);
    // The encoding command follows the combination's byte order.
    m_pEncoding->SetIntelFormat(flag);
}

int CPRGComboEncoding::ReadData(uint8_t* destination) {
    // The bytes are read through the base command and then decoded in place, as in CPRGEncoding.
    const int read = CPRG::ReadData(destination);
    if (read > 0) EncodeBuffer(destination, 0);
    return read;
}

int CPRGComboEncoding::WriteData(uint8_t* source) {
    // The source is encoded in place before the base write, as in CPRGEncoding.
    if (source && GetBlock()) EncodeBuffer(source, 1);
    return CPRG::WriteData(source);
}
