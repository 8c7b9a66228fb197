/*
 * Tests CRequest, its subclasses CDataRequest, CVerifyRequest, CStringRequest and CDimRequest, and
 * the helper types CSessionInfo, CVerifyInfo and the byte arrays. Requests keep their own copies
 * of every list, version record and session record passed to them, so changes the caller makes
 * afterwards never show. Copy construction and assignment duplicate this owned data, while the
 * callback target is shared. A list given as null, with a zero count or with a negative count is
 * expected to become a null pointer with size 0. Table-driven cases cross each list form with
 * every other one.
 */
#include "platform/byte_array.h"
#include "platform/request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A null pointer gives an empty vector without reading the count. Otherwise the count must not be
// negative, so callers pass the sizes the request reports.
std::vector<int> ListOf(const int* values, int count) {
    if (values == nullptr) return {};
    return std::vector<int>(values, values + count);
}

// Holds one list form: a trace name, the source pointer and count, and the contents the request
// should end up holding.
struct ListCase {
    const char* name;
    const int* values;
    int count;
    std::vector<int> expected;
};

// The repeated 3 checks that copies keep duplicates and their order.
const int kFive[] = {2, 3, 18, 3, 24};

// The table is built once as a static local. Both the "null with a count" and "negative count"
// rows must normalise to an empty list.
const std::vector<ListCase>& ListCases() {
    static const std::vector<ListCase> cases = {
        {"all five", kFive, 5, {2, 3, 18, 3, 24}},
        {"first two", kFive, 2, {2, 3}},
        {"null with zero", nullptr, 0, {}},
        {"null with a count", nullptr, 4, {}},
        {"zero count", kFive, 0, {}},
        {"negative count", kFive, -3, {}},
    };
    return cases;
}

// An empty expectation requires a null pointer, not just size 0, so a request must not keep an
// empty allocation.
void ExpectList(const int* list, int size, const std::vector<int>& expected) {
    EXPECT_EQ(size, static_cast<int>(expected.size()));
    if (expected.empty()) {
        EXPECT_EQ(list, nullptr);
    } else {
        EXPECT_EQ(ListOf(list, size), expected);
    }
}

// Runs all 36 pairings of list forms through both constructors: the one taking a kind, which
// leaves the version null, and the one taking a file name and a version.
TEST(RequestTest, DataRequestCopiesBothListsInEitherForm) {
    const tagVersionInfo version{1, 2, 3, 4};
    for (const auto& sds : ListCases()) {
        for (const auto& items : ListCases()) {
            SCOPED_TRACE(testing::Message() << "sds " << sds.name << ", items " << items.name);
            CDataRequest byKind(7, 3, sds.values, sds.count, items.values, items.count);
            EXPECT_EQ(byKind.Operation(), 7);
            EXPECT_EQ(byKind.Kind(), 3);
            EXPECT_EQ(byKind.Version(), nullptr);
            ExpectList(byKind.SdList(), byKind.SdListSize(), sds.expected);
            ExpectList(byKind.ItemList(), byKind.ItemListSize(), items.expected);

            CDataRequest byFile(19, L"a.dat", &version, sds.values, sds.count, items.values,
                                items.count);
            EXPECT_EQ(byFile.FileName(), L"a.dat");
            ASSERT_NE(byFile.Version(), nullptr);
            // The pointer differs from the caller's, so the request holds its own copy of the
            // record.
            EXPECT_NE(byFile.Version(), &version);
            EXPECT_EQ(byFile.Version()->nModel, 4);
            ExpectList(byFile.SdList(), byFile.SdListSize(), sds.expected);
            ExpectList(byFile.ItemList(), byFile.ItemListSize(), items.expected);
        }
    }
}

