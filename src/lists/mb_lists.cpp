#include "lists/mb_lists.h"

#include <cwchar>

// ---------------------------------------------------------------------------
// CPairMap

bool CPairMap::AddPair(CXMLElement* child) {
    const CXmlPair* pair = dynamic_cast<const CXmlPair*>(child);
    if (!pair) return false;
    m_map.emplace(pair->GetFirst(), pair->GetSecond());
    return true;
}

int CPairMap::Forward(int value, int fallback) const {
    const auto it = m_map.find(value);
    return it == m_map.end() ? fallback : it->second;
}

int CPairMap::Backward(int value) const {
    for (const auto& entry : m_map)
        if (entry.second == value) return entry.first;
    return value;
}

// ---------------------------------------------------------------------------
// Tables of pairs. The pair element is read and then released like any other
// child (the base deletes it when it may be deleted).

void CVSlotMb::Add(CXMLElement* child) {
    if (child == this) return;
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

void CNonMemDbMb::Add(CXMLElement* child) {
    if (const CNonMemDbMb* range = dynamic_cast<const CNonMemDbMb*>(child)) {
        m_start = range->GetFirst();
        m_end = range->GetSecond();
    }
    if (child != this) CXMLElement::Add(child);
}

void CCommitPRG9026::Add(CXMLElement* child) {
    if (const CCommitPRG9026* range = dynamic_cast<const CCommitPRG9026*>(child)) {
        m_start = range->GetFirst();
        m_end = range->GetSecond();
    }
    if (child != this) CXMLElement::Add(child);
}

void CPackageConvMbList::Add(CXMLElement* child) {
    if (const CPackageConvMbList* list = dynamic_cast<const CPackageConvMbList*>(child)) {
        m_firstValue = list->m_firstText;
        m_secondValue = list->m_secondText;
    }
    if (child != this) CXMLElement::Add(child);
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
