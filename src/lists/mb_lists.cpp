/*
 * Holds the lookup tables read from XML and the object that collects and owns them. The pair
 * tables (vslot, conversion, optional slot) fill a CPairMap from their CXmlPair children. The
 * range tables take their pair from the last child of their own class, or from their own
 * attributes when no such child gave one; they settle this when handed to themselves.
 * CPackageLists files each collected element into a map for its kind, keyed by name, takes
 * ownership of it and answers lookups, which keep the input unchanged when no table matches.
 * Default combinations are bound as they are collected and applied filtered by model.
 */
#include "lists/mb_lists.h"

#include "platform/error.h"
#include "schema/text_value.h"

#include <cwchar>

// ---------------------------------------------------------------------------
// CPairMap

bool CPairMap::AddPair(CXMLElement* child) {
    const CXmlPair* pair = dynamic_cast<const CXmlPair*>(child);
    // Children that are not pairs are ignored.
    if (!pair) return false;
    // emplace keeps the first mapping, so the pairs (1,5) and (1,6) map 1 to 5.
    m_map.emplace(pair->GetFirst(), pair->GetSecond());
    return true;
}

int CPairMap::Forward(int value, int fallback) const {
    const auto it = m_map.find(value);
    return it == m_map.end() ? fallback : it->second;
}

int CPairMap::Backward(int value) const {
    // The scan runs in ascending key order, so with (2,7) and (4,7) Backward(7) gives 2; a value
    // that no pair maps to comes back unchanged.
    for (const auto& entry : m_map)
        if (entry.second == value) return entry.first;
    return value;
}

// ---------------------------------------------------------------------------
// Tables of pairs. The pair element is read and then released like any other
// child (the base deletes it when it may be deleted).

void CVSlotMb::Add(CXMLElement* child) {
    if (child == this) return;
    // The result is ignored: every child goes on to the base.
    m_pairs.AddPair(child);
    CXMLElement::Add(child);
}

void CConvMb::Add(CXMLElement* child) {
    if (child == this) return;
    m_pairs.AddPair(child);
    CXMLElement::Add(child);
}

void COptSlot::Add(CXMLElement* child) {
    if (child == this) return;
    m_pairs.AddPair(child);
    CXMLElement::Add(child);
}

// The element handed to itself comes after all its children (the schema does
// it when it collects the element): its own pair is the range only when no
// child of its class gave one, so a range stated by children is not lost.
void CNonMemDbMb::Add(CXMLElement* child) {
    if (child == this) {
        if (!m_rangeFromChild) {
            m_start = GetFirst();
            m_end = GetSecond();
        }
        return;
    }
    // When several children of this class give a range, the last one wins.
    if (const CNonMemDbMb* range = dynamic_cast<const CNonMemDbMb*>(child)) {
        m_start = range->GetFirst();
        m_end = range->GetSecond();
        m_rangeFromChild = true;
    }
    CXMLElement::Add(child);
}

void CCommitPRG9026::Add(CXMLElement* child) {
    if (child == this) {
        if (!m_rangeFromChild) {
            m_start = GetFirst();
            m_end = GetSecond();
        }
        return;
    }
    if (const CCommitPRG9026* range = dynamic_cast<const CCommitPRG9026*>(child)) {
        m_start = range->GetFirst();
        m_end = range->GetSecond();
        m_rangeFromChild = true;
    }
    CXMLElement::Add(child);
}

void CPackageConvMbList::Add(CXMLElement* child) {
    if (child == this) {
        if (!m_valuesFromChild) {
            // The values are kept as text, never parsed.
            m_firstValue = m_firstText;
            m_secondValue = m_secondText;
        }
        return;
    }
    if (const CPackageConvMbList* list = dynamic_cast<const CPackageConvMbList*>(child)) {
        m_firstValue = list->m_firstText;
        m_secondValue = list->m_secondText;
        m_valuesFromChild = true;
    }
    CXMLElement::Add(child);
}

void CPackageConvMbList::Add(const wchar_t* name, const wchar_t* value) {
    const std::wstring key(name ? name : L"");
    if (key == L"first")
        m_firstText = value ? value : L"";
    else if (key == L"second")
        m_secondText = value ? value : L"";
    else
        CXMLElement::Add(name, value);
}

// ---------------------------------------------------------------------------
// CPackageLists

template <class T>
void CPackageLists::Keep(std::map<std::wstring, T*>& map, const std::wstring& key, T* element) {
    // Turning off the base deletion makes the lists the only owner.
    element->EnableDelete(0);
    auto [it, inserted] = map.emplace(key, element);
    // Collecting the same element again leaves the map as it is.
    if (!inserted && it->second != element) {
        // Nothing outside the lists holds on to a table: the older one goes.
        delete it->second;
        it->second = element;
    }
}

template <class T> void CPackageLists::DeleteAll(std::map<std::wstring, T*>& map) {
    for (auto& entry : map)
        delete entry.second;
    map.clear();
}

CPackageLists::~CPackageLists() {
    DeleteAll(m_conv);
    DeleteAll(m_optSlot);
    DeleteAll(m_vslot);
    DeleteAll(m_nonMemDb);
    DeleteAll(m_commit);
    DeleteAll(m_packageConv);
    DeleteAll(m_combos);
}

