#pragma once

#include "platform/property.h"
#include "platform/xml.h"

// Where one value lies inside a block and how wide it is. Every value codec
// derives from it; the element name names the codec.
//
// Properties (25): 0 the spec's key (a K3 value from the identity, -1 for
// any K3), 1 "VTType" (value kind), 2 record kind of date/time values,
// 3 "Ofs", 4 "Size", 5 element count, 6 "Primary", 7 "Secondary",
// 9 "BitSize", 10 "Shift", 11 "BitModular", 12 "BitSizeHiAddr",
// 13 "BitShiftHiAddr", 14 "KeyOffset", 15..21 the ranged bit values (read
// by those codecs), 22 byte order (1 little-endian), 23 "EndianSize".
// Properties no attribute sets read -1.
class CMemSpec : public CXMLElement, public CProperty {
  public:
    static constexpr int kPropertyCount = 25;

    CMemSpec(const wchar_t* name, const wchar_t* identity, int size = 0, int offset = 0);
    ~CMemSpec() override;
    CMemSpec(const CMemSpec&) = delete;
    CMemSpec& operator=(const CMemSpec&) = delete;

    // A memory spec child becomes the linked spec (the last one wins, an
    // earlier one is deleted); other children go to the element base.
    void Add(CXMLElement* child) override;
    // The attributes listed above; others go to the element base.
    void Add(const wchar_t* name, const wchar_t* value) override;

    CMemSpec* GetLinkedSpec() const { return m_pLinked; }

    // The property of a spec attribute name; -1 for a name not read here.
    static int AttributeProperty(const wchar_t* name);

  private:
    CMemSpec* m_pLinked = nullptr;
};
