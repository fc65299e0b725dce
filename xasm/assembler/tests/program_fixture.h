// Tests that run the built vurn: a directory of their own, sources written with CR LF line
// ends, and runs with standard input from /dev/null and the output captured.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core_fixture.h"

namespace vurn_test {

inline const std::string kVurnProgram = std::string(TEST_BINARY_DIR) + "/xasm/assembler/vurn";
inline const std::string kZ80CmdFile = std::string(PROJECT_ROOT_DIR) + "/xasm/isa/z80.cmd";

struct RunResult {
  int exit_code = -1;
  std::string output;
};

inline bool Has(const RunResult& r, const std::string& text) { return r.output.find(text) != std::string::npos; }

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vurn_program_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Read(const std::string& name) const { return ReadFile(Path(name)); }
  void Write(const std::string& name, const std::vector<std::string>& lines, const char* end = "\r\n") {
    std::string text;
    for (const auto& l : lines) text += l + end;
    WriteFile(Path(name), text);
  }

  // Runs vurn with the arguments in the test directory, standard input from /dev/null or
  // from stdin_fd; a run that does not end within 30 seconds is killed and fails the test.
  RunResult Run(std::vector<std::string> args, int stdin_fd = -1) {
    RunResult r;
    const std::string log = Path("vurn.log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_fd >= 0)
      posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
    else
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    args.insert(args.begin(), kVurnProgram);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const char* const env[] = {"SOURCE_DATE_EPOCH=0", "TZ=UTC", "PATH=/usr/bin:/bin", nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, kVurnProgram.c_str(), &actions, nullptr, argv.data(), const_cast<char* const*>(env));
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return r;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "vurn did not end within the time limit";
        return r;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.output = ReadFile(log);
    return r;
  }

  std::string dir_;
};

}  // namespace vurn_test
