#pragma once

#include "lists/defaults.h"
#include "platform/xml.h"

#include <map>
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
// A child of the same class (or the element handed to itself by the schema)
// sets the range to its first and second; the last one wins.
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
};

// A named pair of texts for package conversion ("first", "second" kept as
// texts). A child of its own class (or the element handed to itself) copies
// its texts into the values.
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
};
