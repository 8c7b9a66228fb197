/*
 * Checks CSchemaFactory's 80 element names: each must make its exact class with the expected base.
 * Dictionary and PredefinedConst objects stay owned by the schema, and a Dictionary identity
 * already seen gives back the same object. An unknown name records a model parameter and makes
 * nothing. TranslateValue's arithmetic and constant substitution are checked against the loaded
 * model's table. The last tests run the real parser through SchemaCallBack, so elements reach the
 * schema in document order. That order is why a constant is only substituted in elements that
 * follow the PredefinedConst table for the loaded model.
 */
#include "schema/factory.h"

#include "codecs/codecs.h"
#include "config/config_id.h"
#include "config/convert_info.h"
#include "lists/defaults.h"
#include "lists/mb_lists.h"
#include "memory/data_id.h"
#include "platform/app_folder.h"
#include "platform/error.h"
#include "prg/prg.h"
#include "schema/dictionary.h"
#include "schema/iterator.h"
#include "schema/predefined_const.h"
#include "schema/schema.h"
#include "schema/version.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

namespace {

using IsA = bool (*)(const CXMLElement*);
// True for T and for any class derived from T. It confirms ancestry but cannot tell a direct base
// from an indirect one.
template <class T> bool Is(const CXMLElement* element) {
    return dynamic_cast<const T*>(element) != nullptr;
}

struct ElementCase {
    const wchar_t* name;
    // Compared with typeid of the made object, so a subclass of the expected class fails.
    std::type_index type; // the exact class made
    // Used as Is<Base>; see the note on Is.
    IsA isParent;         // the class it derives from directly
};

// Every element name in the order the factory compares them, with the class
// it must make and that class's direct base class.
const std::vector<ElementCase>& ElementCases() {
    // Row i must match CSchemaFactory::ElementNames()[i]. A name added to the factory needs a row
    // at the same index, or the order check fails at that index.
    static const std::vector<ElementCase> cases = {
        {L"Dictionary", typeid(CDictionary), Is<CXMLElement>},
        {L"PredefinedConst", typeid(CPredefinedConst), Is<CXMLElement>},
        {L"PRG", typeid(CPRG), Is<CProperty>},
        {L"PRGKey23Swap", typeid(CPRGKey23Swap), Is<CPRG>},
        {L"PRGEncoding", typeid(CPRGEncoding), Is<CPRG>},
        {L"PRGAlias", typeid(CPRGAlias), Is<CPRG>},
        {L"PRGModKey", typeid(CPRGModKey), Is<CPRG>},
        {L"PRGCombo", typeid(CPRGCombo), Is<CPRG>},
        {L"PRGComboEncoding", typeid(CPRGComboEncoding), Is<CPRGCombo>},
        {L"DataID", typeid(CDataID), Is<CProperty>},
        {L"ConfigID", typeid(CConfigID), Is<CDataID>},
        {L"BalticConfigID", typeid(CBalticConfigID), Is<CConfigID>},
        {L"VirtualSlotID", typeid(CVirtualSlotID), Is<CDataID>},
        {L"SystemID", typeid(CSystemID), Is<CDataID>},
        {L"SystemKeyID", typeid(CSystemKeyID), Is<CDataID>},
        {L"PortID", typeid(CPortID), Is<CDataID>},
        {L"UserID", typeid(CUserID), Is<CDataID>},
        {L"MaintenanceID", typeid(CMaintenanceID), Is<CDataID>},
        {L"BalticMaintenanceID", typeid(CBalticMaintenanceID), Is<CDataID>},
        {L"DynamicSystemID", typeid(CDynamicSystemID), Is<CSystemID>},
        {L"Bit", typeid(TBit), Is<CMemSpec>},
        {L"BitArray", typeid(TBitArray), Is<CMemSpec>},
        {L"Byte", typeid(TByte), Is<CMemSpec>},
        {L"ByteBCD", typeid(TByteBCD), Is<TByte>},
        {L"Master1304", typeid(TMaster1304), Is<TByte>},
        {L"ByteNibbleString", typeid(TByteNibbleString), Is<TByte>},
        {L"ByteNibbleString8301", typeid(TByteNibbleString8301), Is<TByteNibbleString>},
        {L"Nibble1504", typeid(TNibble1504), Is<CMemSpec>},
        {L"Nibble1516", typeid(TNibble1516), Is<CMemSpec>},
        {L"ByteArray", typeid(TByteArray), Is<CMemSpec>},
        {L"Ascii", typeid(TAscii), Is<TByteArray>},
        {L"AsciiBlank", typeid(TAsciiBlank), Is<TAscii>},
        {L"Master3003", typeid(TMaster3003), Is<TAsciiBlank>},
        {L"DialData", typeid(TDialData), Is<CMemSpec>},
        {L"DialDataTm", typeid(TDialDataTm), Is<TDialData>},
        {L"DialData4315", typeid(TDialData4315), Is<TDialDataTm>},
        {L"DigitToDialData", typeid(TDigitToDialData), Is<TDialData>},
        {L"Word", typeid(TWord), Is<CMemSpec>},
        {L"WordWithHash", typeid(TWordWithHash), Is<TWord>},
        {L"WordString9034", typeid(TWordString9034), Is<TWordNibbleString>},
        {L"WordNibbleString", typeid(TWordNibbleString), Is<TWord>},
        {L"WordNibbleString9014", typeid(TWordNibbleString9014), Is<TWordNibbleString>},
        {L"WordByteString", typeid(TWordByteString), Is<TWord>},
        {L"DWord", typeid(TDWord), Is<CMemSpec>},
        {L"DWordByteString", typeid(TDWordByteString), Is<TDWord>},
        {L"HourMinSec", typeid(THourMinSec), Is<CMemSpec>},
        {L"HourMin", typeid(THourMin), Is<CMemSpec>},
        {L"MinHour", typeid(TMinHour), Is<THourMin>},
        {L"DayHourMin", typeid(TDayHourMin), Is<CMemSpec>},
        {L"LEndienBit", typeid(TLEndienBit), Is<TBit>},
        {L"BEndienBit", typeid(TBEndienBit), Is<TLEndienBit>},
        {L"BitPattern", typeid(TBitPattern), Is<CMemSpec>},
        {L"Master1507", typeid(TMaster1507), Is<TWord>},
        {L"YearMonthDay", typeid(TYearMonthDay), Is<CMemSpec>},
        {L"ByteYearMonthDay", typeid(TByteYearMonthDay), Is<CMemSpec>},
        {L"DayMonth", typeid(TDayMonth), Is<TMonthDay>},
        {L"MonthDay", typeid(TMonthDay), Is<CMemSpec>},
        {L"ByteYearMonthDayHourMinSec", typeid(TByteYearMonthDayHourMinSec), Is<CMemSpec>},
        {L"ResourceInfo", typeid(TResourceInfo), Is<TWord>},
        {L"TimeDateInfo", typeid(TTimeDateInfo), Is<CMemSpec>},
        {L"OLEDateTime", typeid(TOLEDateTime), Is<TBitArray>},
        {L"Bit151503_1", typeid(TBit151503_1), Is<TBit>},
        {L"Bit151503_2", typeid(TBit151503_2), Is<TBit>},
        {L"Bit151503_3", typeid(TBit151503_3), Is<TBit151503_2>},
        {L"Bit151503_4", typeid(TBit151503_4), Is<TBit151503_1>},
        {L"ByteArray9027", typeid(TByteArray9027), Is<CMemSpec>},
        {L"DateTimeInfo", typeid(TDateTimeInfo), Is<CMemSpec>},
        {L"Master2039", typeid(TMaster2039), Is<TWord>},
        {L"Master2040", typeid(TMaster2040), Is<TWord>},
        {L"Default", typeid(CDefault), Is<CProperty>},
        {L"DefaultConfig", typeid(CDefaultConfig), Is<CDefault>},
        {L"DefaultCombo", typeid(CDefaultCombo), Is<CDefault>},
        {L"ConvertInfo", typeid(CConvertInfo), Is<CProperty>},
        {L"XmlPair", typeid(CXmlPair), Is<CXMLElement>},
        {L"VSlotMb", typeid(CVSlotMb), Is<CXMLElement>},
        {L"ConvMb", typeid(CConvMb), Is<CXMLElement>},
        {L"NonMemDbMb", typeid(CNonMemDbMb), Is<CXmlPair>},
        {L"CommitPRG9026", typeid(CCommitPRG9026), Is<CXmlPair>},
        {L"PackageConvMbList", typeid(CPackageConvMbList), Is<CXMLElement>},
        {L"OptSlot", typeid(COptSlot), Is<CXMLElement>},
    };
    return cases;
}

// These two names give objects the schema keeps and reuses. Every other made element is deleted by
// the caller.
bool IsSchemaKept(const std::wstring& name) {
    return name == L"Dictionary" || name == L"PredefinedConst";
}

// Only country, main version and model are set. The model is what picks the PredefinedConst table
// that translation uses.
CVersion VersionOfModel(int model) {
    CVersion version;
    version.SetField(CVersion::Country, 1);
    version.SetField(CVersion::MainVersion, 1);
    version.SetField(CVersion::Model, model);
    return version;
}

// Parser callback that routes everything to a schema, as a load does.
void* SchemaCallBack(void* context, int code, void* arg) {
    // Code 0 asks for the factory that creates elements, code 1 hands over a finished element, and
    // code 2 passes an attribute to the schema's own Add. Through code 2, the Package attribute
    // NotUseMb="11-01" marks 11-01 in the schema. The factory is returned only for code 0, and
    // nullptr otherwise.
    CSchema* schema = static_cast<CSchema*>(context);
    if (code == 0) return static_cast<CXMLFactory*>(schema->GetFactory());
    if (code == 1) schema->OnElement(static_cast<CXMLElement*>(arg));
    if (code == 2) {
        const CXMLAttribute* attribute = static_cast<const CXMLAttribute*>(arg);
        schema->Add(attribute->name, attribute->value);
    }
    return nullptr;
}

int ParseInto(CSchema& schema, const std::string& text) {
    CAdvanceXMLImpl parser;
    parser.SetCallBackFunc(&schema, SchemaCallBack);
    // The parser's result is passed on unchanged; the tests treat 1 as a successful parse.
    return parser.ParseBuffer(text.data(), text.size(), L"factory_test.xml");
}

class FactoryTest : public ::testing::Test {
  protected:
    // The error object is process-wide, so each test starts with it cleared.
    void SetUp() override { CError::Instance()->SetError(0); }
    // Declared before m_factory, so the schema exists when the factory is built with its address.
    CSchema m_schema{L"Schema", L"Meadow"};
    CSchemaFactory m_factory{&m_schema};
};

TEST_F(FactoryTest, ElementNamesAreTheEightyNamesInComparisonOrder) {
    const std::vector<std::wstring>& names = CSchemaFactory::ElementNames();
    ASSERT_EQ(names.size(), 80u);
    ASSERT_EQ(ElementCases().size(), 80u);
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(names[i], ElementCases()[i].name) << i;
}

TEST_F(FactoryTest, EveryNameMakesItsClassWithNameAndIdentity) {
    for (const ElementCase& c : ElementCases()) {
        SCOPED_TRACE(testing::Message() << "element " << KtsNarrow(c.name));
        // Identity "42" is used for every name so that identity handling can be compared across
        // all classes.
        CXMLElement* element = m_factory.CreateElement(c.name, L"42");
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(std::type_index(typeid(*element)), c.type);
        EXPECT_TRUE(c.isParent(element));
        EXPECT_EQ(element->GetElementName(), c.name);
        EXPECT_EQ(element->GetIdentity(), L"42");
        if (IsSchemaKept(c.name)) {
            // The schema owns these; the parser must not delete them.
            EXPECT_EQ(element->ShouldDelete(), 0);
        } else {
            EXPECT_NE(element->ShouldDelete(), 0);
            delete element;
        }
    }
}

// Reusing the object for a known identity is how a dictionary named in several files collects all
// their commands.
TEST_F(FactoryTest, DictionaryOfAKnownIdentityIsTheSameObject) {
    CXMLElement* first = m_factory.CreateElement(L"Dictionary", L"D7");
    CXMLElement* again = m_factory.CreateElement(L"Dictionary", L"D7");
    CXMLElement* other = m_factory.CreateElement(L"Dictionary", L"D8");
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    EXPECT_EQ(m_schema.FindDictionary(L"D7"), first);
}

TEST_F(FactoryTest, UnknownNameIsAModelParameterAndMakesNothing) {
    EXPECT_EQ(m_schema.IsNotUseMb(L"10-01"), 0);
    // NotUseMb is no element name: the factory makes nothing, but marks the identity 10-01 in the
    // schema.
    EXPECT_EQ(m_factory.CreateElement(L"NotUseMb", L"10-01"), nullptr);
    EXPECT_EQ(m_schema.IsNotUseMb(L"10-01"), 1);
    // Element names are case-sensitive: these are not elements either.
    for (const wchar_t* name : {L"prg", L"DATAID", L"Bit "})
        EXPECT_EQ(m_factory.CreateElement(name, L"1"), nullptr);
}

// With a null schema, names that need the schema (Dictionary, NotUseMb) give nullptr. Plain
// memory-spec classes are still made, and TranslateValue returns its input unchanged.
TEST_F(FactoryTest, WithoutSchemaOnlyTheFactoryNamesAreMade) {
    CSchemaFactory bare(nullptr);
    EXPECT_EQ(bare.CreateElement(L"Dictionary", L"D"), nullptr);
    EXPECT_EQ(bare.CreateElement(L"NotUseMb", L"10-01"), nullptr);
    CXMLElement* word = bare.CreateElement(L"Word", L"");
    EXPECT_NE(dynamic_cast<TWord*>(word), nullptr);
    delete word;
    EXPECT_EQ(bare.TranslateValue(L"A+B"), L"A+B");
}

// ---- value translation ----

class FactoryTranslateTest : public FactoryTest {
  protected:
    // Model 5 is loaded. The global table is collected before the model-5 table so that the model
    // table takes it as its fallback. A is in both tables, with 100 and 3, to show the model's
    // value wins.
    void SetUp() override {
        FactoryTest::SetUp();
        m_schema.SetVersion(VersionOfModel(5));
        AddTable(m_schema, -1, {{L"GLOBALONLY", L"global"}, {L"A", L"100"}});
        AddTable(m_schema, 5,
                 {{L"MAXTRUNK", L"16"},
                  {L"A", L"3"},
                  {L"B", L"4"},
                  {L"NAME", L"hello"},
                  {L"ZERO", L"0"},
                  {L"EXPR", L"A+B"}});
    }

