// Unit tests of the parts of the ktspkg program that do not need a loaded
// database: parsing and writing of values files, applying values, comparing
// and classifying databases (on an in-memory value store), the data file
// frame and the port lists of cards.
#include "ktspkg/apply.h"
#include "ktspkg/cards.h"
#include "ktspkg/compare.h"
#include "ktspkg/container.h"
#include "ktspkg/formats.h"
#include "ktspkg/text.h"
#include "ktspkg/tool_error.h"
#include "ktspkg/values.h"
#include "platform/variant.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <sstream>

using namespace ktspkg;

namespace {

// A database in memory: commands with key counts and one CVariant per key.
// Like the library, it refuses keys outside the counts and values of another
// type than the stored one; keys can be made read-only or unreadable.
class MemoryStore : public ValueStore {
  public:
    // Keys are zero-based and run up to each count minus one, and every combination gets a copy of
    // initial. The name is appended to m_order so Commands() reports commands in the order they
    // were added.
    void AddCommand(const std::string& prg, int k1, int k2, int k3, const CVariant& initial) {
        m_order.push_back(prg);
        m_counts[prg] = {k1, k2, k3};
        for (int a = 0; a < k1; ++a)
            for (int b = 0; b < k2; ++b)
                for (int c = 0; c < k3; ++c)
                    m_values[{prg, a, b, c}] = initial;
    }
    // Writes straight into the map with none of Set's checks and without counting a Set call, so
    // tests use it to prepare differences between stores.
    void Put(const ValueKey& key, const CVariant& value) { m_values[key] = value; }
    void MakeReadOnly(const ValueKey& key) { m_readOnly.insert(key); }
    void MakeUnreadable(const ValueKey& key) { m_unreadable.insert(key); }
    const std::map<ValueKey, CVariant>& Values() const { return m_values; }
    // Counts every Set call, refused ones included, so a test can show that an unchanged value was
    // never written.
    int SetCalls() const { return m_setCalls; }

    std::vector<std::string> Commands() override { return m_order; }
    // An unknown command answers false with a reason naming it instead of leaving the counts
    // untouched silently.
    bool KeyCounts(const std::string& prg, int& k1, int& k2, int& k3, std::string& why) override {
        auto it = m_counts.find(prg);
        if (it == m_counts.end()) {
            why = "no command " + prg;
            return false;
        }
        k1 = it->second[0];
        k2 = it->second[1];
        k3 = it->second[2];
        return true;
    }
    bool Get(const ValueKey& key, CVariant& value, std::string& why) override {
        auto it = m_values.find(key);
        // A key made unreadable answers exactly like a missing one, with the key in DescribeKey
        // form in the reason.
        if (it == m_values.end() || m_unreadable.count(key)) {
            why = "no value at " + DescribeKey(key);
            return false;
        }
        value = it->second;
        return true;
    }
    bool Set(const ValueKey& key, const CVariant& value, std::string& why) override {
        // The counter goes up before any check, so a write refused for a missing key, a read-only
        // key or a type mismatch still counts.
        ++m_setCalls;
        auto it = m_values.find(key);
        if (it == m_values.end()) {
            why = "no value at " + DescribeKey(key);
            return false;
        }
        if (m_readOnly.count(key)) {
            why = "read-only";
            return false;
        }
        // The stored value's type decides: a number written to a text key, for example, is refused
        // with "wrong type".
        if (value.GetType() != it->second.GetType()) {
            why = "wrong type";
            return false;
        }
        it->second = value;
        return true;
    }

  private:
    std::vector<std::string> m_order;
    std::map<std::string, std::array<int, 3>> m_counts;
    // Values are kept by ValueKey, so Values() iterates in ValueKey order; command order comes
    // only from m_order.
    std::map<ValueKey, CVariant> m_values;
    // Membership alone marks a key; these sets hold no values and need not match keys that exist.
    std::set<ValueKey> m_readOnly, m_unreadable;
    int m_setCalls = 0;
};

CVariant Number(int n) {
    return CVariant(n);
}
CVariant Text(const std::string& s) {
    return CVariant(Wide(s));
}
// Gives a date-time variant of the given kind. The EXPECT makes a mistyped sample text fail the
// test at once instead of leaving an empty value behind.
CVariant Record(int kind, const std::string& text) {
    CVariant v;
    v.SetType(CVariant::kTypeDateTime, kind);
    EXPECT_TRUE(v.StringToVariant(Wide(text))) << text;
    return v;
}

// A small database of three commands with a number, a text and a date.
MemoryStore SampleStore() {
    // Key counts: 10-29 has 4×1×1 = 4 keys, 12-01 has 2×1×3 = 6 and 12-03 has 1×2×1 = 2, twelve in
    // all.
    MemoryStore store;
    store.AddCommand("10-29", 4, 1, 1, Text("LINE"));
    store.AddCommand("12-01", 2, 1, 3, Number(30));
    store.AddCommand("12-03", 1, 2, 1, Record(CVariant::kKindDate, "2016-01-01"));
    return store;
}

// Keeps only key and text, so two stores compare by their shown values and not by type names.
std::map<ValueKey, std::string> Texts(const std::vector<ValueRecord>& records) {
    std::map<ValueKey, std::string> out;
    for (const ValueRecord& r : records)
        out[r.key] = r.text;
    return out;
}

} // namespace

// ---------------------------------------------------------------- text

TEST(ToolText, NumberListsAcceptItemsRangesAndCommaLists) {
    struct Case {
        std::vector<std::string> items;
        std::vector<int> expected;
    } cases[] = {
        {{"3"}, {3}},
        {{"0,2,5"}, {0, 2, 5}},
        {{"0-3"}, {0, 1, 2, 3}},
        {{"0-1,8", "10-11"}, {0, 1, 8, 10, 11}},
        {{" 4 , 6-6 "}, {4, 6}},
        {{}, {}},
    };
    // Items can be single numbers, comma lists or inclusive ranges, with spaces around the parts
    // ignored. Several items are joined in order, and no items give an empty list.
    for (const Case& c : cases)
        EXPECT_EQ(ParseNumberList(c.items, "item"), c.expected);
}

