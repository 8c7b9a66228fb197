// The value-copy fix-ups that run when data move from an older model whose
// SIP settings lived in 10-28, 10-30 and 10-36 (servers by K1) to a newer
// one that keeps them in rows of 10-36 and in 10-29.

#include "codecs/visitor.h"
#include "memory/data_id.h"
#include "memory/mem_spec.h"
#include "platform/app_folder.h"
#include "platform/error.h"
#include "platform/variant.h"
#include "platform/xml.h"
#include "prg/prg.h"
#include "schema/dictionary.h"
#include "schema/factory.h"
#include "schema/schema.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Checks the value copies that carry the SIP settings and the four servers of an older model
// (items 30, 31 and 32) into the newer model 3, through TransferSpecialA, TransferSpecialB and
// ConvertFrom with and without hooks. SetUp parses kSchema into one schema and writes the older
// items' values through pack visitors. Get reads values back as strings through unpack visitors,
// so each check compares text. Command binds the looked-up command to block 0 of its item before a
// spec is taken, so every Set and Get works on block 0. SchemaCallBack hands the parser the
// schema's factory for code 0 and passes each parsed element to the schema for code 1.
void* SchemaCallBack(void* context, int code, void* arg) {
    CSchema* schema = static_cast<CSchema*>(context);
    if (code == 0) return static_cast<CXMLFactory*>(schema->GetFactory());
    if (code == 1) schema->OnElement(static_cast<CXMLElement*>(arg));
    return nullptr;
}

// The four fields of one 10-36 record in every model: a byte at 0, 32 ASCII bytes at 1, and words
// at 33 and 35. That makes 37 bytes, the record size that K2S and K1S give.
#define SIP_SPECS                                                                                  \
    R"(<Byte Name="0" Ofs="0"/><Ascii Name="1" Ofs="1" Size="32"/><Word Name="2" Ofs="33"/>)"      \
    R"(<Word Name="3" Ofs="35"/>)"

// MB 3: the newer model. MB 30: the older model with every command; MB 31
// lacks 10-30, MB 32 lacks 10-28 and 10-12.
const char kSchema[] = R"(<Schema>
  <SystemID Name="3">
    <Dictionary Name="NEW">
      <PRG Name="10-29" Id="1029" K3="21" K3S="2"><Word/></PRG>
      <PRG Name="10-36" Id="1036" K1="1" K2="5" K3="4" K2S="37" SpecMod="1">)" SIP_SPECS R"(</PRG>
    </Dictionary>
  </SystemID>
  <SystemID Name="30">
    <Dictionary Name="OLD">
      <PRG Name="10-12" Id="1012" K3="6" K3S="2"><Word/></PRG>
      <PRG Name="10-28" Id="1028" Size="50" K3="4">
        <Byte Name="0" Ofs="0"/><Byte Name="1" Ofs="1"/>
        <Ascii Name="2" Ofs="2" Size="16"/><Ascii Name="3" Ofs="18" Size="32"/>
      </PRG>
      <PRG Name="10-29" Id="1029" K3="21" K3S="2"><Word/></PRG>
      <PRG Name="10-30" Id="1030" Size="7" K3="4">
        <Byte Name="0" Ofs="0"/><Word Name="1" Ofs="1"/><Word Name="2" Ofs="3"/><Word Name="3" Ofs="5"/>
      </PRG>
      <PRG Name="10-36" Id="1036" K1="4" K1S="37" K3="4">)" SIP_SPECS R"(</PRG>
    </Dictionary>
  </SystemID>
  <SystemID Name="31">
    <Dictionary Name="NO1030">
      <PRG Name="10-12" Id="1012" K3="6" K3S="2"><Word/></PRG>
      <PRG Name="10-28" Id="1028" Size="50" K3="4">
        <Byte Name="0" Ofs="0"/><Byte Name="1" Ofs="1"/>
        <Ascii Name="2" Ofs="2" Size="16"/><Ascii Name="3" Ofs="18" Size="32"/>
      </PRG>
      <PRG Name="10-36" Id="1036" K1="4" K1S="37" K3="4">)" SIP_SPECS R"(</PRG>
    </Dictionary>
  </SystemID>
  <SystemID Name="32">
    <Dictionary Name="NO1028">
      <PRG Name="10-30" Id="1030" Size="7" K3="4">
        <Byte Name="0" Ofs="0"/><Word Name="1" Ofs="1"/><Word Name="2" Ofs="3"/><Word Name="3" Ofs="5"/>
      </PRG>
      <PRG Name="10-36" Id="1036" K1="4" K1S="37" K3="4">)" SIP_SPECS R"(</PRG>
    </Dictionary>
  </SystemID>
</Schema>)";