    // Collects a constant table through the factory, as a parse does.
    static void AddTable(CSchema& schema, int model,
                         const std::vector<std::pair<std::wstring, std::wstring>>& constants) {
        // Going through the factory and OnElement registers the table the same way a parsed
        // element would be. "Id" sets the table's model, with -1 for the global table.
        CXMLElement* element = schema.GetFactory()->CreateElement(L"PredefinedConst", L"");
        ASSERT_NE(element, nullptr);
        // The Id must be added before OnElement, since the schema files the table under its model.
        element->Add(L"Id", std::to_wstring(model).c_str());
        for (const auto& [name, value] : constants)
            element->Add(name.c_str(), value.c_str());
        schema.OnElement(element);
    }
};

TEST_F(FactoryTranslateTest, ExpressionsConstantsAndPassThrough) {
    struct Case {
        const wchar_t* value;
        const wchar_t* expected;
    };
    // A value is rewritten only when it evaluates to a positive int; otherwise the original text
    // comes back. Operators apply strictly left to right: 1+2$3 is (1+2)·3 = 9. 5#5 gives 0 and
    // 2#5 a negative number, so "#" acts as subtraction.
    const Case cases[] = {
        {L"MAXTRUNK$2", L"32"},             // constant operand, "$" multiplies
        {L"A+B", L"7"},                     // the model's value of A, not the global one
        {L" A + B ", L"7"},                 // operands are trimmed
        {L"5#5", L"5#5"},                   // 0 is not a result: unchanged
        {L"2#5", L"2#5"},                   // nor is a negative one
        {L"1+2$3", L"9"},                   // left to right, no precedence
        {L"7/2", L"3"},                     // integer division
        {L"A+", L"3"},                      // an empty operand counts 0
        {L"12abc+1", L"13"},                // leading digits of an operand
        {L"NAME", L"hello"},                // a whole value naming a constant
        {L"MAXTRUNK", L"16"},               // a plain constant is delivered as its text
        {L"ZERO", L"0"},                    // ... even when it is not positive
        {L"GLOBALONLY", L"global"},         // found through the global fallback
        {L"EXPR", L"A+B"},                  // a constant's text is not evaluated again
        {L"10-29", L"10-29"},               // "-" is not an operator
        {L"10/0", L"10/0"},                 // division by zero is refused
        {L"A/ZERO", L"A/ZERO"},             // also through a constant
        {L"2147483647+1", L"2147483647+1"}, // overflow is refused
        {L"65536$65536", L"65536$65536"},
        {L"99999999999+1", L"99999999999+1"}, // an operand beyond the int range
        {L"UNKNOWN", L"UNKNOWN"},
        {L"", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m_factory.TranslateValue(c.value), c.expected) << KtsNarrow(c.value);
    }
    // A null value gives an empty string.
    EXPECT_EQ(m_factory.TranslateValue(nullptr), L"");
}

// The loaded model 7 has no table, so nothing is translated. This holds even for plain arithmetic
// like 3+4, and even though a global table exists.
TEST_F(FactoryTranslateTest, WithoutATableForTheLoadedModelValuesPassUnchanged) {
    CSchema other(L"Schema", L"Meadow");
    other.SetVersion(VersionOfModel(7));
    AddTable(other, 5, {{L"MAXTRUNK", L"16"}});
    AddTable(other, -1, {{L"MAXTRUNK", L"16"}}); // the global table alone is not used
    CSchemaFactory factory(&other);
    EXPECT_EQ(factory.TranslateValue(L"MAXTRUNK$2"), L"MAXTRUNK$2");
    EXPECT_EQ(factory.TranslateValue(L"MAXTRUNK"), L"MAXTRUNK");
    EXPECT_EQ(factory.TranslateValue(L"3+4"), L"3+4");
}

// ---- whole path: parser, factory, translation, dictionaries, descriptors ----

TEST_F(FactoryTest, ParsedSchemaTranslatesAfterTheModelTableAndLaysOutCommands) {
    // Document order decides translation. D3 comes before the PredefinedConst table, so its K1
    // "MAXTRUNK" reads 0 and descriptor 3 gets size 0. After the table, MaxBlock MAXTRUNK+1 gives
    // 17 and K1 MAXTRUNK$2 gives 32, so 10-29 has size 32, 10-30 starts at 32 and D4 totals 32+3 =
    // 35.
    m_schema.SetVersion(VersionOfModel(5));
    const std::string file = R"(<Package NotUseMb="11-01">
  <DataID Name="3" MinBlock="0" MaxBlock="2">
    <Dictionary Name="D3"><PRG Name="10-01" K1="MAXTRUNK" K1S="1"/></Dictionary>
  </DataID>
  <PredefinedConst Id="5" MAXTRUNK="16"/>
  <PortID Name="4" MinBlock="1" MaxBlock="MAXTRUNK+1" IntelFormat="no">
    <Dictionary Name="D4">
      <PRG Name="10-29" Id="1029" K1="MAXTRUNK$2" K1S="1"><Word Ofs="0"/></PRG>
      <PRG Name="10-30" Id="1030" Size="3"/>
    </Dictionary>
  </PortID>
  <NotUseMb Name="10-01"/>
</Package>)";
    // On failure, the parser's message is shown from the error object.
    ASSERT_EQ(ParseInto(m_schema, file), 1) << KtsNarrow(CError::Instance()->GetLastError());

