#pragma once

#include "platform/property.h"
#include "platform/xml.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class CSchema;

// One default of a command: key ranges and the value written into them. The
// identity text is the value.
//
// Attributes: "K1", "K2", "K3" give the range list of key 0, 1 or 2 ("-1" is
// the whole range, else "a-b" or "a" parts separated by ","; a key given twice
// keeps its first list); "IP" consumes the identity text into a byte value
// (part i of the "."-separated text is byte i) and leaves the identity empty.
class CDefault : public CXMLElement, public CProperty {
  public:
    using Range = std::pair<int, int>;

    CDefault(const wchar_t* name, const wchar_t* identity);
    void Add(const wchar_t* name, const wchar_t* value) override;
    using CXMLElement::Add;

    // The ranges of key 0 (K1), 1 (K2) or 2 (K3); null when none were given.
    const std::vector<Range>* GetRanges(int key) const;
    // The default value as text (empty after "IP").
    const std::wstring& GetValueText() const { return GetIdentity(); }
    const std::vector<uint8_t>& GetByteValue() const { return m_bytes; }

    // The ranges of a range-list text.
    static std::vector<Range> ParseRanges(const std::wstring& text);

  private:
    std::map<int, std::vector<Range>> m_ranges;
    std::vector<uint8_t> m_bytes;
};

// A default tied to the hardware configuration: "Cabinet" (property 4),
// "Slot" (property 5), "Id" and "PortInfo" ("Tel:a-b", "Trunk:a-b"; another
// kind name gives kind 3).
class CDefaultConfig : public CDefault {
  public:
    struct PortEntry {
        int position; // within its range, from 1
        int port;
        int portMinus1;
        int kind; // 0 telephone, 1 trunk, 3 other
    };
    // The longest port range one "PortInfo" attribute may give.
    static constexpr int kMaxPortRange = 65536;

    CDefaultConfig(const wchar_t* name, const wchar_t* identity) : CDefault(name, identity) {}
    void Add(const wchar_t* name, const wchar_t* value) override;
    using CDefault::Add;

    int GetId() const { return m_id; }
    const std::vector<PortEntry>& GetPorts() const { return m_ports; }

  private:
    int m_id = 0;
    std::vector<PortEntry> m_ports;
};

// The defaults of one command (named by the identity) for one model
// ("Model", any letter case, property 6; unset or negative = every model).
class CDefaultCombo : public CDefault {
  public:
    CDefaultCombo(const wchar_t* name, const wchar_t* identity) : CDefault(name, identity) {}
    ~CDefaultCombo() override;
    CDefaultCombo(const CDefaultCombo&) = delete;
    CDefaultCombo& operator=(const CDefaultCombo&) = delete;

    // Defaults of any default class are kept (owned); other children go to
    // the element base.
    void Add(CXMLElement* child) override;
    void Add(const wchar_t* name, const wchar_t* value) override;

    const std::wstring& GetKey() const { return GetIdentity(); }
    // True when property 6 is negative or equals the model.
    bool Matches(int model) const;
    const std::vector<CDefault*>& GetDefaults() const { return m_defaults; }

    // The schema that collected the combination; binds it (see Bind).
    void SetSchema(CSchema* schema);
    CSchema* GetSchema() const { return m_pSchema; }
    // When the schema knows the command named by the identity, every child
    // default gets property 0 := its K1 count and property 1 := its K2 count.
    void Bind(CSchema* schema);

  private:
    std::vector<CDefault*> m_defaults;
    CSchema* m_pSchema = nullptr;
};

// A pair of integers ("first", "second"; leading digits of the text).
class CXmlPair : public CXMLElement {
  public:
    CXmlPair(const wchar_t* name, const wchar_t* identity) : CXMLElement(name, identity) {}
    void Add(const wchar_t* name, const wchar_t* value) override;
    using CXMLElement::Add;
    int GetFirst() const { return m_first; }
    int GetSecond() const { return m_second; }

  private:
    int m_first = 0;
    int m_second = 0;
};
