#include "platform/xml.h"

#include "platform/app_folder.h"
#include "platform/error.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <type_traits>
#include <vector>

// ---------------------------------------------------------------------------
// CXMLElement

CXMLElement::CXMLElement(const wchar_t* name, const wchar_t* identity)
    : m_elementName(name ? name : L""), m_identity(identity ? identity : L"") {}

void CXMLElement::Add(CXMLElement* child) {
    if (child && child->ShouldDelete()) delete child;
}

void CXMLElement::Add(const wchar_t* name, const wchar_t* value) {
    OnAttributes(name, value);
}

int CXMLElement::SameIdentity(const wchar_t* identity) {
    // A missing text stands for the empty identity.
    return m_identity == (identity ? identity : L"") ? 1 : 0;
}

void CXMLElement::OnAttributes(const wchar_t*, const wchar_t*) {}

// ---------------------------------------------------------------------------
// Parser

namespace {

// Deepest element nesting accepted (the root counts as level 1). Schema files
// are shallow; the bound keeps hostile documents from exhausting memory.
constexpr int kMaxDepth = 256;
// Largest file Parse reads.
constexpr std::streamoff kMaxFileSize = 64LL * 1024 * 1024;
// Size of the pieces a buffer is handed to expat in (its length is an int).
constexpr size_t kChunkSize = 1u << 20;

const char* const kIdentityAttribute = "Name";
const char* const kRepeatedAttributeElement = "Attr";

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ParserPtr = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter>;

} // namespace

// Everything one Parse call needs; lives on the stack of ParseBuffer.
struct XMLParseState {
    enum class Kind {
        Root,    // the document element: its attributes go through callback code 2
        Element, // an element created by the factory
        Attr,    // a repeated-attribute element: its attributes go to the parent
    };
    struct Frame {
        Kind kind;
        CXMLElement* element; // only for Kind::Element
    };

    CSimpleXMLImpl* impl = nullptr;
    CXMLFactory* factory = nullptr;
    XML_Parser parser = nullptr;
    bool repeatedAttributes = false;

    std::vector<Frame> frames;
    // Depth inside a subtree whose elements are ignored (0: not skipping).
    int skipDepth = 0;
    // Open elements, including skipped ones.
    int depth = 0;

    // Set when a handler stopped the parse; expat may still deliver a few
    // events after XML_StopParser, which are then ignored.
    bool stopped = false;
    std::wstring stopReason;
    XML_Size stopLine = 0;
    XML_Size stopColumn = 0;
    std::exception_ptr exception;

    // The document names an external DTD, which is never read: references
    // to entities it may declare stay unresolved.
    bool externalSubset = false;
    // Raw markup of the current start tag while it is being inspected.
    bool capturing = false;
    std::string rawTag;

    void Stop(const wchar_t* reason) {
        if (stopped) return;
        stopped = true;
        stopReason = reason;
        stopLine = XML_GetCurrentLineNumber(parser);
        stopColumn = XML_GetCurrentColumnNumber(parser);
        XML_StopParser(parser, XML_FALSE);
    }

    // Runs a handler body; an exception is kept and rethrown by ParseBuffer
    // after expat has returned, so that it never unwinds through C frames.
    template <class F> void Guard(F&& body) {
        if (stopped) return;
        try {
            body();
        } catch (...) {
            exception = std::current_exception();
            Stop(L"exception in element handler");
        }
    }

    void DeliverRootAttribute(const std::wstring& name, const std::wstring& value) {
        CXMLAttribute attribute{name.c_str(), value.c_str()};
        impl->m_callback(impl->m_context, 2, &attribute);
    }

    // Delivers (name, translated value) to the element of a frame, or to the
    // schema when the frame is the root.
    void DeliverAttribute(const Frame& target, const char* name, const char* value) {
        const std::wstring wideName = KtsWiden(name);
        // A copy: the factory's text stays valid only until its next call.
        const std::wstring translated = factory->TranslateValue(KtsWiden(value).c_str());
        if (target.kind == Kind::Root)
            DeliverRootAttribute(wideName, translated);
        else
            target.element->Add(wideName.c_str(), translated.c_str());
    }

