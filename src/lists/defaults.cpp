/*
 * Reads defaults from element attributes and writes them through a CDefaultTarget. CDefault parses
 * K1 to K3 range lists and "IP" bytes, and Apply walks the nested ranges recursively while a step
 * budget held in WalkState is shared by every level. CDefaultConfig adds cabinet, slot, id and
 * ports, which ApplyConfig hands to the target. CDefaultCombo owns the child defaults of one
 * command; Bind or SetSchema copies the command's key counts into them, and a "-1" range can cover
 * keys only once those counts are set. CXmlPair reads two integers.
 */
#include "lists/defaults.h"

#include "platform/error.h"
#include "platform/utility.h"
#include "platform/variant.h"
#include "schema/schema.h"
#include "schema/text_value.h"

#include <algorithm>

// ---------------------------------------------------------------------------
// CDefaultTarget

int CDefaultTarget::SetDefaultConfig(int, int, int, const std::vector<tagDefaultPort>&) {
    // A target without a configuration always fails here, so ApplyConfigs on it returns 0 whenever
    // a configuration default exists.
    CError::Instance()->SetErrorArgI(L"IDS_PKG_ARG_NOT_AVAILABLE",
                                     L"CDefaultTarget::SetDefaultConfig");
    return 0;
}

// ---------------------------------------------------------------------------
// CDefault

CDefault::CDefault(const wchar_t* name, const wchar_t* identity)
    : CXMLElement(name, identity), CProperty(7) {}

