// The ktspkg program run as a process on temporary files: help, argument
// checks, unreadable and foreign files, and the model list.
#include "tool_process.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace ktspkg_test;

namespace {

// Every subcommand the help tests expect the tool to know; each is looked for in the main --help
// text and run with its own --help.
const std::vector<std::string> kSubcommands = {
    "models", "new",  "info",   "get",         "set",         "reset",  "dump",
    "apply",  "diff", "config", "assign-card", "remove-card", "import", "convert"};

// The first 16 bytes every bundled data file starts with (strings.txt).
const std::string kBalticHead = "BALTIC KTS DATA ";

} // namespace

TEST_F(ToolProcess, HelpOfTheProgramAndEverySubcommandExitsZero) {
    Result main = Run({"--help"});
    EXPECT_TRUE(main.exited);
    EXPECT_EQ(main.code, 0);
    // A plain substring search: each name just has to appear somewhere in the main help output.
    for (const std::string& sub : kSubcommands)
        EXPECT_NE(main.out.find(sub), std::string::npos) << sub << " missing from --help";
    for (const std::string& sub : kSubcommands) {
        Result r = Run({sub, "--help"});
        EXPECT_TRUE(r.exited) << sub;
        EXPECT_EQ(r.code, 0) << sub << ": " << r.err;
        EXPECT_NE(r.out.find("Usage:"), std::string::npos) << sub;
        EXPECT_NE(r.out.find(sub), std::string::npos) << sub;
        // Help must go to standard output only; any text on standard error fails the case.
        EXPECT_TRUE(r.err.empty()) << sub << ": " << r.err;
    }
    Result version = Run({"--version"});
    EXPECT_EQ(version.code, 0);
    // rfind with position 0 checks that the output starts with "ktspkg ", not merely that it
    // contains it.
    EXPECT_EQ(version.out.rfind("ktspkg ", 0), 0u) << version.out;
}

