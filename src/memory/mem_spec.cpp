/*
 * Describes a field inside a memory block: a CMemSpec holds integer properties, set from
 * constructor arguments or attribute text, and reads or writes the block's bytes through a
 * bounds-checked window. Any access needs both bounds, from SetBounds, and a position, from Bind
 * or SetPosition. Access adds the position's distance from the block's begin to a relative offset,
 * and reports an error for any span outside the block. A spec may own one linked spec: it deletes
 * that spec, clones it on copy, and passes SetBounds, Bind and Unbind on to it. Accept picks a
 * visitor method by the kind held in property 1.
 */
#include "memory/mem_spec.h"

#include "codecs/visitor.h"
#include "platform/error.h"
#include "schema/text_value.h"

#include <climits>
#include <cstring>
#include <cwchar>

namespace {

struct AttributeEntry {
    const wchar_t* name;
    int property;
};

// Maps attribute names to property indices; lookup is an exact, case-sensitive match.
const AttributeEntry kAttributes[] = {
    {L"VTType", 1},          {L"Ofs", 3},         {L"Size", 4},
    {L"Primary", 6},         {L"Secondary", 7},   {L"BitSize", 9},
    {L"Shift", 10},          {L"BitModular", 11}, {L"BitSizeHiAddr", 12},
    {L"BitShiftHiAddr", 13}, {L"KeyOffset", 14},  {L"EndianSize", 23},
};

// Distances from the bounds' begin beyond this are outside any block; the
// limit keeps every sum of offsets far from the 64-bit range.
constexpr long long kFarAway = 1LL << 60;

// Floor division and the matching non-negative remainder.
long long FloorDiv(long long a, long long b) {
    // Example: FloorDiv(-7, 2) gives -3 from C++ truncation; the remainder is non-zero and the
    // signs differ, so it becomes -4.
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

} // namespace

CMemSpec::CMemSpec(const wchar_t* name, const wchar_t* identity, int size, int offset)
    : CXMLElement(name, identity), CProperty(kPropertyCount) {
    // Clears all properties before the constructor's values go in, so only size, offset and flag
    // 22 are non-default.
    ResetProperty();
    SetProperty(4, size);
    SetProperty(3, offset);
    SetProperty(22, 1);
    // The key under which the command keeps the spec: the K3 value named by
    // the identity; an identity without a number serves any K3 (-1).
    if (KtsHasInteger(identity)) SetProperty(0, KtsTextToInt(identity));
}

// A copy starts unprepared and owns its own clone of the linked spec. The destructor deletes
// m_pLinked, so the copy must not share that pointer.
CMemSpec::CMemSpec(const CMemSpec& other)
    : CXMLElement(other), CProperty(other), m_pLinked(nullptr), m_prepared(false),
      m_bitFieldBytes(other.m_bitFieldBytes), m_text(other.m_text) {
    if (other.m_pLinked) m_pLinked = other.m_pLinked->Clone();
}

CMemSpec::~CMemSpec() {
    delete m_pLinked;
}

int CMemSpec::AttributeProperty(const wchar_t* name) {
    if (!name) return -1;
    for (const AttributeEntry& entry : kAttributes)
        if (std::wcscmp(entry.name, name) == 0) return entry.property;
    return -1;
}

// Takes ownership of a child spec and deletes any previous linked spec. Adding the spec itself, or
// the one already linked, is ignored, so the kept spec is never deleted.
void CMemSpec::Add(CXMLElement* child) {
    if (child == this) return;
    CMemSpec* spec = dynamic_cast<CMemSpec*>(child);
    if (!spec) {
        CXMLElement::Add(child);
        return;
    }
    if (spec == m_pLinked) return;
    delete m_pLinked;
    m_pLinked = spec;
    // A new linked spec shares the bounds and position already set.
    if (m_begin) m_pLinked->SetBounds(m_begin, m_end);
}

void CMemSpec::Add(const wchar_t* name, const wchar_t* value) {
    // Known attribute names set their property from the text's integer value, and a repeated name
    // overwrites the earlier one. Unknown names go to the base element.
    const int property = AttributeProperty(name);
    if (property < 0) {
        CXMLElement::Add(name, value);
        return;
    }
    SetProperty(property, KtsTextToInt(value));
}

// ---------------------------------------------------------------------------
// Virtual operations

int CMemSpec::Accept(CVisitor* visitor) {
    if (!visitor) return 0;
    switch (GetProperty(1)) {
    case 1:
    case 2:
        return visitor->VisitNumber(this);
    case 3:
        return visitor->VisitBytes(this);
    case 4:
        return visitor->VisitDateTime(this);
    default:
        return 0;
    }
}

CMemSpec* CMemSpec::Clone() const {
    return new CMemSpec(*this);
}

// Kinds 1 and 2 accept each other, 3 accepts only 3, and 4 accepts only 4 with an equal property
// 2. Any other pair gives 0.
int CMemSpec::IsCompatible(const CMemSpec* other) const {
    if (!other) return 0;
    const int mine = GetProperty(1);
    const int theirs = other->GetProperty(1);
    const auto isNumber = [](int kind) { return kind == 1 || kind == 2; };
    if (isNumber(mine) && isNumber(theirs)) return 1;
    if (mine != theirs) return 0;
    if (mine == 3) return 1;
    if (mine == 4) return GetProperty(2) == other->GetProperty(2) ? 1 : 0;
    return 0;
}

void CMemSpec::Bind(uint8_t* base, int index, int stride) {
    EnsurePrepared();
    // Widens to 64 bits before multiplying, so a large index times stride cannot overflow int.
    // Bind sets only the position; the bounds must still come from SetBounds.
    SetPosition(base, static_cast<long long>(index) * static_cast<long long>(stride));
    if (m_pLinked) m_pLinked->Bind(base, index, stride);
}

uint8_t* CMemSpec::GetPointer() {
    return Access(GetProperty(3), 1);
}

uint8_t* CMemSpec::GetPointerAt(int offset) {
    return Access(offset, 1);
}

int CMemSpec::GetDateTime(tagTimeDateInfo&) {
    return 0;
}

int CMemSpec::GetBytes(uint8_t*, int& length) {
    length = 0;
    return 0;
}

int CMemSpec::GetNumber(int& value) {
    value = 0;
    return 0;
}

int CMemSpec::SetDateTime(const tagTimeDateInfo&) {
    return 0;
}

int CMemSpec::SetBytes(const uint8_t*, int) {
    return 0;
}

int CMemSpec::SetNumber(int) {
    return 0;
}

void CMemSpec::Hook() {}

int CMemSpec::ConvertDigits(int) {
    return 0;
}

int CMemSpec::IsValid() {
    return 0;
}

void CMemSpec::Normalize() {}

int CMemSpec::IsMultiByte() const {
    return 0;
}

void CMemSpec::Prepare() {
    m_prepared = true;
}

long long CMemSpec::MapByteOrderOffset(long long offset) const {
    // The constructor sets flag 22 to 1, so mirroring happens only after something sets it to 0.
    if (GetProperty(22) != 0) return offset; // little-endian (any non-zero flag)
    const int endian = GetProperty(23);
    // The group width is EndianSize when it is at least 1, otherwise Size.
    const long long e = endian >= 1 ? endian : GetProperty(4);
    if (e <= 1) return offset;
    // Mirror inside the group of e bytes; floor division keeps negative
    // offsets in their own group as well.
    const long long group = FloorDiv(offset, e);
    const long long within = offset - group * e;
    // Example with e = 4: offset 5 gives group 1 and within 1, so the result is 6. Offset -1 gives
    // group -1 and within 3, so the result is -4.
    return group * e + (e - 1 - within);
}

int CMemSpec::ByteOrderOffset(int offset) const {
    const long long mapped = MapByteOrderOffset(offset);
    // Clamps the 64-bit result into int range rather than letting it wrap.
    if (mapped > INT_MAX) return INT_MAX;
    if (mapped < INT_MIN) return INT_MIN;
    return static_cast<int>(mapped);
}

// ---------------------------------------------------------------------------
// Bounds and binding

void CMemSpec::SetBounds(const uint8_t* begin, const uint8_t* end) {
    // A null or reversed pair clears both bounds, which leaves the spec unbound.
    if (!begin || !end || end < begin) {
        m_begin = nullptr;
        m_end = nullptr;
    } else {
        m_begin = begin;
        m_end = end;
    }
    if (m_pLinked) m_pLinked->SetBounds(m_begin, m_end);
}

void CMemSpec::SetPosition(uint8_t* base, long long step) {
    if (!base) {
        m_hasPosition = false;
        m_baseAddress = 0;
        m_step = 0;
        return;
    }
    m_hasPosition = true;
    m_baseAddress = reinterpret_cast<uintptr_t>(base);
    m_step = step;
}

void CMemSpec::Unbind() {
    m_hasPosition = false;
    m_baseAddress = 0;
    m_step = 0;
    m_begin = nullptr;
    m_end = nullptr;
    if (m_pLinked) m_pLinked->Unbind();
}

bool CMemSpec::IsBound() const {
    // Being bound needs both bounds and a position; Unbind clears both.
    return m_begin != nullptr && m_hasPosition;
}

bool CMemSpec::GetPositionOffset(long long& offset) const {
    if (!IsBound()) return false;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(m_begin);
    long long distance = 0;
    if (m_baseAddress >= begin) {
        const uintptr_t d = m_baseAddress - begin;
        // A distance beyond kFarAway counts as outside the block, so later sums cannot come near
        // the 64-bit limits.
        if (d > static_cast<uintptr_t>(kFarAway)) return false;
        distance = static_cast<long long>(d);
    } else {
        const uintptr_t d = begin - m_baseAddress;
        if (d > static_cast<uintptr_t>(kFarAway)) return false;
        distance = -static_cast<long long>(d);
    }
    long long total = 0;
    // The step is added with an overflow check, and overflow yields false.
    if (__builtin_add_overflow(distance, m_step, &total)) return false;
    offset = total;
    return true;
}

void CMemSpec::ShareBinding(CMemSpec& sub) const {
    // Copies bounds and position only; the sub spec's own linked spec is left untouched.
    sub.m_begin = m_begin;
    sub.m_end = m_end;
    sub.m_hasPosition = m_hasPosition;
    sub.m_baseAddress = m_baseAddress;
    sub.m_step = m_step;
}

void CMemSpec::ReportNoBase() const {
    CError::Instance()->SetErrorArgI(L"IDS_PKG_ARG_NOBASE_SPEC", GetIdentity(), GetProperty(0));
}

void CMemSpec::ReportOutOfBlock() const {
    CError::Instance()->SetErrorArgI(L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK", GetIdentity(),
                                     GetProperty(0));
}

bool CMemSpec::RequireBound() {
    if (IsBound()) return true;
    ReportNoBase();
    return false;
}

uint8_t* CMemSpec::Access(long long rel, long long count) {
    if (!RequireBound()) return nullptr;
    long long position = 0;
    long long first = 0;
    const long long size = static_cast<long long>(m_end - m_begin);
    // Example: a 16-byte block with base at begin+8 and step 4 gives position 12. Then rel 2 with
    // count 2 gives first 14, which is allowed, while rel 3 gives 15, past size - count = 14.
    // Comparing first with size - count avoids computing first + count.
    const bool inside = count >= 1 && rel > -kFarAway && rel < kFarAway &&
                        GetPositionOffset(position) && position > -(1LL << 62) &&
                        position < (1LL << 62) && !__builtin_add_overflow(position, rel, &first) &&
                        first >= 0 && count <= size && first <= size - count;
    if (!inside) {
        ReportOutOfBlock();
        return nullptr;
    }
    // The block's bytes are writable memory of their descriptor; the bounds
    // are kept as const only because reading is their common use.
    return const_cast<uint8_t*>(m_begin) + first;
}

bool CMemSpec::ReadByte(long long rel, uint8_t& out) {
    const uint8_t* p = Access(rel, 1);
    if (!p) {
        // On failure the output byte is zeroed and an error has already been reported.
        out = 0;
        return false;
    }
    out = *p;
    return true;
}

bool CMemSpec::WriteByte(long long rel, uint8_t value) {
    uint8_t* p = Access(rel, 1);
    if (!p) return false;
    *p = value;
    return true;
}

bool CMemSpec::CheckSpan(long long rel, long long count) {
    // An empty or negative span checks only that the spec is bound.
    if (count < 1) return RequireBound();
    return Access(rel, count) != nullptr;
}

bool CMemSpec::ReadBytes(long long rel, uint8_t* out, long long count) {
    if (!out) return false;
    const uint8_t* p = Access(rel, count);
    if (!p) return false;
    std::memcpy(out, p, static_cast<size_t>(count));
    return true;
}

bool CMemSpec::WriteBytes(long long rel, const uint8_t* in, long long count) {
    if (!in) return false;
    uint8_t* p = Access(rel, count);
    if (!p) return false;
    // memmove lets the source lie inside the same block, even overlapping the target.
    std::memmove(p, in, static_cast<size_t>(count));
    return true;
}