// Each test gets a freshly parsed schema, so values written by one test never reach the next.
class SectionFixupsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CError::Instance()->SetError(0);
        m_schema = std::make_unique<CSchema>(L"Schema", L"Meadow");
        CAdvanceXMLImpl parser;
        parser.SetCallBackFunc(m_schema.get(), SchemaCallBack);
        // The length passed is sizeof kSchema - 1, so the terminating null byte is not parsed.
        ASSERT_EQ(parser.ParseBuffer(kSchema, sizeof kSchema - 1, L"fixups.xml"), 1)
            << KtsNarrow(CError::Instance()->GetLastError());
        // The older models hold four servers, a domain and the agent's values.
        for (int id : {30, 31, 32}) {
            // Older models keep one server per K1 row (0 to 3), with distinct names and port
            // values (5060 + i, 300 + i) so a row that lands in the wrong place shows.
            for (int i = 0; i < 4; ++i) {
                Set(id, L"10-36", i, 0, 0, CVariant(1));
                Set(id, L"10-36", i, 0, 1, CVariant(L"server" + std::to_wstring(i)));
                Set(id, L"10-36", i, 0, 2, CVariant(5060 + i));
                Set(id, L"10-36", i, 0, 3, CVariant(300 + i));
            }
        }
        // Only models 30 and 31 define 10-28 and 10-12, so only they get the domain and the 10-12
        // value.
        for (int id : {30, 31}) {
            Set(id, L"10-28", 0, 0, 3, CVariant(std::wstring(L"example.com")));
            Set(id, L"10-12", 0, 0, 5, CVariant(4321));
        }
        // Only models 30 and 32 define 10-30; its words 5070, 600 and 77 are the values the
        // fix-ups are expected to carry.
        for (int id : {30, 32}) {
            Set(id, L"10-30", 0, 0, 1, CVariant(5070));
            Set(id, L"10-30", 0, 0, 2, CVariant(600));
            Set(id, L"10-30", 0, 0, 3, CVariant(77));
        }
        // Only model 30 defines 10-29. The values 1000 + k3 let a test tell a value copied from it
        // (such as 1018) from one written by the fix-up.
        for (int k3 = 0; k3 < 21; ++k3)
            Set(30, L"10-29", 0, 0, k3, CVariant(1000 + k3));
        // Cleared again so that nothing left over from the setup writes can fail the tests'
        // IsError checks.
        CError::Instance()->SetError(0);
    }
    void TearDown() override { CError::Instance()->SetError(0); }

    CDataID* Item(int id) { return m_schema->FindDataItem(id); }
    // The same command is rebound to block 0 on every call, because the dictionary lookup alone
    // does not say which block its specs read.
    CPRG* Command(int id, const wchar_t* name) {
        CPRG* command = Item(id)->GetDictionary()->FindPRG(name);
        command->SetBlock(Item(id)->GetBlock(0));
        return command;
    }
    // ASSERT inside this helper ends only the helper. A key outside the command, or a refused
    // pack, fails the test but lets the caller go on.
    void Set(int id, const wchar_t* name, int k1, int k2, int k3, CVariant value) {
        CMemSpec* spec = Command(id, name)->GetSpec(k1, k2, k3);
        ASSERT_NE(spec, nullptr);
        CPackVisitor pack(&value);
        ASSERT_EQ(spec->Accept(&pack), 1);
    }
    // A key with no spec yields "(none)", so a comparison reports it instead of dereferencing
    // null.
    std::wstring Get(int id, const wchar_t* name, int k1, int k2, int k3) {
        CMemSpec* spec = Command(id, name)->GetSpec(k1, k2, k3);
        if (!spec) return L"(none)";
        CVariant value;
        CUnpackVisitor unpack(&value);
        spec->Accept(&unpack);
        return value.ToString();
    }
    // The servers of the older model in rows 1 to 4 of the newer one.
    void ExpectServersMoved() {
        // Server row i of the older model is expected at K2 = i + 1 of the newer 10-36. Row 0 is
        // left for the SIP settings.
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_EQ(Get(3, L"10-36", 0, i + 1, j), Get(30, L"10-36", i, 0, j))
                    << i << ", " << j;
    }
    // Row 0 of the newer 10-36 holds the switch, the domain from 10-28 and the two words from
    // 10-30.
    std::vector<std::wstring> Row0() {
        std::vector<std::wstring> row;
        for (int j = 0; j < 4; ++j)
            row.push_back(Get(3, L"10-36", 0, 0, j));
        return row;
    }

    std::unique_ptr<CSchema> m_schema;
};