TEST(ToolText, MalformedNumberListsAreRefusedWithTheItem) {
    // Refused forms: a non-number, an empty part between commas, a descending range, a leading
    // minus, an open range, a bad part after a good one, and an empty item.
    const char* bad[] = {"x", "1,,2", "5-2", "-3", "1-", "2,a-4", ""};
    for (const char* item : bad) {
        try {
            ParseNumberList({item}, "item");
            ADD_FAILURE() << "accepted \"" << item << "\"";
        } catch (const ToolError& e) {
            // The second argument of ParseNumberList is the name that the message quotes.
            EXPECT_NE(std::string(e.what()).find("item"), std::string::npos) << e.what();
            EXPECT_EQ(e.ExitCode(), kExitError);
        }
    }
}

TEST(ToolText, CommandNumbersTakeEachPartAsTwoDigits) {
    // Each hyphen-separated part must be two digits, and the parts are joined as decimal digits:
    // "15-03-01" gives 150301. A one-digit part, a non-digit, an empty name or a fourth part gives
    // no number, and a name without hyphens is read as it stands.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"10-29", 1029}, {"15-03-01", 150301}, {"90-26", 9026}, {"1029", 1029},      {"1-29", {}},
        {"10-2x", {}},   {"10", 10},           {"", {}},        {"10-29-01-02", {}}, {"abc", {}}};
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(CommandNumber(name), expected) << name;
}

TEST(ToolText, CsvFieldsSurviveQuotingAndParsing) {
    const std::vector<std::string> fields = {
        "plain",      "",         "with,comma",  "with \"quotes\"",
        "two\nlines", " padded ", "crlf\r\nend", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"};
    std::string line;
    // Fields are joined with commas the way a writer would. The parse must therefore undo
    // CsvField's quoting for commas, quotes, line breaks, CRLF, surrounding spaces and UTF-8
    // bytes.
    for (size_t i = 0; i < fields.size(); ++i)
        line += (i ? "," : "") + CsvField(fields[i]);
    const std::vector<CsvRecord> records = ParseCsv(line + "\n");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].fields, fields);
    // A field that needs no quotes is written bare. An inner quote is doubled and the whole field
    // is quoted.
    EXPECT_EQ(CsvField("plain"), "plain");
    EXPECT_EQ(CsvField("a\"b"), "\"a\"\"b\"");
}

TEST(ToolText, CsvRecordsKnowTheLineTheyStartOn) {
    const std::string text = "a,b\r\n\n\"x\ny\",2\nlast,\"q\"\"\"";
    const std::vector<CsvRecord> records = ParseCsv(text);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].line, 1);
    EXPECT_EQ(records[0].fields, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(records[1].line, 3);
    EXPECT_EQ(records[1].fields, (std::vector<std::string>{"x\ny", "2"}));
    EXPECT_EQ(records[2].line, 5);
    EXPECT_EQ(records[2].fields, (std::vector<std::string>{"last", "q\""}));
}