// Each case must end by exit (not by a signal) with code 2, print nothing on standard output, and
// name the problem on standard error.
TEST_F(ToolProcess, BadArgumentsGiveAClearMessageAndExitTwo) {
    const std::string out = PathOf("out.dat");
    WriteAll(PathOf("junk.dat"), "not a data file at all, just text\n");
    const std::string junk = PathOf("junk.dat");
    // message is a substring expected in standard error, after the fixed "ktspkg: error: " prefix
    // checked below.
    const struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "subcommand"},
        {{"bogus"}, "unknown subcommand \"bogus\""},
        {{"--home", "/nonexistent/ktspkg", "models"},
         "--home: /nonexistent/ktspkg is not a folder"},
        {{"models", "--format", "csv"}, "--format"},
        {{"get"}, "FILE is required"},
        {{"get", junk, "10-29", "1", "2", "3", "4"}, "KEYS: At Most 3"},
        {{"get", junk, "10-29", "one"}, "KEYS"},
        {{"get", junk, "10-29", "-1"}, "keys are numbers 0 or above"},
        {{"set", junk, "10-29", "1", "2"}, "K3 is required"},
        {{"set", junk, "10-29", "x", "0", "0", "v"}, "K1"},
        {{"reset", junk, "10-29", "1"}, "give no keys (the whole command) or all three keys"},
        {{"reset", junk, "10-29", "1", "2"}, "give no keys"},
        {{"dump", junk, "--format", "xml"}, "--format"},
        {{"dump", junk, "--system", "51"}, "--system"},
        {{"diff", junk}, "B is required"},
        {{"diff", junk, junk, "--format", "csv"}, "--format"},
        {{"new", "--model", "6", "--version", "8"}, "--output is required"},
        {{"new", "--model", "MDW-999", "--version", "8", "-o", out}, "unknown model \"MDW-999\""},
        {{"new", "--model", "6", "--version", "0", "-o", out}, "invalid version 0"},
        {{"new", "--model", "6", "--version", "100", "-o", out}, "invalid version 100"},
        {{"new", "--model", "6", "--version", "42", "-o", out}, "no model package for model 6"},
        {{"new", "--model", "MDW-100", "--version", "5", "--country", "Narnia", "-o", out},
         "unknown country \"Narnia\""},
        {{"new", "--model", "300", "--version", "5", "-o", out}, "invalid model code 300"},
        {{"convert", junk, "--model", "zz", "--version", "8", "-o", out}, "unknown model"},
        {{"convert", junk, "--model", "6", "--version", "8"}, "--output is required"},
        {{"assign-card", junk, "--cabinet", "1", "--slot", "1", "--card", "0"},
         "invalid card type 0"},
        {{"assign-card", junk, "--cabinet", "1", "--slot", "1", "--card", "40", "--ports",
          "phone:1-8"},
         "invalid port kind \"phone\""},
        {{"assign-card", junk, "--cabinet", "1", "--slot", "1", "--card", "40", "--ports",
          "tel:8-1"},
         "the end lies before the start"},
        {{"assign-card", junk, "--cabinet", "1", "--slot", "1"}, "--card is required"},
        {{"remove-card", junk, "--cabinet", "0", "--slot", "1"}, "counted from 1"},
        {{"import", junk, junk}, "FILE and FROM are the same file"},
        {{"import", junk, PathOf("other.dat"), "--items", "1,x"}, "invalid item \"x\""},
        {{"import", junk, PathOf("other.dat"), "--prg", "10-2x"}, "invalid command \"10-2x\""},
        {{"import", junk, PathOf("other.dat"), "--mb", "0"}, "invalid memory block 0"},
        {{"apply", junk}, "VALUES is required"},
        {{"new", "--model", "6", "--version", "7", "--systems", "1,x", "-o", out},
         "invalid system id \"x\""},
        {{"new", "--model", "6", "--version", "7", "--systems", "0", "-o", out},
         "invalid system id 0 (1 to 50)"},
        {{"diff", junk, junk, "--verify", "--prg", "10-29"}, "leave out --prg"},
        {{"convert", junk, "--model", "6", "--version", "8", "-o", out, "--prg", ""},
         "empty command name"},
        {{"config", junk, "--system", "0"}, "--system"},
    };
    for (const Case& c : cases) {
        Result r = Run(c.args);
        EXPECT_TRUE(r.exited) << Describe(c.args) << " crashed";
        EXPECT_EQ(r.code, 2) << Describe(c.args) << "\n" << r.err;
        // Position 0 from rfind means standard error begins with the prefix.
        EXPECT_EQ(r.err.rfind("ktspkg: error: ", 0), 0u) << Describe(c.args) << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos)
            << Describe(c.args) << "\nexpected: " << c.message << "\ngot: " << r.err;
        EXPECT_TRUE(r.out.empty()) << Describe(c.args) << "\n" << r.out;
        // Several cases pass -o out, so an argument error must be reported before any output file
        // is created.
        EXPECT_FALSE(fs::exists(out)) << Describe(c.args);
    }
    // junk.dat is the target of the get, set, reset and assign-card cases, and argument errors
    // must leave it byte for byte unchanged.
    EXPECT_EQ(ReadAll(junk), "not a data file at all, just text\n");
}

