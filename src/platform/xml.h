#pragma once

#include "platform/object.h"

#include <string>

// Base of every schema element. The parser creates one element per XML
// element through a factory, delivers its attributes with Add(name, value),
// hands completed children to the parent's Add(child) and finally calls
// PostProcess(). An element's identity is the value of its "Name" attribute,
// which is given at creation and not delivered as an attribute.
class CXMLElement : public CObject {
  public:
    CXMLElement(const wchar_t* name, const wchar_t* identity = nullptr);
    ~CXMLElement() override = default;

    // A completed child. The base keeps no children: it deletes the child
    // when the child allows it (ShouldDelete).
    virtual void Add(CXMLElement* child);
    // One attribute (already translated by the factory). The base forwards
    // it to OnAttributes.
    virtual void Add(const wchar_t* name, const wchar_t* value);
    // The element is complete (all attributes and children delivered).
    virtual void PostProcess() {}
    // Non-zero when whoever received the element may delete it.
    virtual int ShouldDelete() { return m_deletable; }
    virtual void EnableDelete(int enable) { m_deletable = enable ? 1 : 0; }
    virtual void SetAlias(const wchar_t* alias) { m_alias = alias ? alias : L""; }
    // Non-zero when the text equals this element's identity.
    virtual int SameIdentity(const wchar_t* identity);
    // Attributes no derived class consumed. The base ignores them.
    virtual void OnAttributes(const wchar_t* name, const wchar_t* value);

    const std::wstring& GetElementName() const { return m_elementName; }
    const std::wstring& GetIdentity() const { return m_identity; }
    void SetIdentity(const std::wstring& identity) { m_identity = identity; }
    const std::wstring& GetAlias() const { return m_alias; }

  private:
    std::wstring m_elementName;
    std::wstring m_identity;
    std::wstring m_alias;
    int m_deletable = 1;
};

// Creates the element for a tag and translates attribute values.
class CXMLFactory {
  public:
    virtual ~CXMLFactory() = default;
    // The element for a tag name with its identity, or null for "no element".
    virtual CXMLElement* CreateElement(const wchar_t* name, const wchar_t* identity) = 0;
    // The text delivered in place of an attribute value. The reference stays
    // valid until the next call.
    virtual const std::wstring& TranslateValue(const wchar_t* value) = 0;
    // Frees whatever the factory keeps of its own.
    virtual void RemoveAll() {}
};

// Parser callback. Codes: 0 asks for the factory (return CXMLFactory*);
// 1 hands over a completed top-level element (arg is CXMLElement*);
// 2 delivers one attribute of the document's root element (arg is a
// CXMLAttribute*). The answer to codes other than 0 is ignored.
struct CXMLAttribute {
    const wchar_t* name;
    const wchar_t* value;
};
using XMLCallBack = void* (*)(void* context, int code, void* arg);

class CSimpleXMLImpl {
  public:
    CSimpleXMLImpl();
    virtual ~CSimpleXMLImpl();
    void SetCallBackFunc(void* context, XMLCallBack callback);
    // Parses one XML file; non-zero on success. On failure the error object
    // holds "IDS_XML_PARSE_ERROR" with file, line, column and the reason.
    int Parse(const wchar_t* path);
    int Parse(const std::string& path);
    // Parses a document held in memory; name is used in messages.
    int ParseBuffer(const char* data, size_t size, const std::wstring& name);

    // The last failure's description ("file:line:column: reason").
    const std::wstring& GetLastParseError() const { return m_lastError; }

  protected:
    // Whether child elements named "Attr" deliver their attributes to the parent.
    virtual bool RepeatedAttributeForm() const { return false; }

  private:
    friend struct XMLParseState;
    void* m_context = nullptr;
    XMLCallBack m_callback = nullptr;
    std::wstring m_lastError;
};

// The variant the schema loader uses: like CSimpleXMLImpl, plus the
// repeated-attribute form: every attribute of a child element named "Attr" is
// delivered, in document order, to the parent as if written on the parent.
// This states lists such as several "Alias" values on one element.
class CAdvanceXMLImpl : public CSimpleXMLImpl {
  protected:
    bool RepeatedAttributeForm() const override { return true; }
};