TEST(ToolText, BrokenCsvIsRefusedWithItsLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"a,b\n\"open,c\n", "line 2: unterminated"},
        {"a,b\n\"x\"y,c\n", "line 2: unexpected text after a closing quote"}};
    for (const auto& [text, message] : cases) {
        try {
            ParseCsv(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const ToolError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

// ------------------------------------------------------------- values

TEST(ToolValues, CollectWalksEveryKeyInOrderAndReportsUnreadableOnes) {
    MemoryStore store = SampleStore();
    store.MakeUnreadable({"12-01", 1, 0, 2});
    std::vector<std::string> problems;
    const std::vector<ValueRecord> values = CollectValues(store, {}, &problems);
    // Twelve keys minus one unreadable key give 4 + 5 + 2 values. k3 changes fastest, so 12-01's
    // values sit at indexes 4 to 8 as [0,0,0], [0,0,1], [0,0,2], [1,0,0] and [1,0,1]. The
    // unreadable [1,0,2] becomes one problem instead of stopping the walk.
    ASSERT_EQ(values.size(), 4u + 5u + 2u);
    EXPECT_EQ(values[0].key, (ValueKey{"10-29", 0, 0, 0}));
    EXPECT_EQ(values[3].key, (ValueKey{"10-29", 3, 0, 0}));
    EXPECT_EQ(values[4].key, (ValueKey{"12-01", 0, 0, 0}));
    EXPECT_EQ(values[6].key, (ValueKey{"12-01", 0, 0, 2}));
    EXPECT_EQ(values[8].key, (ValueKey{"12-01", 1, 0, 1}));
    EXPECT_EQ(values[9].key, (ValueKey{"12-03", 0, 0, 0}));
    EXPECT_EQ(values[10].key, (ValueKey{"12-03", 0, 1, 0}));
    // Type names: bytes are "text", a signed number is "int" and a date record is "date", with the
    // date shown in year-month-day form.
    EXPECT_EQ(values[0].type, "text");
    EXPECT_EQ(values[4].type, "int");
    EXPECT_EQ(values[9].type, "date");
    EXPECT_EQ(values[9].text, "2016-01-01");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("12-01 [1,0,2]"), std::string::npos) << problems[0];
}

TEST(ToolValues, FixedKeysNarrowTheWalkAndAreChecked) {
    MemoryStore store = SampleStore();
    // Fixed keys are leading keys: {1} fixes k1 and walks k2 × k3 = 1 × 3 keys, while {1, 0, 2}
    // picks a single key.
    EXPECT_EQ(CollectCommandValues(store, "12-01", {1}, nullptr).size(), 3u);
    EXPECT_EQ(CollectCommandValues(store, "12-01", {1, 0, 2}, nullptr).size(), 1u);
    EXPECT_EQ(CollectCommandValues(store, "12-01", {1, 0, 2}, nullptr)[0].key,
              (ValueKey{"12-01", 1, 0, 2}));
    // k1 = 2 and k3 = 3 each equal their count, so they lie just outside 0 to count−1 and throw
    // rather than giving nothing.
    EXPECT_THROW(CollectCommandValues(store, "12-01", {2}, nullptr), ToolError);
    EXPECT_THROW(CollectCommandValues(store, "12-01", {0, 0, 3}, nullptr), ToolError);
    std::vector<std::string> problems;
    // An unknown command is not thrown. It gives an empty result and is reported once through
    // problems.
    EXPECT_TRUE(CollectCommandValues(store, "99-99", {}, &problems).empty());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("99-99"), std::string::npos);
}

TEST(ToolValues, TextIsParsedAsTheCurrentValuesType) {
    // ParseValue reads the text as the type of current. Signed numbers accept hex, and an unsigned
    // one refuses a minus. Bytes keep commas as text. A time without seconds gets ":00". Dates
    // need year-month-day order, and a doubled space in a date-time collapses to one. On refusal,
    // why quotes the text.
    struct Case {
        CVariant current;
        std::string text;
        bool ok;
        std::string result; // ToString of the parsed value
        int type;
    } cases[] = {
        {Number(5), "42", true, "42", CVariant::kTypeSigned},
        {Number(5), "-7", true, "-7", CVariant::kTypeSigned},
        {Number(5), "0x10", true, "16", CVariant::kTypeSigned},
        {Number(5), "forty", false, "", 0},
        {CVariant(5u), "-1", false, "", 0},
        {Text("x"), "TRUNK, 4", true, "TRUNK, 4", CVariant::kTypeBytes},
        {Record(CVariant::kKindTime, "10:00:00"), "23:59", true, "23:59:00",
         CVariant::kTypeDateTime},
        {Record(CVariant::kKindDate, "2016-01-01"), "2024-02-29", true, "2024-02-29",
         CVariant::kTypeDateTime},
        {Record(CVariant::kKindDate, "2016-01-01"), "29.02.2024", false, "", 0},
        {Record(CVariant::kKindDateTime, "2016-01-01 00:00:00"), "2024-02-29  08:30:00", true,
         "2024-02-29 08:30:00", CVariant::kTypeDateTime},
        // Without a current value the text's own form decides.
        {CVariant(), "12", true, "12", CVariant::kTypeSigned},
        {CVariant(), "2024-02-29", true, "2024-02-29", CVariant::kTypeDateTime},
        {CVariant(), "hello", true, "hello", CVariant::kTypeBytes},
    };
    for (const Case& c : cases) {
        CVariant out;
        std::string why;
        EXPECT_EQ(ParseValue(c.current, c.text, out, why), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(Narrow(out.ToString()), c.result) << c.text;
            EXPECT_EQ(out.GetType(), c.type) << c.text;
        } else {
            EXPECT_NE(why.find(c.text), std::string::npos) << why;
        }
    }
}

TEST(ToolValues, BytesShowAsTextOrEscapedAndReadBackTheSame) {
    // ShowValue drops trailing zero bytes, keeps UTF-8 text as it is and doubles a backslash. It
    // writes control characters and other bytes as \x with two lowercase hex digits, and an
    // all-zero value shows as empty. DecodeBytes and ParseValue undo this, up to the dropped
    // padding.
    const struct Case {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"LINE 001", "LINE 001"},
        {std::string("SALES\0\0\0", 8), "SALES"},                     // zero padding left out
        {"M\xC3\xBCller", "M\xC3\xBCller"},                           // UTF-8 text as it is
        {std::string("\xc0\xa8\x00\x0a", 4), "\\xc0\\xa8\\x00\\x0a"}, // an address
        {std::string("A\0B", 3), "A\\x00B"},                          // a zero byte inside
        {"A\\B", "A\\\\B"},                                           // a backslash doubled
        {"tab\there", "tab\\x09here"},                                // control characters
        {std::string("\0\0\0\0", 4), ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        CVariant value;
        value.SetBytes(c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(ShowValue(value), c.shown) << c.shown;
        // Read back: the same bytes up to the zero padding.
        std::string trimmed = c.bytes;
        // Only trailing zeros are removed, matching what ShowValue leaves out; zeros inside the
        // value stay.
        while (!trimmed.empty() && trimmed.back() == '\0')
            trimmed.pop_back();
        const std::vector<unsigned char> back = DecodeBytes(c.shown);
        EXPECT_EQ(std::string(back.begin(), back.end()), trimmed) << c.shown;
        CVariant parsed;
        std::string why;
        ASSERT_TRUE(ParseValue(value, c.shown, parsed, why)) << why;
        EXPECT_EQ(ShowValue(parsed), c.shown);
    }
    // A backslash that starts no escape stands for itself.
    const std::vector<unsigned char> plain = DecodeBytes("C:\\temp\\x4");
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "C:\\temp\\x4");
}

// ---------------------------------------------------- values files

TEST(ToolFormats, DumpsInJsonAndCsvReadBackAsTheSameValues) {
    // Each record must come back with its key and text from both formats. The text holding a
    // comma, quotes and a line break exercises each format's quoting. Dump lines are not diff
    // lines, so fromDiff stays false.
    const std::vector<ValueRecord> records = {
        {{"10-29", 0, 0, 0}, "text", "LINE 01"},
        {{"10-29", 1, 0, 0}, "text", "a,b \"c\"\nd"},
        {{"10-29", 2, 0, 0}, "text", ""},
        {{"12-01", 1, 0, 2}, "int", "-30"},
        {{"15-02", 7, 0, 0}, "text", "M\xC3\xBCller"},
    };
    for (Format format : {Format::Json, Format::Csv}) {
        std::ostringstream out;
        tagVersionInfo version{1, 8, 0, 6};
        WriteValues(out, format, records, &version);
        const std::vector<ApplyLine> lines = ParseValuesText(out.str(), "values");
        ASSERT_EQ(lines.size(), records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(lines[i].key, records[i].key);
            ASSERT_TRUE(lines[i].value.has_value());
            EXPECT_EQ(*lines[i].value, records[i].text);
            EXPECT_FALSE(lines[i].fromDiff);
            EXPECT_TRUE(lines[i].problem.empty()) << lines[i].problem;
        }
        // CSV lines count the header and the line break inside a value.
        const std::vector<int> expectedLines = format == Format::Csv
                                                   ? std::vector<int>{2, 3, 5, 6, 7}
                                                   : std::vector<int>{1, 2, 3, 4, 5};
        // JSON lines are numbered by their place in the values array, from 1.
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].line, expectedLines[i]);
    }
}