// Runs 13 file-reading commands against each of 5 bad files, 65 runs in all; each must exit with
// 2, name the file and give the kind's message, without changing or creating files.
TEST_F(ToolProcess, MissingAndForeignFilesAreNamedAndLeftAlone) {
    // Every subcommand that reads a data file, with "F" standing for it.
    const std::vector<std::vector<std::string>> uses = {
        {"info", "F"},
        {"get", "F", "10-29"},
        {"get", "F", "10-29", "0", "0", "0"},
        {"set", "F", "10-29", "0", "0", "0", "TRUNK"},
        {"reset", "F", "10-29"},
        {"dump", "F", "--format", "json"},
        {"apply", "F", "VALUES"},
        {"diff", "F", "F"},
        {"config", "F"},
        {"assign-card", "F", "--cabinet", "1", "--slot", "1", "--card", "40"},
        {"remove-card", "F", "--cabinet", "1", "--slot", "1"},
        {"import", PathOf("missing-target.dat"), "F"},
        {"convert", "F", "--model", "6", "--version", "8", "-o", PathOf("converted.dat")},
    };
    const std::string values = PathOf("values.json");
    WriteAll(
        values,
        R"({"format":"ktspkg-dump","values":[{"prg":"10-29","k1":0,"k2":0,"k3":0,"value":"X"}]})");
    // A folder named like a data file, for the "it is a folder" case.
    fs::create_directories(Dir() / "folder.dat");
    const struct Kind {
        std::string name;
        std::string message;
    } kinds[] = {
        {"missing.dat", "no such file"},
        {"folder.dat", "it is a folder"},
        {"empty.dat", "is not a data file: 0 bytes, at least 22 expected"},
        {"garbage.dat", "is not a data file: unknown file specification"},
        {"short.dat", "is not a data file: 17 bytes, at least 22 expected"},
    };
    WriteAll(PathOf("empty.dat"), "");
    // 200 bytes is well over the 22-byte minimum, so this file passes the size check and is
    // refused by the specification check instead.
    WriteAll(PathOf("garbage.dat"), std::string(200, '\xA5'));
    // The 16-byte head plus one byte gives the 17 bytes named in the expected message.
    WriteAll(PathOf("short.dat"), kBalticHead + "\x01");
    for (const Kind& kind : kinds) {
        const std::string file = PathOf(kind.name);
        // Only regular files have contents to compare afterwards; the missing file and the folder
        // get an empty string.
        const std::string before = fs::is_regular_file(file) ? ReadAll(file) : std::string();
        const std::string& message = kind.message;
        for (std::vector<std::string> args : uses) {
            for (std::string& a : args) {
                // Placeholders are swapped on a per-run copy, since args is taken by value; in the
                // import case F is the FROM file and the target is a file that does not exist.
                if (a == "F") a = file;
                if (a == "VALUES") a = values;
            }
            Result r = Run(args);
            EXPECT_TRUE(r.exited) << Describe(args) << " crashed";
            EXPECT_EQ(r.code, 2) << Describe(args) << "\n" << r.err;
            // The message must contain the full path of the file in question.
            EXPECT_NE(r.err.find(file), std::string::npos) << Describe(args) << "\n" << r.err;
            EXPECT_NE(r.err.find(message), std::string::npos)
                << Describe(args) << "\nexpected: " << message << "\ngot: " << r.err;
        }
        if (fs::is_regular_file(file)) {
            EXPECT_EQ(ReadAll(file), before) << kind.name;
        }
        // Checked after every kind: no command may create the missing data file, the convert
        // output or the import target.
        EXPECT_FALSE(fs::exists(PathOf("missing.dat")));
        EXPECT_FALSE(fs::exists(PathOf("converted.dat")));
        EXPECT_FALSE(fs::exists(PathOf("missing-target.dat")));
    }
    // No temporary file was left behind.
    for (const auto& item : fs::directory_iterator(Dir()))
        EXPECT_EQ(item.path().filename().string().find(".ktspkg-"), std::string::npos)
            << item.path();
}

TEST_F(ToolProcess, AFileWithAKnownHeadButNoDatabaseIsRefusedByTheLibrary) {
    // The head is right, but the file is too short to hold a version record
    // (30 bytes): the library refuses it.
    const std::string file = PathOf("headonly.dat");
    // 16 head bytes, 2 more and 12 zero bytes make 30 in all, past the 22-byte minimum the tool
    // itself checks, so the refusal has to come from loading.
    const std::string bytes = kBalticHead + std::string("\x01\x00", 2) + std::string(12, '\x00');
    WriteAll(file, bytes);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"info", file}, "cannot read the version of " + file + ": "},
        {{"get", file, "10-29", "0", "0", "0"}, "cannot load " + file + ": "},
        {{"set", file, "10-29", "0", "0", "0", "X"}, "cannot load " + file + ": "},
        {{"dump", file}, "cannot load " + file + ": "},
        {{"config", file}, "cannot load " + file + ": "},
        {{"diff", file, file}, "cannot load " + file + ": "},
    };
    for (const auto& [args, message] : cases) {
        Result r = Run(args);
        EXPECT_TRUE(r.exited) << Describe(args) << " crashed";
        EXPECT_EQ(r.code, 2) << Describe(args) << "\n" << r.err;
        // The message must follow the error prefix directly, with the library's reason after its
        // trailing ": ".
        EXPECT_EQ(r.err.rfind("ktspkg: error: " + message, 0), 0u) << Describe(args) << "\n"
                                                                   << r.err;
        // --verbose adds the library's error key.
        std::vector<std::string> verbose = args;
        // --verbose goes before the subcommand, in the place of a global option.
        verbose.insert(verbose.begin(), "--verbose");
        Result v = Run(verbose);
        EXPECT_EQ(v.code, 2);
        EXPECT_NE(v.err.find("ktspkg: error key: IDS_"), std::string::npos) << v.err;
    }
    // The set and diff cases must not have written to the file either.
    EXPECT_EQ(ReadAll(file), bytes);
}

