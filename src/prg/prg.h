#pragma once

#include "platform/property.h"
#include "platform/xml.h"

#include <map>
#include <string>
#include <vector>

class CMemSpec;
class CSpecialBlock;

// A programming command: where its data lies inside a memory block and the
// memory specs that encode its values. Created from a "PRG" element; its
// name is the element's identity ("10-29").
//
// Properties (35; attribute names case-sensitive, values read as integers):
//   0 "Id", 1 "Size", 2 "ReserveSize", 3 offset in the memory block (set by
//   the dictionary), 4..7 "K1".."K4" (default 1), 8..11 "K1S".."K4S",
//   12 "K1BaseIndex", 13 "K1LesNoConvertIndex", 14 selected alias index,
//   15..17 "K1Plus".."K3Plus", 18 use of the secondary buffer, 19 "SpecMod",
//   20 "ChangePadding", 21 "LoginMode", 22 "BalticLink", 23 "Kind",
//   24 "KeyDivision", 25 unused, 26 "K1Block", 27 "K3Block", 28 "K3Block2",
//   29 "K1Block2", 30 "K1K3Block", 31 "K1K3Block3", 32 "K1Minus",
//   33 "K3Minus", 34 "SipPorf". All default to 0 except K1..K4.
class CPRG : public CXMLElement, public CProperty {
  public:
    static constexpr int kPropertyCount = 35;

    CPRG(const wchar_t* name, const wchar_t* identity);
    ~CPRG() override;
    CPRG(const CPRG&) = delete;
    CPRG& operator=(const CPRG&) = delete;

    // A memory spec is entered in the spec map under its property 0 (a K3
    // value, or -1 for any K3); a second spec of the same key is dropped.
    // Other children go to the element base.
    void Add(CXMLElement* child) override;
    // The attributes of the property table; others go to the element base.
    void Add(const wchar_t* name, const wchar_t* value) override;

    virtual const std::wstring& GetName() const { return GetIdentity(); }
    // Computes Size when it is not positive: the key layout (counts times
    // strides) plus ReserveSize. Commands with LoginMode or BalticLink get a
    // secondary buffer of that size. Called by the dictionary after it set
    // property 3.
    virtual void CalculateSize();
    // The command that a three-part name selects; none for a plain command.
    virtual CPRG* FindSubPRG(const std::wstring& fullName);
    // Sets the byte-order property (22) of every memory spec.
    virtual void SetIntelFormat(int flag);
    virtual int GetSpecCount() const { return static_cast<int>(m_specs.size()); }
    virtual CMemSpec* FindSpec(int key) const;

    // Spec-per-K3 mode: two or more specs, or exactly one keyed 0.
    bool IsSpecPerK3() const;
    const std::map<int, CMemSpec*>& GetSpecs() const { return m_specs; }
    // The command's own buffer (see CalculateSize), or null.
    CSpecialBlock* GetSecondaryBlock() const { return m_pSecondary; }

    // The property of an attribute name; -1 for a name not in the table.
    static int AttributeProperty(const wchar_t* name);

  protected:
    // Stores a computed size, refusing one outside 0 .. INT_MAX.
    void StoreSize(long long size);

  private:
    std::map<int, CMemSpec*> m_specs;
    CSpecialBlock* m_pSecondary = nullptr;
};

// K2 and K3 are stored in the other order.
class CPRGKey23Swap : public CPRG {
  public:
    CPRGKey23Swap(const wchar_t* name, const wchar_t* identity) : CPRG(name, identity) {}
};

// Stored bytes are transformed by the memory specs on reading and writing.
class CPRGEncoding : public CPRG {
  public:
    CPRGEncoding(const wchar_t* name, const wchar_t* identity) : CPRG(name, identity) {}
};

// One command whose three-part sub-names ("15-03-01", "15-03-02", ...) select
// an alias index, which picks the memory spec of that key.
class CPRGAlias : public CPRG {
  public:
    CPRGAlias(const wchar_t* name, const wchar_t* identity) : CPRG(name, identity) {}

    // "Alias": the trimmed value is entered with the next index (0 for the
    // first); empty values are ignored and a name already present keeps its
    // index. Other attributes as for CPRG.
    void Add(const wchar_t* name, const wchar_t* value) override;
    using CPRG::Add;
    // Selects the alias (property 14) and answers this command when the full
    // name is one of the aliases; none otherwise.
    CPRG* FindSubPRG(const std::wstring& fullName) override;

    int GetAliasCount() const { return static_cast<int>(m_aliases.size()); }
    // The index of an alias name; -1 when absent.
    int GetAliasIndex(const std::wstring& alias) const;

  private:
    std::map<std::wstring, int> m_aliases;
};

// Keys are moved by "K1Plus", "K2Plus", "K3Plus" (properties 15 to 17).
class CPRGModKey : public CPRG {
  public:
    CPRGModKey(const wchar_t* name, const wchar_t* identity) : CPRG(name, identity) {}
};

// A command made of member commands laid out back to back.
class CPRGCombo : public CPRG {
  public:
    CPRGCombo(const wchar_t* name, const wchar_t* identity) : CPRG(name, identity) {}
    ~CPRGCombo() override;

    // Commands become members (owned); other children go to the element base.
    void Add(CXMLElement* child) override;
    using CPRG::Add;
    // Members are placed one after the other from this command's offset and
    // compute their sizes; Size := their sum + ReserveSize, always.
    void CalculateSize() override;
    // The first member of that name; none otherwise.
    CPRG* FindSubPRG(const std::wstring& fullName) override;
    void SetIntelFormat(int flag) override;

    int GetMemberCount() const { return static_cast<int>(m_members.size()); }
    CPRG* GetMember(int index) const;

  private:
    std::vector<CPRG*> m_members;
};

// A combination whose stored bytes are transformed; it carries an encoding
// command of the same identity that performs the transformation.
class CPRGComboEncoding : public CPRGCombo {
  public:
    CPRGComboEncoding(const wchar_t* name, const wchar_t* identity);
    ~CPRGComboEncoding() override;

    void SetIntelFormat(int flag) override;
    CPRGEncoding* GetEncoding() const { return m_pEncoding; }

  private:
    CPRGEncoding* m_pEncoding;
};
