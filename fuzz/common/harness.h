// Fuzz harness frame shared by every target: the input comes from standard
// input (one input per process, AFL++ fork server) or from files named on
// the command line (replay: each file in its own child process). Every input
// runs inside a sandbox: a private mount namespace whose root is an empty
// tmpfs holding /ro (the target's fixtures) and /w (the working directory,
// emptied before each input), so that files an input names, programs it
// starts and trees it deletes stay inside.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fuzz {

// Exit code of a process after a sanitizer report in a replay.
inline constexpr int kSanitizerExit = 86;

// A file copied into /ro before the sandbox closes: `source` on the host,
// `name` inside /ro.
struct Fixture {
  std::string name;
  std::string source;
};

struct Target {
  std::vector<Fixture> fixtures;
  // Runs once on the host side before the sandbox closes (open host files).
  void (*before_sandbox)() = nullptr;
  // Runs once inside the sandbox before inputs are read (fixtures in /ro).
  void (*prepare)() = nullptr;
  // Runs one input in /w, in a process of its own; the return value is ignored.
  int (*run)(const uint8_t* data, size_t size) = nullptr;
  // Under AFL++, many inputs in one process (the target keeps no state
  // between inputs).
  bool persistent = false;
  // Seconds one replayed input may take.
  unsigned replay_seconds = 30;
};

int Main(int argc, char** argv, const Target& target);

// Helpers for targets.
void WriteFile(const std::string& path, const void* data, size_t size);
void WriteFile(const std::string& path, const std::string& text);
// Copies /ro/NAME into the working directory, with the fixtures' time stamp.
void CopyFixture(const std::string& name);
// Runs `body` in a child process, whose exit code it returns, and waits for
// it; the child's wait status.
int InChild(const std::function<int()>& body);
// A wait status as an exit code, or 128 + the signal that ended the process.
int StatusCode(int status);

}  // namespace fuzz