    // Before the model's table "MAXTRUNK" is not a number: K1 reads 0.
    CDataID* early = m_schema.FindDataItem(3);
    ASSERT_NE(early, nullptr);
    CPRG* untranslated = m_schema.FindPRG(L"10-01");
    ASSERT_NE(untranslated, nullptr);
    EXPECT_EQ(untranslated->GetProperty(4), 0);
    EXPECT_EQ(early->GetProperty(1), 0);

    CDataID* ports = m_schema.FindDataItem(4);
    ASSERT_NE(dynamic_cast<CPortID*>(ports), nullptr);
    EXPECT_EQ(ports->GetProperty(3), 17);
    CPRG* translated = m_schema.FindPRG(L"10-29");
    ASSERT_NE(translated, nullptr);
    EXPECT_EQ(translated->GetProperty(4), 32);
    EXPECT_EQ(translated->GetProperty(1), 32);
    EXPECT_EQ(m_schema.FindPRG(L"10-30")->GetProperty(3), 32);
    // The descriptor takes the dictionary's size and makes one block per port.
    EXPECT_EQ(ports->GetProperty(1), 35);
    // 16 blocks here is MaxBlock 17 minus MinBlock 1. The image then holds 16 blocks of the
    // 35-byte dictionary, 560 bytes.
    EXPECT_EQ(ports->GetBlockCount(), 16);
    EXPECT_EQ(ports->GetImage().GetSize(), 16 * 35);
    // IntelFormat="no" reached the command's memory spec.
    ASSERT_EQ(translated->GetSpecCount(), 1);
    EXPECT_EQ(translated->FindSpec(-1)->GetProperty(22), 0);

