/*
 * Drives CSimpleXMLImpl and CAdvanceXMLImpl through a recording factory and callback. The tests
 * pin the order in which elements are created, given attributes, post-processed, added to their
 * parent and handed to the caller, and which side deletes each one. The parser asks the callback
 * for a factory with code 0, reports root attributes with code 2 and finished top-level elements
 * with code 1. RecElement and RecFactory log every step into a shared Recorder, whose live count
 * must end at zero, or at the number of factory-owned elements, after every parse, failed or not.
 * Error tests check GetLastParseError's name:line:column text and the error id and arguments left
 * in the CError singleton, which the fixture clears before and after each test.
 */
#include "platform/xml.h"

#include "platform/app_folder.h"
#include "platform/error.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What the parser did, one line per event, in order.
struct Recorder {
    // Each entry is one event such as 'create PRG:10-01'; tests compare the whole sequence.
    std::vector<std::wstring> log;
    int live = 0; // elements created and not yet destroyed
};

// Element that logs its Add, attribute and post-process calls and counts itself in the Recorder,
// so a leak or a double delete shows in live.
class RecElement : public CXMLElement {
  public:
    RecElement(Recorder& rec, const wchar_t* name, const wchar_t* identity)
        : CXMLElement(name, identity), m_rec(rec) {
        ++m_rec.live;
    }
    ~RecElement() override { --m_rec.live; }

    // The pair is logged before the base Add, because the base Add deletes a child whose delete
    // flag is set and its Tag must still be readable.
    void Add(CXMLElement* child) override {
        m_rec.log.push_back(L"add " + Tag() + L" <- " + static_cast<RecElement*>(child)->Tag());
        CXMLElement::Add(child);
    }
    // Attributes reach here through the base Add(name, value).
    void OnAttributes(const wchar_t* name, const wchar_t* value) override {
        m_rec.log.push_back(L"attr " + Tag() + L" " + name + L"=" + value);
    }
    void PostProcess() override { m_rec.log.push_back(L"post " + Tag()); }

    // Name and identity joined by a colon; an element with no identity gives, for example,
    // 'Byte:'.
    std::wstring Tag() const { return GetElementName() + L":" + GetIdentity(); }

  private:
    Recorder& m_rec;
};

// Factory steered by its public members. CreateElement throws for throwOn, returns null for names
// in refuse and keeps ownership for names in keep. With upper set, TranslateValue uppercases each
// value.
class RecFactory : public CXMLFactory {
  public:
    explicit RecFactory(Recorder& rec) : m_rec(rec) {}
    ~RecFactory() override {
        for (CXMLElement* e : m_owned)
            delete e;
    }

    CXMLElement* CreateElement(const wchar_t* name, const wchar_t* identity) override {
        // The create event is logged before any throw or refusal, so failing and refused elements
        // still show in the log.
        m_rec.log.push_back(std::wstring(L"create ") + name + L":" + identity);
        if (throwOn == name) throw std::runtime_error("factory failure");
        if (refuse.count(name)) return nullptr;
        auto* element = new RecElement(m_rec, name, identity);
        if (keep.count(name)) {
            // Owned by the factory, like the schema's dictionaries.
            element->EnableDelete(0);
            m_owned.push_back(element);
        }
        return element;
    }
    const std::wstring& TranslateValue(const wchar_t* value) override {
        // Returns a reference to one member buffer, so each result holds only until the next call.
        m_buffer = value;
        if (upper)
            for (wchar_t& c : m_buffer)
                c = static_cast<wchar_t>(std::towupper(c));
        return m_buffer;
    }

    std::set<std::wstring> refuse; // names answered with no element
    std::set<std::wstring> keep;   // names whose elements the factory owns
    std::wstring throwOn;
    bool upper = false;

  private:
    Recorder& m_rec;
    std::wstring m_buffer;
    std::vector<CXMLElement*> m_owned;
};

