#pragma once

#include "platform/property.h"
#include "platform/xml.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class CSchema;
class CVariant;

// One port of a configuration default: its position within the "PortInfo"
// range (from 1), the port number, the port number less one and the port
// kind (0 telephone, 1 trunk, 3 other).
struct tagDefaultPort {
    int position;
    int port;
    int portMinus1;
    int kind;

    bool operator==(const tagDefaultPort&) const = default;
};

// What applying defaults writes through: the schema that holds the backup
// images (and, for configuration defaults, the configuration behind it).
// Keeping it abstract lets the walk over key ranges run against any target.
class CDefaultTarget {
  public:
    virtual ~CDefaultTarget() = default;

    // Writes one default value of a command at (k1, k2, k3) into the backup
    // image. Exactly one of text and value is given: the value as text, or a
    // typed value (bytes of an "IP" default). Non-zero on success.
    virtual int SetDefaultValue(const wchar_t* prg, int k1, int k2, int k3, const wchar_t* text,
                                const CVariant* value) = 0;
    // The K1, K2 and K3 counts of a command; 0 (counts unspecified) when the
    // command is unknown.
    virtual int GetPRGKeyRange(const wchar_t* prg, int& k1, int& k2, int& k3) const = 0;
    // The model code of the loaded model; -1 when none is loaded.
    virtual int GetModelCode() const = 0;
    // Takes the card and ports that a configuration default gives for one
    // slot. A target without a configuration reports
    // "IDS_PKG_ARG_NOT_AVAILABLE" and returns 0.
    virtual int SetDefaultConfig(int cabinet, int slot, int id,
                                 const std::vector<tagDefaultPort>& ports);
};

// One default of a command: key ranges and the value written into them. The
// identity text is the value.
//
// Attributes: "K1", "K2", "K3" give the range list of key 0, 1 or 2 ("-1" is
// the whole range, else "a-b" or "a" parts separated by ","; a key given twice
// keeps its first list); "IP" consumes the identity text into a byte value
// (part i of the "."-separated text is byte i) and leaves the identity empty.
//
// Properties 0, 1 and 2 hold the key counts that "-1" stands for at key level
// 0, 1 and 2 (properties 0 and 1 are set when the owning combination is
// bound; unset counts make "-1" cover nothing).
class CDefault : public CXMLElement, public CProperty {
  public:
    using Range = std::pair<int, int>;

    // Levels 0 to 2 walk K1, K2 and K3; this level and above write.
    static constexpr int kWriteLevel = 7;
    // The most key values one Apply visits. Bound ranges stop at the
    // command's key counts; this bounds the walk for ranges that no count
    // limits (a default whose command was unknown when it was bound).
    static constexpr long long kMaxApplySteps = 1LL << 22;

    CDefault(const wchar_t* name, const wchar_t* identity);
    void Add(const wchar_t* name, const wchar_t* value) override;
    using CXMLElement::Add;

    // The ranges of key 0 (K1), 1 (K2) or 2 (K3); null when none were given.
    const std::vector<Range>* GetRanges(int key) const;
    // The default value as text (empty after "IP").
    const std::wstring& GetValueText() const { return GetIdentity(); }
    const std::vector<uint8_t>& GetByteValue() const { return m_bytes; }

    // The ranges of a range-list text. Empty parts are skipped.
    static std::vector<Range> ParseRanges(const std::wstring& text);

    // Walks the key ranges from level on and writes the value at every key
    // reached (see the level constants): from level 0 every K1 of the K1
    // ranges, for each every K2 of the K2 ranges, then the write with the
    // K3 given; from level 2 every K3 of the K3 ranges with K1 and K2 given;
    // from kWriteLevel one write at the keys given. A level whose key has no
    // ranges writes nothing; a range (-1, -1) covers 0 to count - 1 of that
    // level's count; keys below 0 or at or beyond a known count are skipped.
    // The value goes as text, or, when the identity is empty, as a byte value
    // (CVariant type code kCodeByteString) with no text.
    // Returns 1 when the walk completed; 0 when prg is null
    // ("IDS_GEN_INVALID_PARAMETER") or the walk was cut short after
    // kMaxApplySteps key values ("IDS_PKG_ARG_DEFAULT_RANGE_TOO_LARGE").
    int Apply(CDefaultTarget& target, const wchar_t* prg, int k1, int k2, int k3, int level) const;

  private:
    struct WalkState;
    bool Walk(WalkState& state, int k1, int k2, int k3, int level) const;

    std::map<int, std::vector<Range>> m_ranges;
    std::vector<uint8_t> m_bytes;
};

// A default tied to the hardware configuration: "Cabinet" (property 4),
// "Slot" (property 5), "Id" and "PortInfo" ("Tel:a-b", "Trunk:a-b"; another
// kind name gives kind 3; each attribute appends its ports).
class CDefaultConfig : public CDefault {
  public:
    using PortEntry = tagDefaultPort;
    // The most ports one configuration default keeps, over all its "PortInfo"
    // attributes; a range that would go beyond it is refused whole
    // ("IDS_GEN_INVALID_PARAMETER").
    static constexpr int kMaxPorts = 65536;

    CDefaultConfig(const wchar_t* name, const wchar_t* identity) : CDefault(name, identity) {}
    void Add(const wchar_t* name, const wchar_t* value) override;
    using CDefault::Add;

    int GetCabinet() const { return GetProperty(4); }
    int GetSlot() const { return GetProperty(5); }
    int GetId() const { return m_id; }
    const std::vector<PortEntry>& GetPorts() const { return m_ports; }

    // Hands cabinet, slot, "Id" and the port list to the target's
    // configuration; the target's result.
    int ApplyConfig(CDefaultTarget& target) const;

  private:
    int m_id = 0;
    std::vector<PortEntry> m_ports;
};

// The defaults of one command (named by the identity, which is also the key
// the combination is kept under) for one model ("Model", any letter case,
// property 6; unset or negative = every model).
class CDefaultCombo : public CDefault {
  public:
    CDefaultCombo(const wchar_t* name, const wchar_t* identity) : CDefault(name, identity) {}
    ~CDefaultCombo() override;
    CDefaultCombo(const CDefaultCombo&) = delete;
    CDefaultCombo& operator=(const CDefaultCombo&) = delete;

    // Defaults of any default class are kept (owned), in the order given;
    // other children go to the element base.
    void Add(CXMLElement* child) override;
    void Add(const wchar_t* name, const wchar_t* value) override;

    const std::wstring& GetKey() const { return GetIdentity(); }
    // True when property 6 is negative or equals the model.
    bool Matches(int model) const;
    const std::vector<CDefault*>& GetDefaults() const { return m_defaults; }

    // When the target knows the command named by the identity, every child
    // default gets property 0 := its K1 count and property 1 := its K2 count;
    // otherwise nothing changes. The target's report of an unknown command
    // stays set.
    void Bind(const CDefaultTarget& target);
    // The same binding, asked of the schema directly (its collection step).
    void SetSchema(CSchema* schema);

    // Applies every child default with (identity, 0, 0, 0, level 0). Returns
    // 1 when every walk completed, 0 when one was cut short (see Apply).
    int ApplyAll(CDefaultTarget& target) const;
    // Hands every configuration default among the children to the target's
    // configuration (ApplyConfig). Returns 1 when every one was taken (or
    // there is none), else 0 with the target's report.
    int ApplyConfigs(CDefaultTarget& target) const;

  private:
    void SetKeyCounts(int k1Count, int k2Count);

    std::vector<CDefault*> m_defaults;
};

// A pair of integers ("first", "second"; the integer at the start of the text).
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