TEST_F(ToolProcess, NewWritesADataFileOfEveryBundledVersion) {
    // The cases name the model by code, by name and by lowercase name, and the country by name, by
    // number or not at all; all three must still resolve to country 1 (USA).
    const struct Case {
        std::vector<std::string> model; // --model, --version and maybe --country
        std::string description;
        std::string head; // the model's file specification text, first 16 bytes
    } cases[] = {
        {{"--model", "MDW-100", "--version", "5"},
         "model 4 (MDW-100) version 5.0, country 1 (USA)",
         "HARBOR KTS DATA "},
        {{"--model", "6", "--version", "7", "--country", "USA"},
         "model 6 (MDW-400L) version 7.0, country 1 (USA)",
         kBalticHead},
        {{"--model", "mdw-400l", "--version", "8", "--country", "1"},
         "model 6 (MDW-400L) version 8.0, country 1 (USA)",
         kBalticHead},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case writes its own file, new1.dat to new3.dat, so no case runs into an earlier
        // case's file.
        const std::string file = PathOf("new" + std::to_string(++n) + ".dat");
        std::vector<std::string> args{"new"};
        args.insert(args.end(), c.model.begin(), c.model.end());
        args.insert(args.end(), {"-o", file});
        Result r = Run(args);
        ASSERT_EQ(r.code, 0) << Describe(args) << "\n" << r.err;
        // For the second case this is "created <path>: model 6 (MDW-400L) version 7.0, country 1
        // (USA), system 1".
        EXPECT_EQ(r.out, "created " + file + ": " + c.description + ", system 1\n");
        const std::string bytes = ReadAll(file);
        // Keeps the substr and index reads below in range.
        ASSERT_GE(bytes.size(), 46u);
        EXPECT_EQ(bytes.substr(0, 16), c.head);
        EXPECT_EQ(bytes[17], '\0') << "a new database is saved whole (data kind 0)";

        // The frame: the version record first, then sections that fill the
        // payload up to the check value.
        Result info = Run({"info", file, "--format", "json"});
        ASSERT_EQ(info.code, 0) << info.err;
        const json doc = json::parse(info.out);
        // The size info reports must equal the file's real length.
        EXPECT_EQ(doc.at("size").get<size_t>(), bytes.size());
        EXPECT_EQ(doc.at("data_kind").get<int>(), 0);
        EXPECT_EQ(doc.at("specification").get<std::string>(), c.head);
        EXPECT_TRUE(doc.at("sections_complete").get<bool>());
        ASSERT_GE(doc.at("sections").size(), 2u);
        // The first section is the 28-byte record in memory block 1.
        EXPECT_EQ(doc.at("sections")[0].at("bytes").get<int>(), 28);
        EXPECT_EQ(doc.at("sections")[0].at("mb").get<int>(), 1);

        // An existing file is replaced only with --force.
        Result again = Run(args);
        EXPECT_EQ(again.code, 2);
        EXPECT_EQ(ReadAll(file), bytes);
        args.push_back("--force");
        Result forced = Run(args);
        EXPECT_EQ(forced.code, 0) << forced.err;
        // Only the head is compared after the forced rewrite.
        EXPECT_EQ(ReadAll(file).substr(0, 16), c.head);
    }
    // Neither the successful writes nor the refused ones may leave a temporary file behind.
    for (const auto& item : fs::directory_iterator(Dir()))
        EXPECT_EQ(item.path().filename().string().find(".ktspkg-"), std::string::npos)
            << item.path();
}

