/*
 * Calls the compiler's driver in this process and turns internal faults into aborts, which a
 * fuzzer sees as crashes. Faults show in two ways: as text in the driver's standard output, which
 * RunOrvpc captures and searches, and as exit status 255, which an exit handler catches.
 * OrvpcTarget lists the fixtures and sets PrepareOrvpc, which compiles SYSTEM.PAS before inputs
 * are run.
 */
#include "orvpc_run.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/driver.h"
#include "rtl_files.h"

namespace fuzz {

namespace {

// An internal assertion or error that input reached counts as a crash, as
// does the fatal exit code 255.
const char* const kInternalFaults[] = {"Assertion error in line", "Internal error"};
constexpr int kFatalExit = 255;

void AbortOnFatalExit(int status, void*) {
  if (status == kFatalExit) {
    std::fputs("fuzz harness: fatal exit 255\n", stderr);
    std::abort();
  }
}

std::string ReadText(const char* path) {
  std::string text;
  if (std::FILE* f = std::fopen(path, "rb")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

}  // namespace

int RunOrvpc(std::vector<std::string> args) {
  args.insert(args.begin(), "/ro/orvpc");
  // The pointers refer to the strings in args, so args must not change after this loop.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Handlers add up, so one is registered per process; a child forked later inherits both it and
  // the flag.
  static bool hooked = false;
  if (!hooked) ::on_exit(AbortOnFatalExit, nullptr);
  hooked = true;
  // The messages go to a file, are checked, then passed on.
  std::fflush(stdout);
  // The path is absolute because PrepareOrvpc calls this with /ro as the working directory.
  const char* messages = "/w/.messages";
  int saved = ::dup(1);
  std::FILE* sink = std::fopen(messages, "wb");
  if (sink) ::dup2(::fileno(sink), 1);
  int code = orvpc::run_driver(int(args.size()), argv.data());
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  if (sink) std::fclose(sink);
  std::string text = ReadText(messages);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  for (const char* fault : kInternalFaults)
    if (text.find(fault) != std::string::npos) {
      std::fprintf(stderr, "fuzz harness: \"%s\" reached\n", fault);
      std::abort();
    }
  return code;
}

namespace {

void PrepareOrvpc() {
  // In a child, the chdir and any state the compiler leaves in memory do not reach the process
  // that runs the inputs.
  int code = StatusCode(InChild([] {
    if (::chdir("/ro") != 0) return 2;
    return RunOrvpc({"-C", "SYSTEM.PAS"}) == 0 ? 0 : 3;
  }));
  if (code != 0) {
    std::fprintf(stderr, "fuzz harness: SYSTEM.PAS does not compile (%d)\n", code);
    std::exit(2);
  }
}

}  // namespace

Target OrvpcTarget(std::vector<Fixture> extra) {
  Target t;
  for (const char* f : orvpc::test::rtl_files) t.fixtures.push_back({f, std::string(ORVPC_RTL_DIR "/") + f});
  for (const char* f : {"stubw32.exe", "stubos2.exe", "pmwstub.exe"})
    t.fixtures.push_back({f, std::string(ORVPC_STUB_DIR "/") + f});
  t.fixtures.insert(t.fixtures.end(), extra.begin(), extra.end());
  t.prepare = PrepareOrvpc;
  return t;
}

int RunOrvpcInChild(std::vector<std::string> args) {
  int status = InChild([&] { return RunOrvpc(args); });
  // The sanitizer's code is passed on at once, so that Replay still recognises it one process
  // further up.
  if (WIFEXITED(status) && WEXITSTATUS(status) == kSanitizerExit) std::_Exit(kSanitizerExit);
  if (WIFSIGNALED(status)) {
    ::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

}  // namespace fuzz
