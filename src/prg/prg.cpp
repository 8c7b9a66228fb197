#include "prg/prg.h"

#include "memory/data_id.h"
#include "memory/mem_spec.h"
#include "platform/error.h"
#include "schema/text_value.h"

#include <algorithm>
#include <climits>
#include <cwchar>

namespace {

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
    if (__builtin_mul_overflow(a, b, &result))
        return (a < 0) != (b < 0) ? LLONG_MIN / 2 : LLONG_MAX / 2;
    return std::clamp(result, LLONG_MIN / 2, LLONG_MAX / 2);
}

} // namespace

CPRG::CPRG(const wchar_t* name, const wchar_t* identity)
    : CXMLElement(name, identity), CProperty(kPropertyCount) {
    for (int i = 0; i < kPropertyCount; ++i)
        SetProperty(i, 0);
    for (int i = 4; i <= 7; ++i)
        SetProperty(i, 1);
}

CPRG::~CPRG() {
    for (auto& entry : m_specs)
        delete entry.second;
    delete m_pSecondary;
}

int CPRG::AttributeProperty(const wchar_t* name) {
    if (!name) return -1;
    for (const AttributeEntry& entry : kAttributes)
        if (std::wcscmp(entry.name, name) == 0) return entry.property;
    return -1;
}

void CPRG::Add(CXMLElement* child) {
    CMemSpec* spec = dynamic_cast<CMemSpec*>(child);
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
    SetProperty(property, KtsTextToInt(value));
}

bool CPRG::IsSpecPerK3() const {
    return m_specs.size() >= 2 || (m_specs.size() == 1 && m_specs.begin()->first == 0);
}

CMemSpec* CPRG::FindSpec(int key) const {
    const auto it = m_specs.find(key);
    return it == m_specs.end() ? nullptr : it->second;
}

void CPRG::StoreSize(long long size) {
    if (size < 0 || size > INT_MAX) {
        CError::Instance()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        size = 0;
    }
    SetProperty(1, static_cast<int>(size));
}

void CPRG::CalculateSize() {
    if (GetProperty(1) > 0) return;
    const bool perK3 = IsSpecPerK3();
    const long long k1 = GetProperty(4), k2 = GetProperty(5), k3 = GetProperty(6),
                    k4 = GetProperty(7);
    const long long k1s = GetProperty(8), k2s = GetProperty(9), k3s = GetProperty(10),
                    k4s = GetProperty(11);
    long long size = 0;
    if (k1s > 0)
        size = Mul(k1, k1s);
    else if (k2s > 0)
        size = Mul(Mul(k1, k2), k2s);
    else if (k3s > 0)
        size = perK3 ? Mul(Mul(k1, k2), k3s) : Mul(Mul(Mul(k1, k2), k3), k3s);
    else if (k4s > 0)
        size = perK3 ? Mul(Mul(Mul(k1, k2), k3), k4s) : Mul(Mul(Mul(Mul(k1, k2), k3), k4), k4s);
    StoreSize(size + GetProperty(2));
    if ((GetProperty(21) > 0 || GetProperty(22) > 0) && !m_pSecondary &&
        GetProperty(1) <= CDataID::kMaxImageBytes)
        m_pSecondary = new CSpecialBlock(GetProperty(1));
}

CPRG* CPRG::FindSubPRG(const std::wstring&) {
    return nullptr;
}

void CPRG::SetIntelFormat(int flag) {
    for (auto& entry : m_specs)
        entry.second->SetProperty(22, flag);
}

// ---------------------------------------------------------------------------
// CPRGAlias

void CPRGAlias::Add(const wchar_t* name, const wchar_t* value) {
    if (!name || std::wcscmp(name, L"Alias") != 0) {
        CPRG::Add(name, value);
        return;
    }
    const std::wstring alias = KtsTrim(value ? value : L"");
    if (alias.empty()) return;
    m_aliases.emplace(alias, static_cast<int>(m_aliases.size()));
}

CPRG* CPRGAlias::FindSubPRG(const std::wstring& fullName) {
    const int index = GetAliasIndex(fullName);
    if (index < 0) return nullptr;
    SetProperty(14, index);
    return this;
}

int CPRGAlias::GetAliasIndex(const std::wstring& alias) const {
    const auto it = m_aliases.find(alias);
    return it == m_aliases.end() ? -1 : it->second;
}

// ---------------------------------------------------------------------------
// CPRGCombo

CPRGCombo::~CPRGCombo() {
    for (CPRG* member : m_members)
        delete member;
}

void CPRGCombo::Add(CXMLElement* child) {
    if (CPRG* member = dynamic_cast<CPRG*>(child)) {
        m_members.push_back(member);
        return;
    }
    CXMLElement::Add(child);
}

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

// ---------------------------------------------------------------------------
// CPRGComboEncoding

CPRGComboEncoding::CPRGComboEncoding(const wchar_t* name, const wchar_t* identity)
    : CPRGCombo(name, identity), m_pEncoding(new CPRGEncoding(L"PRGEncoding", identity)) {}

CPRGComboEncoding::~CPRGComboEncoding() {
    delete m_pEncoding;
}

void CPRGComboEncoding::SetIntelFormat(int flag) {
    CPRGCombo::SetIntelFormat(flag);
    m_pEncoding->SetIntelFormat(flag);
}