// Bundles the recorder and factory with the static callback the parsers call, passing this Harness
// as the context.
struct Harness {
    Recorder rec;
    RecFactory factory{rec};

    // Code 0 returns the factory. Code 1 receives a finished top-level element, logs it and
    // deletes it unless the factory owns it. Code 2 receives a root attribute. Every code except 0
    // returns nullptr.
    static void* CallBack(void* context, int code, void* arg) {
        auto* self = static_cast<Harness*>(context);
        switch (code) {
        case 0:
            self->rec.log.push_back(L"factory");
            return &self->factory;
        case 1: {
            auto* element = static_cast<RecElement*>(arg);
            self->rec.log.push_back(L"top " + element->Tag());
            if (element->ShouldDelete()) delete element;
            return nullptr;
        }
        case 2: {
            auto* attribute = static_cast<CXMLAttribute*>(arg);
            self->rec.log.push_back(std::wstring(L"root ") + attribute->name + L"=" +
                                    attribute->value);
            return nullptr;
        }
        default:
            return nullptr;
        }
    }

    // Both parsers are attached to the same harness, so one Recorder sees events from whichever
    // parser a test uses.
    void Attach(CSimpleXMLImpl& parser) { parser.SetCallBackFunc(this, &Harness::CallBack); }
};

// Parses an in-memory UTF-8 buffer; name is what error messages use as the file name.
int ParseText(CSimpleXMLImpl& parser, const std::string& text, const std::wstring& name = L"mem") {
    return parser.ParseBuffer(text.data(), text.size(), name);
}

using Log = std::vector<std::wstring>;

class XmlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The singleton's error is cleared so each error assertion sees only this test's error.
        // The directory is removed first in case an earlier run left it behind.
        CError::Instance()->SetError(0);
        m_dir = fs::temp_directory_path() /
                ("ktspkg_xml_test_" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        h.Attach(simple);
        h.Attach(advance);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
        CError::Instance()->SetError(0);
    }

    fs::path Write(const std::string& fileName, const std::string& text) {
        const fs::path path = m_dir / fileName;
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before the path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    Harness h;
    CSimpleXMLImpl simple;
    CAdvanceXMLImpl advance;
    fs::path m_dir;
};

TEST_F(XmlTest, CallbackOrderAndOwnershipHandOver) {
    const std::string doc = R"(<?xml version="1.0"?>
<Root a="1" b="2">
  <PRG Name="10-01" Size="2" Mode="x">
    <Bit Name="b0" Pos="3"/>
    <Byte/>
  </PRG>
  <DataID Name="5"/>
</Root>)";
    ASSERT_EQ(1, ParseText(simple, doc));
    // Root attributes arrive through the callback before any element. The Name attribute becomes
    // the identity and never reaches OnAttributes. Each child is post-processed and then added to
    // its parent, and each top-level element is post-processed before it is handed over.
    const Log expected = {L"factory",
                          L"root a=1",
                          L"root b=2",
                          L"create PRG:10-01",
                          L"attr PRG:10-01 Size=2",
                          L"attr PRG:10-01 Mode=x",
                          L"create Bit:b0",
                          L"attr Bit:b0 Pos=3",
                          L"post Bit:b0",
                          L"add PRG:10-01 <- Bit:b0",
                          L"create Byte:",
                          L"post Byte:",
                          L"add PRG:10-01 <- Byte:",
                          L"post PRG:10-01",
                          L"top PRG:10-01",
                          L"create DataID:5",
                          L"post DataID:5",
                          L"top DataID:5"};
    EXPECT_EQ(expected, h.rec.log);
    EXPECT_EQ(0, h.rec.live);
    EXPECT_EQ(L"", simple.GetLastParseError());
}

