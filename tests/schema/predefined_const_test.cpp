/*
 * Checks CPredefinedConst: Add stores constants with the first value of a name kept and names
 * compared case-sensitively, while an "Id" attribute in any letter case sets the table's model
 * instead. A table accepts a fallback only when it has a model and the offered table is the global
 * one. Lookup misses in the own table continue into the fallback. The last case shows CSchema
 * offering its global table only to tables collected after it.
 */
#include "schema/predefined_const.h"

#include "schema/factory.h"
#include "schema/schema.h"
#include "schema/version.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Model -1 adds no Id, leaving the table's default model of -1, which marks the global table. The
// caller deletes the returned table.
CPredefinedConst* MakeTable(int model) {
    CPredefinedConst* table = new CPredefinedConst(L"PredefinedConst", L"");
    if (model != -1) table->Add(L"Id", std::to_wstring(model).c_str());
    return table;
}

TEST(PredefinedConstTest, FirstValueOfANameIsKept) {
    CPredefinedConst table(L"PredefinedConst", L"");
    table.Add(L"MAXTRUNK", L"16");
    table.Add(L"MAXTRUNK", L"32");
    table.Add(L"maxtrunk", L"8"); // constant names are case-sensitive
    ASSERT_NE(table.Lookup(L"MAXTRUNK"), nullptr);
    EXPECT_EQ(*table.Lookup(L"MAXTRUNK"), L"16");
    EXPECT_EQ(*table.Lookup(L"maxtrunk"), L"8");
    EXPECT_EQ(table.Lookup(L"MAXLINE"), nullptr);
    EXPECT_EQ(table.Lookup(static_cast<const wchar_t*>(nullptr)), nullptr);
    // Two constants: the second MAXTRUNK was ignored and maxtrunk is a separate name.
    EXPECT_EQ(table.GetCount(), 2);
}

TEST(PredefinedConstTest, IdInAnyCaseSetsTheModelAndIsNoConstant) {
    for (const wchar_t* name : {L"Id", L"ID", L"id", L"iD"}) {
        CPredefinedConst table(L"PredefinedConst", L"");
        EXPECT_EQ(table.GetModel(), -1);
        table.Add(name, L"12");
        EXPECT_EQ(table.GetModel(), 12);
        EXPECT_EQ(table.Lookup(name), nullptr);
    }
    CPredefinedConst table(L"PredefinedConst", L"");
    // Only the exact letters "id" set the model; "Ids" is an ordinary constant.
    table.Add(L"Ids", L"4");
    EXPECT_EQ(table.GetModel(), -1);
    EXPECT_NE(table.Lookup(L"Ids"), nullptr);
}

TEST(PredefinedConstTest, FallbackOnlyFromAModelTableToTheGlobalTable) {
    struct Case {
        int own;
        int offered; // -2: no table offered
        bool accepted;
    };
    // An offered value of -2 passes nullptr. In every row the own table's BOTH value wins over the
    // fallback's.
    const Case cases[] = {
        {5, -1, true},   // model-specific table, global fallback
        {-1, -1, false}, // a global table takes no fallback
        {5, 6, false},   // the fallback must be global
        {5, 5, false},   {5, -2, false},
    };
    for (const Case& c : cases) {
        CPredefinedConst* own = MakeTable(c.own);
        CPredefinedConst* offered = c.offered == -2 ? nullptr : MakeTable(c.offered);
        own->Add(L"OWN", L"1");
        own->Add(L"BOTH", L"own");
        if (offered) {
            offered->Add(L"OTHER", L"2");
            offered->Add(L"BOTH", L"other");
        }
        own->SetFallback(offered);
        EXPECT_EQ(own->GetFallback() != nullptr, c.accepted) << c.own << " " << c.offered;
        EXPECT_EQ(own->Lookup(L"OTHER") != nullptr, c.accepted);
        EXPECT_EQ(*own->Lookup(L"BOTH"), L"own");
        EXPECT_EQ(*own->Lookup(L"OWN"), L"1");
        delete own;
        delete offered;
    }
}

// A refused table and a null pointer both leave the global fallback that was accepted first.
TEST(PredefinedConstTest, AcceptedFallbackIsNotReplacedByARefusedOne) {
    CPredefinedConst* own = MakeTable(3);
    CPredefinedConst* global = MakeTable(-1);
    CPredefinedConst* other = MakeTable(4);
    own->SetFallback(global);
    own->SetFallback(other);
    own->SetFallback(nullptr);
    EXPECT_EQ(own->GetFallback(), global);
    delete own;
    delete global;
    delete other;
}

// The schema offers the global table to every table it collects: a model
// table collected before the global one has no fallback.
TEST(PredefinedConstTest, SchemaGivesTheGlobalTableOnlyToLaterTables) {
    // collect follows the order of a parse: make the table through the factory, give it its Id and
    // one constant, then hand it to OnElement. The model-5 table comes before the global one, so
    // it stays without a fallback.
    CSchema schema(L"Schema", L"Meadow");
    CSchemaFactory* factory = schema.GetFactory();
    auto collect = [&](int model, const wchar_t* name, const wchar_t* value) {
        CXMLElement* element = factory->CreateElement(L"PredefinedConst", L"");
        element->Add(L"Id", std::to_wstring(model).c_str());
        element->Add(name, value);
        schema.OnElement(element);
        return static_cast<CPredefinedConst*>(element);
    };
    CPredefinedConst* early = collect(5, L"EARLY", L"1");
    CPredefinedConst* global = collect(-1, L"GLOBAL", L"g");
    CPredefinedConst* late = collect(6, L"LATE", L"2");
    EXPECT_EQ(early->Lookup(L"GLOBAL"), nullptr);
    ASSERT_NE(late->Lookup(L"GLOBAL"), nullptr);
    EXPECT_EQ(*late->Lookup(L"GLOBAL"), L"g");
    // Tables are filed by model, and model -1 is the global one.
    EXPECT_EQ(schema.GetGlobalConstTable(), global);
    EXPECT_EQ(schema.GetConstTable(5), early);
    EXPECT_EQ(schema.GetConstTable(6), late);
}

} // namespace