TEST_F(SectionFixupsTest, ServersAndSipSettingsMoveIntoTheNewLayout) {
    struct Case {
        int source;
        int result;
        std::vector<std::wstring> row0;
    };
    // The result is 1 only when every step runs. Model 31 keeps the switch and domain but leaves
    // the ports at zero, and model 32 leaves all of row 0 empty, yet the servers still move in
    // every case.
    const Case cases[] = {
        {30, 1, {L"1", L"example.com", L"5070", L"600"}},
        {31, 0, {L"1", L"example.com", L"0", L"0"}}, // no 10-30: step 3 does not run
        {32, 0, {L"0", L"", L"0", L"0"}},            // no 10-28: steps 2 and 3 do not run
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Cleared per case so that row 0 written by an earlier case cannot pass a later one.
        Item(3)->ClearImage();
        CPRG* target = Item(3)->GetDictionary()->FindPRG(L"10-36");
        EXPECT_EQ(Item(3)->TransferSpecialB(Item(c.source), target), c.result);
        EXPECT_FALSE(CError::Instance()->IsError()) << KtsNarrow(CError::Instance()->GetError());
        ExpectServersMoved();
        EXPECT_EQ(Row0(), c.row0);
    }
}

TEST_F(SectionFixupsTest, AnEmptyDomainDoesNotSwitchSipOn) {
    // The domain is emptied after SetUp. The switch then stays 0 while the 10-30 values still
    // arrive and the call still answers 1.
    Set(30, L"10-28", 0, 0, 3, CVariant(std::wstring()));
    CPRG* target = Item(3)->GetDictionary()->FindPRG(L"10-36");
    EXPECT_EQ(Item(3)->TransferSpecialB(Item(30), target), 1);
    EXPECT_EQ(Row0(), (std::vector<std::wstring>{L"0", L"", L"5070", L"600"}));
}

TEST_F(SectionFixupsTest, OtherCommandsAndMissingModelsAreLeftAlone) {
    // A byte snapshot of the newer image. Each call below has the wrong command for its hook, a
    // null model or a null command, answers 0, and must leave these bytes unchanged.
    const std::vector<uint8_t> before = Item(3)->GetImage().Bytes();
    CPRG* names = Item(3)->GetDictionary()->FindPRG(L"10-29");
    CPRG* servers = Item(3)->GetDictionary()->FindPRG(L"10-36");
    EXPECT_EQ(Item(3)->TransferSpecialB(Item(30), names), 0);
    EXPECT_EQ(Item(3)->TransferSpecialA(Item(30), servers), 0);
    EXPECT_EQ(Item(3)->TransferSpecialB(nullptr, servers), 0);
    EXPECT_EQ(Item(3)->TransferSpecialA(nullptr, names), 0);
    EXPECT_EQ(Item(3)->TransferSpecialB(Item(30), nullptr), 0);
    EXPECT_EQ(Item(3)->TransferSpecialA(Item(31), names), 0); // no 10-30
    EXPECT_EQ(Item(3)->GetImage().Bytes(), before);
}

