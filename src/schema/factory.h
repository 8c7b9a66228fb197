#pragma once

#include "platform/xml.h"

#include <string>
#include <vector>

class CSchema;

// Creates the schema elements for the XML element names and translates
// attribute values through the current model's named constants.
class CSchemaFactory : public CXMLFactory {
  public:
    explicit CSchemaFactory(CSchema* schema) : m_pSchema(schema) {}

    // The element the schema keeps for the name ("Dictionary",
    // "PredefinedConst"; not deletable by the parser), else a new element of
    // the class the name selects (case-sensitive). For any other name the
    // pair (name, identity) is a model parameter handed to the schema, and
    // the result is null.
    CXMLElement* CreateElement(const wchar_t* name, const wchar_t* identity) override;
    // The value with its expression evaluated (operators "+", "#" minus,
    // "$" times, "/" divide; left to right; operands may name constants) when
    // the result is at least 1; else the constant's text when the whole value
    // names a constant; else the value unchanged. Without a constant table
    // for the loaded model the value is returned unchanged. The reference
    // stays valid until the next call.
    const std::wstring& TranslateValue(const wchar_t* value) override;

    // The 80 element names the schema understands, in the order compared:
    // "Dictionary" and "PredefinedConst" (made by the schema), then the 78
    // names made here.
    static const std::vector<std::wstring>& ElementNames();

  private:
    CSchema* m_pSchema;
    std::wstring m_buffer;
};