TEST_F(XmlTest, ValuesAreTranslatedButNamesAndIdentityAreNot) {
    // TranslateValue applies to attribute values, root attributes included, but not to element
    // names or the Name identity, which stays abc.
    h.factory.upper = true;
    const std::string doc = R"(<Root path="dir/a.xml"><PRG Name="abc" kind="alias"/></Root>)";
    ASSERT_EQ(1, ParseText(simple, doc));
    const Log expected = {L"factory",        L"root path=DIR/A.XML",
                          L"create PRG:abc", L"attr PRG:abc kind=ALIAS",
                          L"post PRG:abc",   L"top PRG:abc"};
    EXPECT_EQ(expected, h.rec.log);
}

TEST_F(XmlTest, Utf8TextIsWidened) {
    // Attribute bytes are decoded from UTF-8, with the four-byte sequence becoming a single
    // wchar_t, and character and entity references are expanded before OnAttributes sees them.
    const std::string doc = "<Root t=\"\xC3\x9C\xE2\x82\xAC\xF0\x9F\x98\x80\">"
                            "<E Name=\"\xC3\xA9\" v=\"&lt;&#x263A;\"/></Root>";
    ASSERT_EQ(1, ParseText(simple, doc));
    const std::wstring smile(1, static_cast<wchar_t>(0x1F600));
    ASSERT_EQ(6u, h.rec.log.size());
    EXPECT_EQ(L"root t=\u00DC\u20AC" + smile, h.rec.log[1]);
    EXPECT_EQ(L"create E:\u00E9", h.rec.log[2]);
    EXPECT_EQ(L"attr E:\u00E9 v=<\u263A", h.rec.log[3]);
}

TEST_F(XmlTest, RefusedElementSkipsItsWholeSubtree) {
    // Once the factory returns null for an element, nothing beneath it is created and its
    // attributes are not reported. This drops the PRG inside the first Skip and the Bit inside the
    // second, while the following sibling Byte is handled as usual.
    h.factory.refuse = {L"Skip"};
    const std::string doc = R"(<Root>
  <Skip Name="s" a="1"><PRG Name="inner"><Skip/><Bit/></PRG></Skip>
  <PRG Name="p"><Skip><Bit/></Skip><Byte/></PRG>
</Root>)";
    ASSERT_EQ(1, ParseText(simple, doc));
    const Log expected = {L"factory",      L"create Skip:s", L"create PRG:p",       L"create Skip:",
                          L"create Byte:", L"post Byte:",    L"add PRG:p <- Byte:", L"post PRG:p",
                          L"top PRG:p"};
    EXPECT_EQ(expected, h.rec.log);
    EXPECT_EQ(0, h.rec.live);
}

TEST_F(XmlTest, RepeatedAttributeFormDeliversToParentInDocumentOrder) {
    h.factory.upper = true;
    // The advance parser creates no element for Attr. Its attributes go to the enclosing element's
    // OnAttributes, or to the root callback at top level, in document order among the child adds.
    // Anything nested inside an Attr is dropped, and values still pass through TranslateValue, so
    // More=m logs as M.
    const std::string doc = R"(<Root a="1"><Attr Path="p1"/><Attr Path="p2" More="m"/>
  <PRGAlias Name="15-03" Size="1">
    <Attr Alias="15-03-01"/>
    <Bit/>
    <Attr Alias="15-03-02" Mode="x"><Ignored Name="i" z="1"/></Attr>
  </PRGAlias>
</Root>)";
    ASSERT_EQ(1, ParseText(advance, doc));
    const Log expected = {L"factory",
                          L"root a=1",
                          L"root Path=P1",
                          L"root Path=P2",
                          L"root More=M",
                          L"create PRGAlias:15-03",
                          L"attr PRGAlias:15-03 Size=1",
                          L"attr PRGAlias:15-03 Alias=15-03-01",
                          L"create Bit:",
                          L"post Bit:",
                          L"add PRGAlias:15-03 <- Bit:",
                          L"attr PRGAlias:15-03 Alias=15-03-02",
                          L"attr PRGAlias:15-03 Mode=X",
                          L"post PRGAlias:15-03",
                          L"top PRGAlias:15-03"};
    EXPECT_EQ(expected, h.rec.log);
    EXPECT_EQ(0, h.rec.live);
}