TEST_F(SectionFixupsTest, TrunkNamesTakeTheAgentAndAddressValues) {
    struct Case {
        int source;
        std::wstring at19;
        std::wstring at20;
    };
    const Case cases[] = {
        {30, L"77", L"4321"}, {32, L"77", L"0"}, // no 10-12
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Item(3)->ClearImage();
        CPRG* names = Item(3)->GetDictionary()->FindPRG(L"10-29");
        // TransferSpecialA on 10-29 writes the 10-30 word 77 at index 19 and the 10-12 value at
        // index 20. Without 10-12 (model 32) index 20 stays 0, and the call still answers 1.
        EXPECT_EQ(Item(3)->TransferSpecialA(Item(c.source), names), 1);
        EXPECT_FALSE(CError::Instance()->IsError());
        EXPECT_EQ(Get(3, L"10-29", 0, 0, 19), c.at19);
        EXPECT_EQ(Get(3, L"10-29", 0, 0, 20), c.at20);
        // Index 18 is not written by this hook, so after ClearImage it stays 0.
        EXPECT_EQ(Get(3, L"10-29", 0, 0, 18), L"0");
    }
}

TEST_F(SectionFixupsTest, ConvertFromRunsTheFixUpsOnlyWithHooks) {
    // Without hooks: 10-36 is converted value by value at the same keys and
    // 10-29 is copied whole.
    Item(3)->ConvertFrom(Item(30), 0, 1, 0);
    // The fourth argument 0 runs no hooks. 10-36 is then converted key for key, so the old server
    // at K1 0 lands at K2 0.
    EXPECT_EQ(Get(3, L"10-36", 0, 0, 1), L"server0");
    // The old rows are K1 rows and the newer 10-36 has a single K1, so K2 1 receives nothing here.
    EXPECT_EQ(Get(3, L"10-36", 0, 1, 1), L"");
    EXPECT_EQ(Get(3, L"10-29", 0, 0, 19), L"1019");

    // With hooks: 10-36 counts as converted by the fix-up, and 10-29 takes
    // the copy and then the fix-up's values.
    Item(3)->ClearImage();
    // With the hooks, the fix-ups fill row 0 from 10-28 and 10-30 and move the servers into rows 1
    // to 4.
    Item(3)->ConvertFrom(Item(30), 0, 1, 1);
    EXPECT_FALSE(CError::Instance()->IsError());
    EXPECT_EQ(Row0(), (std::vector<std::wstring>{L"1", L"example.com", L"5070", L"600"}));
    ExpectServersMoved();
    // Index 18 still holds the copied 1018, while 19 and 20 were overwritten by the fix-up after
    // the copy.
    EXPECT_EQ(Get(3, L"10-29", 0, 0, 18), L"1018");
    EXPECT_EQ(Get(3, L"10-29", 0, 0, 19), L"77");
    EXPECT_EQ(Get(3, L"10-29", 0, 0, 20), L"4321");

    // From a model without 10-30 the fix-up does not finish: the plain
    // conversion runs after it.
    Item(3)->ClearImage();
    // Model 31 has no 10-30, so the fix-up moves the servers but answers 0, and the plain
    // conversion then overwrites K2 0 with server0.
    Item(3)->ConvertFrom(Item(31), 0, 1, 1);
    EXPECT_EQ(Get(3, L"10-36", 0, 0, 1), L"server0");
    EXPECT_EQ(Get(3, L"10-36", 0, 1, 1), L"server0");
}

} // namespace