    // True when a start tag's raw text holds a reference to an entity other
    // than the predefined ones. Expat drops such references from attribute
    // values silently when the DTD that might declare them was not read.
    static bool HasUndeclaredReference(const std::string& raw) {
        static const char* const predefined[] = {"amp", "lt", "gt", "quot", "apos"};
        for (size_t at = raw.find('&'); at != std::string::npos; at = raw.find('&', at + 1)) {
            if (at + 1 < raw.size() && raw[at + 1] == '#') continue;
            const size_t end = raw.find(';', at);
            const std::string entity =
                raw.substr(at + 1, end == std::string::npos ? end : end - at - 1);
            if (std::find(std::begin(predefined), std::end(predefined), entity) ==
                std::end(predefined))
                return true;
        }
        return false;
    }

    void OnStart(const char* name, const char** attributes) {
        ++depth;
        if (externalSubset) {
            capturing = true;
            rawTag.clear();
            XML_DefaultCurrent(parser);
            capturing = false;
            if (HasUndeclaredReference(rawTag)) {
                Stop(L"reference to an undeclared entity");
                return;
            }
        }
        if (depth > kMaxDepth) {
            Stop(L"elements nested too deeply");
            return;
        }
        if (skipDepth > 0) {
            ++skipDepth;
            return;
        }
        if (frames.empty()) {
            frames.push_back({Kind::Root, nullptr});
            for (const char** a = attributes; *a; a += 2)
                DeliverAttribute(frames.back(), a[0], a[1]);
            return;
        }
        const Frame parent = frames.back();
        if (parent.kind == Kind::Attr) {
            // Elements inside a repeated-attribute element carry nothing.
            skipDepth = 1;
            return;
        }
        if (repeatedAttributes && std::strcmp(name, kRepeatedAttributeElement) == 0) {
            frames.push_back({Kind::Attr, nullptr});
            for (const char** a = attributes; *a; a += 2)
                DeliverAttribute(parent, a[0], a[1]);
            return;
        }

        const char* identity = "";
        for (const char** a = attributes; *a; a += 2)
            if (std::strcmp(a[0], kIdentityAttribute) == 0) identity = a[1];
        CXMLElement* element =
            factory->CreateElement(KtsWiden(name).c_str(), KtsWiden(identity).c_str());
        if (!element) {
            skipDepth = 1;
            return;
        }
        frames.push_back({Kind::Element, element});
        for (const char** a = attributes; *a; a += 2)
            if (std::strcmp(a[0], kIdentityAttribute) != 0)
                DeliverAttribute(frames.back(), a[0], a[1]);
    }

    void OnEnd() {
        --depth;
        if (skipDepth > 0) {
            --skipDepth;
            return;
        }
        if (frames.empty()) return;
        const Frame frame = frames.back();
        if (frame.kind != Kind::Element) {
            frames.pop_back();
            return;
        }
        // PostProcess while the element is still on the stack: should it
        // throw, the element is freed with the others of the failed parse.
        frame.element->PostProcess();
        frames.pop_back();
        // From here on the receiver owns the element.
        if (frames.back().kind == Kind::Root)
            impl->m_callback(impl->m_context, 1, frame.element);
        else
            frames.back().element->Add(frame.element);
    }

    // Frees the elements of a failed parse that were never handed over.
    void DiscardOpenElements() {
        while (!frames.empty()) {
            const Frame frame = frames.back();
            frames.pop_back();
            if (frame.kind == Kind::Element && frame.element->ShouldDelete()) delete frame.element;
        }
    }

    static XMLParseState* From(void* userData) { return static_cast<XMLParseState*>(userData); }

    static void XMLCALL StartHandler(void* userData, const XML_Char* name, const XML_Char** atts) {
        XMLParseState* state = From(userData);
        state->Guard([&] { state->OnStart(name, atts); });
    }

    static void XMLCALL EndHandler(void* userData, const XML_Char*) {
        XMLParseState* state = From(userData);
        state->Guard([&] { state->OnEnd(); });
    }

    static void XMLCALL EntityDeclHandler(void* userData, const XML_Char*, int, const XML_Char*,
                                          int, const XML_Char*, const XML_Char*, const XML_Char*,
                                          const XML_Char*) {
        From(userData)->Stop(L"entity declarations are not allowed");
    }

    static int XMLCALL ExternalEntityRefHandler(XML_Parser parser, const XML_Char*, const XML_Char*,
                                                const XML_Char*, const XML_Char*) {
        From(XML_GetUserData(parser))->Stop(L"external entities are not allowed");
        return XML_STATUS_ERROR;
    }

    // Called for references to entities declared in an external DTD that was
    // not read; such a text cannot be delivered faithfully.
    static void XMLCALL StartDoctypeHandler(void* userData, const XML_Char*, const XML_Char* sysid,
                                            const XML_Char*, int) {
        if (sysid) From(userData)->externalSubset = true;
    }