TEST(RequestTest, ListsAreCopiesOfTheCallersArrays) {
    int sds[] = {5, 6};
    int items[] = {0, 1, 2};
    tagVersionInfo version{9, 8, 7, 6};
    CDataRequest r(20, std::wstring(L"f"), &version, sds, 2, items, 3);
    // Changing the sources after construction checks that the request copied them rather than
    // pointing at them.
    sds[0] = 50;
    items[2] = 20;
    version.nModel = 60;
    EXPECT_EQ(ListOf(r.SdList(), r.SdListSize()), (std::vector<int>{5, 6}));
    EXPECT_EQ(ListOf(r.ItemList(), r.ItemListSize()), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(r.Version()->nModel, 6);

    // The request's own lists may be handed back to it.
    r.SetSdList(r.SdList() + 1, 1);
    // SetSdList is handed a pointer into the request's own list, and the result is {6}. So the
    // source must be read before the old array is released.
    EXPECT_EQ(ListOf(r.SdList(), r.SdListSize()), (std::vector<int>{6}));
}

// An empty list selects every id, including 0 and 42. A non-empty list selects only its members,
// and -1 is an ordinary id.
TEST(RequestTest, SdSelectionTakesAnEmptyListAsEverything) {
    struct Case {
        std::vector<int> sds;
        int id;
        int selected;
    };
    const std::vector<Case> cases = {
        {{}, 0, 1},      {{}, 42, 1},     {{2, 18}, 2, 1}, {{2, 18}, 18, 1},
        {{2, 18}, 3, 0}, {{2, 18}, 0, 0}, {{-1}, -1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " in " << c.sds.size() << " ids");
        // Uses the constructor without an item list.
        CDataRequest r(7, 0, c.sds.data(), static_cast<int>(c.sds.size()));
        EXPECT_EQ(r.IsSdSelected(c.id), c.selected);
    }
}

// The marker defaults to 0, is set through the one-argument overload, and must survive copy
// construction along with the item list.
TEST(RequestTest, MemoryControlMarkerIsSetAndCopied) {
    const int number[] = {1029};
    const int run[] = {0, 1, 2};
    CDataRequest r(8, 3, number, 1, run, 3);
    EXPECT_EQ(r.HasMemoryControl(), 0);
    r.HasMemoryControl(1);
    EXPECT_EQ(r.HasMemoryControl(), 1);

    std::vector<CRequest*> out;
    out.push_back(new CDataRequest(r));
    auto* copy = dynamic_cast<CDataRequest*>(out[0]);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->HasMemoryControl(), 1);
    EXPECT_EQ(ListOf(copy->ItemList(), copy->ItemListSize()), (std::vector<int>{0, 1, 2}));
    // Deleting through a CRequest pointer is only well defined if CRequest's destructor is
    // virtual.
    for (CRequest* q : out)
        delete q; // deleted through the base class
}

// The constructor presets m_nSelector to kSelectorQuery only for operations 23, 24 and 50. Every
// other operation from 0 to 60 gets 0, and m_nVersionUp is 0 for all of them.
TEST(RequestTest, SelectorIsPresetForTheThreeQueries) {
    for (int op = 0; op <= 60; ++op) {
        SCOPED_TRACE(op);
        const CRequest r(op);
        const bool query = op == 23 || op == 24 || op == 50;
        EXPECT_EQ(r.m_nSelector, query ? CRequest::kSelectorQuery : 0);
        EXPECT_EQ(r.m_nVersionUp, 0);
    }
    EXPECT_EQ(CRequest::kSelectorQuery, 51);
}

// Version(ptr) stores a copy of the record. Version() returns a writable pointer to that copy, and
// Version(nullptr) clears it.
TEST(RequestTest, VersionIsAnOwnedCopy) {
    CRequest r(21);
    EXPECT_EQ(r.Version(), nullptr);
    tagVersionInfo v{1, 5, 2, 7};
    r.Version(&v);
    v.nMainVersion = 99;
    ASSERT_NE(r.Version(), nullptr);
    EXPECT_EQ(r.Version()->nMainVersion, 5);

    // The record is filled in through the pointer (peek version).
    r.Version()->nSubVersion = 11;
    EXPECT_EQ(r.Version()->nSubVersion, 11);

    r.Version(nullptr);
    EXPECT_EQ(r.Version(), nullptr);
}