TEST(ToolFormats, ValuesFilesThatAreNeitherDumpNorDiffAreRefused) {
    // Each case refuses the whole file rather than single lines. Every message begins with the
    // file name passed in, checked by rfind at position 0.
    const std::pair<const char*, const char*> cases[] = {
        {"{\"values\": [", "invalid JSON"},
        {"{\"format\": \"other\", \"values\": []}", "unknown format"},
        {"{\"rows\": []}", "neither a dump"},
        {"{\"values\": 3}", "neither a dump"},
        {"prg,k1,k2,value\n10-29,0,0,x\n", "no column \"k3\""},
        {"", "no header line"},
        {"prg,k1,k2,k3,value\n\"10-29,0,0,0,x\n", "unterminated"},
    };
    for (const auto& [text, message] : cases) {
        try {
            ParseValuesText(text, "in.txt");
            ADD_FAILURE() << "accepted " << text;
        } catch (const ToolError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(message), std::string::npos) << what;
            EXPECT_EQ(what.rfind("in.txt", 0), 0u) << what;
        }
    }
}

TEST(ToolFormats, MalformedLinesCarryTheirProblem) {
    // A bad entry does not stop the parse. Each line keeps its own problem naming the field at
    // fault: a missing prg, a negative k1, an object as value, or no value at all. Absent k2 and
    // k3 count as 0, and a JSON number value is taken as its text.
    const std::string json = R"({"format":"ktspkg-dump","values":[
        {"prg":"10-29","k1":0,"value":"ok"},
        {"k1":0,"value":"x"},
        {"prg":"10-29","k1":-1,"value":"x"},
        {"prg":"10-29","k1":0,"value":{"a":1}},
        {"prg":"10-29","k1":0},
        {"prg":"12-01","k1":1,"k3":2,"value":30}]})";
    const std::vector<ApplyLine> lines = ParseValuesText(json, "v");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(lines[0].problem.empty());
    EXPECT_NE(lines[1].problem.find("prg"), std::string::npos);
    EXPECT_NE(lines[2].problem.find("k1"), std::string::npos);
    EXPECT_NE(lines[3].problem.find("value"), std::string::npos);
    EXPECT_NE(lines[4].problem.find("value"), std::string::npos);
    EXPECT_TRUE(lines[5].problem.empty());
    EXPECT_EQ(lines[5].key, (ValueKey{"12-01", 1, 0, 2}));
    EXPECT_EQ(lines[5].value, std::optional<std::string>("30"));

    const std::vector<ApplyLine> csv =
        ParseValuesText("Value,K3,K2,K1,PRG\nx,0,0,zz,10-29\ny,0,0,1\n", "v");
    ASSERT_EQ(csv.size(), 2u);
    EXPECT_NE(csv[0].problem.find("k1"), std::string::npos);
    EXPECT_NE(csv[1].problem.find("too few"), std::string::npos);
}

// ---------------------------------------------------------------- apply

TEST(ToolApply, EveryLineIsAppliedOrRefusedWithItsReason) {
    // Lines in order: new text applied; 45 applied; "thirty" is no int; 30 equals the stored
    // value; k1 = 9 is outside 10-29's four keys; 99-99 is unknown; the read-only key; the date
    // applied; no prg.
    MemoryStore store = SampleStore();
    store.MakeReadOnly({"10-29", 3, 0, 0});
    std::vector<ApplyLine> lines = ParseValuesText(R"({"values":[
        {"prg":"10-29","k1":0,"value":"TRUNK 1"},
        {"prg":"12-01","k1":1,"k3":2,"value":"45"},
        {"prg":"12-01","k1":0,"value":"thirty"},
        {"prg":"12-01","k1":0,"k3":1,"value":"30"},
        {"prg":"10-29","k1":9,"value":"x"},
        {"prg":"99-99","value":"x"},
        {"prg":"10-29","k1":3,"value":"y"},
        {"prg":"12-03","k2":1,"value":"2024-12-24"},
        {"k1":0,"value":"x"}]})",
                                                   "v");
    const std::vector<ApplyOutcome> outcomes = ApplyValues(store, lines);
    ASSERT_EQ(outcomes.size(), lines.size());
    const ApplyStatus expected[] = {
        ApplyStatus::Applied,   ApplyStatus::Applied, ApplyStatus::Refused,
        ApplyStatus::Unchanged, ApplyStatus::Refused, ApplyStatus::Refused,
        ApplyStatus::Refused,   ApplyStatus::Applied, ApplyStatus::Refused};
    for (size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i].status, expected[i]) << "line " << i + 1;
        EXPECT_EQ(outcomes[i].line.line, static_cast<int>(i + 1));
        if (expected[i] == ApplyStatus::Refused) {
            EXPECT_FALSE(outcomes[i].reason.empty()) << "line " << i + 1;
        }
    }
    EXPECT_NE(outcomes[2].reason.find("not a valid int"), std::string::npos);
    EXPECT_NE(outcomes[4].reason.find("10-29 [9,0,0]"), std::string::npos);
    EXPECT_EQ(outcomes[6].reason, "read-only");
    // before holds the shown value prior to the write, and after holds the value now stored.
    EXPECT_EQ(outcomes[0].before, "LINE");
    EXPECT_EQ(outcomes[0].after, "TRUNK 1");
    EXPECT_EQ(Narrow(store.Values().at({"10-29", 0, 0, 0}).ToString()), "TRUNK 1");
    EXPECT_EQ(store.Values().at({"12-01", 1, 0, 2}).ToInt(), 45);
    EXPECT_EQ(Narrow(store.Values().at({"12-03", 0, 1, 0}).ToString()), "2024-12-24");
    EXPECT_EQ(Narrow(store.Values().at({"10-29", 3, 0, 0}).ToString()), "LINE");
    // The unchanged value was not written again.
    EXPECT_EQ(store.SetCalls(), 4);
}