int CPackageLists::Collect(CXMLElement* element, const CDefaultTarget* binder) {
    if (!element) return 0;
    // The first class in this order that the element belongs to decides its map; an element of
    // none returns 0 and is not taken over.
    if (auto* vslot = dynamic_cast<CVSlotMb*>(element)) {
        Keep(m_vslot, vslot->GetName(), vslot);
    } else if (auto* combo = dynamic_cast<CDefaultCombo*>(element)) {
        // Binding before the combination is kept lets its "-1" ranges use the command's key
        // counts; without a binder the counts stay unchanged.
        if (binder) combo->Bind(*binder);
        Keep(m_combos, combo->GetKey(), combo);
    } else if (auto* conv = dynamic_cast<CConvMb*>(element)) {
        Keep(m_conv, conv->GetName(), conv);
    } else if (auto* nonMem = dynamic_cast<CNonMemDbMb*>(element)) {
        nonMem->BuildList();
        Keep(m_nonMemDb, nonMem->GetName(), nonMem);
    } else if (auto* commit = dynamic_cast<CCommitPRG9026*>(element)) {
        commit->BuildList();
        Keep(m_commit, commit->GetName(), commit);
    } else if (auto* packageConv = dynamic_cast<CPackageConvMbList*>(element)) {
        packageConv->BuildList();
        Keep(m_packageConv, packageConv->GetName(), packageConv);
    } else if (auto* opt = dynamic_cast<COptSlot*>(element)) {
        Keep(m_optSlot, opt->GetName(), opt);
    } else {
        return 0;
    }
    return 1;
}

int CPackageLists::AddModelParameter(const wchar_t* name, const wchar_t* value) {
    const std::wstring text(value ? value : L"");
    // Names match in any letter case; the sets drop duplicate values.
    if (KtsEqualNoCase(name, L"DualWritePRG")) {
        m_dualWrite.insert(text);
        return 1;
    }
    if (KtsEqualNoCase(name, L"ExcludePRG")) {
        m_excluded.insert(text);
        return 1;
    }
    return 0;
}

int CPackageLists::GetConvertKey2(const wchar_t* name, int key) const {
    const CConvMb* table = FindConvMb(name);
    return table ? table->MapForward(key) : key;
}

int CPackageLists::FindConvertKey2(const wchar_t* name, int key) const {
    const CConvMb* table = FindConvMb(name);
    return table ? table->MapBackward(key) : key;
}

int CPackageLists::GetMemDbConvRange(const wchar_t* name, int& from, int& to) const {
    const CNonMemDbMb* table = FindNonMemDbMb(name);
    // from and to are left untouched when no table exists.
    if (!table) return 0;
    table->GetRange(from, to);
    return 1;
}

int CPackageLists::Get9026CommitRange(const wchar_t* name, int& from, int& to) const {
    const CCommitPRG9026* table = FindCommitPRG9026(name);
    if (!table) return 0;
    table->GetRange(from, to);
    return 1;
}

int CPackageLists::GetConvertSlot(const wchar_t* name, int slot) const {
    const COptSlot* table = FindOptSlot(name);
    return table ? table->MapForward(slot) : slot;
}

int CPackageLists::FindConvertSlot(const wchar_t* name, int slot) const {
    const COptSlot* table = FindOptSlot(name);
    return table ? table->MapBackward(slot) : slot;
}

int CPackageLists::IsVSlotMemoryBlock(const wchar_t* name) const {
    // A null or empty name gives 0 without a lookup.
    if (!name || !*name) return 0;
    return FindVSlotMb(name) ? 1 : 0;
}

int CPackageLists::LookupVSlot(const wchar_t* name, int value) const {
    const CVSlotMb* table = FindVSlotMb(name);
    // 0 when no table has this name.
    return table ? table->Lookup(value) : 0;
}

int CPackageLists::GetPackageConv(const wchar_t* name, std::wstring& first,
                                  std::wstring& second) const {
    const CPackageConvMbList* table = FindPackageConvMbList(name);
    if (!table) return 0;
    first = table->GetFirst();
    second = table->GetSecond();
    return 1;
}

int CPackageLists::ApplyDefaultCombos(CDefaultTarget& target) const {
    const int model = target.GetModelCode();
    const CDefaultCombo* cutShort = nullptr;
    for (const auto& entry : m_combos) {
        const CDefaultCombo* combo = entry.second;
        // Combinations with a negative model property match any model, including -1.
        if (!combo->Matches(model)) continue;
        // Every matching combination is applied; only the first one cut short, in key order, is
        // kept for the report.
        if (!combo->ApplyAll(target) && !cutShort) cutShort = combo;
    }
    // Reports of defaults naming commands this model lacks are expected.
    CError::Instance()->SetError(0);
    // Because the error was cleared just before, the range report, which names the first key cut
    // short, is the only one left.
    if (!cutShort) return 1;
    CError::Instance()->SetErrorArgI(L"IDS_PKG_ARG_DEFAULT_RANGE_TOO_LARGE", cutShort->GetKey(),
                                     static_cast<int>(CDefault::kMaxApplySteps));
    return 0;
}
