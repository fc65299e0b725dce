/*
 * Reads fixtures and inputs, closes the process into a private root, then feeds the inputs to the
 * target's run function. Main sets the order: host files are read and /dev/null is opened first,
 * since neither can be reached after EnterSandbox. With file arguments, Replay forks a child per
 * input through InChild and sorts the wait statuses into hang, crash, sanitizer report or pass.
 * Without them the input comes from standard input, once or, under AFL++, in a loop.
 * FreshWorkDirectory empties /w before each input, so files left by one do not reach the next.
 */
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

// Sanitizer reports end the process with this code in a replay, so that they
// are told apart from the targets' own exit codes. AFL++ sets its own options.
extern "C" const char* __asan_default_options() {
  // The exit code must equal kSanitizerExit, which Replay compares with. handle_abort=1 makes a
  // plain abort() end as a report with this code too, instead of as a signal.
  return "exitcode=86:detect_leaks=0:abort_on_error=0:handle_abort=1";
}
extern "C" const char* __ubsan_default_options() {
  return "exitcode=86:halt_on_error=1:print_stacktrace=1";
}

namespace fuzz {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz harness: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string ReadFd(int fd) {
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    data.append(buffer, size_t(n));
  }
  return data;
}

// The kernel takes an ID map in a single write, so a short write is an error here and is not
// continued as in WriteFile.
void WriteMap(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size())) Fail(path);
  ::close(fd);
}

// Fixed times, so that unit stamps taken from the fixtures never change.
void SetFixtureTime(const std::string& path) {
  const timespec times[2] = {{946684800, 0}, {946684800, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// New user and mount namespaces; a tmpfs over /tmp becomes the root.
void EnterSandbox(const std::vector<std::pair<std::string, std::string>>& fixtures) {
  // The IDs are read before unshare, because the new namespace has no mapping yet and would report
  // the overflow ID.
  uid_t uid = ::getuid();
  gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) Fail("unshare (user namespaces are needed)");
  // An unprivileged process may write gid_map only after setgroups is denied.
  WriteMap("/proc/self/setgroups", "deny");
  WriteMap("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
  WriteMap("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  // Private propagation keeps later mounts from passing between this namespace and the host's.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Fail("private mounts");
  if (::mount("fuzz", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "size=512m") != 0) Fail("tmpfs");
  if (::mkdir("/tmp/ro", 0755) != 0 || ::mkdir("/tmp/w", 0755) != 0) Fail("mkdir");
  for (const auto& [name, data] : fixtures) {
    std::string path = "/tmp/ro/" + name;
    WriteFile(path, data.data(), data.size());
    SetFixtureTime(path);
  }
  if (::chroot("/tmp") != 0 || ::chdir("/w") != 0) Fail("chroot");
}

void RemoveTree(const std::string& dir, bool remove_self) {
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string path = dir + "/" + name;
      struct stat st {};
      // lstat does not follow links, so a link to a directory is unlinked and its target left
      // alone. The chmod lets a directory without read or search permission be opened and emptied.
      if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        ::chmod(path.c_str(), 0700);
        RemoveTree(path, true);
      } else {
        ::unlink(path.c_str());
      }
    }
    ::closedir(d);
  }
  if (remove_self) ::rmdir(dir.c_str());
}

// A fresh working directory for one input.
void FreshWorkDirectory() {
  if (::chdir("/") != 0) Fail("chdir /");
  // /w itself is kept and only emptied; mkdir restores it when an input has removed it, and
  // otherwise fails with an ignored error.
  RemoveTree("/w", false);
  ::mkdir("/w", 0755);
  if (::chdir("/w") != 0) Fail("chdir /w");
}

// One child per input; true when no input crashed, hung or met a sanitizer.
bool Replay(const Target& target, const std::vector<std::pair<std::string, std::string>>& inputs,
            int null_fd) {
  bool quiet = std::getenv("FUZZ_VERBOSE") == nullptr;
  int failures = 0;
  for (const auto& [name, input] : inputs) {
    const std::string& data = input;  // a lambda cannot capture a binding in Clang 14
    int status = InChild([&] {
      FreshWorkDirectory();
      if (quiet) ::dup2(null_fd, 1);
      ::alarm(target.replay_seconds);
      target.run(reinterpret_cast<const uint8_t*>(data.data()), data.size());
      return 0;
    });
    int code = StatusCode(status);
    // The time limit arrives as SIGALRM, so it is tested before the general signal case. For
    // signal 11 the printed status is 139; a normal exit with a code other than 86 is no failure.
    const char* what = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM ? "hang"
                       : WIFSIGNALED(status)                             ? "crash"
                       : code == kSanitizerExit                          ? "sanitizer report"
                                                                         : nullptr;
    if (what) {
      std::fprintf(stderr, "FAILED %s: %s (status %d)\n", name.c_str(), what, code);
      ++failures;
    }
  }
  std::fprintf(stderr, "%zu inputs replayed, %d failed\n", inputs.size(), failures);
  return failures == 0;
}

// A file, or every file of a directory (sorted; a missing directory adds none).
void AddInputs(const std::string& path, std::vector<std::pair<std::string, std::string>>& inputs) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    inputs.emplace_back(path, ReadAll(path));
    return;
  }
  std::vector<std::string> names;
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.push_back(path + "/" + e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  // Subdirectories are entered by recursion, each sorted in its turn; names that start with a dot
  // were skipped above.
  for (const std::string& n : names) AddInputs(n, inputs);
}

}  // namespace

void WriteFile(const std::string& path, const void* data, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Fail("create " + path);
  const char* p = static_cast<const char*>(data);
  // write may take fewer bytes than asked, so the rest is tried again; size 0 leaves an empty
  // file.
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n <= 0) Fail("write " + path);
    p += n;
    size -= size_t(n);
  }
  ::close(fd);
}

void WriteFile(const std::string& path, const std::string& text) { WriteFile(path, text.data(), text.size()); }

void CopyFixture(const std::string& name) {
  std::string data = ReadAll("/ro/" + name);
  WriteFile(name, data.data(), data.size());
  SetFixtureTime(name);
}

int InChild(const std::function<int()>& body) {
  // Text still buffered would otherwise be copied by fork and printed by both processes.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    int code = body();
    // _Exit flushes no streams and runs no exit handlers, so the child's output is flushed by
    // hand.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

int StatusCode(int status) {
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

int Main(int argc, char** argv, const Target& target) {
  std::vector<std::pair<std::string, std::string>> fixtures, inputs;
  for (const Fixture& f : target.fixtures) fixtures.emplace_back(f.name, ReadAll(f.source));
  for (int i = 1; i < argc; ++i) AddInputs(argv[i], inputs);
  int null_fd = ::open("/dev/null", O_RDWR);
  if (target.before_sandbox) target.before_sandbox();
  EnterSandbox(fixtures);
  if (target.prepare) target.prepare();
  if (argc > 1) return Replay(target, inputs, null_fd) ? 0 : 1;
#ifdef __AFL_HAVE_MANUAL_CONTROL
  // The fork server starts here, so that the sandbox and prepare are paid for once and not for
  // each input.
  __AFL_INIT();
  if (target.persistent) {
    // Each round the fuzzer rewrites the file on standard input.
    while (__AFL_LOOP(10000)) {
      ::lseek(0, 0, SEEK_SET);
      std::string input = ReadFd(0);
      FreshWorkDirectory();
      target.run(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
    return 0;
  }
#endif
  FreshWorkDirectory();
  std::string data = ReadFd(0);
  target.run(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  return 0;
}

}  // namespace fuzz