TEST(ToolApply, AValueShownAsItIsStoredIsNeverRewritten) {
    // Bytes show up to their first zero byte; applying that text back must
    // not replace the stored bytes.
    MemoryStore store;
    // These bytes have a zero inside and a control byte last, so the dump escapes them. Reading
    // that text back must give equal bytes.
    const unsigned char raw[] = {'A', 'B', 0, 'C', 7};
    CVariant bytes;
    bytes.SetBytes(raw, sizeof raw);
    store.AddCommand("10-12", 1, 1, 2, bytes);
    store.AddCommand("12-01", 1, 1, 1, Number(16));
    std::ostringstream dump;
    WriteValues(dump, Format::Csv, CollectValues(store, {}, nullptr), nullptr);
    // The extra line, in the dump's column order, writes 0x10 over 16. Values are compared after
    // parsing, not as text, so this line is Unchanged too.
    std::string csv = dump.str() + "12-01,0,0,0,int,0x10\n";
    const std::vector<ApplyOutcome> outcomes = ApplyValues(store, ParseValuesText(csv, "v"));
    // Three dumped keys (two of 10-12 and one of 12-01) plus the extra line.
    ASSERT_EQ(outcomes.size(), 4u);
    for (const ApplyOutcome& o : outcomes)
        EXPECT_EQ(o.status, ApplyStatus::Unchanged) << DescribeKey(o.line.key) << o.reason;
    EXPECT_EQ(store.SetCalls(), 0);
    EXPECT_EQ(store.Values().at({"10-12", 0, 0, 1}), bytes);
}

namespace {
// A store whose number fields keep only their low byte, as a byte field of
// the library does.
class ByteFieldStore : public MemoryStore {
  public:
    bool Set(const ValueKey& key, const CVariant& value, std::string& why) override {
        // Non-numbers are stored as given. Numbers keep value & 0xFF, so 300 becomes 44 and 256
        // becomes 0.
        if (!value.IsNumber()) return MemoryStore::Set(key, value, why);
        return MemoryStore::Set(key, Number(value.ToInt() & 0xFF), why);
    }
};
} // namespace

TEST(ToolApply, AValueTheFieldStoresDifferentlyIsRefusedAndPutBack) {
    ByteFieldStore store;
    store.AddCommand("14-01", 2, 1, 1, Number(7));
    // ApplyValues checks what the field holds after writing. 300 is stored as 44, so that line is
    // refused and the earlier 7 is written back. 200 fits in a byte and is applied.
    const std::vector<ApplyOutcome> outcomes = ApplyValues(
        store, ParseValuesText("prg,k1,k2,k3,value\n14-01,0,0,0,300\n14-01,1,0,0,200\n", "v"));
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].status, ApplyStatus::Refused);
    EXPECT_EQ(outcomes[0].reason, "the field cannot hold \"300\" (it would store \"44\")");
    EXPECT_EQ(store.Values().at({"14-01", 0, 0, 0}).ToInt(), 7);
    EXPECT_EQ(outcomes[1].status, ApplyStatus::Applied);
    EXPECT_EQ(outcomes[1].after, "200");
    EXPECT_EQ(store.Values().at({"14-01", 1, 0, 0}).ToInt(), 200);

    // WriteChecked answers the same for a single value.
    std::string stored, why;
    // The fourth argument is the value to restore and the fifth the value to write. 256 stores 0,
    // so WriteChecked returns false, puts 200 back and reports "200" in stored. 255 fits and is
    // reported as stored.
    EXPECT_FALSE(WriteChecked(store, {"14-01", 1, 0, 0}, Number(200), Number(256), stored, why));
    EXPECT_EQ(stored, "200");
    EXPECT_EQ(store.Values().at({"14-01", 1, 0, 0}).ToInt(), 200);
    EXPECT_TRUE(WriteChecked(store, {"14-01", 1, 0, 0}, Number(200), Number(255), stored, why));
    EXPECT_EQ(stored, "255");
}

// ------------------------------------------------------------------ diff

