// The built vurn program: its appended archive and its start-up output.
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive.h"
#include "host/files.h"
#include "host/process.h"

namespace vurn {
namespace {

// The tests run the program from the build tree, so it has to be built before they start.
const std::string kVurn = std::string(TEST_BINARY_DIR) + "/xasm/assembler/vurn";
const std::string kMembers = std::string(TEST_BINARY_DIR) + "/xasm/archive/";
// The child gets exactly these variables and inherits none from the test run, which keeps its
// output repeatable. There is no TERM, so the colours expected on a terminal cannot depend on it.
// The null pointer ends the list, as execve and posix_spawn require.
const char* const kEnvironment[] = {"SOURCE_DATE_EPOCH=0", "TZ=UTC", "PATH=/usr/bin:/bin", nullptr};

std::string Text(const std::vector<uint8_t>& data) { return std::string(data.begin(), data.end()); }

TEST(vurn_program_archive, MembersReadBackFromTheBuiltProgram) {
  Archive archive;
  ASSERT_TRUE(archive.Scan(kVurn)) << archive.Error();
  EXPECT_EQ(archive.Trailer().block_size, 0x4000u);
  EXPECT_EQ(archive.Trailer().chunk_length, 128);
  // The program as built carries no commands; the script tests below make copies that do.
  EXPECT_TRUE(archive.Script().empty());
  std::vector<std::string> names;
  for (const ArchiveEntry& member : archive.Members()) names.push_back(member.name);
  // The comparison fixes the order of the members as well as their names.
  EXPECT_EQ(names, (std::vector<std::string>{"48.rom", "128.rom", "trA.rom", "fun.txt"}));  // each once
  // The asked names differ in case from the stored ones, except for 128.rom, and the bytes must
  // equal those of the files the archive was made from.
  struct Case {
    const char* asked;
    std::string original;
  } cases[] = {{"48.ROM", kMembers + "48.rom"},
               {"128.rom", kMembers + "128.rom"},
               {"TRA.ROM", kMembers + "trA.rom"},
               {"Fun.Txt", std::string(PROJECT_ROOT_DIR) + "/xasm/archive/fun.txt"}};
  for (const Case& c : cases) {
    std::vector<uint8_t> expected;
    std::vector<uint8_t> got;
    std::string error;
    ASSERT_TRUE(ReadWholeFile(c.original, expected)) << c.original;
    ASSERT_TRUE(ReadMemberOrFile(c.asked, got, error, archive)) << c.asked << ": " << error;
    EXPECT_EQ(got, expected) << c.asked;
  }
  ArchiveFile rom;
  ASSERT_TRUE(ArchiveReset(rom, "48.Rom", archive));
  ASSERT_EQ(ArchiveFileSize(rom), 16384u);
  std::vector<uint8_t> skip(16000);
  // After 16000 of the 16384 bytes, a request for 16384 more must return the 384 that are left: a
  // read past the end is cut short and reports its real size.
  ASSERT_EQ(ArchiveBlockRead(rom, skip.data(), 16000), 16000u);
  std::vector<uint8_t> rest(16384);
  EXPECT_EQ(ArchiveBlockRead(rom, rest.data(), 16384), 384u);
}

// Runs `program` with no arguments in `directory` (when given), standard
// output into `path`; returns the exit code.
int RunToFile(const std::string& path, const std::string& program = kVurn,
              const std::string& directory = {}) {
  // The redirections are carried out in the child, so the test's own standard streams and working
  // directory stay as they are.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With an empty standard input the program cannot sit waiting for a key.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!directory.empty()) {
    // File actions run in the order they were added: the output file is opened before the
    // directory changes, so a relative path is taken from the test's directory.
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  }
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv,
                       const_cast<char* const*>(kEnvironment));
  posix_spawn_file_actions_destroy(&actions);
  // Both a failed start and a death by signal give -1, which no real exit code from 0 to 255 can
  // equal.
  if (rc != 0) {
    return -1;
  }
  int status = 0;
  // The output file is complete only once the child has ended, so callers may read it after this
  // wait.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class vurn_program_script : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/vurn_script_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // A copy of vurn whose archive holds fun.txt and runs `command`.
  std::string ProgramWithScript(const std::string& command) {
    Archive archive;
    EXPECT_TRUE(archive.Scan(kVurn));
    std::vector<uint8_t> image;
    EXPECT_TRUE(ReadWholeFile(kVurn, image));
    // The new archive must follow the bare program. Without the cut, the copy would still hold the
    // members of the built one in front of it.
    image.resize(archive.Trailer().first_entry);  // the program without its archive
    std::string program = root_ + "/vurn";
    EXPECT_TRUE(WriteWholeFile(program, image.data(), image.size()));
    // The copy needs execute permission before RunToFile can start it.
    chmod(program.c_str(), 0755);
    std::string pack = std::string(TEST_BINARY_DIR) + "/xasm/tools/vurn_pack";
    EXPECT_EQ(RunProgram({pack, "--append", program, "--command", command, kFunTxt}), 0);
    return program;
  }

