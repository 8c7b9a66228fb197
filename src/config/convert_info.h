#pragma once

#include "platform/property.h"
#include "platform/xml.h"

// How a card of one model converts to another. Properties (6): 0 the
// conversion key (from the identity), 1 "toId", 2 "count", 3 "toCount",
// 4 "prg", 5 "prgIndex"; unset properties read -1.
class CConvertInfo : public CXMLElement, public CProperty {
  public:
    CConvertInfo(const wchar_t* name, const wchar_t* identity);
    void Add(const wchar_t* name, const wchar_t* value) override;
    using CXMLElement::Add;
    int GetKey() const { return GetProperty(0); }
};
