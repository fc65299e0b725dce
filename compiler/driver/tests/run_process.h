// Runs the orvpc binary with arguments, standard input from a string, and
// captures standard output, standard error and the exit code.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace orvpc::test {

// The default exit_code of -1 survives when posix_spawn fails, so a test can tell a program that
// never started from one that ended with a code of its own.
struct process_result {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// stdin_fd >= 0 is used as standard input as it is; otherwise `input` is.
inline process_result run_program(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& input = "", const std::string& cwd = "",
                                  int stdin_fd = -1) {
  char dir_templ[] = "/tmp/orvpc_run_XXXXXX";
  const std::string dir = ::mkdtemp(dir_templ);
  const std::string in_path = dir + "/in", out_path = dir + "/out", err_path = dir + "/err";
  std::ofstream(in_path, std::ios::binary) << input;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdin_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, stdin_fd, 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, in_path.c_str(), O_RDONLY, 0);
  // The child carries out the file actions in the order they are added. The redirections use
  // absolute paths under /tmp, so the directory change added last does not affect them.
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  // The pointers borrow the storage of program and args, which outlive the call; the null entry
  // pushed last ends the list for the child.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  process_result r;
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal is reported the way a shell does it: SIGABRT, signal 6, gives 134.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&fa);
  // Reading comes after waitpid, so the child has finished writing. If the spawn failed and a file
  // is absent, slurp gives an empty string.
  r.out = slurp(out_path);
  r.err = slurp(err_path);
  std::remove(in_path.c_str());
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  ::rmdir(dir.c_str());
  return r;
}

}  // namespace orvpc::test