TEST_F(XmlTest, AttrIsAnOrdinaryElementForTheSimpleParser) {
    // The simple parser treats Attr like any other element name.
    const std::string doc = R"(<Root><PRGAlias Name="15-03"><Attr Alias="a"/></PRGAlias></Root>)";
    ASSERT_EQ(1, ParseText(simple, doc));
    const Log expected = {L"factory",
                          L"create PRGAlias:15-03",
                          L"create Attr:",
                          L"attr Attr: Alias=a",
                          L"post Attr:",
                          L"add PRGAlias:15-03 <- Attr:",
                          L"post PRGAlias:15-03",
                          L"top PRGAlias:15-03"};
    EXPECT_EQ(expected, h.rec.log);
}

TEST_F(XmlTest, FactoryOwnedElementsAreNotDeletedByTheBase) {
    // PRG is deleted after hand-over, but its kept child outlives it until the factory destructor
    // runs at the end of the test.
    h.factory.keep = {L"Dictionary"};
    const std::string doc = R"(<Root><PRG Name="p"><Dictionary Name="d"/></PRG></Root>)";
    ASSERT_EQ(1, ParseText(simple, doc));
    EXPECT_EQ(1, h.rec.live); // the dictionary survives its parent's Add(child)
}

// One refused document: a label for the trace, the text, and a piece that must appear in the error
// message.
struct RefusedCase {
    const char* label;
    std::string doc;
    const wchar_t* reason; // part of the reason text
};

TEST_F(XmlTest, RefusedAndMalformedDocumentsFailAndFreeOpenElements) {
    // 300 open E elements under Root and PRG go past the nesting bound tested below.
    std::string deep = "<Root><PRG Name=\"p\">";
    for (int i = 0; i < 300; ++i)
        deep += "<E>";
    const std::vector<RefusedCase> cases = {
        {"internal entity", "<!DOCTYPE x [<!ENTITY a 'b'>]><x><PRG/>&a;</x>", L"entit"},
        {"parameter entity", "<!DOCTYPE x [<!ENTITY % p 'b'>]><x/>", L"entit"},
        {"external entity",
         "<!DOCTYPE x [<!ENTITY e SYSTEM \"/etc/hostname\">]><x><PRG>&e;</PRG></x>", L"entit"},
        {"undefined entity", "<x><PRG Name=\"p\">&nope;</PRG></x>", L"undefined entity"},
        {"nesting", deep, L"nested"},
        {"unclosed", "<Root><PRG Name=\"p\"><Bit Name=\"b\"></PRG></Root>", L"mismatched tag"},
        {"truncated", "<Root><PRG Name=\"p\"><Bit/>", L"no element found"},
        {"empty", "", L"no element found"},
    };
    // Each failure must leave live at 0, start the message with the given name and a colon, set
    // IDS_XML_PARSE_ERROR, and hand no element to the callback.
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.label);
        CError::Instance()->SetError(0);
        h.rec.log.clear();
        EXPECT_EQ(0, ParseText(simple, c.doc, L"doc.xml"));
        EXPECT_EQ(0, h.rec.live);
        const std::wstring& message = simple.GetLastParseError();
        EXPECT_EQ(0u, message.rfind(L"doc.xml:", 0)) << KtsNarrow(message);
        EXPECT_NE(std::wstring::npos, message.find(c.reason)) << KtsNarrow(message);
        EXPECT_STREQ(L"IDS_XML_PARSE_ERROR", CError::Instance()->GetError());
        for (const std::wstring& line : h.rec.log)
            EXPECT_EQ(std::wstring::npos, line.find(L"top"));
    }
}

