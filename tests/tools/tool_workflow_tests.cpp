// The ktspkg program run as a process on real databases of the bundled
// models: editing values, dumps and diffs applied back, the hardware
// configuration, imports, conversions, linked systems, session records, and
// damaged files.
#include "tool_process.h"

#include "api/package_api.h"
#include "platform/app_folder.h"
#include "platform/error.h"
#include "platform/request.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace ktspkg_test;

namespace {

// One bundled model and version the loops below run against; each entry pairs the arguments that
// create it with the values info and get are expected to report for it.
struct Bundled {
    std::vector<std::string> model; // arguments of "new"
    // The model number that "info --format json" must report under version.model; both MDW-400L
    // entries share 6.
    int code;
    // The main version number expected under version.main, and compared again in the JSON output
    // of get.
    int version;
    std::string description; // as DescribeVersion gives it
    std::string trunk3;      // default name of trunk 3 (10-29 [2,0,0])
};

// Three entries: the two MDW-400L ones differ only in version, and the version 8 one also passes
// --country, which must still give country 1. Each loop over this array creates a fresh database
// per entry, and description feeds SCOPED_TRACE so a failure names the entry.
const Bundled kBundled[] = {
    {{"--model", "MDW-100", "--version", "5"},
     4,
     5,
     "model 4 (MDW-100) version 5.0, country 1 (USA)",
     "LINE 03"},
    {{"--model", "MDW-400L", "--version", "7"},
     6,
     7,
     "model 6 (MDW-400L) version 7.0, country 1 (USA)",
     "LINE 003"},
    {{"--model", "MDW-400L", "--version", "8", "--country", "USA"},
     6,
     8,
     "model 6 (MDW-400L) version 8.0, country 1 (USA)",
     "LINE 003"},
};

const std::vector<std::string> kV7 = {"--model", "MDW-400L", "--version", "7"};
// The smallest bundled database, for the walks over every value.
const std::vector<std::string> kMdw100 = {"--model", "MDW-100", "--version", "5"};

// Commands every bundled version has: names, numbers, times, dates and
// times, bytes (an IP address), dial digits and a BCD timer.
const std::string kCommands = "10-01,10-12,10-29,12-01,12-02,14-01,14-02,15-02";

// Splits text at newlines with getline. A final newline does not add an empty element, so "a\nb\n"
// gives two lines, and empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The columns of a text table row (separated by two or more blanks).
std::vector<std::string> Columns(const std::string& row) {
    static const std::regex gap(" {2,}");
    std::vector<std::string> out;
    for (std::sregex_token_iterator it(row.begin(), row.end(), gap, -1), end; it != end; ++it)
        if (!it->str().empty()) out.push_back(*it);
    return out;
}

// A substring test, so most expectations check one line of output without failing on the lines
// around it.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Expects a refusal: exit 2, the message on standard error, nothing on
// standard output.
void ExpectRefused(const Result& r, const std::string& what, const std::string& message) {
    // Checked first so that a crash is reported as one and not only as a wrong exit code.
    EXPECT_TRUE(r.exited) << what << " crashed";
    EXPECT_EQ(r.code, 2) << what << "\n" << r.out << r.err;
    // rfind with position 0 can only match at the start, so it returns 0 exactly when standard
    // error begins with the prefix.
    EXPECT_EQ(r.err.rfind("ktspkg: error: ", 0), 0u) << what << "\n" << r.err;
    EXPECT_TRUE(Contains(r.err, message))
        << what << "\nexpected: " << message << "\ngot: " << r.err;
}

} // namespace

// ------------------------------------------------------------ get, set, reset