    EXPECT_EQ(m_schema.IsNotUseMb(L"10-01"), 1);
    // 11-01 comes from the Package attribute and 10-01 from the NotUseMb element.
    EXPECT_EQ(m_schema.IsNotUseMb(L"11-01"), 1);

    // The schema's descriptors in ascending id.
    std::vector<int> ids;
    // Iterating the schema yields its data descriptors, here ids 3 and 4 in ascending order.
    PackageIterator<CSchema, CDataID> it(&m_schema);
    for (it.First(); !it.IsDone(); it.Next())
        ids.push_back(it.CurrentItem()->GetId());
    EXPECT_EQ(ids, (std::vector<int>{3, 4}));
    EXPECT_EQ(it.CurrentItem(), nullptr);
}

// Both files name the dictionary "Shared", so the factory hands back the same object and 20-02 is
// laid out after 20-01 at offset 4.
TEST_F(FactoryTest, SameDictionaryInTwoFilesAccumulatesItsCommands) {
    const std::string first = R"(<Package>
  <DataID Name="6"><Dictionary Name="Shared"><PRG Name="20-01" Size="4"/></Dictionary></DataID>
</Package>)";
    const std::string second = R"(<Package>
  <DataID Name="7"><Dictionary Name="Shared"><PRG Name="20-02" Size="6"/></Dictionary></DataID>
</Package>)";
    ASSERT_EQ(ParseInto(m_schema, first), 1);
    ASSERT_EQ(ParseInto(m_schema, second), 1);
    CDictionary* dictionary = m_schema.FindDictionary(L"Shared");
    ASSERT_NE(dictionary, nullptr);
    ASSERT_EQ(dictionary->GetCount(), 2);
    EXPECT_EQ(dictionary->GetItem(0)->GetName(), L"20-01");
    EXPECT_EQ(dictionary->GetItem(1)->GetName(), L"20-02");
    EXPECT_EQ(dictionary->GetItem(1)->GetProperty(3), 4);
    EXPECT_EQ(dictionary->GetTotalSize(), 10);
    // The first descriptor took the size at its time; the second sees both.
    EXPECT_EQ(m_schema.FindDataItem(6)->GetProperty(1), 4);
    EXPECT_EQ(m_schema.FindDataItem(7)->GetProperty(1), 10);
}

} // namespace
