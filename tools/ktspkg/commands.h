/*
 * Declares one options struct and one Run function for each ktspkg subcommand. main fills a struct
 * from the command line and then calls the matching Run, which writes its report to out. Functions
 * that also take err write warnings there. Each format field holds the name as it was typed, and
 * main checks it against that subcommand's allowed list. An empty system optional means no
 * --system was given.
 */
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ktspkg {

// The subcommands of the ktspkg program. Each returns its exit code
// (ExitCode) and throws ToolError when it cannot do its work.

struct ModelsOptions {
    bool verify = false;
    std::string format = "text";
};
int RunModels(const ModelsOptions& options, std::ostream& out);

struct NewOptions {
    std::string model;
    int version = 0;
    std::string country;
    std::vector<std::string> systems; // system ids of linked systems: "1,2" or "1-3"
    std::string output;
    bool force = false;
};
int RunNew(const NewOptions& options, std::ostream& out);

struct InfoOptions {
    std::string file;
    std::string format = "text";
};
int RunInfo(const InfoOptions& options, std::ostream& out);

struct GetOptions {
    std::string file;
    std::string prg;
    // From none up to three keys; main limits the count with expected(0, 3).
    std::vector<int> keys;
    std::string format = "text";
    // Empty when --system is absent; when set, main has already checked it is in 1 to 50.
    std::optional<int> system;
};
int RunGet(const GetOptions& options, std::ostream& out);

struct SetOptions {
    std::string file;
    std::string prg;
    // All three are required on the command line, so these zeros are never used as given keys.
    int k1 = 0, k2 = 0, k3 = 0;
    std::string value;
    std::optional<int> system;
};
int RunSet(const SetOptions& options, std::ostream& out);

struct ResetOptions {
    std::string file;
    std::string prg;
    std::vector<int> keys;
    std::optional<int> system;
};
int RunReset(const ResetOptions& options, std::ostream& out);

struct DumpOptions {
    std::string file;
    std::vector<std::string> prgs;
    std::string format = "text";
    std::optional<int> system;
};
int RunDump(const DumpOptions& options, std::ostream& out, std::ostream& err);

struct ApplyOptions {
    std::string file;
    // Path of the values file; "-" stands for standard input.
    std::string values;
    bool partial = false;
    bool dryRun = false;
    std::optional<int> system;
};
int RunApply(const ApplyOptions& options, std::ostream& out);

struct DiffOptions {
    std::string a;
    std::string b;
    std::vector<std::string> prgs;
    std::string format = "text";
    // Swaps the sides so the output reads as the changes from b to a.
    bool reverse = false;
    bool verify = false;
};
int RunDiff(const DiffOptions& options, std::ostream& out, std::ostream& err);

struct ConfigOptions {
    std::string file;
    std::string format = "text";
    bool ports = false;
    std::optional<int> system;
};
int RunConfig(const ConfigOptions& options, std::ostream& out);

struct CardOptions {
    std::string file;
    int cabinet = 0; // from 1
    int slot = 0;    // from 1
    // main's help gives card types as 1 to 255.
    int card = 0;
    // Each entry is KIND:FIRST-LAST, such as tel:1-8; the option is repeated for more entries.
    std::vector<std::string> ports;
    std::optional<int> system;
};
int RunAssignCard(const CardOptions& options, std::ostream& out);
// remove-card fills only file, cabinet, slot and system; card and ports keep their defaults.
int RunRemoveCard(const CardOptions& options, std::ostream& out);

struct ImportOptions {
    std::string file;
    std::string from;
    std::vector<std::string> prgs;
    std::vector<std::string> items;
    std::optional<int> mb;
};
int RunImport(const ImportOptions& options, std::ostream& out, std::ostream& err);

struct ConvertOptions {
    std::string file;
    std::vector<std::string> prgs;
    std::string model;
    int version = 0;
    std::string country;
    std::string output;
    std::string format = "text";
    bool details = false;
    bool force = false;
};
int RunConvert(const ConvertOptions& options, std::ostream& out, std::ostream& err);

} // namespace ktspkg
