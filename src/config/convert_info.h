#pragma once

#include "api/records.h"
#include "platform/property.h"
#include "platform/xml.h"

// How a card of one model converts to another. Properties (6): 0 the
// conversion key (from the identity: the card type in the other model),
// 1 "toId" (the card type here), 2 "count" (ports there), 3 "toCount"
// (ports here), 4 "prg" and 5 "prgIndex" (the command whose per-port data
// follow the card, and its first key); unset properties read -1.
class CConvertInfo : public CXMLElement, public CProperty {
  public:
    CConvertInfo(const wchar_t* name, const wchar_t* identity);
    void Add(const wchar_t* name, const wchar_t* value) override;
    using CXMLElement::Add;

    int GetKey() const { return GetProperty(0); }
    int GetToId() const { return GetProperty(1); }
    int GetCount() const { return GetProperty(2); }
    int GetToCount() const { return GetProperty(3); }
    int GetPrg() const { return GetProperty(4); }
    int GetPrgIndex() const { return GetProperty(5); }

    // Forms the slot record of the converted card in place: card type :=
    // "toId" (0 when negative); when the record holds fewer than "toCount"
    // port records, records are appended up to that count, each with
    // physical id k (its 1-based position in the list), second value 0,
    // port index 0 and port kind 3. At most kMaxPorts records are reached.
    // 0 for a null record, else 1.
    int FormSlotRecord(tagSlotInfo* record) const;

    // The most port records a slot record can carry into the configuration.
    static constexpr int kMaxPorts = 255;
};
