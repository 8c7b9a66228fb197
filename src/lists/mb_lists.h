#pragma once

#include "lists/defaults.h"
#include "platform/xml.h"

#include <map>
#include <set>
#include <string>

// Small named tables of the package schema files. Each one's name is its
// identity; the schema keeps them by name.

// Number map built from CXmlPair children (first -> second; a first given
// twice keeps its earlier second).
class CPairMap {
  public:
    // True when child is a CXmlPair (of any class) and was entered.
    bool AddPair(CXMLElement* child);
    // The second of the pair whose first is value; fallback when none.
    int Forward(int value, int fallback) const;
    // The first of the first pair (ascending first) whose second is value;
    // value itself when none.
    int Backward(int value) const;
    int GetCount() const { return static_cast<int>(m_map.size()); }

  private:
    std::map<int, int> m_map;
};

// Virtual-slot numbers.
class CVSlotMb : public CXMLElement {
  public:
    CVSlotMb(const wchar_t* name, const wchar_t* identity) : CXMLElement(name, identity) {}
    void Add(CXMLElement* child) override;
    using CXMLElement::Add;
    const std::wstring& GetName() const { return GetIdentity(); }
    // The second of the pair whose first is value; 0 when none.
    int Lookup(int value) const { return m_pairs.Forward(value, 0); }

  private:
    CPairMap m_pairs;
};

// Block or slot number conversion.
class CConvMb : public CXMLElement {
  public:
    CConvMb(const wchar_t* name, const wchar_t* identity) : CXMLElement(name, identity) {}
    void Add(CXMLElement* child) override;
    using CXMLElement::Add;
    const std::wstring& GetName() const { return GetIdentity(); }
    // The mapped value; the value itself when the map has no pair for it.
    int MapForward(int value) const { return m_pairs.Forward(value, value); }
    int MapBackward(int value) const { return m_pairs.Backward(value); }

  private:
    CPairMap m_pairs;
};

// Option-slot number conversion.
class COptSlot : public CXMLElement {
  public:
    COptSlot(const wchar_t* name, const wchar_t* identity) : CXMLElement(name, identity) {}
    void Add(CXMLElement* child) override;
    using CXMLElement::Add;
    const std::wstring& GetName() const { return GetIdentity(); }
    int MapForward(int value) const { return m_pairs.Forward(value, value); }
    int MapBackward(int value) const { return m_pairs.Backward(value); }

  private:
    CPairMap m_pairs;
};

// A named number range of blocks that are not part of the memory database.
// A child of the same class sets the range to its first and second (the last
// one wins); the element handed to itself (BuildList, done by the schema
// after all children) sets it from its own first and second unless a child
// already set it. Until then the range is (0, 0).
class CNonMemDbMb : public CXmlPair {
  public:
    CNonMemDbMb(const wchar_t* name, const wchar_t* identity) : CXmlPair(name, identity) {}
    void Add(CXMLElement* child) override;
    using CXmlPair::Add;
    // Hands the element to itself: its own first and second become the range.
    void BuildList() { Add(this); }
    const std::wstring& GetName() const { return GetIdentity(); }
    void GetRange(int& start, int& end) const {
        start = m_start;
        end = m_end;
    }

  private:
    int m_start = 0;
    int m_end = 0;
    bool m_rangeFromChild = false;
};

// The number range of the commit command, built like CNonMemDbMb.
class CCommitPRG9026 : public CXmlPair {
  public:
    CCommitPRG9026(const wchar_t* name, const wchar_t* identity) : CXmlPair(name, identity) {}
    void Add(CXMLElement* child) override;
    using CXmlPair::Add;
    // Hands the element to itself: its own first and second become the range.
    void BuildList() { Add(this); }
    const std::wstring& GetName() const { return GetIdentity(); }
    void GetRange(int& start, int& end) const {
        start = m_start;
        end = m_end;
    }

  private:
    int m_start = 0;
    int m_end = 0;
    bool m_rangeFromChild = false;
};

// A named pair of texts for package conversion ("first", "second" kept as
// texts). A child of its own class copies its texts into the values (the last
// one wins); the element handed to itself (BuildList) copies its own texts
// unless a child already gave the values.
class CPackageConvMbList : public CXMLElement {
  public:
    CPackageConvMbList(const wchar_t* name, const wchar_t* identity)
        : CXMLElement(name, identity) {}
    void Add(CXMLElement* child) override;
    void Add(const wchar_t* name, const wchar_t* value) override;
    // Hands the element to itself: its own texts become the values.
    void BuildList() { Add(this); }
    const std::wstring& GetName() const { return GetIdentity(); }
    const std::wstring& GetFirst() const { return m_firstValue; }
    const std::wstring& GetSecond() const { return m_secondValue; }

  private:
    std::wstring m_firstText;
    std::wstring m_secondText;
    std::wstring m_firstValue;
    std::wstring m_secondValue;
    bool m_valuesFromChild = false;
};

// The named tables and default combinations a schema keeps beside its
// memory-block descriptors, with the queries other parts ask by name, and
// the two command-name sets stated as model parameters:
//   "DualWritePRG": a command whose value, written for one system, is also
//                   written at the first key of the generic conversion;
//   "ExcludePRG":   a command left out of the command and dependency lists
//                   handed to the front end.
// Each table is kept under its name (a default combination under its key); a
// later table of the same class and name replaces the earlier one, which is
// deleted. The lists own every element they keep.
class CPackageLists {
  public:
    CPackageLists() = default;
    ~CPackageLists();
    CPackageLists(const CPackageLists&) = delete;
    CPackageLists& operator=(const CPackageLists&) = delete;