TEST_F(ToolProcess, EditsRoundTripOnEveryBundledVersion) {
    // Every entry reuses the path db.dat, and the file is removed at the end of the iteration, so
    // the next NewDatabase starts from nothing.
    for (const Bundled& b : kBundled) {
        SCOPED_TRACE(b.description);
        const std::string file = NewDatabase("db.dat", b.model);
        // The bytes of the new database, kept so the final reset can be compared with them byte
        // for byte.
        const std::string fresh = ReadAll(file);

        // info: version, data kind, memory blocks, session information.
        const Result text = Ok({"info", file});
        // The labels in info's text output are padded to one width, so the expected lines include
        // the blanks exactly.
        EXPECT_TRUE(Contains(text.out, "version:        " + b.description + "\n")) << text.out;
        EXPECT_TRUE(Contains(text.out, "data kind:      0 (whole database)\n")) << text.out;
        EXPECT_TRUE(Contains(text.out, " (fits the data)\n")) << text.out;
        EXPECT_TRUE(Contains(text.out, "session information: 0 record(s)\n")) << text.out;
        const json info = json::parse(Ok({"info", file, "--format", "json"}).out);
        EXPECT_EQ(info.at("version").at("model").get<int>(), b.code);
        EXPECT_EQ(info.at("version").at("main").get<int>(), b.version);
        EXPECT_EQ(info.at("version").at("country").get<int>(), 1);
        EXPECT_EQ(info.at("data_kind").get<int>(), 0);
        // The size in the JSON output must equal the length of the file on disk.
        EXPECT_EQ(info.at("size").get<size_t>(), fresh.size());
        EXPECT_TRUE(info.at("sections_complete").get<bool>());
        EXPECT_TRUE(info.at("check_value_ok").get<bool>());
        EXPECT_EQ(info.at("sections")[0].at("mb").get<int>(), 1);
        // Ties the two formats together: the section count in the text line must equal the length
        // of the JSON sections array.
        EXPECT_TRUE(
            Contains(text.out, "memory blocks:  " + std::to_string(info.at("sections").size()) +
                                   " data sections\n"))
            << text.out;
        EXPECT_TRUE(info.at("session").empty());

        // set: a name, a number and a time; get shows them as set.
        EXPECT_EQ(Ok({"get", file, "10-29", "2", "0", "0"}).out, b.trunk3 + "\n");
        // The ring and night values are read before any edit so the test can pick a different
        // value to set and can later check that reset restores exactly these.
        const std::string ring = Ok({"get", file, "14-01", "1", "0", "5"}).out;
        const std::string night = Ok({"get", file, "12-02", "0", "0", "0"}).out;
        EXPECT_EQ(Ok({"set", file, "10-29", "2", "0", "0", "SALES"}).out,
                  "10-29 [2,0,0]: \"" + b.trunk3 + "\" -> \"SALES\"\n");
        // Sets 4 when the field holds 3 and 3 otherwise, so the set changes the value whatever the
        // default is.
        Ok({"set", file, "14-01", "1", "0", "5", ring == "3\n" ? "4" : "3"});
        // substr drops the newline that get appends. The input "10:30" is stored and echoed as
        // "10:30:00", so set reports the stored form, not the typed one.
        EXPECT_EQ(Ok({"set", file, "12-02", "0", "0", "0", "10:30"}).out,
                  "12-02 [0,0,0]: \"" + night.substr(0, night.size() - 1) + "\" -> \"10:30:00\"\n");
        EXPECT_EQ(Ok({"get", file, "10-29", "2", "0", "0"}).out, "SALES\n");
        EXPECT_EQ(Ok({"get", file, "14-01", "1", "0", "5"}).out, ring == "3\n" ? "4\n" : "3\n");
        EXPECT_EQ(Ok({"get", file, "12-02", "0", "0", "0"}).out, "10:30:00\n");
        // get with only two keys returns the values under them; for trunk 2 of 10-29 exactly one
        // value is expected.
        const json trunk = json::parse(Ok({"get", file, "10-29", "2", "--format", "json"}).out);
        ASSERT_EQ(trunk.at("values").size(), 1u);
        EXPECT_EQ(trunk.at("values")[0].at("value").get<std::string>(), "SALES");
        EXPECT_EQ(trunk.at("version").at("main").get<int>(), b.version);
        // Setting the value a field holds changes nothing.
        EXPECT_EQ(Ok({"set", file, "10-29", "2", "0", "0", "SALES"}).out,
                  "10-29 [2,0,0]: \"SALES\" (unchanged)\n");

        // reset: one value, then a whole command, back to the defaults: the
        // file is the new database again, byte for byte.
        EXPECT_EQ(Ok({"reset", file, "10-29", "2", "0", "0"}).out,
                  "10-29 [2,0,0]: \"SALES\" -> \"" + b.trunk3 + "\" (default)\n");
        // reset with only a command name returns every value of 14-01 to its default, including
        // [1,0,5] set above.
        Ok({"reset", file, "14-01"});
        Ok({"reset", file, "12-02", "0", "0", "0"});
        EXPECT_EQ(Ok({"get", file, "14-01", "1", "0", "5"}).out, ring);
        EXPECT_EQ(Ok({"get", file, "12-02", "0", "0", "0"}).out, night);
        // Compares raw bytes, so reset must restore each byte it touched and not only what get
        // reads back.
        EXPECT_TRUE(ReadAll(file) == fresh) << "the reset database differs from a new one";
        fs::remove(file);
    }
}

