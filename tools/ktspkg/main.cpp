// ktspkg: the command-line tool for technicians and scripts on top of the
// model package library (see docs/user-guide.md).
#include "ktspkg/commands.h"
#include "ktspkg/tool_error.h"
#include "platform/app_folder.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <functional>
#include <iostream>

#ifndef KTSPKG_VERSION
// Used when the build does not define KTSPKG_VERSION.
#define KTSPKG_VERSION "unknown"
#endif

using namespace ktspkg;

namespace {

// Adds --format limited to allowed in any letter case. The help lists the names joined with "|",
// so {"text", "json"} shows "text|json".
CLI::Option* AddFormat(CLI::App* app, std::string& format, std::vector<std::string> allowed) {
    std::string names;
    for (const std::string& a : allowed)
        names += (names.empty() ? "" : "|") + a;
    return app->add_option("--format", format, "output format: " + names + " (default text)")
        ->check(CLI::IsMember(allowed, CLI::ignore_case))
        ->capture_default_str();
}

// Values outside 1 to 50 fail at parse time and lead to kExitError.
CLI::Option* AddSystem(CLI::App* app, std::optional<int>& system) {
    return app
        ->add_option("--system", system,
                     "system id (1 to 50) to work on in a database of linked systems")
        ->check(CLI::Range(1, 50));
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"ktspkg: inspect, edit, compare and convert programming databases of key "
                 "telephone systems.\nExit codes: 0 done (diff: equal), 1 diff found "
                 "differences or apply refused lines, 2 error."};
    app.name("ktspkg");
    // Exactly one subcommand must be given; none, or two, is a parse error.
    app.require_subcommand(1, 1);
    // Options a subcommand does not know fall through to the main app, so -v and --home also work
    // after the subcommand name.
    app.fallthrough();
    app.set_version_flag("--version", std::string("ktspkg ") + KTSPKG_VERSION);
    bool verbose = false;
    std::string home;
    app.add_flag("-v,--verbose", verbose, "show the library's error key with errors");
    app.add_option("--home", home,
                   "model package folder (default: $KTSPKG_HOME, else the built-in folder)");

    // Set by the callback of whichever subcommand was parsed; it stays empty if none ran.
    std::function<int()> action;

    ModelsOptions models;
    auto* cmdModels = app.add_subcommand("models", "list the bundled models and versions");
    cmdModels->add_flag("--verify", models.verify,
                        "load the schema of every version to confirm it (exit 2 if one fails)");
    AddFormat(cmdModels, models.format, {"text", "json"});
    // The callback only records what to run. Running waits until parsing has succeeded and --home
    // has been applied, since --home may follow the subcommand. The inner lambda captures main's
    // locals by reference, which works because action is called within main.
    cmdModels->callback([&] { action = [&] { return RunModels(models, std::cout); }; });

    NewOptions fresh;
    auto* cmdNew = app.add_subcommand("new", "create a database from a model's defaults");
    cmdNew->add_option("--model", fresh.model, "model code or name (such as 6 or MDW-400L)")
        ->required();
    cmdNew->add_option("--version", fresh.version, "main version (such as 8)")->required();
    cmdNew->add_option("--country", fresh.country,
                       "country code or text (default: the only bundled one)");
    cmdNew
        ->add_option("--systems", fresh.systems,
                     "models of linked systems: the system ids to create (such as 1,2 or 1-3; "
                     "default: the first system)")
        ->allow_extra_args(false);
    cmdNew->add_option("-o,--output", fresh.output, "data file to create")->required();
    cmdNew->add_flag("--force", fresh.force, "replace an existing output file");
    cmdNew->callback([&] { action = [&] { return RunNew(fresh, std::cout); }; });

    InfoOptions info;
    auto* cmdInfo = app.add_subcommand("info", "show a data file's version, memory blocks and "
                                               "session information");
    cmdInfo->add_option("FILE", info.file, "data file")->required();
    AddFormat(cmdInfo, info.format, {"text", "json"});
    cmdInfo->callback([&] { action = [&] { return RunInfo(info, std::cout); }; });

    GetOptions get;
    auto* cmdGet = app.add_subcommand("get", "show the values of a command");
    cmdGet->add_option("FILE", get.file, "data file")->required();
    cmdGet->add_option("PRG", get.prg, "command (such as 10-29)")->required();
    cmdGet
        ->add_option("KEYS", get.keys,
                     "K1 [K2 [K3]]: fix the first keys (all three: the "
                     "bare value)")
        ->expected(0, 3);
    AddFormat(cmdGet, get.format, {"text", "json", "csv"});
    AddSystem(cmdGet, get.system);
    cmdGet->callback([&] { action = [&] { return RunGet(get, std::cout); }; });