TEST(ToolDiff, DifferencesCoverChangedAndOneSidedValues) {
    const std::vector<ValueRecord> a = {{{"10-28", 0, 0, 0}, "text", "gone"},
                                        {{"10-29", 0, 0, 0}, "text", "LINE"},
                                        {{"10-29", 1, 0, 0}, "text", "same"},
                                        {{"12-01", 0, 0, 0}, "int", "30"}};
    const std::vector<ValueRecord> b = {{{"10-29", 0, 0, 0}, "text", "TRUNK"},
                                        {{"10-29", 1, 0, 0}, "text", "same"},
                                        {{"10-46", 0, 0, 1}, "int", "5"},
                                        {{"12-01", 0, 0, 0}, "int", "30"}};
    // Entries come out in key order: 10-28 only in a, 10-29 [0,0,0] changed, and 10-46 only in b.
    // Equal values are left out, so a compared with itself gives nothing.
    const std::vector<DiffEntry> d = CompareValues(a, b);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].key.prg, "10-28");
    EXPECT_EQ(d[0].from, std::optional<std::string>("gone"));
    EXPECT_FALSE(d[0].to.has_value());
    EXPECT_EQ(d[1].key, (ValueKey{"10-29", 0, 0, 0}));
    EXPECT_EQ(d[1].from, std::optional<std::string>("LINE"));
    EXPECT_EQ(d[1].to, std::optional<std::string>("TRUNK"));
    EXPECT_EQ(d[2].key, (ValueKey{"10-46", 0, 0, 1}));
    EXPECT_FALSE(d[2].from.has_value());
    EXPECT_TRUE(CompareValues(a, a).empty());

    std::ostringstream text;
    WriteDiff(text, Format::Text, d, "a.dat", "b.dat");
    EXPECT_NE(text.str().find("(absent)"), std::string::npos);
    // The three entries lie in three commands, 10-28, 10-29 and 10-46. The text form writes
    // "(absent)" for a missing side and nothing at all for an empty diff.
    EXPECT_NE(text.str().find("3 values differ in 3 commands"), std::string::npos);
    std::ostringstream none;
    WriteDiff(none, Format::Text, {}, "a.dat", "b.dat");
    EXPECT_EQ(none.str(), "");
}

TEST(ToolDiff, AppliedDiffsTurnOneDatabaseIntoTheOther) {
    MemoryStore a = SampleStore();
    MemoryStore b = SampleStore();
    b.Put({"10-29", 2, 0, 0}, Text("TRUNK, \"3\""));
    b.Put({"12-01", 1, 0, 1}, Number(-4));
    b.Put({"12-03", 0, 1, 0}, Record(CVariant::kKindDate, "2030-06-15"));
    a.Put({"10-29", 0, 0, 0}, Text("ONLY A"));
    const std::vector<ValueRecord> va = CollectValues(a, {}, nullptr);
    const std::vector<ValueRecord> vb = CollectValues(b, {}, nullptr);
    // b differs from a in three keys changed through b and one changed through a, so there are
    // four entries.
    const std::vector<DiffEntry> forward = CompareValues(va, vb);
    ASSERT_EQ(forward.size(), 4u);

    // diff --reverse A B, applied to B, gives A back ...
    std::ostringstream reverse;
    // Reverse swaps from and to, so the diff turns b back into a. Every from-value matches b, so
    // each line must be Applied.
    WriteDiff(reverse, Format::Json, Reverse(forward), "b.dat", "a.dat");
    for (const ApplyOutcome& o : ApplyValues(b, ParseValuesText(reverse.str(), "r.json")))
        EXPECT_EQ(o.status, ApplyStatus::Applied) << DescribeKey(o.line.key) << ": " << o.reason;
    EXPECT_EQ(Texts(CollectValues(b, {}, nullptr)), Texts(va));

    // ... and the forward diff applied to A gives B.
    std::ostringstream json;
    WriteDiff(json, Format::Json, forward, "a.dat", "b.dat");
    for (const ApplyOutcome& o : ApplyValues(a, ParseValuesText(json.str(), "d.json")))
        EXPECT_EQ(o.status, ApplyStatus::Applied) << DescribeKey(o.line.key) << ": " << o.reason;
    EXPECT_EQ(Texts(CollectValues(a, {}, nullptr)), Texts(vb));
}

TEST(ToolDiff, ADiffIsRefusedWhereTheFileDoesNotHoldItsFromValue) {
    MemoryStore store = SampleStore();
    store.Put({"10-29", 1, 0, 0}, Text("EDITED"));
    // A diff line is applied only where the store holds its from-value. The second line finds
    // "EDITED" and is refused with that value quoted. The third claims no value where one exists.
    // A line without a to-value is Skipped, even when from is absent as well.
    const std::vector<DiffEntry> d = {
        {{"10-29", 0, 0, 0}, "LINE", "NEW 0"},      // matches: applied
        {{"10-29", 1, 0, 0}, "LINE", "NEW 1"},      // the file was edited meanwhile
        {{"10-29", 2, 0, 0}, std::nullopt, "x"},    // the diff says there is no value
        {{"10-29", 3, 0, 0}, "LINE", std::nullopt}, // the target lacks it: nothing to set
        {{"10-28", 0, 0, 0}, std::nullopt, std::nullopt}};
    std::ostringstream json;
    WriteDiff(json, Format::Json, d, "x", "y");
    const std::vector<ApplyOutcome> o = ApplyValues(store, ParseValuesText(json.str(), "d"));
    ASSERT_EQ(o.size(), 5u);
    EXPECT_EQ(o[0].status, ApplyStatus::Applied);
    EXPECT_EQ(o[1].status, ApplyStatus::Refused);
    EXPECT_NE(o[1].reason.find("\"EDITED\""), std::string::npos) << o[1].reason;
    EXPECT_EQ(o[2].status, ApplyStatus::Refused);
    EXPECT_EQ(o[3].status, ApplyStatus::Skipped);
    EXPECT_EQ(o[4].status, ApplyStatus::Skipped);
    // Refused lines leave their stored values untouched.
    EXPECT_EQ(Narrow(store.Values().at({"10-29", 1, 0, 0}).ToString()), "EDITED");
    EXPECT_EQ(Narrow(store.Values().at({"10-29", 2, 0, 0}).ToString()), "LINE");
}

