#include "orvpc_run.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "driver/driver.h"

namespace fuzz {

std::vector<Fixture> OrvpcFixtures() {
  return {{"SYSTEM.PAS", PROJECT_ROOT_DIR "/compiler/rtl/SYSTEM.PAS"},
          {"stubw32.exe", ORVPC_STUB_DIR "/stubw32.exe"},
          {"stubos2.exe", ORVPC_STUB_DIR "/stubos2.exe"},
          {"pmwstub.exe", ORVPC_STUB_DIR "/pmwstub.exe"}};
}

int RunOrvpc(std::vector<std::string> args) {
  args.insert(args.begin(), "/ro/orvpc");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return orvpc::run_driver(int(args.size()), argv.data());
}

void PrepareOrvpc() {
  int code = InChild([] {
    if (::chdir("/ro") != 0) std::_Exit(2);
    std::_Exit(RunOrvpc({"-C", "SYSTEM.PAS"}) == 0 ? 0 : 3);
  });
  if (code != 0) {
    std::fprintf(stderr, "fuzz harness: SYSTEM.PAS does not compile (%d)\n", code);
    std::exit(2);
  }
}

int RunOrvpcInChild(std::vector<std::string> args) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = RunOrvpc(args);
    std::fflush(nullptr);
    std::_Exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kSanitizerExit) std::_Exit(kSanitizerExit);
  if (WIFSIGNALED(status)) {
    ::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

}  // namespace fuzz
