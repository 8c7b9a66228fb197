/*
 * Gives each process test its own empty temporary folder and runs the ktspkg executable there as a
 * child process, collecting its exit status, standard output and standard error into a Result.
 * SetUp makes the folder before each test and TearDown deletes it afterwards, so files named
 * through PathOf last for one test only. Run does the actual spawning and waiting. Ok and
 * NewDatabase wrap Run with gtest expectations on the exit code, and Describe rebuilds the command
 * line for failure messages.
 */
#pragma once
// Running the ktspkg program as a process on temporary files: the fixture
// shared by the process tests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Passed to posix_spawn so the child inherits the test process's environment.
extern char** environ;

namespace ktspkg_test {

namespace fs = std::filesystem;

struct Result {
    bool exited = false; // ended by exit, not by a signal
    // Exit status when exited is true, otherwise the terminating signal number negated; it stays
    // -1 when the process could not be started.
    int code = -1;
    std::string out, err;
};

inline std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteAll(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::string Describe(const std::vector<std::string>& args) {
    std::string out = "ktspkg";
    for (const std::string& a : args)
        out += " " + a;
    return out;
}

class ToolProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        // The counter together with the process id keeps folder names distinct between tests of
        // one run and between test processes running side by side.
        static std::atomic<int> counter{0};
        m_dir = fs::temp_directory_path() /
                ("ktspkg-tool-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // Clears a folder left behind by an earlier process that happened to have the same id.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        // The error_code overload keeps a failed delete from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    fs::path Dir() const { return m_dir; }
    std::string PathOf(const std::string& name) const { return (m_dir / name).string(); }

    // Runs the program with args; standard input is empty.
    Result Run(const std::vector<std::string>& args) {
        // Output goes to files in the test folder rather than to pipes, so nothing has to be
        // drained while waiting; O_TRUNC empties them again on every Run.
        const fs::path outFile = m_dir / ".stdout", errFile = m_dir / ".stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // argv[0] is the tool path itself; the pointers in argv point into all, which must stay
        // alive until posix_spawn returns.
        std::vector<std::string> all{KTSPKG_TOOL_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        Result result;
        const int spawned =
            posix_spawn(&pid, KTSPKG_TOOL_PATH, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << KTSPKG_TOOL_PATH;
            return result;
        }
        int status = 0;
        // Blocks until the child ends, so the output files are complete when they are read below.
        waitpid(pid, &status, 0);
        result.exited = WIFEXITED(status);
        result.code = result.exited ? WEXITSTATUS(status) : -WTERMSIG(status);
        result.out = ReadAll(outFile);
        result.err = ReadAll(errFile);
        return result;
    }

    // Runs the program and expects exit code 0.
    Result Ok(const std::vector<std::string>& args) {
        Result r = Run(args);
        EXPECT_TRUE(r.exited) << Describe(args) << " crashed";
        EXPECT_EQ(r.code, 0) << Describe(args) << "\n" << r.err;
        return r;
    }

    // A new database of a bundled version ("new" arguments after the model).
    std::string NewDatabase(const std::string& name, const std::vector<std::string>& model) {
        const std::string file = PathOf(name);
        std::vector<std::string> args{"new"};
        args.insert(args.end(), model.begin(), model.end());
        args.insert(args.end(), {"-o", file});
        Result r = Run(args);
        // Only the exit code is checked; the path is returned even when creation failed, so later
        // steps then fail on the missing file.
        EXPECT_EQ(r.code, 0) << Describe(args) << "\n" << r.err;
        return file;
    }

  private:
    fs::path m_dir;
};

} // namespace ktspkg_test