// AddSessionInfo takes ownership and skips null, so two records remain. An index below zero or at
// the count returns null. Copy construction and assignment must deep-copy the records, and
// assignment must replace the target's earlier record.
TEST(RequestTest, SessionInformationIsOwnedAndCopiedDeeply) {
    const uint8_t a[] = {1, 2, 3};
    const uint8_t b[] = {0xFF};
    auto* request = new CRequest(19);
    request->AddSessionInfo(new CSessionInfo(7, a, 3, 1, 1));
    request->AddSessionInfo(nullptr); // ignored
    request->AddSessionInfo(new CSessionInfo(9, b, 1, 0, 2));
    ASSERT_EQ(request->GetSessionInfoCount(), 2);
    EXPECT_EQ(request->GetSessionInfo(-1), nullptr);
    EXPECT_EQ(request->GetSessionInfo(2), nullptr);

    CRequest copy(*request);
    CRequest assigned(5);
    assigned.AddSessionInfo(new CSessionInfo(1, a, 1, 0, 0)); // replaced by the assignment
    assigned = *request;
    // Changing the original's records leaves the copies alone.
    request->GetSessionInfo(0)->SetData(b, 1, 0, 0);
    // Deleting the original frees its records, so the copies must not share them.
    delete request; // the sanitizer build reports any record left behind

    for (const CRequest* r : {&copy, &assigned}) {
        ASSERT_EQ(r->GetSessionInfoCount(), 2);
        const CSessionInfo* first = r->GetSessionInfo(0);
        EXPECT_EQ(first->Id(), 7);
        EXPECT_EQ(first->Bytes(), (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(first->Param1(), 1);
        EXPECT_EQ(first->Param2(), 1);
        EXPECT_EQ(r->GetSessionInfo(1)->Id(), 9);
        EXPECT_EQ(r->GetSessionInfo(1)->Param2(), 2);
        EXPECT_EQ(r->Operation(), 19);
    }
    // The two copies hold distinct record objects.
    EXPECT_NE(copy.GetSessionInfo(0), assigned.GetSessionInfo(0));

    // Clearing one copy's records leaves the other copy untouched.
    assigned.RemoveSessionInfo();
    EXPECT_EQ(assigned.GetSessionInfoCount(), 0);
    EXPECT_EQ(copy.GetSessionInfoCount(), 2);
}

// CSessionInfo copies its bytes. A zero length, a negative length or null data all give length 0,
// yet Data() stays non-null.
TEST(RequestTest, SessionInfoCopiesItsBytes) {
    struct Case {
        const char* name;
        bool useData;
        int length;
        std::vector<uint8_t> expected;
    };
    const std::vector<Case> cases = {
        {"four bytes", true, 4, {10, 20, 30, 40}},
        {"two bytes", true, 2, {10, 20}},
        {"zero length", true, 0, {}},
        {"negative length", true, -1, {}},
        {"null data", false, 4, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t data[] = {10, 20, 30, 40};
        CSessionInfo info(3, c.useData ? data : nullptr, c.length, 1, 1);
        // Changing the caller's buffer afterwards must not alter the stored copy, so the first
        // case still reads 10.
        data[0] = 0;
        EXPECT_EQ(info.Id(), 3);
        EXPECT_EQ(info.Length(), static_cast<int>(c.expected.size()));
        EXPECT_EQ(std::vector<uint8_t>(info.Data(), info.Data() + info.Length()), c.expected);
        EXPECT_NE(info.Data(), nullptr);
    }
    // SetData from the record's own bytes.
    const uint8_t data[] = {1, 2, 3, 4};
    CSessionInfo info(1, data, 4, 0, 0);
    // Copies from offset 1 of its own bytes, giving {2, 3}, and replaces both parameters.
    info.SetData(info.Data() + 1, 2, 5, 6);
    EXPECT_EQ(info.Bytes(), (std::vector<uint8_t>{2, 3}));
    EXPECT_EQ(info.Param1(), 5);
    EXPECT_EQ(info.Param2(), 6);
}

// Holds the last callback code, its value and the number of calls so far, so tests can inspect
// them.
struct Recorded {
    int calls = 0;
    int code = 0;
    intptr_t value = 0;
    std::wstring text;
};

// Returns code + 1 so tests can see that CallBack passes the front end's result back unchanged.
int Record(void* context, int code, intptr_t value) {
    auto* r = static_cast<Recorded*>(context);
    ++r->calls;
    r->code = code;
    r->value = value;
    return code + 1;
}

// Reads the value as a wide-string pointer and records null as "(null)". It then delegates to
// Record, so these calls are counted too.
int RecordText(void* context, int code, intptr_t value) {
    auto* r = static_cast<Recorded*>(context);
    const auto* text = reinterpret_cast<const wchar_t*>(value);
    r->text = text != nullptr ? text : L"(null)";
    return Record(context, code, value);
}

TEST(RequestTest, CallBackForwardsToTheFrontEnd) {
    CRequest r(7);
    // With no callback set, CallBack returns 0.
    EXPECT_EQ(r.CallBack(1159, 8102), 0); // none set

    Recorded seen;
    r.SetCallBack(&seen, &Record);
    struct Case {
        int code;
        int value;
    };
    for (const Case& c :
         {Case{1159, 8102}, Case{1154, 12 * 65536}, Case{1155, 0}, Case{1156, -1}}) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(r.CallBack(c.code, c.value), c.code + 1);
        EXPECT_EQ(seen.code, c.code);
        EXPECT_EQ(seen.value, c.value);
    }
    EXPECT_EQ(seen.calls, 4);

    // A copy reports to the same front end.
    const CDataRequest copy(r);
    // The copy forwards to the same context and function, which raises the shared count to 5.
    EXPECT_EQ(copy.CallBack(1160, 3), 1161);
    EXPECT_EQ(seen.calls, 5);

    r.SetCallBack(&seen, &RecordText);
    EXPECT_EQ(r.CallBack(1157, L"Verifying 10-01"), 1158);
    EXPECT_EQ(seen.text, L"Verifying 10-01");
    EXPECT_EQ(r.CallBack(1160, std::wstring(L"step 1 of 2")), 1161);
    EXPECT_EQ(seen.text, L"step 1 of 2");
    // Passing 0 forwards a null pointer to the handler.
    EXPECT_EQ(r.CallBack(1157, 0), 1158);
    EXPECT_EQ(seen.text, L"(null)");

    r.SetCallBack(nullptr, nullptr);
    EXPECT_EQ(r.CallBack(1157, 1), 0);
    // The count is 8: four loop calls, one through the copy and three text calls. The call made
    // after clearing reaches no handler and returns 0.
    EXPECT_EQ(seen.calls, 8);
}

// SubRequest(index, fallback) returns the fallback for a negative or unset index. SetSubRequest(2,
// 8) grows the list to three entries and zero-fills the entries below, and a negative index is
// ignored. The values carry over to copies.
TEST(RequestTest, SubRequestValuesFallBackWhenUnset) {
    CRequest r(19);
    EXPECT_EQ(r.SubRequest(0, 0), 0);
    EXPECT_EQ(r.SubRequest(0, 5), 5);
    r.SetSubRequest(2, 8);
    EXPECT_EQ(r.SubRequestCount(), 3);
    EXPECT_EQ(r.SubRequest(0, 5), 0); // filled below the highest index
    EXPECT_EQ(r.SubRequest(2, 5), 8);
    EXPECT_EQ(r.SubRequest(3, 5), 5);
    EXPECT_EQ(r.SubRequest(-1, 5), 5);
    r.SetSubRequest(-1, 4); // ignored
    EXPECT_EQ(r.SubRequestCount(), 3);
    const CRequest copy(r);
    EXPECT_EQ(copy.SubRequest(2, 0), 8);
}

TEST(RequestTest, DescriptionNeverShowsThePassword) {
    CRequest r(2);
    r.m_nMediaKind = 2;
    r.m_nPortNumber = 5000;
    r.m_strAddress = L"192.168.0.10";
    r.m_strUserName = L"tech";
    r.m_strPassword = L"s3cr3t-Pw";
    r.m_nAsyncConnect = 1;
    // The description must include the user name, the address and the port. It must not include
    // the password or even its first six characters.
    const std::wstring text = r.Describe();
    EXPECT_EQ(text.find(L"s3cr3t-Pw"), std::wstring::npos);
    EXPECT_EQ(text.find(L"s3cr3t"), std::wstring::npos);
    EXPECT_NE(text.find(L"tech"), std::wstring::npos);
    EXPECT_NE(text.find(L"192.168.0.10"), std::wstring::npos);
    EXPECT_NE(text.find(L"5000"), std::wstring::npos);

    // The copy keeps the connect fields.
    const CRequest copy(r);
    // Copying keeps the password and the other connect fields, even though Describe omits the
    // password.
    EXPECT_EQ(copy.m_strPassword, L"s3cr3t-Pw");
    EXPECT_EQ(copy.m_nAsyncConnect, 1);
    EXPECT_EQ(copy.m_nMediaKind, 2);
}

TEST(RequestTest, VerifyRequestCarriesBothFileNames) {
    const int sds[] = {3, 4};
    // Both file names are kept. The null version pointer leaves Version() null.
    CVerifyRequest r(14, L"db.dat", L"other.dat", nullptr, sds, 2, nullptr, 0);
    EXPECT_EQ(r.Operation(), 14);
    EXPECT_EQ(r.FileName(), L"db.dat");
    EXPECT_EQ(r.VerifyFileName(), L"other.dat");
    EXPECT_EQ(r.Version(), nullptr);
    EXPECT_EQ(ListOf(r.SdList(), r.SdListSize()), (std::vector<int>{3, 4}));

    const CVerifyRequest byKind(14, 3, sds, 1);
    EXPECT_EQ(byKind.Kind(), 3);
    EXPECT_EQ(byKind.SdListSize(), 1);

    CRequest plain(15);
    plain.FileName(L"first.dat");
    plain.VerifyFileName(static_cast<const wchar_t*>(nullptr));
    // Building from a plain CRequest keeps the operation and the file name. The null verify file
    // name becomes an empty string.
    const CVerifyRequest fromPlain(plain);
    EXPECT_EQ(fromPlain.Operation(), 15);
    EXPECT_EQ(fromPlain.FileName(), L"first.dat");
    EXPECT_EQ(fromPlain.VerifyFileName(), L"");
}

TEST(RequestTest, StringAndDimRequestsHoldTheirLists) {
    CStringRequest s(52);
    s.Add(L"a.skc");
    s.Add(L"bb.skc");
    EXPECT_EQ(s.GetCount(), 2);
    EXPECT_EQ(s.GetAt(1), L"bb.skc");
    // An index past the end returns an empty string.
    EXPECT_EQ(s.GetAt(2), L"");
    // The narrow text is read as UTF-8, so the two bytes C3 A9 become the single character U+00E9.
    s.SetFileName(std::string("reply\xC3\xA9"));
    EXPECT_EQ(s.FileName(), L"reply\u00e9");
    s.SetFileName(std::wstring(L"w"));
    EXPECT_EQ(s.FileName(), L"w");

    CDimRequest d(53);
    d.Path(L"/fw");
    tagDimFileList full;
    // szName has no terminator, so Name() must stop at the array size and give 80 characters.
    // Text() stops at the first null.
    std::memset(full.szName, 'n', sizeof full.szName); // 80 bytes, no terminator
    std::memcpy(full.szText, "text\0junk", 9);
    full.nNumber1 = 1;
    d.Add(full);
    tagDimFileList logRecord;
    std::memcpy(logRecord.szName, "log1", 4);
    logRecord.nShort = 2;
    d.Add(logRecord);
    EXPECT_EQ(d.Path(), L"/fw");
    ASSERT_EQ(d.GetCount(), 2);
    EXPECT_EQ(d.GetAt(0)->Name(), std::string(80, 'n'));
    EXPECT_EQ(d.GetAt(0)->Text(), "text");
    EXPECT_EQ(d.GetAt(1)->Name(), "log1");
    EXPECT_EQ(d.GetAt(1)->nShort, 2);
    // An index outside the list, at either end, returns null.
    EXPECT_EQ(d.GetAt(2), nullptr);
    EXPECT_EQ(d.GetAt(-1), nullptr);
}

// CVerifyInfo keeps insertion order, allows duplicate names and stores a null name as an empty
// string. at() throws std::out_of_range past the end.
TEST(RequestTest, VerifyInfoKeepsInsertionOrder) {
    CVerifyInfo info;
    EXPECT_TRUE(info.empty());
    info.insert(L"10-01", 3);
    info.insert(std::wstring(L"90-26"), 0);
    info.insert(L"10-01", 1);
    info.insert(static_cast<const wchar_t*>(nullptr), 2);
    ASSERT_EQ(info.size(), 4u);
    const std::vector<tagVerifyItem> expected = {
        {L"10-01", 3}, {L"90-26", 0}, {L"10-01", 1}, {L"", 2}};
    EXPECT_EQ(std::vector<tagVerifyItem>(info.begin(), info.end()), expected);
    EXPECT_EQ(info.at(1).strName, L"90-26");
    EXPECT_THROW(info.at(4), std::out_of_range);
    info.clear();
    EXPECT_EQ(info.size(), 0u);
}

// Even an empty array returns non-null data. SetSize grows with the fill value and keeps the
// existing bytes, truncates when shrinking, and treats a negative size as 0.
TEST(RequestByteArrayTest, SizeCopyAndAppend) {
    CByteArrayAdvance a;
    EXPECT_EQ(a.GetSize(), 0);
    EXPECT_NE(a.GetData(), nullptr);

    a.SetSize(4, 0);
    EXPECT_EQ(a.Bytes(), (std::vector<uint8_t>{0, 0, 0, 0}));
    a[1] = 7;
    a.SetSize(6, 0); // grows with zeros, keeps the old bytes
    EXPECT_EQ(a.Bytes(), (std::vector<uint8_t>{0, 7, 0, 0, 0, 0}));
    a.SetSize(2, 0);
    EXPECT_EQ(a.Bytes(), (std::vector<uint8_t>{0, 7}));
    a.SetSize(-3, 0);
    EXPECT_EQ(a.GetSize(), 0);

    const uint8_t src[] = {1, 2, 3};
    struct Case {
        const char* name;
        const uint8_t* data;
        int length;
        int index;
        std::vector<uint8_t> after;
    };
    CByteArrayAdvance b;
    const std::vector<Case> appends = {
        {"three", src, 3, 0, {1, 2, 3}},
        {"null", nullptr, 5, 3, {1, 2, 3}},
        {"negative", src, -1, 3, {1, 2, 3}},
        {"one", src + 2, 1, 3, {1, 2, 3, 3}},
    };
    for (const auto& c : appends) {
        SCOPED_TRACE(c.name);
        // Append returns the index where the new bytes start, which is the old size. Null data or
        // a negative length appends nothing but still returns the current size, 3.
        EXPECT_EQ(b.Append(c.data, c.length), c.index);
        EXPECT_EQ(b.Bytes(), c.after);
    }
    // Appending the array to itself must read the source before growing, so the result is exactly
    // twice the old contents.
    EXPECT_EQ(b.Append(b), 4); // appending itself doubles it
    EXPECT_EQ(b.Bytes(), (std::vector<uint8_t>{1, 2, 3, 3, 1, 2, 3, 3}));

    CByteArrayWrapper w;
    w.Copy(b);
    EXPECT_EQ(w, b);
    // Copy reads from an offset into its own bytes, so it must take the source before replacing
    // the contents.
    w.Copy(w.GetData() + 6, 2); // from its own bytes
    EXPECT_EQ(w.Bytes(), (std::vector<uint8_t>{3, 3}));
    // Add returns the index of the new byte. GetAt outside the array returns 0, and SetAt outside
    // it changes nothing.
    EXPECT_EQ(w.Add(9), 2);
    EXPECT_EQ(w.GetAt(2), 9);
    EXPECT_EQ(w.GetAt(3), 0);
    w.SetAt(5, 1); // outside: ignored
    EXPECT_EQ(w.GetSize(), 3);

    const CByteArrayWrapper fromVector(std::vector<uint8_t>{4, 5});
    EXPECT_EQ(std::vector<uint8_t>(fromVector.GetData(), fromVector.GetData() + 2),
              (std::vector<uint8_t>{4, 5}));
}

} // namespace