    static void XMLCALL DefaultHandler(void* userData, const XML_Char* text, int length) {
        XMLParseState* state = From(userData);
        if (state->capturing) state->Guard([&] { state->rawTag.append(text, length); });
    }

    static void XMLCALL SkippedEntityHandler(void* userData, const XML_Char*, int) {
        From(userData)->Stop(L"reference to an undeclared entity");
    }
};

CSimpleXMLImpl::CSimpleXMLImpl() = default;
CSimpleXMLImpl::~CSimpleXMLImpl() = default;

void CSimpleXMLImpl::SetCallBackFunc(void* context, XMLCallBack callback) {
    m_context = context;
    m_callback = callback;
}

namespace {

// Records a failure in both the parser and the process-wide error object.
int Fail(std::wstring& lastError, const std::wstring& name, unsigned long line,
         unsigned long column, const std::wstring& reason) {
    lastError =
        name + L":" + std::to_wstring(line) + L":" + std::to_wstring(column) + L": " + reason;
    CError::Instance()->SetErrorArg(L"IDS_XML_PARSE_ERROR", name, line, column, reason);
    return 0;
}

} // namespace

int CSimpleXMLImpl::Parse(const wchar_t* path) {
    const std::wstring name = path ? path : L"";
    m_lastError.clear();
    std::ifstream in(KtsNarrow(name), std::ios::binary);
    if (!in) return Fail(m_lastError, name, 0, 0, L"cannot open file");
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return Fail(m_lastError, name, 0, 0, L"cannot read file");
    if (size > kMaxFileSize) return Fail(m_lastError, name, 0, 0, L"file larger than 64 MiB");
    in.seekg(0, std::ios::beg);
    std::vector<char> data(static_cast<size_t>(size));
    if (size > 0 && !in.read(data.data(), size))
        return Fail(m_lastError, name, 0, 0, L"cannot read file");
    return ParseBuffer(data.data(), data.size(), name);
}

int CSimpleXMLImpl::Parse(const std::string& path) {
    return Parse(KtsWiden(path).c_str());
}

int CSimpleXMLImpl::ParseBuffer(const char* data, size_t size, const std::wstring& name) {
    m_lastError.clear();
    XMLParseState state;
    state.impl = this;
    state.repeatedAttributes = RepeatedAttributeForm();
    if (m_callback) state.factory = static_cast<CXMLFactory*>(m_callback(m_context, 0, nullptr));
    if (!state.factory) return Fail(m_lastError, name, 0, 0, L"no element factory");

    ParserPtr parser(XML_ParserCreate("UTF-8"));
    if (!parser) return Fail(m_lastError, name, 0, 0, L"out of memory");
    state.parser = parser.get();
    XML_SetUserData(state.parser, &state);
    XML_SetElementHandler(state.parser, &XMLParseState::StartHandler, &XMLParseState::EndHandler);
    XML_SetEntityDeclHandler(state.parser, &XMLParseState::EntityDeclHandler);
    XML_SetExternalEntityRefHandler(state.parser, &XMLParseState::ExternalEntityRefHandler);
    XML_SetSkippedEntityHandler(state.parser, &XMLParseState::SkippedEntityHandler);
    XML_SetStartDoctypeDeclHandler(state.parser, &XMLParseState::StartDoctypeHandler);
    // The expanding form keeps the default handler from changing how entity
    // references are resolved; it only serves XML_DefaultCurrent.
    XML_SetDefaultHandlerExpand(state.parser, &XMLParseState::DefaultHandler);

    bool ok = true;
    size_t offset = 0;
    do {
        const size_t piece = std::min(kChunkSize, size - offset);
        const bool last = offset + piece == size;
        if (XML_Parse(state.parser, data ? data + offset : nullptr, static_cast<int>(piece),
                      last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
            ok = false;
            break;
        }
        offset += piece;
    } while (offset < size);

    if (ok && !state.stopped) return 1;

    state.DiscardOpenElements();
    if (state.exception) std::rethrow_exception(state.exception);
    if (state.stopped)
        return Fail(m_lastError, name, state.stopLine, state.stopColumn + 1, state.stopReason);
    const XML_Error code = XML_GetErrorCode(state.parser);
    const XML_LChar* text = XML_ErrorString(code);
    return Fail(m_lastError, name, XML_GetCurrentLineNumber(state.parser),
                XML_GetCurrentColumnNumber(state.parser) + 1,
                KtsWiden(text ? text : "unknown error"));
}
