/*
 * Turns one conversion entry into a six-slot property set and then into a slot record. Slot 0
 * comes from the identity, and slots 1 to 5 come from named attributes. FormSlotRecord reads slots
 * 1 and 3.
 */
#include "config/convert_info.h"

#include "schema/text_value.h"

#include <string>

CConvertInfo::CConvertInfo(const wchar_t* name, const wchar_t* identity)
    : CXMLElement(name, identity), CProperty(6) {
    if (KtsHasInteger(identity)) SetProperty(0, KtsTextToInt(identity));
}

void CConvertInfo::Add(const wchar_t* name, const wchar_t* value) {
    static const wchar_t* const kNames[] = {L"toId", L"count", L"toCount", L"prg", L"prgIndex"};
    const std::wstring key(name ? name : L"");
    for (int i = 0; i < 5; ++i) {
        if (key == kNames[i]) {
            // The offset of one skips the key slot, so "toCount" at i = 2 lands in slot 3.
            SetProperty(i + 1, KtsTextToInt(value));
            return;
        }
    }
    // Attributes outside the table go to the generic element unchanged.
    CXMLElement::Add(name, value);
}

int CConvertInfo::FormSlotRecord(tagSlotInfo* record) const {
    if (!record) return 0;
    record->nCardType = GetToId() < 0 ? 0 : GetToId();
    const int wanted = GetToCount() > kMaxPorts ? kMaxPorts : GetToCount();
    // Numbering continues after the existing ports. With 2 ports and toCount 4, ports 3 and 4 are
    // appended. A list already at or above the wanted count is left alone.
    for (int k = static_cast<int>(record->ports.size()) + 1; k <= wanted; ++k) {
        tagPortRecord port;
        port.nProperty[0] = k;
        port.nProperty[1] = 0;
        port.nProperty[2] = 0;
        port.nProperty[3] = 3;
        record->ports.push_back(port);
    }
    return 1;
}
