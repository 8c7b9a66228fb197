#pragma once

#include "platform/xml.h"

#include <map>
#include <string>

// A table of named constants used in attribute values of the schema files.
// A table with model number -1 is global; a table with another model number
// belongs to that model and may fall back to the global table.
class CPredefinedConst : public CXMLElement {
  public:
    CPredefinedConst(const wchar_t* name, const wchar_t* identity);

    // "Id" (any letter case) sets the model number to the value's integer;
    // any other attribute defines a constant. A name given twice keeps its
    // first value.
    void Add(const wchar_t* name, const wchar_t* value) override;
    using CXMLElement::Add;

    // The value of a constant: this table first, then the fallback table;
    // null when neither holds the name.
    const std::wstring* Lookup(const std::wstring& name) const;
    const std::wstring* Lookup(const wchar_t* name) const;

    int GetModel() const { return m_model; }
    // Accepted only when the offered table exists and is global (model -1)
    // while this table is model-specific; otherwise ignored.
    void SetFallback(CPredefinedConst* table);
    CPredefinedConst* GetFallback() const { return m_pFallback; }
    int GetCount() const { return static_cast<int>(m_constants.size()); }

  private:
    const std::wstring* LookupOwn(const std::wstring& name) const;

    int m_model = -1;
    CPredefinedConst* m_pFallback = nullptr;
    std::map<std::wstring, std::wstring> m_constants;
};