TEST_F(ToolProcess, SetRefusesWhatTheFieldCannotHoldAndLeavesTheFile) {
    // The file is created once and must stay byte-identical through every refused case below.
    const std::string file = NewDatabase("db.dat", kV7);
    const std::string before = ReadAll(file);
    // One refused set: the arguments that follow "set FILE", and a fragment the error message must
    // contain.
    const struct Case {
        std::vector<std::string> args; // after "set FILE"
        std::string message;
    } cases[] = {
        // A byte, a one-bit flag, a two-digit field and a twelve-letter name.
        {{"14-01", "1", "0", "5", "300"}, "cannot set 14-01 [1,0,5]: "},
        {{"14-01", "1", "0", "2", "2"}, "cannot set 14-01 [1,0,2]: "},
        {{"15-07", "0", "0", "0", "5"}, "cannot set 15-07 [0,0,0]: "},
        {{"10-29", "0", "0", "0", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}, "cannot set 10-29 [0,0,0]: "},
        {{"12-01", "0", "0", "0", "soon"}, "\"soon\" is not a valid int value"},
        {{"12-02", "0", "0", "0", "half past ten"}, "(HH:MM:SS)"},
        {{"99-99", "0", "0", "0", "1"}, "cannot read 99-99 [0,0,0]: "},
        {{"14-01", "999", "0", "5", "1"}, "cannot read 14-01 [999,0,5]: "},
    };
    // Each case must exit 2 with the message, print nothing on standard output and leave the
    // file's bytes as they were.
    for (const Case& c : cases) {
        std::vector<std::string> args{"set", file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = Run(args);
        ExpectRefused(r, Describe(args), c.message);
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_TRUE(ReadAll(file) == before) << Describe(args) << " changed the file";
    }
    // A value the field stores differently is named with what it would store.
    const Result cut = Run({"set", file, "15-07", "0", "0", "0", "5"});
    EXPECT_TRUE(Contains(cut.err, "it would store \"05\"")) << cut.err;
    EXPECT_EQ(Ok({"set", file, "15-07", "0", "0", "0", "05"}).code, 0);
}

TEST_F(ToolProcess, AnEditIsWrittenOnlyWhenTheSavedFileKeepsIt) {
    // Every written file is loaded again before it replaces the database: a
    // value the saved file does not hold is refused, whichever command set it.
    const std::string file = NewDatabase("db.dat", kV7);
    const std::string before = ReadAll(file);
    const std::string values = PathOf("values.csv");
    // Two lines: the 16-01 value, which may not survive a save, and a plain 10-29 name. The apply
    // below shows whether one lost value blocks the other.
    WriteAll(values, "prg,k1,k2,k3,value\n16-01,0,0,0,5551234\n10-29,0,0,0,SALES\n");
    // Run and not Ok, because whether this succeeds depends on what the library keeps when it
    // saves.
    const Result set = Run({"set", file, "16-01", "0", "0", "0", "5551234"});
    ASSERT_TRUE(set.exited);
    // If the library keeps 16-01, the set and the apply both succeed, and the test stops there.
    if (set.code == 0) {
        EXPECT_EQ(Ok({"get", file, "16-01", "0", "0", "0"}).out, "5551234\n");
        Ok({"apply", file, values});
        EXPECT_EQ(Ok({"get", file, "10-29", "0", "0", "0"}).out, "SALES\n");
        return;
    }
    // The library loses personal speed dials (16-01) when it saves a file.
    ExpectRefused(set, "set 16-01",
                  "cannot set 16-01 [0,0,0]: the library accepts the change but the file it "
                  "writes does not keep it (16-01 [0,0,0] holds \"\" instead of \"5551234\"); " +
                      file + " left as it was");
    EXPECT_TRUE(ReadAll(file) == before);
    const Result apply = Run({"apply", file, values});
    ExpectRefused(apply, "apply", "cannot write " + file + ": the library accepts the change");
    EXPECT_TRUE(ReadAll(file) == before);
    EXPECT_EQ(Ok({"get", file, "10-29", "0", "0", "0"}).out, "LINE 001\n");
    // After the refusals, no file whose name contains ".ktspkg-" may remain in the test directory.
    for (const auto& item : fs::directory_iterator(Dir()))
        EXPECT_FALSE(Contains(item.path().filename().string(), ".ktspkg-")) << item.path();
}

TEST_F(ToolProcess, BytesThatAreNoTextShowEscapedAndSurviveAnEdit) {
    const std::string file = NewDatabase("db.dat", kV7);
    // The address 10.0.0.5 (a zero byte inside), and a name with a backslash.
    Ok({"set", file, "10-12", "0", "0", "0", "\\x0a\\x00\\x00\\x05"});
    // "A\\B" passes A\B: a name holding one real backslash.
    Ok({"set", file, "10-29", "1", "0", "0", "A\\B"});
    EXPECT_EQ(Ok({"get", file, "10-12", "0", "0", "0"}).out, "\\x0a\\x00\\x00\\x05\n");
    // get shows the real backslash doubled, so it cannot be read as the start of a \x escape.
    EXPECT_EQ(Ok({"get", file, "10-29", "1", "0", "0"}).out, "A\\\\B\n");
    const std::string csv = Ok({"dump", file, "--prg", "10-12,10-29", "--format", "csv"}).out;
    // CSV dump lines are prg,k1,k2,k3,kind,value, and both fields are of kind "bytes". The leading
    // "\n" makes the match start at the beginning of a line.
    EXPECT_TRUE(Contains(csv, "\n10-12,0,0,0,bytes,\\x0a\\x00\\x00\\x05\n")) << csv;
    EXPECT_TRUE(Contains(csv, "\n10-29,1,0,0,bytes,A\\\\B\n")) << csv;
    // The escaped form is read back as the same bytes: nothing to change.
    EXPECT_EQ(Ok({"set", file, "10-29", "1", "0", "0", "A\\\\B"}).out,
              "10-29 [1,0,0]: \"A\\\\B\" (unchanged)\n");
}

// --------------------------------------------------------------- dump, apply

TEST_F(ToolProcess, DumpAppliedToANewDatabaseDumpsTheSame) {
    // Values of every kind, the name with a comma and quotes.
    const std::string changes = PathOf("changes.csv");
    // Six value lines, one per command of kCommands except 12-01 and 14-01. Under CSV quoting,
    // "A,""B""" stands for the name A,"B".
    WriteAll(changes, "prg,k1,k2,k3,value\n"
                      "10-29,0,0,0,\"A,\"\"B\"\"\"\n"
                      "10-12,0,0,0,\\x0a\\x00\\x00\\x05\n"
                      "12-02,0,0,0,07:45\n"
                      "14-02,3,0,0,5551234\n"
                      "10-01,0,0,0,2024-05-06 07:08:09\n"
                      "15-02,1,0,0,RECEPTION\n");
    // The same changes go into each bundled database; fresh.dat is removed at the end of each
    // pass.
    for (const Bundled& b : kBundled) {
        SCOPED_TRACE(b.description);
        // The bytes of a new database. They seed both the source and each target, so every format
        // starts from the same file.
        const std::string fresh = ReadAll(NewDatabase("fresh.dat", b.model));
        const std::string source = PathOf("source.dat");
        WriteAll(source, fresh);
        EXPECT_TRUE(Contains(Ok({"apply", source, changes}).out, "summary: 6 applied, "));
        EXPECT_EQ(Ok({"get", source, "10-29", "0", "0", "0"}).out, "A,\"B\"\n");
        for (const std::string format : {"json", "csv"}) {
            SCOPED_TRACE(format);
            const std::string first =
                Ok({"dump", source, "--prg", kCommands, "--format", format}).out;
            const std::string values = PathOf("values." + format);
            WriteAll(values, first);
            const std::string target = PathOf("target.dat");
            WriteAll(target, fresh);
            const Result applied = Ok({"apply", target, values});
            // The dump lists every value of the eight commands, but only the six lines that differ
            // from the new database count as applied; the rest are unchanged.
            EXPECT_TRUE(Contains(applied.out, "summary: 6 applied, ")) << applied.out;
            EXPECT_TRUE(Contains(applied.out, " 0 refused\nwritten: " + target + "\n"))
                << applied.out;
            // The round trip must give the same dump text and the same file bytes as the source.
            EXPECT_EQ(Ok({"dump", target, "--prg", kCommands, "--format", format}).out, first);
            EXPECT_TRUE(ReadAll(target) == ReadAll(source)) << "the databases differ";
        }
        // Applied again, every line is unchanged and nothing is written.
        const Result again = Ok({"apply", source, PathOf("values.json")});
        EXPECT_TRUE(Contains(again.out, "summary: 0 applied, ")) << again.out;
        EXPECT_FALSE(Contains(again.out, "written:")) << again.out;
        fs::remove(PathOf("fresh.dat"));
    }
}

TEST_F(ToolProcess, DumpOfEveryCommandWorksOrSaysHowToNameThem) {
    const std::string file = NewDatabase("db.dat", kMdw100);
    // No --prg: whether the library can list every command decides which branch is checked.
    const Result all = Run({"dump", file});
    ASSERT_TRUE(all.exited);
    if (all.code == 0) {
        const std::vector<std::string> lines = Lines(all.out);
        const std::set<std::string> every(lines.begin(), lines.end());
        // A repeated line would shrink the set below the line count.
        EXPECT_EQ(every.size(), lines.size()) << "a value is listed twice";
        EXPECT_TRUE(every.count("10-29 [0,0,0] = LINE 01"));
        // Every line of the dump limited to kCommands must also be in the full dump.
        const std::string named = Ok({"dump", file, "--prg", kCommands}).out;
        for (const std::string& line : Lines(named))
            EXPECT_TRUE(every.count(line)) << line;
    } else {
        // The library cannot list the commands: the message says so and how
        // to go on.
        ExpectRefused(all, "dump", "cannot list the commands");
        EXPECT_TRUE(Contains(all.err, "--prg")) << all.err;
    }
    // One unknown command in the list refuses the whole dump.
    ExpectRefused(Run({"dump", file, "--prg", "10-29,99-99"}), "dump --prg 99-99",
                  "unknown command 99-99");
}

TEST_F(ToolProcess, ApplyWithARefusedLineWritesNothingUnlessPartial) {
    const std::string file = NewDatabase("db.dat", kV7);
    const std::string before = ReadAll(file);
    const std::string values = PathOf("values.csv");
    WriteAll(values, "prg,k1,k2,k3,value\n"
                     "10-29,0,0,0,SALES\n"
                     "12-01,0,0,0,soon\n"
                     "12-01,0,1,0,45\n"
                     "14-01,1,0,5,300\n");
    // Read before the apply so that, after --partial, the refused fields can be shown to keep
    // their old values.
    const std::string timer = Ok({"get", file, "12-01", "0", "0", "0"}).out;
    const std::string ring = Ok({"get", file, "14-01", "1", "0", "5"}).out;

    // A plain apply and a --dry-run must report the same lines and both must leave the file
    // unchanged.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"apply", file, values},
          std::vector<std::string>{"apply", file, values, "--dry-run"}}) {
        const Result r = Run(args);
        // Exit 1, not the refusal exit 2: the run is reported line by line, and the refused lines
        // make it fail.
        EXPECT_EQ(r.code, 1) << Describe(args) << "\n" << r.err;
        EXPECT_TRUE(Contains(r.out, "applied  line 2  10-29 [0,0,0]: \"LINE 001\" -> \"SALES\"\n"))
            << r.out;
        EXPECT_TRUE(Contains(r.out, "refused  line 3  12-01 [0,0,0]: \"soon\" is not a valid int"))
            << r.out;
        EXPECT_TRUE(Contains(r.out, "refused  line 5  14-01 [1,0,5]: ")) << r.out;
        EXPECT_TRUE(Contains(r.out, "summary: 2 applied, 0 unchanged, 0 skipped, 2 refused\n"))
            << r.out;
        EXPECT_TRUE(ReadAll(file) == before) << Describe(args) << " changed the file";
    }
    // With --partial the accepted lines are written; the exit code is still 1 because lines were
    // refused.
    const Result partial = Run({"apply", file, values, "--partial"});
    EXPECT_EQ(partial.code, 1);
    EXPECT_TRUE(Contains(partial.out, "written: " + file + "\n")) << partial.out;
    EXPECT_EQ(Ok({"get", file, "10-29", "0", "0", "0"}).out, "SALES\n");
    EXPECT_EQ(Ok({"get", file, "12-01", "0", "1", "0"}).out, "45\n");
    EXPECT_EQ(Ok({"get", file, "12-01", "0", "0", "0"}).out, timer);
    // The refused value was put back before the rest was written.
    EXPECT_EQ(Ok({"get", file, "14-01", "1", "0", "5"}).out, ring);
}

