/*
 * Checks the host layer against the real system: files, processes, clock and console. The file and
 * process tests share a fixture that gives every test a fresh directory under /tmp and deletes it
 * afterwards. The clock and stdin tests change state of the whole process, so they save it first
 * and put it back for the tests that follow. The console tests need no terminal, because Console
 * writes into a string and is told by a flag whether to act as one.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "host/clock.h"
#include "host/console.h"
#include "host/files.h"
#include "host/process.h"

namespace fs = std::filesystem;

namespace vurn {
namespace {

// The aliases below reuse this one fixture under several suite names, so the suites get the same
// setup without sharing a directory.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/vurn_host_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string Write(const std::string& relative, const std::string& text) {
    fs::path p = fs::path(root_) / relative;
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // path is returned.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  std::string root_;
};

using vurn_host_files = TempDir;

TEST_F(vurn_host_files, ResolvesEachComponentIgnoringCase) {
  std::string exact = Write("Src/Sub/Main.vz8", "x");
  struct Case {
    std::string asked;
    bool found;
  } cases[] = {
      {"Src/Sub/Main.vz8", true},
      {"src/sub/main.VZ8", true},
      {"SRC\\SUB\\MAIN.VZ8", true},
      {"src/sub/./main.vz8", true},
      {"src/other/main.vz8", false},
      {"src/sub/main.vz9", false},
  };
  for (const Case& c : cases) {
    std::string resolved = ResolveExisting(root_ + "/" + c.asked);
    if (c.found) {
      // Compares file identity, not spelling, because the resolved path may differ in case from
      // what was asked.
      EXPECT_TRUE(fs::equivalent(resolved, exact)) << c.asked << " -> " << resolved;
    } else {
      EXPECT_EQ(resolved, "") << c.asked;
    }
  }
}

TEST_F(vurn_host_files, ExactNameWinsOverOtherCase) {
  // The three names must be separate files, which takes a case-sensitive file system.
  Write("a/NAME.txt", "upper");
  Write("a/name.txt", "lower");
  Write("a/Name.txt", "mixed");
  std::vector<uint8_t> data;
  ASSERT_TRUE(ReadWholeFile(root_ + "/a/name.txt", data));
  EXPECT_EQ(std::string(data.begin(), data.end()), "lower");
  // No exact match: the byte-wise smallest of the case-insensitive matches.
  ASSERT_TRUE(ReadWholeFile(root_ + "/A/nAmE.txt", data));
  // 'A' (0x41) sorts before 'a' (0x61), so NAME.txt comes ahead of Name.txt and name.txt.
  EXPECT_EQ(std::string(data.begin(), data.end()), "upper");
}

TEST_F(vurn_host_files, WritingReusesAFileOfAnotherCase) {
  Write("Out/Result.BIN", "old");
  ByteFile file;
  ASSERT_TRUE(file.Create(root_ + "\\out\\result.bin"));
  ASSERT_TRUE(file.Write("new", 3));
  file.Close();
  // One entry means no second file, result.bin, was created beside Result.BIN.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "/Out"), fs::directory_iterator{}), 1);
  std::ifstream in(root_ + "/Out/Result.BIN");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "new");
}

TEST_F(vurn_host_files, ByteFileReadsSeeksAndAppends) {
  std::string path = Write("f.bin", "0123456789");
  ByteFile file;
  ASSERT_TRUE(file.OpenRead(path));
  EXPECT_EQ(file.Size(), 10u);
  char buf[8] = {};
  ASSERT_TRUE(file.Seek(6));
  EXPECT_EQ(file.Read(buf, 8), 4u);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(file.Position(), 10u);
  // Read may come up short, as above where 4 of 8 bytes were left after offset 6. ReadAt is all or
  // nothing: bytes 8 to 11 would pass the end at 10, so it fails.
  EXPECT_FALSE(file.ReadAt(8, buf, 4));
  ASSERT_TRUE(file.ReadAt(2, buf, 3));
  EXPECT_EQ(std::string(buf, 3), "234");
  file.Close();
  ASSERT_TRUE(file.OpenAppend(path));
  ASSERT_TRUE(file.Write("AB", 2));
  file.Close();
  std::vector<uint8_t> data;
  ASSERT_TRUE(ReadWholeFile(path, data));
  EXPECT_EQ(std::string(data.begin(), data.end()), "0123456789AB");
  EXPECT_FALSE(file.OpenRead(root_));  // a directory is not a byte file
}

TEST_F(vurn_host_files, DirectoriesAndListingDoNotFollowLinks) {
  ASSERT_TRUE(CreateDirectory(root_ + "\\Dir"));
  EXPECT_TRUE(DirectoryExists(root_ + "/dir"));
  EXPECT_FALSE(CreateDirectory(root_ + "/Dir"));
  Write("Dir/file.txt", "x");
  // The link points back at its own directory, so following it would report a directory here
  // instead of a symlink.
  ASSERT_EQ(symlink((root_ + "/Dir").c_str(), (root_ + "/Dir/link").c_str()), 0);
  std::vector<DirectoryEntry> entries;
  ASSERT_TRUE(ListDirectory(root_ + "/DIR", entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "file.txt");
  EXPECT_EQ(entries[0].kind, EntryKind::kFile);
  EXPECT_EQ(entries[1].name, "link");
  EXPECT_EQ(entries[1].kind, EntryKind::kSymlink);
  EXPECT_FALSE(RemoveDirectory(root_ + "/Dir"));  // not empty
  EXPECT_TRUE(RemoveFile(root_ + "/Dir/link"));
  EXPECT_TRUE(RemoveFile(root_ + "/Dir/FILE.TXT"));
  EXPECT_TRUE(RemoveDirectory(root_ + "/Dir"));
  EXPECT_FALSE(DirectoryExists(root_ + "/Dir"));
}

TEST(vurn_host_self, OwnExecutablePathIsThisTest) {
  std::string self = OwnExecutablePath();
  ASSERT_FALSE(self.empty());
  EXPECT_TRUE(fs::equivalent(self, "/proc/self/exe"));
}

using vurn_host_process = TempDir;

TEST_F(vurn_host_process, RunsAnArgumentVectorAndReturnsTheExitCode) {
  // The argument with blanks and quotes reaches the child unchanged (no shell).
  std::string marker = root_ + "/it's a \"file\"";
  EXPECT_EQ(RunProgram({"touch", marker}), 0);
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(RunProgram({"sh", "-c", "exit 7"}), 7);
  EXPECT_EQ(RunProgram({"pwd"}, root_), 0);
  // The shell opens here.txt relative to its own working directory, so finding it under root_
  // proves that the child started there.
  EXPECT_EQ(RunProgram({"sh", "-c", "pwd > here.txt"}, root_), 0);
  std::ifstream in(root_ + "/here.txt");
  std::string dir;
  in >> dir;
  EXPECT_TRUE(fs::equivalent(dir, root_));
  EXPECT_EQ(RunProgram({root_ + "/no-such-program"}), -1);
  EXPECT_EQ(RunProgram({}), -1);
}

TEST(vurn_host_clock, SourceDateEpochSetsTheClock) {
  const char* old_tz = std::getenv("TZ");
  // Copied now because setenv may invalidate the pointer from getenv. Later old_tz is only
  // compared with null, to tell an unset TZ from an empty one.
  std::string saved_tz = old_tz != nullptr ? old_tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    const char* epoch;
    // 1700000000 leaves 80000 after whole days of 86400 seconds, which is 22:13:20.
    int hour, minute, second;
  } cases[] = {{"0", 0, 0, 0}, {"3600", 1, 0, 0}, {"86399", 23, 59, 59}, {"1700000000", 22, 13, 20}};
  for (const Case& c : cases) {
    setenv("SOURCE_DATE_EPOCH", c.epoch, 1);
    ClockParts parts = GetClockParts();
    EXPECT_EQ(parts.hour, c.hour) << c.epoch;
    EXPECT_EQ(parts.minute, c.minute) << c.epoch;
    EXPECT_EQ(parts.second, c.second) << c.epoch;
    EXPECT_EQ(parts.hundredths, 0) << c.epoch;
  }
  setenv("SOURCE_DATE_EPOCH", "12x", 1);  // not a number: the real clock
  time_t now = time(nullptr);
  ClockParts real = GetClockParts();
  tm utc{};
  gmtime_r(&now, &utc);
  int difference = std::abs(real.hour * 3600 + real.minute * 60 + real.second -
                            (utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec));
  // Midnight may fall between the two readings: 86399 against 0 differs by 86399, and 86400 -
  // 86399 gives the true distance of 1 second.
  EXPECT_LE(std::min(difference, 86400 - difference), 2);
  unsetenv("SOURCE_DATE_EPOCH");
  if (old_tz != nullptr) {
    setenv("TZ", saved_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(vurn_host_console, ColoursOnlyOnATerminal) {
  std::string plain;
  std::string term;
  Console off(&plain, false);
  Console on(&term, true);
  for (Console* c : {&off, &on}) {
    c->SetColour(15);
    c->Write("Hi");
    c->SetColour(7);
    c->LineEnd();
    c->HideCursor();
  }
  EXPECT_EQ(plain, "Hi\n");
  EXPECT_EQ(term, "\x1b[97mHi\x1b[0m\n\x1b[?25l");
  // The console numbers have blue as 1 and red as 4, while ANSI has them the other way round, so 1
  // becomes 34 and 4 becomes 31. Adding 8 selects the bright range: 12 is 8 + 4 and becomes 91.
  // Colour 7 is a reset, not 37.
  struct Case {
    int colour;
    const char* ansi;
  } cases[] = {{1, "\x1b[34m"}, {4, "\x1b[31m"}, {10, "\x1b[92m"}, {11, "\x1b[96m"},
               {12, "\x1b[91m"}, {13, "\x1b[95m"}, {14, "\x1b[93m"}, {7, "\x1b[0m"}};
  for (const Case& c : cases) {
    EXPECT_EQ(AnsiColour(c.colour), c.ansi) << c.colour;
  }
}

// Columns count from 1, so three letters leave the cursor at 4. Off a terminal, movement is made
// of blanks: from 6 to 8 takes two.
TEST(vurn_host_console, TracksTheColumnOffATerminal) {
  std::string out;
  Console c(&out, false);
  EXPECT_EQ(c.Column(), 1);
  c.Write("abc");
  EXPECT_EQ(c.Column(), 4);
  c.Write("\u2593\u2591");  // two columns, six bytes
  EXPECT_EQ(c.Column(), 6);
  c.MoveToColumn(8);
  EXPECT_EQ(out, "abc\u2593\u2591  ");
  c.MoveToColumn(3);  // moving left starts a new line
  EXPECT_EQ(out, "abc\u2593\u2591  \n  ");
  EXPECT_EQ(c.Column(), 3);
  EXPECT_EQ(c.Row(), 2);
  // The field is padded on the left to 5 columns, which moves from column 3 to 8.
  c.WriteField("42", 5);
  EXPECT_EQ(c.Column(), 8);
  EXPECT_EQ(out.substr(out.size() - 5), "   42");
}

TEST(vurn_host_console, TerminalMovesUseCursorSequences) {
  std::string out;
  Console c(&out, true);
  c.Write("Decrunch: ");
  c.MoveToColumn(11);
  // Ten characters already put the cursor at 11, yet the sequence is still sent: back to column 1,
  // then 10 to the right.
  EXPECT_EQ(out, "Decrunch: \r\x1b[10C");
  EXPECT_EQ(c.Column(), 11);
}

TEST(vurn_host_console, NoKeyWhenStdinIsNotATerminal) {
  int saved = dup(STDIN_FILENO);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // With a byte waiting, a false result must come from the terminal check and not from a lack of
  // input.
  ASSERT_EQ(write(pipe_fds[1], "x", 1), 1);  // input is waiting, but not from a terminal
  dup2(pipe_fds[0], STDIN_FILENO);
  EXPECT_FALSE(KeyPressed());
  // Later tests would otherwise inherit the pipe as their stdin.
  dup2(saved, STDIN_FILENO);
  close(saved);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

}  // namespace
}  // namespace vurn
