#include "memory/mem_spec.h"

#include "schema/text_value.h"

#include <cwchar>

namespace {

struct AttributeEntry {
    const wchar_t* name;
    int property;
};

const AttributeEntry kAttributes[] = {
    {L"VTType", 1},          {L"Ofs", 3},         {L"Size", 4},
    {L"Primary", 6},         {L"Secondary", 7},   {L"BitSize", 9},
    {L"Shift", 10},          {L"BitModular", 11}, {L"BitSizeHiAddr", 12},
    {L"BitShiftHiAddr", 13}, {L"KeyOffset", 14},  {L"EndianSize", 23},
};

} // namespace

CMemSpec::CMemSpec(const wchar_t* name, const wchar_t* identity, int size, int offset)
    : CXMLElement(name, identity), CProperty(kPropertyCount) {
    ResetProperty();
    SetProperty(4, size);
    SetProperty(3, offset);
    SetProperty(22, 1);
    // The key under which the command keeps the spec: the K3 value named by
    // the identity; an identity without a number serves any K3 (-1).
    if (KtsHasInteger(identity)) SetProperty(0, KtsTextToInt(identity));
}

CMemSpec::~CMemSpec() {
    delete m_pLinked;
}

int CMemSpec::AttributeProperty(const wchar_t* name) {
    if (!name) return -1;
    for (const AttributeEntry& entry : kAttributes)
        if (std::wcscmp(entry.name, name) == 0) return entry.property;
    return -1;
}

void CMemSpec::Add(CXMLElement* child) {
    if (child == this) return;
    CMemSpec* spec = dynamic_cast<CMemSpec*>(child);
    if (!spec) {
        CXMLElement::Add(child);
        return;
    }
    delete m_pLinked;
    m_pLinked = spec;
}

void CMemSpec::Add(const wchar_t* name, const wchar_t* value) {
    const int property = AttributeProperty(name);
    if (property < 0) {
        CXMLElement::Add(name, value);
        return;
    }
    SetProperty(property, KtsTextToInt(value));
}