TEST_F(XmlTest, NestingBoundIsInclusive) {
    // The root counts as one level; PRG is the second, each E one more.
    const std::string head = "<Root><PRG>";
    // build(n) gives n levels: Root and PRG plus n-2 E elements, opened and then closed.
    auto build = [&](int levels) {
        std::string doc = head;
        for (int i = 2; i < levels; ++i)
            doc += "<E>";
        for (int i = 2; i < levels; ++i)
            doc += "</E>";
        return doc + "</PRG></Root>";
    };
    EXPECT_EQ(0, ParseText(simple, build(257)));
    // Reported at the 257th start tag (columns count from 1).
    const size_t column = head.size() + (257 - 3) * 3 + 1;
    EXPECT_EQ(L"mem:1:" + std::to_wstring(column) + L": elements nested too deeply",
              simple.GetLastParseError());
    EXPECT_EQ(0, h.rec.live);
    EXPECT_EQ(1, ParseText(simple, build(256)));
    EXPECT_EQ(L"", simple.GetLastParseError());
}

TEST_F(XmlTest, FailedParseKeepsFactoryOwnedElements) {
    h.factory.keep = {L"Dictionary"};
    // The parse fails at the closing Dictionary tag while Dictionary and PRG are open. The parser
    // frees PRG but leaves the factory-owned Dictionary alive.
    const std::string doc =
        R"(<Root><Dictionary Name="d"><PRG Name="p"><Bit/></Dictionary></Root>)";
    EXPECT_EQ(0, ParseText(simple, doc));
    EXPECT_EQ(1, h.rec.live); // only the dictionary, which the factory deletes
}

TEST_F(XmlTest, ExceptionFromFactoryPropagatesAfterCleanup) {
    h.factory.throwOn = L"Boom";
    const std::string doc = R"(<Root><PRG Name="p"><Bit/><Boom/></PRG></Root>)";
    // The exception leaves ParseText only after the PRG and Bit created so far have been freed.
    EXPECT_THROW(ParseText(simple, doc), std::runtime_error);
    EXPECT_EQ(0, h.rec.live);
    // The parser is still usable afterwards.
    h.factory.throwOn.clear();
    EXPECT_EQ(1, ParseText(simple, "<Root><PRG/></Root>"));
}

TEST_F(XmlTest, MalformedFileReportsFileLineAndColumn) {
    const fs::path path = Write("bad.xml", "<Root>\n  <PRG Name=\"1\">\n  </Bad>\n</Root>\n");
    const std::wstring name = path.wstring();
    // The message and the four CError arguments carry the same name, line, column and reason, in
    // that order.
    EXPECT_EQ(0, simple.Parse(name.c_str()));
    // Expat places the fault at the name of the closing tag: line 3, column 5.
    EXPECT_EQ(name + L":3:5: mismatched tag", simple.GetLastParseError());
    EXPECT_STREQ(L"IDS_XML_PARSE_ERROR", CError::Instance()->GetError());
    const std::vector<CErrorArg>& args = CError::Instance()->GetErrorArgs();
    ASSERT_EQ(4u, args.size());
    EXPECT_EQ(name, args[0].s);
    EXPECT_EQ(3, args[1].i);
    EXPECT_EQ(5, args[2].i);
    EXPECT_EQ(L"mismatched tag", args[3].s);
    EXPECT_EQ(0, h.rec.live);
}

TEST_F(XmlTest, RefusedEntityInFileReportsItsPosition) {
    const fs::path path = Write("ent.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE x [\n"
                                           "  <!ENTITY a 'b'>\n]>\n<x/>\n");
    EXPECT_EQ(0, simple.Parse(path.string()));
    const std::wstring& message = simple.GetLastParseError();
    EXPECT_EQ(0u, message.rfind(path.wstring() + L":3:", 0)) << KtsNarrow(message);
    EXPECT_NE(std::wstring::npos, message.find(L": entity declarations are not allowed"));
}

