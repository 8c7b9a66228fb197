/*
 * Keeps one memory block's commands in the order added, each placed at the running total size so
 * their offsets lie back to back, plus a name index that maps each name to its first position. Add
 * routes commands into the list and index and hands any other child to the element base. FindPRG
 * answers from the index and, for a name of three or more parts, asks the command named by
 * everything before the last dash. FormatPRGName and ParsePRGName convert between command numbers
 * and dash-separated names.
 */
#include "schema/dictionary.h"

#include "prg/prg.h"
#include "schema/text_value.h"

#include <algorithm>
#include <climits>
#include <cwchar>
#include <string_view>

CDictionary::CDictionary(const wchar_t* name, const wchar_t* identity)
    : CXMLElement(name, identity) {}

// Each held command is deleted here; the dictionary itself is deleted by the schema.
CDictionary::~CDictionary() {
    for (CPRG* item : m_items)
        delete item;
}

void CDictionary::Add(CXMLElement* child) {
    CPRG* prg = dynamic_cast<CPRG*>(child);
    if (!prg) {
        CXMLElement::Add(child);
        return;
    }
    // The offset (property 3) is the total before this command, so a command added after one of 12
    // bytes starts at 12.
    prg->SetProperty(3, m_totalSize);
    prg->CalculateSize();
    m_items.push_back(prg);
    // A name already present keeps its first position.
    m_index.emplace(prg->GetName(), static_cast<int>(m_items.size()) - 1);
    // A negative size counts as zero, and the 64-bit sum is capped at INT_MAX: 2147483640 + 20
    // stays 2147483647.
    const long long total = static_cast<long long>(m_totalSize) + std::max(prg->GetProperty(1), 0);
    m_totalSize = static_cast<int>(std::min<long long>(total, INT_MAX));
}

CPRG* CDictionary::GetItem(int position) const {
    if (position < 0 || position >= static_cast<int>(m_items.size())) return nullptr;
    return m_items[static_cast<size_t>(position)];
}

CPRG* CDictionary::FindPRG(const std::wstring& name) const {
    return FindPRG(std::wstring_view(name));
}

CPRG* CDictionary::FindPRG(const wchar_t* name) const {
    return name ? FindPRG(std::wstring_view(name)) : nullptr;
}

// A held name wins. Otherwise "10-29-03" looks up "10-29" and asks that command for "10-29-03".
// "10-29" itself, when absent, gives null.
CPRG* CDictionary::FindPRG(std::wstring_view name) const {
    const int position = GetPRGPosition(name);
    if (position >= 0) return GetItem(position);
    // A three-part name selects a part of its base command.
    if (std::count(name.begin(), name.end(), L'-') < 2) return nullptr;
    const int basePosition = GetPRGPosition(name.substr(0, name.rfind(L'-')));
    if (basePosition < 0) return nullptr;
    return GetItem(basePosition)->FindSubPRG(std::wstring(name));
}

CPRG* CDictionary::FindPRGById(int id) const {
    std::wstring name;
    FormatPRGName(id, name);
    return FindPRG(name);
}

int CDictionary::GetPRGPosition(std::wstring_view name) const {
    const auto it = m_index.find(name);
    return it == m_index.end() ? -1 : it->second;
}

void CDictionary::GetPRGIds(int32_t* out) const {
    if (!out) return;
    for (const CPRG* item : m_items)
        *out++ = item->GetProperty(0);
}

void CDictionary::SetIntelFormat(int flag) {
    for (CPRG* item : m_items)
        item->SetIntelFormat(flag);
}

void CDictionary::FormatPRGName(int id, std::wstring& out) {
    // Only six digits survive: 1234567 becomes 234567, written "23-45-67".
    id %= 1000000;
    wchar_t buffer[32];
    if (id < 100)
        std::swprintf(buffer, 32, L"%02d", id);
    else if (id < 10000)
        std::swprintf(buffer, 32, L"%02d-%02d", id / 100, id % 100);
    else
        std::swprintf(buffer, 32, L"%02d-%02d-%02d", id / 10000, (id % 10000) / 100, id % 100);
    out = buffer;
}

// Null gives 0. "10-29-03" folds to 10, then 1029, then 102903.
int CDictionary::ParsePRGName(const wchar_t* text) {
    if (!text) return 0;
    long long number = 0;
    const wchar_t* part = text;
    while (true) {
        const wchar_t* dash = std::wcschr(part, L'-');
        // Only the part itself is read, so a "-" never reads as a sign.
        const std::wstring piece = dash ? std::wstring(part, dash) : std::wstring(part);
        number = number * 100 + KtsTextToInt(piece);
        // Clamping after each part keeps the next multiplication by 100 inside 64 bits.
        number = std::clamp<long long>(number, INT_MIN, INT_MAX);
        if (!dash) break;
        part = dash + 1;
    }
    return static_cast<int>(number);
}