    // Keeps a completed top-level element when it is one of the tables or a
    // default combination: range and text tables are first handed to
    // themselves (their own attributes become their values), a combination
    // is bound through binder (when given). Returns 1 when the element was
    // kept (the lists own it from then on), 0 when it is none of these.
    int Collect(CXMLElement* element, const CDefaultTarget* binder);

    // Takes the model parameters "DualWritePRG" and "ExcludePRG" (names in
    // any letter case; the value is a command name, kept as given). Returns
    // 1 when the name was one of them, else 0.
    int AddModelParameter(const wchar_t* name, const wchar_t* value);
    int IsDualWritePRG(const wchar_t* prg) const { return Has(m_dualWrite, prg); }
    int IsExcludedPRG(const wchar_t* prg) const { return Has(m_excluded, prg); }

    // Lookups by name; null when absent (or name is null).
    CConvMb* FindConvMb(const wchar_t* name) const { return Find(m_conv, name); }
    COptSlot* FindOptSlot(const wchar_t* name) const { return Find(m_optSlot, name); }
    CVSlotMb* FindVSlotMb(const wchar_t* name) const { return Find(m_vslot, name); }
    CNonMemDbMb* FindNonMemDbMb(const wchar_t* name) const { return Find(m_nonMemDb, name); }
    CCommitPRG9026* FindCommitPRG9026(const wchar_t* name) const { return Find(m_commit, name); }
    CPackageConvMbList* FindPackageConvMbList(const wchar_t* name) const {
        return Find(m_packageConv, name);
    }
    CDefaultCombo* FindDefaultCombo(const wchar_t* key) const { return Find(m_combos, key); }
    const std::map<std::wstring, CDefaultCombo*>& GetDefaultCombos() const { return m_combos; }

    // ---- queries by name; an unknown name gives the answer shown ----
    // 1 when a conversion table ("ConvMb") of that name exists, else 0.
    int IsConvMemoryBlock(const wchar_t* name) const { return FindConvMb(name) ? 1 : 0; }
    // The conversion table's second for key (unknown name or key: key).
    int GetConvertKey2(const wchar_t* name, int key) const;
    // The first whose second is key (unknown name or key: key).
    int FindConvertKey2(const wchar_t* name, int key) const;
    // 1 when a non-memory-database range ("NonMemDbMb") of that name exists.
    int IsMemDbConvMemoryBlock(const wchar_t* name) const { return FindNonMemDbMb(name) ? 1 : 0; }
    // Writes that range and returns 1; 0 with from and to untouched when
    // there is none of that name.
    int GetMemDbConvRange(const wchar_t* name, int& from, int& to) const;
    // 1 when a commit range ("CommitPRG9026") of that name exists.
    int Is9026CommitMemoryBlock(const wchar_t* name) const {
        return FindCommitPRG9026(name) ? 1 : 0;
    }
    // Writes that range and returns 1; 0 with from and to untouched when
    // there is none of that name.
    int Get9026CommitRange(const wchar_t* name, int& from, int& to) const;
    // The option-slot table's second for slot (unknown name or slot: slot).
    int GetConvertSlot(const wchar_t* name, int slot) const;
    // The first whose second is slot (unknown name or slot: slot).
    int FindConvertSlot(const wchar_t* name, int slot) const;
    // 1 when a virtual-slot table ("VSlotMb") of that name exists; 0 for a
    // null or empty name.
    int IsVSlotMemoryBlock(const wchar_t* name) const;
    // The virtual-slot table's second for value; 0 when the name or the
    // value is unknown.
    int LookupVSlot(const wchar_t* name, int value) const;
    // Copies the package-conversion texts and returns 1; 0 with first and
    // second untouched when there is none of that name.
    int GetPackageConv(const wchar_t* name, std::wstring& first, std::wstring& second) const;

    // Applies every default combination whose model test accepts the
    // target's model code, in key order, then clears the error state, so
    // that a default naming an unknown command leaves no error behind.
    // Returns 1; 0 when a walk was cut short, with
    // "IDS_PKG_ARG_DEFAULT_RANGE_TOO_LARGE" (the first such command) set
    // after the clearing.
    int ApplyDefaultCombos(CDefaultTarget& target) const;

  private:
    template <class T> static T* Find(const std::map<std::wstring, T*>& map, const wchar_t* name) {
        if (!name) return nullptr;
        const auto it = map.find(name);
        return it == map.end() ? nullptr : it->second;
    }
    static int Has(const std::set<std::wstring>& set, const wchar_t* name) {
        return name && set.count(name) ? 1 : 0;
    }
    template <class T>
    static void Keep(std::map<std::wstring, T*>& map, const std::wstring& key, T* element);
    template <class T> static void DeleteAll(std::map<std::wstring, T*>& map);

    std::map<std::wstring, CConvMb*> m_conv;
    std::map<std::wstring, COptSlot*> m_optSlot;
    std::map<std::wstring, CVSlotMb*> m_vslot;
    std::map<std::wstring, CNonMemDbMb*> m_nonMemDb;
    std::map<std::wstring, CCommitPRG9026*> m_commit;
    std::map<std::wstring, CPackageConvMbList*> m_packageConv;
    std::map<std::wstring, CDefaultCombo*> m_combos;
    std::set<std::wstring> m_dualWrite;
    std::set<std::wstring> m_excluded;
};