std::vector<CDefault::Range> CDefault::ParseRanges(const std::wstring& text) {
    std::vector<Range> ranges;
    // A text of just "-1" becomes the single range (-1, -1), which Walk widens to the level's
    // whole count.
    if (KtsTrim(text) == L"-1") {
        ranges.emplace_back(-1, -1);
        return ranges;
    }
    std::wstring rest = text;
    while (!rest.empty()) {
        const std::wstring part = KtsTrim(CUtility::Instance()->GetToken(rest, L','));
        // Empty parts, such as the one between the commas of "1,,3", add no range.
        if (part.empty()) continue;
        const size_t dash = part.find(L'-');
        // For example, "2,5-7" gives (2,2) and (5,7).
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
    // The second character picks the level: "K1" gives 0 and "K3" gives 2.
    if (key == L"K1" || key == L"K2" || key == L"K3") {
        // emplace keeps the list of a key given earlier.
        m_ranges.emplace(key[1] - L'1', ParseRanges(text));
    } else if (key == L"IP") {
        // A second "IP" finds the identity already consumed and keeps the bytes.
        if (GetIdentity().empty()) return;
        // Each "."-separated part becomes one byte and is cast to uint8_t, so "1.300" gives bytes
        // 1 and 44.
        std::wstring rest = GetIdentity();
        m_bytes.clear();
        while (!rest.empty())
            m_bytes.push_back(
                static_cast<uint8_t>(KtsTextToInt(CUtility::Instance()->GetToken(rest, L'.'))));
        // Emptying the identity makes GetValueText empty, and that is how Apply chooses the byte
        // value.
        SetIdentity(L"");
    } else {
        CXMLElement::Add(name, value);
    }
}

const std::vector<CDefault::Range>* CDefault::GetRanges(int key) const {
    const auto it = m_ranges.find(key);
    return it == m_ranges.end() ? nullptr : &it->second;
}

// What stays the same during one walk.
struct CDefault::WalkState {
    CDefaultTarget& target;
    const wchar_t* prg;
    const wchar_t* text;   // the value as text, or null
    const CVariant* value; // the byte value, or null
    // One budget is used across the whole recursion of one Apply, so key values at every level
    // count against kMaxApplySteps.
    long long stepsLeft;
};

int CDefault::Apply(CDefaultTarget& target, const wchar_t* prg, int k1, int k2, int k3,
                    int level) const {
    if (!prg) {
        CError::Instance()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return 0;
    }
    // An "IP" default consumed its identity: its bytes are the value.
    const bool asText = !GetValueText().empty();
    // A default with an empty identity and no "IP" bytes goes out as an empty byte string.
    const CVariant bytes = asText ? CVariant()
                                  : CVariant(m_bytes.data(), static_cast<int>(m_bytes.size()),
                                             CVariant::kCodeByteString);
    WalkState state{target, prg, asText ? GetValueText().c_str() : nullptr,
                    asText ? nullptr : &bytes, kMaxApplySteps};
    // Walk returns false only when the step budget runs out.
    if (Walk(state, k1, k2, k3, level)) return 1;
    CError::Instance()->SetErrorArgI(L"IDS_PKG_ARG_DEFAULT_RANGE_TOO_LARGE", prg,
                                     static_cast<int>(kMaxApplySteps));
    return 0;
}

bool CDefault::Walk(WalkState& state, int k1, int k2, int k3, int level) const {
    if (level >= kWriteLevel) {
        // The target's answer does not stop the walk: a key the command does
        // not hold just receives nothing.
        state.target.SetDefaultValue(state.prg, k1, k2, k3, state.text, state.value);
        return true;
    }
    // Only levels 0 to 2 stand for keys.
    if (level < 0 || level > 2) return true;
    const std::vector<Range>* ranges = GetRanges(level);
    if (!ranges) return true;
    // Only level 0 goes down to level 1; levels 1 and 2 write directly. From level 0, K1 "0-1"
    // with K2 "3" writes (0,3,k3) and (1,3,k3).
    const int next = level == 0 ? 1 : kWriteLevel;
    // Without ranges at the next key level nothing below this one is written.
    if (next < kWriteLevel && !GetRanges(next)) return true;

    // With a count of 0 or less, a whole range becomes 0 to count - 1, which is empty. A negative
    // count leaves explicit upper bounds unclipped.
    const int count = GetProperty(level);
    for (const Range& range : *ranges) {
        long long low = range.first;
        long long high = range.second;
        if (low == -1 && high == -1) {
            low = 0;
            high = static_cast<long long>(count) - 1;
        }
        // With count 4, the range (2,9) is cut to 2..3 and (-3,1) to 0..1.
        low = std::max(low, 0LL);
        if (count >= 0) high = std::min(high, static_cast<long long>(count) - 1);
        for (long long v = low; v <= high; ++v) {
            // Every key value visited costs one step, at intermediate levels as well.
            if (--state.stepsLeft < 0) return false;
            const int key = static_cast<int>(v);
            const bool done = level == 0   ? Walk(state, key, k2, k3, next)
                              : level == 1 ? Walk(state, k1, key, k3, next)
                                           : Walk(state, k1, k2, key, next);
            if (!done) return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// CDefaultConfig

void CDefaultConfig::Add(const wchar_t* name, const wchar_t* value) {
    const std::wstring key(name ? name : L"");
    const std::wstring text(value ? value : L"");
    if (key == L"Cabinet") {
        // Cabinet and Slot go to properties 4 and 5, which GetCabinet and GetSlot read.
        SetProperty(4, KtsTextToInt(text));
    } else if (key == L"Slot") {
        SetProperty(5, KtsTextToInt(text));
    } else if (key == L"Id") {
        m_id = KtsTextToInt(text);
    } else if (key == L"PortInfo") {
        std::wstring rest = text;
        const std::wstring kindName = CUtility::Instance()->GetToken(rest, L':');
        const int kind = kindName == L"Tel" ? 0 : kindName == L"Trunk" ? 1 : 3;
        // Without text after the colon, no ports are added.
        if (rest.empty()) return;
        const size_t dash = rest.find(L'-');
        const int first = KtsTextToInt(rest.substr(0, dash));
        // "Tel:5-7" gives 5 to 7; "Tel:5" gives the single port 5.
        const int last = dash == std::wstring::npos ? first : KtsTextToInt(rest.substr(dash + 1));
        // The count is computed in long long so last - first + 1 cannot overflow; a reversed range
        // such as "7-5" gives -1 and is ignored.
        const long long count = static_cast<long long>(last) - first + 1;
        if (count <= 0) return;
        // Ports already added by earlier "PortInfo" attributes count against the limit.
        if (count > kMaxPorts - static_cast<long long>(m_ports.size())) {
            // No slot has that many ports; refuse rather than build a huge list.
            CError::Instance()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
            return;
        }
        // "Trunk:5-7" appends {1,5,4,1}, {2,6,5,1} and {3,7,6,1}.
        for (long long port = first; port <= last; ++port)
            m_ports.push_back({static_cast<int>(port - first + 1), static_cast<int>(port),
                               static_cast<int>(port - 1), kind});
    } else {
        CDefault::Add(name, value);
    }
}

int CDefaultConfig::ApplyConfig(CDefaultTarget& target) const {
    return target.SetDefaultConfig(GetCabinet(), GetSlot(), m_id, m_ports);
}

// ---------------------------------------------------------------------------
// CDefaultCombo

CDefaultCombo::~CDefaultCombo() {
    for (CDefault* item : m_defaults)
        delete item;
}

void CDefaultCombo::Add(CXMLElement* child) {
    CDefault* item = dynamic_cast<CDefault*>(child);
    // A combination never keeps itself as one of its own defaults or children.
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

void CDefaultCombo::SetKeyCounts(int k1Count, int k2Count) {
    for (CDefault* item : m_defaults) {
        // Only the K1 and K2 counts are stored; property 2 keeps its old value.
        item->SetProperty(0, k1Count);
        item->SetProperty(1, k2Count);
    }
}

void CDefaultCombo::Bind(const CDefaultTarget& target) {
    int k1Count = 0, k2Count = 0, k3Count = 0;
    // The counts are copied only when GetPRGKeyRange returns non-zero, which means the command is
    // known.
    if (target.GetPRGKeyRange(GetKey().c_str(), k1Count, k2Count, k3Count))
        SetKeyCounts(k1Count, k2Count);
}

void CDefaultCombo::SetSchema(CSchema* schema) {
    if (!schema) return;
    int k1Count = 0, k2Count = 0, k3Count = 0;
    if (schema->GetPRGKeyRange(GetKey().c_str(), k1Count, k2Count, k3Count))
        SetKeyCounts(k1Count, k2Count);
}

bool CDefaultCombo::Matches(int model) const {
    return GetProperty(6) < 0 || GetProperty(6) == model;
}

int CDefaultCombo::ApplyAll(CDefaultTarget& target) const {
    int result = 1;
    for (const CDefault* item : m_defaults)
        if (!item->Apply(target, GetKey().c_str(), 0, 0, 0, 0)) result = 0;
    return result;
}

int CDefaultCombo::ApplyConfigs(CDefaultTarget& target) const {
    int result = 1;
    for (const CDefault* item : m_defaults)
        if (const auto* config = dynamic_cast<const CDefaultConfig*>(item))
            if (!config->ApplyConfig(target)) result = 0;
    return result;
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