// Broken values files must be rejected before the database is read; the database here is 82 raw
// bytes (16 + 2 + 64), and at the end it must be unchanged.
TEST_F(ToolProcess, ApplyChecksTheValuesFileBeforeTouchingTheDatabase) {
    const std::string file = PathOf("db.dat");
    const std::string bytes = kBalticHead + std::string("\x01\x00", 2) + std::string(64, '\x00');
    WriteAll(file, bytes);
    const std::pair<std::string, std::string> cases[] = {
        {"{\"values\": [", "invalid JSON"},
        {"{\"format\":\"ktspkg-other\"}", "unknown format \"ktspkg-other\""},
        {"[1, 2", "invalid JSON"},
        {"prg,k1,value\n10-29,0,x\n", "the header line has no column \"k2\""},
        {"prg,k1,k2,k3,value\n\"10-29,0,0,0,x\n", "line 2: unterminated quoted field"},
    };
    int n = 0;
    // Every values file has the .txt extension, so the JSON or CSV message chosen for each case
    // must be decided by the text itself.
    for (const auto& [text, message] : cases) {
        const std::string values = PathOf("values" + std::to_string(++n) + ".txt");
        WriteAll(values, text);
        Result r = Run({"apply", file, values});
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, 2) << text << "\n" << r.err;
        // The message must be prefixed with the path of the values file and ": ".
        EXPECT_NE(r.err.find(values + ": " + message), std::string::npos)
            << text << "\nexpected: " << message << "\ngot: " << r.err;
    }
    // A values file that does not exist is reported as "cannot open" with its path.
    Result missing = Run({"apply", file, PathOf("nothing.json")});
    EXPECT_EQ(missing.code, 2);
    EXPECT_NE(missing.err.find("cannot open " + PathOf("nothing.json")), std::string::npos)
        << missing.err;
    EXPECT_EQ(ReadAll(file), bytes);
}

TEST_F(ToolProcess, NewAndConvertNeverReplaceAFileWithoutForce) {
    const std::string existing = PathOf("existing.dat");
    WriteAll(existing, "keep me");
    // src.dat is 26 bytes; the test demands that the already-existing output be the error reported
    // for it.
    WriteAll(PathOf("src.dat"), kBalticHead + std::string("\x01\x00", 2) + std::string(8, '\0'));
    const std::vector<std::vector<std::string>> cases = {
        {"new", "--model", "MDW-400L", "--version", "8", "-o", existing},
        {"convert", PathOf("src.dat"), "--model", "6", "--version", "7", "-o", existing},
    };
    for (const auto& args : cases) {
        Result r = Run(args);
        EXPECT_EQ(r.code, 2) << Describe(args);
        EXPECT_NE(r.err.find(existing + " already exists (use --force to replace it)"),
                  std::string::npos)
            << r.err;
    }
    // Neither refused command may have touched the existing file.
    EXPECT_EQ(ReadAll(existing), "keep me");
}

TEST_F(ToolProcess, ModelsListsTheThreeBundledVersions) {
    Result text = Run({"models"});
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("MDW-100"), std::string::npos);
    EXPECT_NE(text.out.find("MDW-400L"), std::string::npos);

    // With --verify every bundled package must check out, so the exit code is 0.
    Result r = Run({"models", "--format", "json", "--verify"});
    ASSERT_EQ(r.code, 0) << r.err << r.out;
    const json doc = json::parse(r.out);
    // A set makes the check independent of listing order; the size check at the end catches
    // duplicates the set would merge.
    std::set<std::tuple<std::string, int, int, int, std::string>> found;
    for (const json& m : doc.at("models")) {
        found.insert({m.at("name").get<std::string>(), m.at("model").get<int>(),
                      m.at("version").get<int>(), m.at("country").get<int>(),
                      m.at("country_text").get<std::string>()});
        EXPECT_TRUE(m.at("verified").get<bool>()) << m.dump();
        const std::string spec = m.at("specification").get<std::string>();
        // The specification named for a model must be a real file under the models folder and must
        // appear in that model's file list.
        EXPECT_TRUE(fs::is_regular_file(fs::path(KTSPKG_MODELS_DIR) / spec)) << spec;
        const auto files = m.at("files").get<std::vector<std::string>>();
        EXPECT_NE(std::find(files.begin(), files.end(), spec), files.end()) << m.dump();
    }
    const std::set<std::tuple<std::string, int, int, int, std::string>> expected = {
        {"MDW-100", 4, 5, 1, "USA"}, {"MDW-400L", 6, 7, 1, "USA"}, {"MDW-400L", 6, 8, 1, "USA"}};
    EXPECT_EQ(found, expected);
    // Three entries in the list with three distinct tuples in the set means no model is listed
    // twice.
    EXPECT_EQ(doc.at("models").size(), 3u);
}