// --------------------------------------------------------------- convert

TEST(ToolConvert, CommandsAreClassifiedByWhatTheConversionDid) {
    const std::vector<std::string> srcCommands = {"10-01", "10-28", "13-01", "20-02", "90-99"};
    const std::vector<ValueRecord> src = {
        {{"10-01", 0, 0, 0}, "int", "1"},    {{"10-28", 0, 0, 0}, "text", "sip"},
        {{"13-01", 0, 0, 0}, "text", "100"}, {{"13-01", 1, 0, 0}, "text", "101"},
        {{"20-02", 0, 0, 0}, "int", "1"},    {{"20-02", 0, 0, 1}, "int", "2"}};
    const std::vector<std::string> dstCommands = {"10-01", "10-46", "13-01", "20-02", "90-99"};
    const std::vector<ValueRecord> dst = {
        {{"10-01", 0, 0, 0}, "int", "1"},    {{"10-46", 0, 0, 0}, "int", "0"},
        {{"10-46", 0, 0, 1}, "int", "0"},    {{"13-01", 0, 0, 0}, "text", "100"},
        {{"13-01", 1, 0, 0}, "text", "101"}, {{"13-01", 2, 0, 0}, "text", ""},
        {{"20-02", 0, 0, 0}, "int", "1"},    {{"20-02", 0, 0, 1}, "int", "7"}};
    // Destination commands are reported in their own order, followed by source-only commands;
    // 10-28 is therefore last, Dropped, with its one value counted as removed.
    const std::vector<CommandReport> r = ClassifyConversion(srcCommands, src, dstCommands, dst);
    ASSERT_EQ(r.size(), 6u);
    struct Expect {
        const char* prg;
        CommandReport::Kind kind;
        int same, changed, added, removed;
    } expected[] = {{"10-01", CommandReport::Carried, 1, 0, 0, 0},
                    {"10-46", CommandReport::Default, 0, 0, 2, 0},
                    {"13-01", CommandReport::Converted, 2, 0, 1, 0},
                    {"20-02", CommandReport::Converted, 1, 1, 0, 0},
                    {"90-99", CommandReport::Carried, 0, 0, 0, 0},
                    {"10-28", CommandReport::Dropped, 0, 0, 0, 1}};
    // Carried means every value is kept, including a command with no values on either side
    // (90-99). Default is a command found only in the destination, with its values counted as
    // added. Converted is a shared command with added or changed values: 13-01 gains an empty
    // third key, and 20-02 [0,0,1] goes from 2 to 7.
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].prg, expected[i].prg);
        EXPECT_EQ(r[i].kind, expected[i].kind) << r[i].prg;
        EXPECT_EQ(r[i].same, expected[i].same) << r[i].prg;
        EXPECT_EQ(r[i].changed, expected[i].changed) << r[i].prg;
        EXPECT_EQ(r[i].added, expected[i].added) << r[i].prg;
        EXPECT_EQ(r[i].removed, expected[i].removed) << r[i].prg;
    }
}

// ------------------------------------------------------------ data files

namespace {

// Little-endian: the low byte goes first.
void PutLe32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Exactly 16 characters, the width of the specification at the start of an image.
const std::string kSpec = std::string("TEST KTS DATA FI", 16);

// header, sections of the given payload lengths, check value, trailer
std::vector<uint8_t> Image(int kind, const std::vector<uint32_t>& sections,
                           const std::vector<std::pair<uint16_t, std::string>>& session) {
    // Layout: 16 specification bytes, then a flag byte (1 without session records, 0xFF with
    // them), then the kind. Each section follows as a 4-byte length and its payload, then a 4-byte
    // check value. Each session record is a 2-byte id, a 4-byte length and its data, and the total
    // size of those records comes last when there are any.
    std::vector<uint8_t> b(kSpec.begin(), kSpec.end());
    b.push_back(session.empty() ? 1 : 0xFF);
    b.push_back(static_cast<uint8_t>(kind));
    for (size_t s = 0; s < sections.size(); ++s) {
        PutLe32(b, sections[s]);
        // Only a 24-byte first section of kind 0 or 1 gets a version record; all other payloads
        // are filled with 0xAB.
        if (s == 0 && (kind == 0 || kind == 1) && sections[s] == 24) {
            const uint8_t record[24] = {1, '8', 0, 0, 0, 0, 0, 0, 0, 0, '2', 0,
                                        0, 0,   0, 0, 0, 0, 0, 0, 0, 0, 0,   6};
            b.insert(b.end(), record, record + 24);
        } else {
            b.insert(b.end(), sections[s], 0xAB);
        }
    }
    PutLe32(b, 0x12345678);
    uint32_t m = 0;
    for (const auto& [id, data] : session) {
        b.push_back(static_cast<uint8_t>(id));
        b.push_back(static_cast<uint8_t>(id >> 8));
        PutLe32(b, static_cast<uint32_t>(data.size()));
        b.insert(b.end(), data.begin(), data.end());
        // Each record adds 6 header bytes to its data: {7, "abc"} counts 9 and {2, "session"}
        // counts 13, so m is 22.
        m += 6 + static_cast<uint32_t>(data.size());
    }
    if (m) PutLe32(b, m);
    return b;
}

} // namespace