    SetOptions set;
    auto* cmdSet = app.add_subcommand("set", "set one value and write the file back");
    cmdSet->add_option("FILE", set.file, "data file")->required();
    cmdSet->add_option("PRG", set.prg, "command (such as 10-29)")->required();
    cmdSet->add_option("K1", set.k1, "first key")->required();
    cmdSet->add_option("K2", set.k2, "second key")->required();
    cmdSet->add_option("K3", set.k3, "third key")->required();
    cmdSet
        ->add_option("VALUE", set.value,
                     "the value, as get shows it (use -- before a value "
                     "that starts with '-')")
        ->required();
    AddSystem(cmdSet, set.system);
    cmdSet->callback([&] { action = [&] { return RunSet(set, std::cout); }; });

    ResetOptions reset;
    auto* cmdReset = app.add_subcommand("reset", "reset a command, or one value, to its default");
    cmdReset->add_option("FILE", reset.file, "data file")->required();
    cmdReset->add_option("PRG", reset.prg, "command (such as 10-29)")->required();
    cmdReset->add_option("KEYS", reset.keys, "K1 K2 K3: reset only this value")->expected(0, 3);
    AddSystem(cmdReset, reset.system);
    cmdReset->callback([&] { action = [&] { return RunReset(reset, std::cout); }; });

    DumpOptions dump;
    auto* cmdDump = app.add_subcommand("dump", "show every value, by command and keys");
    cmdDump->add_option("FILE", dump.file, "data file")->required();
    cmdDump->add_option("--prg", dump.prgs, "only these commands (repeat or separate with ',')")
        ->delimiter(',')
        ->allow_extra_args(false);
    AddFormat(cmdDump, dump.format, {"text", "json", "csv"});
    AddSystem(cmdDump, dump.system);
    cmdDump->callback([&] { action = [&] { return RunDump(dump, std::cout, std::cerr); }; });

    ApplyOptions apply;
    auto* cmdApply =
        app.add_subcommand("apply", "set the values of a dump (JSON or CSV) or of a diff (JSON)");
    cmdApply->add_option("FILE", apply.file, "data file")->required();
    cmdApply->add_option("VALUES", apply.values, "values file ('-' reads standard input)")
        ->required();
    cmdApply->add_flag("--partial", apply.partial,
                       "write the accepted values even when lines are refused");
    cmdApply->add_flag("-n,--dry-run", apply.dryRun, "check and report, write nothing");
    AddSystem(cmdApply, apply.system);
    cmdApply->callback([&] { action = [&] { return RunApply(apply, std::cout); }; });

    DiffOptions diff;
    auto* cmdDiff = app.add_subcommand(
        "diff", "compare two data files value by value (exit 0 equal, 1 different, 2 error)");
    cmdDiff->add_option("A", diff.a, "first data file")->required();
    cmdDiff->add_option("B", diff.b, "second data file")->required();
    cmdDiff->add_option("--prg", diff.prgs, "only these commands (repeat or separate with ',')")
        ->delimiter(',')
        ->allow_extra_args(false);
    AddFormat(cmdDiff, diff.format, {"text", "json"});
    cmdDiff->add_flag("--reverse", diff.reverse,
                      "show the changes from B to A (applied to B they give A)");
    cmdDiff->add_flag("--verify", diff.verify,
                      "let the library's file-to-file verify find the differing commands");
    cmdDiff->callback([&] { action = [&] { return RunDiff(diff, std::cout, std::cerr); }; });

    ConfigOptions config;
    auto* cmdConfig =
        app.add_subcommand("config", "show cabinets, slots, cards, ports and virtual slots");
    cmdConfig->add_option("FILE", config.file, "data file")->required();
    AddFormat(cmdConfig, config.format, {"text", "json"});
    cmdConfig->add_flag("--ports", config.ports, "list every port");
    AddSystem(cmdConfig, config.system);
    cmdConfig->callback([&] { action = [&] { return RunConfig(config, std::cout); }; });

    CardOptions assign;
    auto* cmdAssign = app.add_subcommand("assign-card", "put a card into a slot");
    cmdAssign->add_option("FILE", assign.file, "data file")->required();
    cmdAssign->add_option("--cabinet", assign.cabinet, "cabinet, from 1")->required();
    cmdAssign->add_option("--slot", assign.slot, "slot of the cabinet, from 1")->required();
    cmdAssign->add_option("--card", assign.card, "card type (1 to 255)")->required();
    cmdAssign
        ->add_option("--ports", assign.ports,
                     "ports of the card as KIND:FIRST-LAST (tel:1-8, trunk:5-8; repeat "
                     "for more)")
        ->allow_extra_args(false);
    AddSystem(cmdAssign, assign.system);
    cmdAssign->callback([&] { action = [&] { return RunAssignCard(assign, std::cout); }; });