// ---------------------------------------------------------------------- diff

TEST_F(ToolProcess, DiffListsExactlyTheChangesAndItsReverseUndoesThem) {
    // b starts as an exact copy of a; the three sets below are the only differences between them.
    const std::string a = NewDatabase("a.dat", kMdw100);
    const std::string b = PathOf("b.dat");
    fs::copy_file(a, b);
    const std::string ring = Ok({"get", a, "14-01", "1", "0", "5"}).out;
    // Chosen to differ from whatever ring a holds, as in the first test.
    const std::string newRing = ring == "3\n" ? "4" : "3";
    Ok({"set", b, "10-29", "4", "0", "0", "SALES"});
    Ok({"set", b, "14-01", "1", "0", "5", newRing});
    Ok({"set", b, "10-12", "0", "0", "0", "\\x0a\\x00\\x00\\x05"});

    // A diff of a file with itself exits 0 and prints nothing on either stream.
    const Result same = Run({"diff", a, a});
    EXPECT_EQ(same.code, 0) << same.err;
    EXPECT_EQ(same.out, "");
    EXPECT_EQ(same.err, "");

    // Exit 1 signals that values differ.
    const Result text = Run({"diff", a, b});
    EXPECT_EQ(text.code, 1) << text.err;
    const std::vector<std::string> lines = Lines(text.out);
    // The header, three rows and a summary. The rows come in command order (10-12, 10-29, 14-01),
    // not in the order the sets were made.
    ASSERT_EQ(lines.size(), 5u) << text.out;
    // The header names the columns PRG and KEYS and then the two paths, in the order they were
    // given.
    EXPECT_EQ(Columns(lines[0]), (std::vector<std::string>{"PRG", "KEYS", a, b}));
    // The default address of a is shown in the same escaped form that get and dump use.
    EXPECT_EQ(Columns(lines[1]),
              (std::vector<std::string>{"10-12", "[0,0,0]", "\\xc0\\xa8\\x00\\x0a",
                                        "\\x0a\\x00\\x00\\x05"}));
    EXPECT_EQ(Columns(lines[2]),
              (std::vector<std::string>{"10-29", "[4,0,0]", "LINE 05", "SALES"}));
    EXPECT_EQ(
        Columns(lines[3]),
        (std::vector<std::string>{"14-01", "[1,0,5]", ring.substr(0, ring.size() - 1), newRing}));
    EXPECT_EQ(lines[4], "3 values differ in 3 commands");

    // The JSON form holds both paths and the same three differences in the same order, so index 1
    // is the 10-29 row.
    const json forward = json::parse(Run({"diff", a, b, "--format", "json"}).out);
    EXPECT_EQ(forward.at("from").get<std::string>(), a);
    EXPECT_EQ(forward.at("to").get<std::string>(), b);
    EXPECT_EQ(forward.at("summary").at("values").get<int>(), 3);
    ASSERT_EQ(forward.at("differences").size(), 3u);
    EXPECT_EQ(forward.at("differences")[1], (json{{"prg", "10-29"},
                                                  {"k1", 4},
                                                  {"k2", 0},
                                                  {"k3", 0},
                                                  {"from", "LINE 05"},
                                                  {"to", "SALES"}}));

    // Only the named commands.
    const Result named = Run({"diff", a, b, "--prg", "10-29"});
    EXPECT_EQ(named.code, 1);
    EXPECT_EQ(Lines(named.out).size(), 3u) << named.out;
    ExpectRefused(Run({"diff", a, b, "--prg", "99-99"}), "diff --prg 99-99",
                  "unknown command 99-99");

    // The reverse diff applied to b gives a back, byte for byte.
    const Result reverse = Run({"diff", "--reverse", a, b, "--format", "json"});
    EXPECT_EQ(reverse.code, 1);
    WriteAll(PathOf("undo.json"), reverse.out);
    const Result undo = Ok({"apply", b, PathOf("undo.json")});
    EXPECT_TRUE(Contains(undo.out, "summary: 3 applied, 0 unchanged, 0 skipped, 0 refused\n"))
        << undo.out;
    // Byte equality: undoing through the diff leaves no trace in the file.
    EXPECT_TRUE(ReadAll(b) == ReadAll(a)) << "the undone database differs from the original";
    // Applied a second time the diff no longer finds its "from" values.
    const Result twice = Run({"apply", b, PathOf("undo.json")});
    EXPECT_EQ(twice.code, 1);
    EXPECT_TRUE(Contains(twice.out, "the diff expects")) << twice.out;
}

