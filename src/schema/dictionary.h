#pragma once

#include "platform/xml.h"
#include "schema/name_hash.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class CPRG;

// The programming commands (PRGs) of one memory block, laid out back to back
// in the order they were added. One dictionary exists per identity; the
// schema owns it, the dictionary owns its commands.
class CDictionary : public CXMLElement {
  public:
    CDictionary(const wchar_t* name, const wchar_t* identity);
    ~CDictionary() override;
    CDictionary(const CDictionary&) = delete;
    CDictionary& operator=(const CDictionary&) = delete;

    // A command of any kind is placed at the current total size, computes its
    // size and is appended; anything else goes to the element base.
    void Add(CXMLElement* child) override;
    using CXMLElement::Add;

    const std::wstring& GetName() const { return GetIdentity(); }
    int GetCount() const { return static_cast<int>(m_items.size()); }
    // Null when position < 0 or >= the count.
    CPRG* GetItem(int position) const;
    int GetTotalSize() const { return m_totalSize; }

    // The command of that name; for a name of three or more parts that is
    // not held itself, the sub-command that the command named by the part
    // before the last "-" answers for the full name. Null when none.
    CPRG* FindPRG(const std::wstring& name) const;
    CPRG* FindPRG(const wchar_t* name) const;
    CPRG* FindPRG(std::wstring_view name) const;
    CPRG* FindPRGById(int id) const;
    // Position of the command of that name among the items; -1 when absent.
    int GetPRGPosition(std::wstring_view name) const;
    // Writes the "Id" (property 0) of every item, in item order, into out.
    void GetPRGIds(int32_t* out) const;
    // Hands the memory block's byte-order flag to every command.
    void SetIntelFormat(int flag);

    // Command name of a number: the number modulo 1000000 as "%02d",
    // "%02d-%02d" or "%02d-%02d-%02d" (1029 -> "10-29", 7 -> "07").
    static void FormatPRGName(int id, std::wstring& out);
    // Number of a command name: each "-"-separated part folded in as
    // number x 100 + part ("10-29" -> 1029). Saturates at the int range.
    static int ParsePRGName(const wchar_t* text);

  private:
    std::vector<CPRG*> m_items;
    // name -> position among the items (transparent: a name is looked up
    // without copying it into a string)
    std::unordered_map<std::wstring, int, KtsNameHash, std::equal_to<>> m_index;
    int m_totalSize = 0;
};