  std::string root_;
  const std::string kFunTxt = std::string(PROJECT_ROOT_DIR) + "/xasm/archive/fun.txt";
};

// The program runs in the scratch directory because the script names copy.txt without a path.
TEST_F(vurn_program_script, StartUpRunsTheArchiveScript) {
  std::string program = ProgramWithScript("C FUN.TXT copy.txt");
  std::string log = root_ + "/log.txt";
  EXPECT_EQ(RunToFile(log, program, root_), 0);
  std::vector<uint8_t> copy;
  std::vector<uint8_t> original;
  ASSERT_TRUE(ReadWholeFile(root_ + "/copy.txt", copy));
  ASSERT_TRUE(ReadWholeFile(kFunTxt, original));
  EXPECT_EQ(copy, original);
  std::vector<uint8_t> out;
  ASSERT_TRUE(ReadWholeFile(log, out));
  std::string text = Text(out);
  // Searching backwards from position 0 tests for a prefix: the script's progress must be the
  // first thing printed. The banner follows directly after its line end, so a script that succeeds
  // leads on to the normal start.
  EXPECT_EQ(text.rfind("Decrunch: ", 0), 0u) << text;
  EXPECT_NE(text.find(" ... 100.0%\nVURN Compiler v.001.026D+32+64\n"), std::string::npos) << text;
}

// A script that fails ends the program with code 4. The message is looked for in the log, which
// receives standard output alone.
TEST_F(vurn_program_script, FailingScriptEndsWithARunTimeError) {
  std::string program = ProgramWithScript("C missing.bin copy.txt");
  std::string log = root_ + "/log.txt";
  EXPECT_EQ(RunToFile(log, program, root_), 4);
  std::vector<uint8_t> out;
  ASSERT_TRUE(ReadWholeFile(log, out));
  EXPECT_NE(Text(out).find("Run-time error: File Not Found: missing.bin\n"), std::string::npos)
      << Text(out);
}

TEST(vurn_program_start, UsageWithoutArgumentsMatchesTheGoldenFile) {
  char pattern[] = "/tmp/vurn_usage_XXXXXX";
  int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  // mkstemp is used to reserve a unique name; RunToFile opens the file again and truncates it.
  close(fd);
  EXPECT_EQ(RunToFile(pattern), 0);
  std::vector<uint8_t> out;
  ASSERT_TRUE(ReadWholeFile(pattern, out));
  // Removed before the remaining checks, so that a missing golden file leaves nothing behind in
  // /tmp.
  unlink(pattern);
  std::vector<uint8_t> golden;
  ASSERT_TRUE(ReadWholeFile(std::string(PROJECT_ROOT_DIR) + "/xasm/assembler/tests/golden/vurn_usage.txt",
                            golden));
  std::string expected = Text(golden);
  // The usage text shows the program's own path, which differs between build trees, so the golden
  // file holds a 9-character placeholder. The search starts from the front each time, so the path
  // must not contain the placeholder itself.
  for (size_t at; (at = expected.find("@PROGRAM@")) != std::string::npos;) {
    expected.replace(at, 9, kVurn);
  }
  EXPECT_EQ(Text(out), expected);
}

TEST(vurn_program_start, ColoursOnATerminal) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char* argv[] = {const_cast<char*>(kVurn.c_str()), nullptr};
    execve(kVurn.c_str(), argv, const_cast<char* const*>(kEnvironment));
    // Reached only when execve fails. _exit keeps the forked copy from going on with the remaining
    // tests, and 127 makes the check for exit code 0 fail.
    _exit(127);
  }
  std::string out;
  char buffer[4096];
  for (;;) {
    // The terminal is drained before waitpid because its buffer is limited: a child blocked on a
    // full buffer would never end, and the wait would hang.
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;  // EIO once the child has closed the terminal
    }
    out.append(buffer, static_cast<size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(out.find("\x1b[97mVURN Compiler v.001.026D+32+64"), std::string::npos) << out;
  // The terminal turns each line feed into a carriage return and a line feed, hence \r\n here.
  EXPECT_NE(out.find("\x1b[92m\r\nEXAM #1:"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[97m LoadCmd \"???.cmd\"\x1b[93m Instruction\x1b[0m"), std::string::npos)
      << out;
}

}  // namespace
}  // namespace vurn