TEST_F(ToolProcess, DiffOfTwoVersionsShowsCommandsOnlyOneHas) {
    const std::string v7 = NewDatabase("v7.dat", kV7);
    // Model 6 given by number names the same model as MDW-400L, whose code is 6 in kBundled.
    const std::string v8 = NewDatabase("v8.dat", {"--model", "6", "--version", "8"});
    // 10-28 is a version 7 command, 10-46 a version 8 one.
    const Result r = Run({"diff", v7, v8, "--prg", "10-28,10-46,10-29", "--format", "json"});
    EXPECT_EQ(r.code, 1) << r.err;
    const json doc = json::parse(r.out);
    int onlyFrom = 0, onlyTo = 0;
    // A command only one side has shows null on the other side: null "to" for 10-28 and null
    // "from" for 10-46.
    for (const json& d : doc.at("differences")) {
        const std::string prg = d.at("prg").get<std::string>();
        EXPECT_NE(prg, "10-29") << d.dump();
        if (prg == "10-28") {
            EXPECT_TRUE(d.at("to").is_null()) << d.dump();
            ++onlyFrom;
        }
        if (prg == "10-46") {
            EXPECT_TRUE(d.at("from").is_null()) << d.dump();
            ++onlyTo;
        }
    }
    EXPECT_GT(onlyFrom, 0);
    EXPECT_GT(onlyTo, 0);
    // The summary counts commands with differences: 10-28 and 10-46.
    EXPECT_EQ(doc.at("summary").at("commands").get<int>(), 2);
}

// ------------------------------------------------------------- configuration

TEST_F(ToolProcess, ConfigOfANewMdw100ShowsTheModelsCabinetsAndCards) {
    const std::string file = NewDatabase("db.dat", {"--model", "MDW-100", "--version", "5"});
    const json doc = json::parse(Ok({"config", file, "--format", "json"}).out);
    ASSERT_EQ(doc.at("systems").size(), 1u);
    const json& system = doc.at("systems")[0];
    EXPECT_EQ(system.at("id").get<int>(), 1);
    const json& cabinets = system.at("cabinets");
    ASSERT_EQ(cabinets.size(), 2u);
    // Two cabinets of six slots numbered 1 to 12 over both; two option
    // sockets 13 and 14 in the first.
    EXPECT_EQ(cabinets[0].at("basic_slots"), json::array({1, 6}));
    EXPECT_EQ(cabinets[1].at("basic_slots"), json::array({7, 12}));
    EXPECT_EQ(cabinets[0].at("optional_slots"), json::array({13, 14}));
    // The second cabinet's begin_slot is 6, one less than its first system-wide slot 7.
    EXPECT_EQ(cabinets[1].at("begin_slot").get<int>(), 6);
    // Collects (card, port count) for each slot of the first cabinet, in slot order.
    std::vector<std::pair<int, size_t>> cards;
    for (const json& slot : cabinets[0].at("slots"))
        cards.emplace_back(slot.at("card").get<int>(), slot.at("ports").size());
    // Slots 1 and 2 hold cards 40 and 42 with 8 ports each, slots 3 and 4 card 41 with 4, and
    // slots 5 and 6 are empty (card 0, no ports). Slot 5 is free, so later tests assign into it.
    const std::vector<std::pair<int, size_t>> defaults = {{40, 8}, {42, 8}, {41, 4},
                                                          {41, 4}, {0, 0},  {0, 0}};
    EXPECT_EQ(cards, defaults);
    EXPECT_EQ(cabinets[1].at("slots").size(), 6u);
    for (const json& slot : cabinets[1].at("slots"))
        EXPECT_EQ(slot.at("card").get<int>(), 0);

    const std::string text = Ok({"config", file}).out;
    EXPECT_TRUE(Contains(text, "system 1: 2 cabinets\n")) << text;
    EXPECT_TRUE(
        Contains(text, "  cabinet 1: 6 slots (system-wide 1-6, basic 1-6, optional 13-14)\n"))
        << text;
    EXPECT_TRUE(Contains(text, "  cabinet 2: 6 slots (system-wide 7-12, basic 7-12, optional -)\n"))
        << text;
    // The text row of slot 1: slot, card 40, 8 ports, then the range of telephone numbers 1-8.
    EXPECT_TRUE(std::regex_search(text, std::regex("\n +1 +40 +8: tel 1-8\n"))) << text;
    const std::string ports = Ok({"config", file, "--ports"}).out;
    // With --ports, the listing has a row for slot 3, card 41, whose ports are marked trunk.
    EXPECT_TRUE(std::regex_search(ports, std::regex("\n +3 +41 +4 +4 +4 +3 +trunk\n"))) << ports;
}