TEST_F(ToolProcess, ModelsAreFoundFromTheStringStoreAndTheFolderAndVerified) {
    // A model package folder of our own: the bundled store with a second
    // country and a model that has a name but no package, the MDW-400L
    // package as it is, and an MDW-100 package whose specification is broken.
    const fs::path home = Dir() / "home";
    fs::create_directories(home / "MDW-100" / "USA" / "v5");
    fs::create_directories(home / "MDW-100" / "CAN" / "v3");
    std::string strings = ReadAll(fs::path(KTSPKG_MODELS_DIR) / "strings.txt");
    // Adds country 2 named CAN and a name for model 9; model 9 has no package folder, so it must
    // not be listed.
    strings += "\nIDS_SCHEMA_COUNTRY_2=CAN\nIDS_RESOURCE_MODEL_STRING_9=MDW-900\n";
    WriteAll(home / "strings.txt", strings);
    // Symbolic links reuse the bundled folders without copying them.
    fs::create_directory_symlink(fs::path(KTSPKG_MODELS_DIR) / "MDW", home / "MDW");
    fs::create_directory_symlink(fs::path(KTSPKG_MODELS_DIR) / "MDW-400L", home / "MDW-400L");
    // Neither MDW-100 package.xml can be parsed, so both MDW-100 entries have to fail
    // verification.
    WriteAll(home / "MDW-100" / "USA" / "v5" / "package.xml", "this is not XML");
    WriteAll(home / "MDW-100" / "CAN" / "v3" / "package.xml", "<broken");

    Result list = Run({"--home", home.string(), "models", "--format", "json"});
    ASSERT_EQ(list.code, 0) << list.err;
    const json doc = json::parse(list.out);
    std::vector<std::tuple<int, int, int>> found;
    for (const json& m : doc.at("models")) {
        found.push_back(
            {m.at("model").get<int>(), m.at("country").get<int>(), m.at("version").get<int>()});
        // Without --verify the entries carry no verified key at all.
        EXPECT_FALSE(m.contains("verified"));
    }
    // The tuples are model, country, version, and comparing vectors also checks the order; the CAN
    // folder v3 gives {4, 2, 3}.
    const std::vector<std::tuple<int, int, int>> expected = {
        {4, 1, 5}, {4, 2, 3}, {6, 1, 7}, {6, 1, 8}};
    EXPECT_EQ(found, expected);

    Result verify = Run({"--home", home.string(), "models", "--verify", "--format", "json"});
    EXPECT_TRUE(verify.exited);
    // A failed verification gives exit code 2, yet the JSON list is still printed on standard
    // output and parsed below.
    EXPECT_EQ(verify.code, 2) << verify.out;
    const json checked = json::parse(verify.out);
    ASSERT_EQ(checked.at("models").size(), 4u);
    for (const json& m : checked.at("models")) {
        // Only the model 6 packages, linked from the bundled folder, verify; each failing entry
        // must carry a non-empty error.
        const bool good = m.at("model").get<int>() == 6;
        EXPECT_EQ(m.at("verified").get<bool>(), good) << m.dump();
        if (!good) {
            EXPECT_FALSE(m.at("error").get<std::string>().empty()) << m.dump();
        }
    }
    Result table = Run({"--home", home.string(), "models", "--verify"});
    EXPECT_EQ(table.code, 2);
    int brokenRows = 0, goodRows = 0;
    std::istringstream lines(table.out);
    // In the table a failing row shows "no: " and then its reason, and a passing row shows " yes".
    for (std::string line; std::getline(lines, line);) {
        if (line.find("MDW-100") != std::string::npos && line.find("no: ") != std::string::npos)
            ++brokenRows;
        if (line.find("MDW-400L") != std::string::npos && line.find(" yes") != std::string::npos)
            ++goodRows;
    }
    // Two MDW-100 rows (USA v5 and CAN v3) fail and two MDW-400L rows (versions 7 and 8) pass.
    EXPECT_EQ(brokenRows, 2) << table.out;
    EXPECT_EQ(goodRows, 2) << table.out;
    // The added country appears as its number and then its name.
    EXPECT_NE(table.out.find("2 CAN"), std::string::npos) << table.out;
}