TEST_F(XmlTest, ExternalDtdIsNotRead) {
    // Were the DTD read, the root would receive the defaulted attribute.
    Write("ext.dtd", "<!ATTLIST Root injected CDATA \"yes\">\n");
    const fs::path path =
        Write("doc.xml", "<!DOCTYPE Root SYSTEM \"ext.dtd\">\n<Root a=\"1\"><PRG/></Root>\n");
    ASSERT_EQ(1, simple.Parse(path.string()));
    // Only the document's own attribute reaches the root callback.
    const Log expected = {L"factory", L"root a=1", L"create PRG:", L"post PRG:", L"top PRG:"};
    EXPECT_EQ(expected, h.rec.log);
}

TEST_F(XmlTest, ReferencesToEntitiesOfAnUnreadDtdAreRefused) {
    Write("ent.dtd", "<!ENTITY e \"declared\">\n");
    const std::string head = "<!DOCTYPE Root SYSTEM \"ent.dtd\">\n";
    // With the DTD unread, a reference to its entity is refused in content, in a root attribute
    // and in an element attribute. The five predefined entities and numeric character references
    // still expand.
    const std::vector<std::pair<std::string, int>> cases = {
        {"<Root><PRG>&e;</PRG></Root>", 0},
        {"<Root a=\"&e;\"/>", 0},
        {"<Root><PRG Name=\"x&e;\"/></Root>", 0},
        {"<Root a=\"&amp;&lt;&gt;&quot;&apos;&#65;&#x42;\"><PRG b=\"&amp;\"/></Root>", 1},
    };
    for (const auto& [body, result] : cases) {
        SCOPED_TRACE(body);
        h.rec.log.clear();
        const fs::path path = Write("doc.xml", head + body);
        EXPECT_EQ(result, simple.Parse(path.string()));
        EXPECT_EQ(0, h.rec.live);
        if (result == 0) {
            EXPECT_NE(std::wstring::npos, simple.GetLastParseError().find(L"undeclared entity"));
        }
    }
    ASSERT_FALSE(h.rec.log.empty());
    // The log is cleared before each case, so log[1] is the root attribute of the last, successful
    // parse, where &amp;&lt;&gt;&quot;&apos;&#65;&#x42; expands to &<>"'AB.
    EXPECT_EQ(L"root a=&<>\"'AB", h.rec.log[1]);
}

TEST_F(XmlTest, UnreadableFilesFail) {
    const fs::path missing = m_dir / "missing.xml";
    const fs::path big = m_dir / "big.xml";
    { std::ofstream(big, std::ios::binary) << "<Root/>"; }
    // A missing file and one a byte past 64 MiB both fail before parsing and are reported at 0:0,
    // while the small file in the same directory parses.
    fs::resize_file(big, 64ull * 1024 * 1024 + 1);
    const fs::path exact = Write("exact.xml", "<Root/>");
    for (const fs::path& path : {missing, big}) {
        SCOPED_TRACE(path.string());
        CError::Instance()->SetError(0);
        EXPECT_EQ(0, simple.Parse(path.wstring().c_str()));
        EXPECT_EQ(0u, simple.GetLastParseError().rfind(path.wstring() + L":0:0: ", 0))
            << KtsNarrow(simple.GetLastParseError());
        EXPECT_STREQ(L"IDS_XML_PARSE_ERROR", CError::Instance()->GetError());
    }
    EXPECT_EQ(1, simple.Parse(exact.string()));
}