TEST_F(ToolProcess, CardsAreAssignedAndRemovedOrRefusedWithTheFileLeftAlone) {
    for (const Bundled& b : kBundled) {
        SCOPED_TRACE(b.description);
        const std::string file = NewDatabase("db.dat", b.model);
        const std::string before = ReadAll(file);
        // Assigning card 40 to the empty slot 5 with telephone numbers 17-24; the output shows the
        // change from card 0.
        EXPECT_EQ(Ok({"assign-card", file, "--cabinet", "1", "--slot", "5", "--card", "40",
                      "--ports", "tel:17-24"})
                      .out,
                  "cabinet 1 slot 5: card 0 -> 40 (ports 8: tel 17-24)\n");
        const json doc = json::parse(Ok({"config", file, "--format", "json"}).out);
        // Index 4 is slot 5, since the slots array starts at 0.
        const json& slot = doc.at("systems")[0].at("cabinets")[0].at("slots")[4];
        EXPECT_EQ(slot.at("card").get<int>(), 40);
        ASSERT_EQ(slot.at("ports").size(), 8u);
        // The first port of the new card: physical port 1, number 17, index 16 (the number less
        // one), kind 0.
        EXPECT_EQ(slot.at("ports")[0],
                  (json{{"physical", 1}, {"number", 17}, {"index", 16}, {"kind", 0}}));
        // Removing the card returns the file to its exact bytes before the assign.
        EXPECT_EQ(Ok({"remove-card", file, "--cabinet", "1", "--slot", "5"}).out,
                  "cabinet 1 slot 5: card 40 -> 0 (ports 0)\n");
        EXPECT_TRUE(ReadAll(file) == before) << "assign and remove left a different file";
        // A second removal finds nothing to do and says the file is untouched.
        EXPECT_EQ(Ok({"remove-card", file, "--cabinet", "1", "--slot", "5"}).out,
                  "cabinet 1 slot 5: already empty (file left as it was)\n");

        // Assignments that must be refused: ports another card holds, a cabinet that does not
        // exist and a slot that does not exist.
        const struct Case {
            std::vector<std::string> args;
            std::string message;
        } refused[] = {
            // Ports another card has: the library takes the card out again
            // when it loads the file.
            {{"--cabinet", "1", "--slot", "5", "--card", "40", "--ports", "tel:1-8"},
             "takes it back when the file is loaded (cabinet 1 slot 5: card 40, ports 8: tel "
             "1-8 became empty)"},
            {{"--cabinet", "9", "--slot", "1", "--card", "40"}, "cabinet 9 does not exist"},
            {{"--cabinet", "1", "--slot", "99", "--card", "40"}, "slot 99 does not exist"},
        };
        // Each refusal exits 2 with its message and leaves the file's bytes unchanged.
        for (const Case& c : refused) {
            std::vector<std::string> args{"assign-card", file};
            args.insert(args.end(), c.args.begin(), c.args.end());
            ExpectRefused(Run(args), Describe(args), c.message);
            EXPECT_TRUE(ReadAll(file) == before) << Describe(args) << " changed the file";
        }
        fs::remove(file);
    }
    // No file whose name contains ".ktspkg-" may be left in the directory after these refusals.
    for (const auto& item : fs::directory_iterator(Dir()))
        EXPECT_FALSE(Contains(item.path().filename().string(), ".ktspkg-")) << item.path();
}

