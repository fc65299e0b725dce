// Running programs of the run-time unit's tests under Wine: a shell command
// line in a directory, with the prefix of the test program, a time limit
// and its standard streams redirected to files.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace rtl_test {

struct run_result {
  int exit_code = -1;
  std::string output;
};

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The first .exe file in dir; empty when there is none.
inline std::filesystem::path find_exe(const std::filesystem::path& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".exe") return e.path();
  return {};
}

struct run_options {
  std::string out_name = "stdout.txt";  // standard output, in the directory
  std::filesystem::path input;          // standard input; none when empty
  bool with_stderr = false;             // standard error into the same file
  int seconds = 60;
};

// Runs `command` in dir with WINEPREFIX set to prefix.
inline run_result run_in(const std::filesystem::path& dir, const std::string& prefix, const std::string& command,
                         const run_options& o) {
  std::filesystem::path out = dir / o.out_name;
  std::string in = o.input.empty() ? "/dev/null" : o.input.string();
  std::string cmd = "cd '" + dir.string() + "' && (WINEPREFIX='" + prefix +
                    "' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' timeout " + std::to_string(o.seconds) + " " +
                    command + ") < '" + in + "' > '" + out.string() + (o.with_stderr ? "' 2>&1" : "' 2>/dev/null");
  int status = std::system(cmd.c_str());
  run_result r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.output = read_text(out);
  return r;
}

}  // namespace rtl_test