TEST_F(XmlTest, OneParserServesSeveralFilesInARow) {
    const fs::path first = Write("a.xml", "<Root f=\"a\"><PRG Name=\"1\"/></Root>");
    // Fails while PRG 2 is open; the next file must not see it as a parent.
    const fs::path broken = Write("b.xml", "<Root f=\"b\"><PRG Name=\"2\"><Bit>");
    const fs::path last = Write("c.xml", "<Root f=\"c\"><PRG Name=\"3\"/></Root>");
    EXPECT_EQ(1, advance.Parse(first.string()));
    EXPECT_EQ(0, advance.Parse(broken.string()));
    EXPECT_FALSE(advance.GetLastParseError().empty());
    EXPECT_EQ(1, advance.Parse(last.string()));
    EXPECT_EQ(L"", advance.GetLastParseError());
    // PRG 2 and Bit are never finished, so they log no post or top. The next file starts with no
    // open parent, and live 0 shows the broken file's open elements were freed.
    const Log expected = {L"factory",     L"root f=a", L"create PRG:1", L"post PRG:1",
                          L"top PRG:1",   L"factory",  L"root f=b",     L"create PRG:2",
                          L"create Bit:", L"factory",  L"root f=c",     L"create PRG:3",
                          L"post PRG:3",  L"top PRG:3"};
    EXPECT_EQ(expected, h.rec.log);
    EXPECT_EQ(0, h.rec.live);
}

TEST_F(XmlTest, ParseWithoutFactoryFails) {
    // With no callback set, the parser gets no factory, so it returns 0 and sets the parse error.
    CSimpleXMLImpl parser;
    EXPECT_EQ(0, ParseText(parser, "<Root/>"));
    EXPECT_STREQ(L"IDS_XML_PARSE_ERROR", CError::Instance()->GetError());
}

// The element base on its own.
struct Counted : CXMLElement {
    // Counts live instances through the caller's int, so that deletion by a parent can be
    // observed.
    explicit Counted(int& live, const wchar_t* identity = nullptr)
        : CXMLElement(L"C", identity), m_live(live) {
        ++m_live;
    }
    ~Counted() override { --m_live; }
    int& m_live;
};

TEST(XmlElement, AddChildDeletesOnlyDeletableChildren) {
    // Add deletes a child whose delete flag is set, leaving live at 1 for the owned child only.
    // EnableDelete(0) clears the flag and any non-zero argument sets it, so 7 makes ShouldDelete
    // return 1.
    int live = 0;
    CXMLElement parent(L"P");
    auto* deletable = new Counted(live);
    auto owned = std::make_unique<Counted>(live);
    owned->EnableDelete(0);
    parent.Add(deletable);
    parent.Add(owned.get());
    EXPECT_EQ(1, live);
    EXPECT_EQ(0, owned->ShouldDelete());
    owned->EnableDelete(7);
    EXPECT_EQ(1, owned->ShouldDelete());
}

TEST(XmlElement, AttributeAddForwardsToOnAttributes) {
    struct Sink : CXMLElement {
        Sink() : CXMLElement(L"S") {}
        void OnAttributes(const wchar_t* n, const wchar_t* v) override {
            seen += n + (L"=" + std::wstring(v));
        }
        std::wstring seen;
    } sink;
    // The base two-string Add passes the name and value straight to OnAttributes.
    sink.Add(L"Size", L"4");
    EXPECT_EQ(L"Size=4", sink.seen);
}

TEST(XmlElement, SameIdentity) {
    struct Case {
        const wchar_t* identity;
        const wchar_t* probe;
        int expected;
    };
    // SameIdentity compares whole strings and is case-sensitive. A null identity or probe counts
    // as empty, so null and empty match each other but never a non-empty identity.
    const Case cases[] = {
        {L"10-01", L"10-01", 1}, {L"10-01", L"10-02", 0}, {L"10-01", L"10-01-01", 0},
        {L"10-01", L"", 0},      {L"10-01", nullptr, 0},  {nullptr, L"", 1},
        {L"", nullptr, 1},       {L"abc", L"ABC", 0},
    };
    for (const Case& c : cases) {
        CXMLElement e(L"E", c.identity);
        EXPECT_EQ(c.expected, e.SameIdentity(c.probe))
            << KtsNarrow(c.identity ? c.identity : L"(null)") << " vs "
            << KtsNarrow(c.probe ? c.probe : L"(null)");
    }
    // A null element name reads back as an empty string.
    CXMLElement named(nullptr, nullptr);
    EXPECT_EQ(L"", named.GetElementName());
}

} // namespace