TEST_F(ToolProcess, LinkedSystemsAreCreatedAndSelected) {
    // --systems 1,2 creates one file holding two linked systems; -o names the output path.
    const Result made = Run({"new", "--model", "MDW-400L", "--version", "7", "--systems", "1,2",
                             "-o", PathOf("linked.dat")});
    ASSERT_EQ(made.code, 0) << made.err;
    const std::string file = PathOf("linked.dat");
    EXPECT_EQ(made.out, "created " + file +
                            ": model 6 (MDW-400L) version 7.0, country 1 (USA), systems 1, 2\n");
    // Each system has its own configuration.
    Ok({"assign-card", file, "--system", "2", "--cabinet", "1", "--slot", "5", "--card", "40",
        "--ports", "tel:17-24"});
    const json doc = json::parse(Ok({"config", file, "--format", "json"}).out);
    ASSERT_EQ(doc.at("systems").size(), 2u);
    EXPECT_EQ(doc.at("systems")[0].at("id").get<int>(), 1);
    EXPECT_EQ(doc.at("systems")[1].at("id").get<int>(), 2);
    // System 1's slot 5 stays empty while system 2's holds card 40.
    EXPECT_EQ(doc.at("systems")[0].at("cabinets")[0].at("slots")[4].at("card").get<int>(), 0);
    EXPECT_EQ(doc.at("systems")[1].at("cabinets")[0].at("slots")[4].at("card").get<int>(), 40);
    // --system 2 limits config to that system alone.
    const json second = json::parse(Ok({"config", file, "--system", "2", "--format", "json"}).out);
    ASSERT_EQ(second.at("systems").size(), 1u);
    EXPECT_EQ(second.at("systems")[0].at("id").get<int>(), 2);
    // Values of a selected system.
    Ok({"set", file, "10-29", "0", "0", "0", "HQ", "--system", "2"});
    EXPECT_EQ(Ok({"get", file, "10-29", "0", "0", "0", "--system", "2"}).out, "HQ\n");

    // The refused commands below must not change the linked file.
    const std::string before = ReadAll(file);
    ExpectRefused(Run({"get", file, "10-29", "0", "0", "0", "--system", "3"}), "--system 3",
                  "the database has no system 3 (its systems are 1, 2)");
    ExpectRefused(Run({"set", file, "10-29", "0", "0", "0", "X", "--system", "3"}), "--system 3",
                  "no system 3");
    ExpectRefused(Run({"config", file, "--system", "3"}), "--system 3", "no system 3");
    EXPECT_TRUE(ReadAll(file) == before);

    // A model of one system.
    const std::string single = NewDatabase("single.dat", {"--model", "MDW-100", "--version", "5"});
    // A single-system model words the error differently: it names its only system.
    ExpectRefused(Run({"get", single, "10-29", "0", "0", "0", "--system", "2"}),
                  "MDW-100 --system 2", "the database has no system 2 (its only system is 1)");
    // --system 1 is accepted on a single-system database.
    EXPECT_EQ(Ok({"get", single, "10-29", "0", "0", "0", "--system", "1"}).out, "LINE 01\n");
    // new refuses two systems for MDW-100 and must not leave an output file.
    const Result refused = Run({"new", "--model", "MDW-100", "--version", "5", "--systems", "1,2",
                                "-o", PathOf("two.dat")});
    ExpectRefused(refused, "MDW-100 --systems 1,2", "keeps a single system");
    EXPECT_FALSE(fs::exists(PathOf("two.dat")));
    // System id 51 is refused as invalid.
    ExpectRefused(
        Run({"new", "--model", "6", "--version", "7", "--systems", "51", "-o", PathOf("bad.dat")}),
        "--systems 51", "invalid system id 51");
}

// ------------------------------------------------------------ import, convert

TEST_F(ToolProcess, ImportTakesOnlyTheSelection) {
    const std::string from = NewDatabase("from.dat", kV7);
    // The source gets distinct names at keys 1 and 2 of both 15-02 and 10-29, so it is plain which
    // values came over.
    for (const std::string port : {"1", "2"}) {
        Ok({"set", from, "15-02", port, "0", "0", "EXT" + port});
        Ok({"set", from, "10-29", port, "0", "0", "TRUNK" + port});
    }
    const std::string target = NewDatabase("target.dat", kV7);
    // The target's own names at 15-02 keys 1 and 2, which the imports below must not disturb
    // unless selected.
    const std::string name1 = Ok({"get", target, "15-02", "1", "0", "0"}).out;
    const std::string name2 = Ok({"get", target, "15-02", "2", "0", "0"}).out;

    // A command: only its values come over.
    const Result trunks = Ok({"import", target, from, "--prg", "10-29"});
    EXPECT_EQ(trunks.out, "imported " + from + " into " + target +
                              ": 2 values changed in 1 command\n  10-29: 2\n");
    EXPECT_EQ(Ok({"get", target, "10-29", "2", "0", "0"}).out, "TRUNK2\n");
    EXPECT_EQ(Ok({"get", target, "15-02", "1", "0", "0"}).out, name1);

    // A command of one port (extension port 2, block 1): the other port
    // keeps its value.
    const Result port = Ok({"import", target, from, "--prg", "1502", "--items", "1"});
    EXPECT_EQ(port.out, "imported " + from + " into " + target +
                            ": 1 value changed in 1 command\n  15-02: 1\n");
    EXPECT_EQ(Ok({"get", target, "15-02", "1", "0", "0"}).out, "EXT1\n");
    EXPECT_EQ(Ok({"get", target, "15-02", "2", "0", "0"}).out, name2);

    // Nothing new to import: the file is not written again.
    const std::string before = ReadAll(target);
    EXPECT_TRUE(Contains(Ok({"import", target, from, "--prg", "10-29"}).out,
                         "0 values changed in 0 commands (file left as it was)"));
    EXPECT_TRUE(ReadAll(target) == before);
    // The version 8 target has no 10-28, so importing that command is refused.
    const std::string v8 = NewDatabase("v8.dat", {"--model", "6", "--version", "8"});
    ExpectRefused(Run({"import", v8, from, "--prg", "10-28"}), "import 10-28 into v8",
                  "has no command 10-28");
}

TEST_F(ToolProcess, ConvertReportsWhatBecameOfEachCommand) {
    const std::string source = NewDatabase("v7.dat", kV7);
    Ok({"set", source, "10-29", "0", "0", "0", "SALES"});
    const std::string output = PathOf("v8.dat");
    // The version 7 source is converted to version 8, with the report limited to three commands in
    // JSON.
    const Result r = Run({"convert", source, "--model", "MDW-400L", "--version", "8", "-o", output,
                          "--prg", "10-28,10-29,10-46", "--format", "json"});
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.code, 0) << r.err;
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc.at("to").at("version").at("main").get<int>(), 8);
    EXPECT_EQ(doc.at("from").at("version").at("main").get<int>(), 7);
    // Maps each command to what became of it: 10-28 is dropped because version 8 lacks it, the set
    // 10-29 is carried over, and 10-46, which exists only in version 8, takes its default.
    std::map<std::string, std::string> kinds;
    for (const json& c : doc.at("commands"))
        kinds[c.at("prg").get<std::string>()] = c.at("kind").get<std::string>();
    const std::map<std::string, std::string> expected = {
        {"10-28", "dropped"}, {"10-29", "carried"}, {"10-46", "default"}};
    EXPECT_EQ(kinds, expected);
    // The written file is version 8 and still holds the name set in the source.
    EXPECT_TRUE(Contains(Ok({"info", output}).out, "version 8.0")) << output;
    EXPECT_EQ(Ok({"get", output, "10-29", "0", "0", "0"}).out, "SALES\n");
    // The text report groups the same three commands under one heading per kind; the model is
    // given by number here.
    const Result text = Ok({"convert", source, "--model", "6", "--version", "8", "-o",
                            PathOf("text.dat"), "--prg", "10-28,10-29,10-46"});
    EXPECT_TRUE(Contains(text.out, "  carried over: 1 command: 10-29\n")) << text.out;
    EXPECT_TRUE(Contains(text.out, "  took their defaults: 1 command: 10-46\n")) << text.out;
    EXPECT_TRUE(Contains(text.out, "  dropped (not in the target): 1 command: 10-28\n"))
        << text.out;
}