    CardOptions remove;
    auto* cmdRemove = app.add_subcommand("remove-card", "empty a slot");
    cmdRemove->add_option("FILE", remove.file, "data file")->required();
    cmdRemove->add_option("--cabinet", remove.cabinet, "cabinet, from 1")->required();
    cmdRemove->add_option("--slot", remove.slot, "slot of the cabinet, from 1")->required();
    AddSystem(cmdRemove, remove.system);
    cmdRemove->callback([&] { action = [&] { return RunRemoveCard(remove, std::cout); }; });

    ImportOptions import;
    auto* cmdImport = app.add_subcommand("import", "import selected data from another data file");
    cmdImport->add_option("FILE", import.file, "data file to change")->required();
    cmdImport->add_option("FROM", import.from, "data file to import from")->required();
    cmdImport->add_option("--prg", import.prgs, "only these commands (repeat or separate with ',')")
        ->delimiter(',')
        ->allow_extra_args(false);
    cmdImport
        ->add_option("--items", import.items,
                     "only these blocks (such as ports or users): 0,3,8-15")
        ->allow_extra_args(false);
    // Left empty when --mb is absent.
    cmdImport->add_option("--mb", import.mb, "memory block the import is about (1 to 255)");
    cmdImport->callback([&] { action = [&] { return RunImport(import, std::cout, std::cerr); }; });

    ConvertOptions convert;
    auto* cmdConvert =
        app.add_subcommand("convert", "save a database in another model's or version's schema");
    cmdConvert->add_option("FILE", convert.file, "data file")->required();
    cmdConvert->add_option("--model", convert.model, "target model code or name")->required();
    cmdConvert->add_option("--version", convert.version, "target main version")->required();
    cmdConvert->add_option("--country", convert.country,
                           "target country code or text (default: the only bundled one)");
    cmdConvert->add_option("-o,--output", convert.output, "data file to create")->required();
    cmdConvert->add_flag("--force", convert.force, "replace an existing output file");
    cmdConvert->add_flag("--details", convert.details, "list the commands of every group");
    cmdConvert
        ->add_option("--prg", convert.prgs,
                     "report only on these commands (repeat or separate with ',')")
        ->delimiter(',')
        ->allow_extra_args(false);
    AddFormat(cmdConvert, convert.format, {"text", "json"});
    cmdConvert->callback(
        [&] { action = [&] { return RunConvert(convert, std::cout, std::cerr); }; });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version arrive as parse errors with exit code 0; app.exit prints their text
        // and returns that code.
        if (e.get_exit_code() == 0) return app.exit(e); // --help, --version
        std::string message = e.what();
        // Parsing failed before any subcommand matched, so the message is replaced by the first
        // bare word when there is one. If every argument starts with "-", the parser's own message
        // stays.
        if (app.get_subcommands().empty()) {
            // The first word that is not an option names the subcommand.
            for (int i = 1; i < argc; ++i) {
                const std::string arg = argv[i];
                // --home takes the next word as its value, so that word is skipped. In "ktspkg
                // --home /pkg frob", the error names "frob".
                if (arg == "--home") {
                    ++i;
                    continue;
                }
                if (!arg.empty() && arg[0] == '-') continue;
                message = "unknown subcommand \"" + arg + "\"";
                break;
            }
        }
        std::cerr << "ktspkg: error: " << message << "\n"
                  << "Run 'ktspkg --help' or 'ktspkg SUBCOMMAND --help' for usage.\n";
        // Every parse error other than help or version ends with kExitError.
        return kExitError;
    }

    try {
        // --home is checked and applied before action runs, so the Run functions see that folder.
        // With an error code, is_directory gives false instead of throwing for a path that cannot
        // be examined.
        if (!home.empty()) {
            std::error_code ec;
            if (!std::filesystem::is_directory(home, ec))
                throw ToolError("--home: " + home + " is not a folder");
            KtsSetAppFolder(home);
        }
        if (!action) throw ToolError("no subcommand given");
        // The subcommand's own result becomes the process exit code, such as 1 when diff finds
        // differences.
        const int code = action();
        std::cout.flush();
        return code;
    } catch (const ToolError& e) {
        // Flushes what a Run already wrote to standard output before the error message goes to
        // standard error.
        std::cout.flush();
        std::cerr << "ktspkg: error: " << e.what() << "\n";
        // The library's error key is printed only with -v, and only when the error carries one.
        if (verbose && !e.Key().empty()) std::cerr << "ktspkg: error key: " << e.Key() << "\n";
        return e.ExitCode();
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "ktspkg: error: unexpected failure: " << e.what() << "\n";
        return kExitError;
    }
}
