#include "lists/defaults.h"

#include "platform/error.h"
#include "platform/utility.h"
#include "schema/schema.h"
#include "schema/text_value.h"

#include <cwchar>

// ---------------------------------------------------------------------------
// CDefault

CDefault::CDefault(const wchar_t* name, const wchar_t* identity)
    : CXMLElement(name, identity), CProperty(7) {}

std::vector<CDefault::Range> CDefault::ParseRanges(const std::wstring& text) {
    std::vector<Range> ranges;
    if (KtsTrim(text) == L"-1") {
        ranges.emplace_back(-1, -1);
        return ranges;
    }
    std::wstring rest = text;
    while (!rest.empty()) {
        const std::wstring part = KtsTrim(CUtility::Instance()->GetToken(rest, L','));
        if (part.empty()) continue;
        const size_t dash = part.find(L'-');
        if (dash == std::wstring::npos) {
            const int value = KtsTextToInt(part);
            ranges.emplace_back(value, value);
        } else {
            ranges.emplace_back(KtsTextToInt(part.substr(0, dash)),
                                KtsTextToInt(part.substr(dash + 1)));
        }
    }
    return ranges;
}

void CDefault::Add(const wchar_t* name, const wchar_t* value) {
    const std::wstring key(name ? name : L"");
    const std::wstring text(value ? value : L"");
    if (key == L"K1" || key == L"K2" || key == L"K3") {
        // emplace keeps the list of a key given earlier.
        m_ranges.emplace(key[1] - L'1', ParseRanges(text));
    } else if (key == L"IP") {
        std::wstring rest = GetIdentity();
        m_bytes.clear();
        while (!rest.empty())
            m_bytes.push_back(
                static_cast<uint8_t>(KtsTextToInt(CUtility::Instance()->GetToken(rest, L'.'))));
        SetIdentity(L"");
    } else {
        CXMLElement::Add(name, value);
    }
}

const std::vector<CDefault::Range>* CDefault::GetRanges(int key) const {
    const auto it = m_ranges.find(key);
    return it == m_ranges.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------
// CDefaultConfig

void CDefaultConfig::Add(const wchar_t* name, const wchar_t* value) {
    const std::wstring key(name ? name : L"");
    const std::wstring text(value ? value : L"");
    if (key == L"Cabinet") {
        SetProperty(4, KtsTextToInt(text));
    } else if (key == L"Slot") {
        SetProperty(5, KtsTextToInt(text));
    } else if (key == L"Id") {
        m_id = KtsTextToInt(text);
    } else if (key == L"PortInfo") {
        std::wstring rest = text;
        const std::wstring kindName = CUtility::Instance()->GetToken(rest, L':');
        const int kind = kindName == L"Tel" ? 0 : kindName == L"Trunk" ? 1 : 3;
        if (rest.empty()) return;
        const size_t dash = rest.find(L'-');
        const int first = KtsTextToInt(rest.substr(0, dash));
        const int last = dash == std::wstring::npos ? first : KtsTextToInt(rest.substr(dash + 1));
        if (static_cast<long long>(last) - first >= kMaxPortRange) {
            // No slot has that many ports; refuse rather than build a huge list.
            CError::Instance()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
            return;
        }
        for (long long port = first; port <= last; ++port)
            m_ports.push_back({static_cast<int>(port - first + 1), static_cast<int>(port),
                               static_cast<int>(port - 1), kind});
    } else {
        CDefault::Add(name, value);
    }
}

// ---------------------------------------------------------------------------
// CDefaultCombo

CDefaultCombo::~CDefaultCombo() {
    for (CDefault* item : m_defaults)
        delete item;
}

void CDefaultCombo::Add(CXMLElement* child) {
    CDefault* item = dynamic_cast<CDefault*>(child);
    if (item && item != this) {
        m_defaults.push_back(item);
        return;
    }
    if (child != this) CXMLElement::Add(child);
}

void CDefaultCombo::Add(const wchar_t* name, const wchar_t* value) {
    if (KtsEqualNoCase(name, L"Model"))
        SetProperty(6, KtsTextToInt(value));
    else
        CDefault::Add(name, value);
}

void CDefaultCombo::SetSchema(CSchema* schema) {
    m_pSchema = schema;
    Bind(schema);
}

void CDefaultCombo::Bind(CSchema* schema) {
    if (!schema) return;
    int k1Count = 0, k2Count = 0, k3Count = 0;
    if (!schema->GetPRGKeyRange(GetKey().c_str(), k1Count, k2Count, k3Count)) return;
    for (CDefault* item : m_defaults) {
        item->SetProperty(0, k1Count);
        item->SetProperty(1, k2Count);
    }
}

bool CDefaultCombo::Matches(int model) const {
    return GetProperty(6) < 0 || GetProperty(6) == model;
}

// ---------------------------------------------------------------------------
// CXmlPair

void CXmlPair::Add(const wchar_t* name, const wchar_t* value) {
    const std::wstring key(name ? name : L"");
    if (key == L"first")
        m_first = KtsTextToInt(value);
    else if (key == L"second")
        m_second = KtsTextToInt(value);
    else
        CXMLElement::Add(name, value);
}