// ------------------------------------------------ session records, damage

TEST_F(ToolProcess, SessionRecordsOfAFileSurviveAnEdit) {
    // A file as the programming application saves it: with two session
    // records behind the check value.
    const std::string plain = NewDatabase("plain.dat", kV7);
    const std::string file = PathOf("session.dat");
    {
        // The package API is used directly, inside the test process, to write a file with session
        // records; the instance from Instance() is destroyed at the end of this block.
        CPackageAPI* api = CPackageAPI::Instance();
        // The first request is given the path of the plain database and must return 1; on failure
        // the message from CError is shown.
        CDataRequest load(19, KtsWiden(plain), nullptr, nullptr, 0, nullptr, 0);
        ASSERT_EQ(api->HandleRequest(&load), 1) << KtsNarrow(CError::Instance()->GetLastError());
        // The second request is given the output path and carries the two session records attached
        // below.
        CDataRequest save(18, KtsWiden(file), nullptr, nullptr, 0, nullptr, 0);
        // Two records: id 7 with the seven text bytes of "SITE-42", and id 3 with four bytes
        // including a zero byte. The third argument matches the byte count info reports, 7 and 4.
        save.AddSessionInfo(new CSessionInfo(7, "SITE-42", 7, 1, 1));
        save.AddSessionInfo(new CSessionInfo(3, "\x01\x02\x00\x03", 4, 1, 1));
        ASSERT_EQ(api->HandleRequest(&save), 1) << KtsNarrow(CError::Instance()->GetLastError());
        CPackageAPI::Destroy();
    }
    // Both formats must show two records: the text form gives hex bytes followed by the quoted
    // text, and the JSON form gives id, count and hex.
    auto check = [&](const std::string& when) {
        SCOPED_TRACE(when);
        const std::string text = Ok({"info", file}).out;
        EXPECT_TRUE(Contains(text, "session information: 2 record(s)\n")) << text;
        EXPECT_TRUE(Contains(text, "  id 7: 7 bytes: 53 49 54 45 2d 34 32  \"SITE-42\"\n")) << text;
        const json doc = json::parse(Ok({"info", file, "--format", "json"}).out);
        ASSERT_EQ(doc.at("session").size(), 2u);
        EXPECT_EQ(doc.at("session")[1], (json{{"id", 3}, {"bytes", 4}, {"hex", "01 02 00 03"}}));
    };
    // Checked as saved, then after a set and after a card assignment, so both kinds of edit must
    // carry the records over.
    check("as saved");
    Ok({"set", file, "10-29", "0", "0", "0", "SITE"});
    check("after set");
    Ok({"assign-card", file, "--cabinet", "1", "--slot", "5", "--card", "40", "--ports",
        "tel:17-24"});
    check("after assign-card");
}

TEST_F(ToolProcess, DamagedDatabasesAreRefusedByEverySubcommand) {
    const std::string good = ReadAll(NewDatabase("good.dat", kV7));
    std::string flipped = good;
    // XOR with a nonzero mask changes the middle byte, damaging the data without changing the
    // length.
    flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x5A);
    // Three kinds of damage: one changed byte, only the first third of the file, and the file
    // without its last two bytes.
    const std::vector<std::pair<std::string, std::string>> damaged = {
        {"flipped.dat", flipped},
        {"cut.dat", good.substr(0, good.size() / 3)},
        {"nocheck.dat", good.substr(0, good.size() - 2)},
    };
    const std::string values = PathOf("values.csv");
    WriteAll(values, "prg,k1,k2,k3,value\n10-29,0,0,0,X\n");
    // The undamaged good.dat, used as the other side of diff and import.
    const std::string other = PathOf("good.dat");
    // info shows the frame of a damaged file and says that it is damaged.
    WriteAll(PathOf("flipped.dat"), flipped);
    const Result info = Ok({"info", PathOf("flipped.dat")});
    EXPECT_TRUE(Contains(info.out, " (does not fit the data: the file is damaged)\n")) << info.out;
    for (const auto& [name, bytes] : damaged) {
        const std::string file = PathOf(name);
        WriteAll(file, bytes);
        // Each entry puts the damaged file in one role, including both sides of diff and of
        // import.
        const std::vector<std::vector<std::string>> uses = {
            {"get", file, "10-29", "0", "0", "0"},
            {"set", file, "10-29", "0", "0", "0", "X"},
            {"reset", file, "10-29"},
            {"dump", file, "--prg", "10-29"},
            {"apply", file, values},
            {"diff", file, other},
            {"diff", other, file, "--verify"},
            {"config", file},
            {"assign-card", file, "--cabinet", "1", "--slot", "5", "--card", "40"},
            {"remove-card", file, "--cabinet", "1", "--slot", "1"},
            {"import", other, file, "--prg", "10-29"},
            {"import", file, other, "--prg", "10-29"},
            {"convert", file, "--model", "6", "--version", "8", "-o", PathOf("out.dat")},
        };
        for (const std::vector<std::string>& args : uses) {
            const Result r = Run(args);
            // Each use is refused with exit 2, and the message names the damaged file.
            ExpectRefused(r, Describe(args), file);
            // Neither file may change, and convert must not leave its output file behind.
            EXPECT_TRUE(ReadAll(file) == bytes) << Describe(args) << " changed " << name;
            EXPECT_TRUE(ReadAll(other) == good) << Describe(args) << " changed good.dat";
            EXPECT_FALSE(fs::exists(PathOf("out.dat")));
        }
    }
}