TEST(ToolDataFile, TheFrameShowsSectionsVersionAndSessionRecords) {
    const std::vector<uint8_t> bytes = Image(0, {24, 10, 0, 300}, {{7, "abc"}, {2, "session"}});
    // The accepted list holds two specifications, and the image matches the second.
    const ContainerInfo info = ReadContainer(bytes, {"OTHER", kSpec}, "a.dat");
    EXPECT_EQ(info.specification, "TEST KTS DATA FI");
    EXPECT_EQ(info.dataKind, 0);
    // The flag is 0xFF because Image wrote session records.
    EXPECT_EQ(info.trailerFlag, 0xFF);
    ASSERT_TRUE(info.hasVersion);
    EXPECT_EQ(info.version.nCountry, 1);
    EXPECT_EQ(info.version.nMainVersion, 8);
    EXPECT_EQ(info.version.nSubVersion, 2);
    EXPECT_EQ(info.version.nModel, 6);
    ASSERT_EQ(info.sections.size(), 4u);
    // Section sizes include their 4-byte length. The first section starts at 18, right after the
    // specification, flag and kind, and spans 4 + 24 = 28 bytes, so the next starts at 46. An
    // empty section still takes 4 bytes and a 300-byte one takes 304.
    EXPECT_EQ(info.sections[0].offset, 18u);
    EXPECT_EQ(info.sections[0].bytes, 28u);
    EXPECT_EQ(info.sections[0].mb, 1);
    EXPECT_EQ(info.sections[1].offset, 46u);
    EXPECT_EQ(info.sections[1].bytes, 14u);
    EXPECT_EQ(info.sections[1].mb, -1);
    EXPECT_EQ(info.sections[2].bytes, 4u);
    EXPECT_EQ(info.sections[3].bytes, 304u);
    EXPECT_TRUE(info.sectionsComplete);
    EXPECT_EQ(info.checkValue, 0x12345678u);
    ASSERT_EQ(info.session.size(), 2u);
    EXPECT_EQ(info.session[0].id, 7);
    EXPECT_EQ(info.session[0].length, 3u);
    EXPECT_EQ(info.session[1].id, 2);
    EXPECT_EQ(info.session[1].length, 7u);
}

TEST(ToolDataFile, ASingleBlockImageNamesItsBlockAndAShortPayloadIsNoticed) {
    const ContainerInfo one = ReadContainer(Image(3, {40}, {}), {kSpec}, "mb3.dat");
    // Kind 3 carries no version record, and its single section is reported with mb 3, equal to the
    // image's kind.
    EXPECT_FALSE(one.hasVersion);
    ASSERT_EQ(one.sections.size(), 1u);
    EXPECT_EQ(one.sections[0].mb, 3);
    EXPECT_TRUE(one.sectionsComplete);
    EXPECT_TRUE(one.session.empty());

    std::vector<uint8_t> cut = Image(0, {24, 100}, {});
    // Image(0, {24, 100}) is 154 bytes: an 18-byte head, a 28-byte first section, a 104-byte
    // second section and a 4-byte check value. Removing 20 bytes leaves 84 bytes after the second
    // length field where 100 are claimed. Only the first section is then listed, and
    // sectionsComplete is false.
    cut.erase(cut.begin() + 60, cut.begin() + 80); // a section longer than what is left
    const ContainerInfo broken = ReadContainer(cut, {kSpec}, "cut.dat");
    EXPECT_EQ(broken.sections.size(), 1u);
    EXPECT_FALSE(broken.sectionsComplete);
}

TEST(ToolDataFile, BytesThatAreNoDataFileAreRefusedWithTheReason) {
    std::vector<uint8_t> shortFile(kSpec.begin(), kSpec.end());
    // 21 bytes is one short of the 22 the reader asks for, and an empty input reports 0 bytes
    // against the same minimum. Every message starts with the file name and "is not a data file".
    shortFile.resize(21, 0);
    std::vector<uint8_t> otherSpec = Image(0, {24}, {});
    otherSpec[3] = 'X';
    const std::pair<std::vector<uint8_t>, const char*> cases[] = {
        {{}, "0 bytes, at least 22"},
        {shortFile, "21 bytes"},
        {otherSpec, "unknown file specification"}};
    for (const auto& [bytes, message] : cases) {
        try {
            ReadContainer(bytes, {kSpec}, "x.dat");
            ADD_FAILURE() << message;
        } catch (const ToolError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("x.dat is not a data file", 0), 0u);
        }
    }
}

// ------------------------------------------------------------------ cards

TEST(ToolCards, PortListsFollowTheDefaultsNumbering) {
    // Each item is kind:list, and ports are numbered from 1 across all items. Each row holds that
    // number, the port, the port minus one and the kind's code (tel 0, trunk 1, other 3). A
    // numeric kind such as "4" is used as the code itself.
    const std::vector<tagPortRecord> ports = ParsePorts({"tel:9-12", "trunk:1,3", "other:7"});
    ASSERT_EQ(ports.size(), 7u);
    const int expected[7][4] = {{1, 9, 8, 0}, {2, 10, 9, 0}, {3, 11, 10, 0}, {4, 12, 11, 0},
                                {5, 1, 0, 1}, {6, 3, 2, 1},  {7, 7, 6, 3}};
    for (size_t i = 0; i < ports.size(); ++i)
        for (int p = 0; p < 4; ++p)
            EXPECT_EQ(ports[i].nProperty[p], expected[i][p]) << i;
    // The summary starts with the count. Consecutive ports of one kind merge into a range, while
    // trunk 1 and 3 stay apart, and no ports give "0".
    EXPECT_EQ(PortSummary(ports), "7: tel 9-12, trunk 1, trunk 3, other 7");
    EXPECT_EQ(PortSummary({}), "0");
    EXPECT_EQ(ParsePorts({"4:1-2"})[1].nProperty[3], 4);

    // Refused forms: no colon, an unknown kind name, port 0, a descending range and a non-number.
    for (const char* bad : {"tel", "phone:1-8", "tel:0-3", "tel:8-1", "trunk:x"})
        EXPECT_THROW(ParsePorts({bad}), ToolError) << bad;
}
