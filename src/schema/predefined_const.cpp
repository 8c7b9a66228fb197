#include "schema/predefined_const.h"

#include "schema/text_value.h"

CPredefinedConst::CPredefinedConst(const wchar_t* name, const wchar_t* identity)
    : CXMLElement(name, identity) {}

void CPredefinedConst::Add(const wchar_t* name, const wchar_t* value) {
    if (!name) return;
    if (KtsEqualNoCase(name, L"Id")) {
        m_model = KtsTextToInt(value);
        return;
    }
    // emplace keeps an existing entry: the first value of a name wins.
    m_constants.emplace(name, value ? value : L"");
}

const std::wstring* CPredefinedConst::LookupOwn(const std::wstring& name) const {
    const auto it = m_constants.find(name);
    return it == m_constants.end() ? nullptr : &it->second;
}

const std::wstring* CPredefinedConst::Lookup(const std::wstring& name) const {
    if (const std::wstring* own = LookupOwn(name)) return own;
    // The fallback is global and has no fallback of its own (see SetFallback).
    return m_pFallback ? m_pFallback->LookupOwn(name) : nullptr;
}

const std::wstring* CPredefinedConst::Lookup(const wchar_t* name) const {
    return name ? Lookup(std::wstring(name)) : nullptr;
}

void CPredefinedConst::SetFallback(CPredefinedConst* table) {
    if (!table || table->m_model != -1 || m_model == -1) return;
    m_pFallback = table;
}
