/*
 * Exercises the path, file, time stamp, clock, program directory and terminal functions of the
 * host layer. The string functions run through parameter tables, one test per row. Tests that
 * touch the disk share a fixture that gives each of them its own temporary root, and the stamp
 * fixture builds on it by also fixing the time zone. The clock test works on process-wide state,
 * the environment and the override, so the order of its steps matters.
 */
#include "host/host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace orvpc::host;

namespace {

struct split_case {
  const char* path;
  const char* dir;
  const char* name;
  const char* ext;
};

// The test library finds this by argument-dependent lookup, so it must stay in the namespace of
// the struct. Failures then show the path instead of raw bytes.
void PrintTo(const split_case& c, std::ostream* os) { *os << '"' << c.path << '"'; }

class SplitPath : public ::testing::TestWithParam<split_case> {};

TEST_P(SplitPath, DividesDirectoryNameAndExtension) {
  const split_case& c = GetParam();
  const path_parts p = split_path(c.path);
  EXPECT_EQ(p.drive, "");
  EXPECT_EQ(p.dir, c.dir);
  EXPECT_EQ(p.name, c.name);
  EXPECT_EQ(p.ext, c.ext);
}

// The rows mix separators and dots on purpose: in "a/b\c.d.e" the last separator is the backslash
// and the last dot precedes "e", giving "a/b\", "c.d" and ".e". A dot in the directory part, as in
// "dir.x/name", starts no extension.
INSTANTIATE_TEST_SUITE_P(
    orvpc_host, SplitPath,
    ::testing::Values(split_case{"HELLO.PAS", "", "HELLO", ".PAS"},
                      split_case{"src/hello.pas", "src/", "hello", ".pas"},
                      split_case{"SRC\\SUB\\X.PAS", "SRC\\SUB\\", "X", ".PAS"},
                      split_case{"a/b\\c.d.e", "a/b\\", "c.d", ".e"},
                      split_case{"dir.x/name", "dir.x/", "name", ""},
                      split_case{"out/", "out/", "", ""},
                      split_case{".", "", "", "."},
                      split_case{"/abs/file.", "/abs/", "file", "."},
                      split_case{"", "", "", ""}),
    [](const ::testing::TestParamInfo<split_case>& i) { return "case" + std::to_string(i.index); });

struct make_case {
  const char* dir;
  const char* name;
  const char* ext;
  const char* expected;
};

void PrintTo(const make_case& c, std::ostream* os) { *os << '"' << c.expected << '"'; }

class MakePath : public ::testing::TestWithParam<make_case> {};

TEST_P(MakePath, JoinsParts) {
  const make_case& c = GetParam();
  EXPECT_EQ(make_path("", c.dir, c.name, c.ext), c.expected);
}

// "out", "X", "EXE" needs both a separator and a dot added, while "out\" keeps its own backslash
// and gains no second separator. An empty extension adds no dot.
INSTANTIATE_TEST_SUITE_P(orvpc_host, MakePath,
                         ::testing::Values(make_case{"", "X", ".PAS", "X.PAS"},
                                           make_case{"out", "X", "EXE", "out/X.EXE"},
                                           make_case{"out\\", "X", ".EXE", "out\\X.EXE"},
                                           make_case{"a/", "", ".cfg", "a/.cfg"},
                                           make_case{"", "name", "", "name"}),
                         [](const ::testing::TestParamInfo<make_case>& i) {
                           return "case" + std::to_string(i.index);
                         });

// A fresh directory per test, removed afterwards.
class orvpc_host_files : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char templ[] = "/tmp/orvpc_host_XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    root = templ;
  }
  void TearDown() override { fs::remove_all(root); }
  void write(const fs::path& rel, const std::string& text) {
    fs::create_directories((root / rel).parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // caller goes on.
    std::ofstream(root / rel, std::ios::binary) << text;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path root;
};

TEST_F(orvpc_host_files, ResolvesEachComponentIgnoringCase) {
  write("Src/Units/System.PAS", "x");
  const auto r = resolve_existing(root.string() + "/SRC\\units/SYSTEM.pas");
  ASSERT_TRUE(r.has_value());
  // The result carries the spelling found on disk and plain slashes, not the spelling asked for.
  EXPECT_EQ(*r, root.string() + "/Src/Units/System.PAS");
  EXPECT_FALSE(resolve_existing(root.string() + "/src/units/missing.pas").has_value());
  EXPECT_FALSE(resolve_existing(root.string() + "/nodir/System.PAS").has_value());
}

TEST_F(orvpc_host_files, ExactNameWinsThenSmallestMatch) {
  // Three names that differ in case alone must be three files, so the temporary directory has to
  // be on a case-sensitive file system.
  write("a.txt", "lower");
  write("A.TXT", "upper");
  write("A.txt", "mixed");
  EXPECT_EQ(*resolve_existing(root.string() + "/a.txt"), root.string() + "/a.txt");
  // "A.TXT" < "A.txt" < "a.txt" in byte order.
  EXPECT_EQ(*resolve_existing(root.string() + "/a.Txt"), root.string() + "/A.TXT");
}

TEST_F(orvpc_host_files, WritingOverwritesTheExistingCaseVariant) {
  write("Out/Prog.EXE", "old");
  std::FILE* f = open_file(root.string() + "/OUT/prog.exe", "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("new", f);
  // Closing flushes the text; the read below could otherwise still find the file empty.
  std::fclose(f);
  EXPECT_EQ(read(root / "Out/Prog.EXE"), "new");
  EXPECT_FALSE(fs::exists(root / "Out/prog.exe"));
  // A name with no variant is created as written.
  f = open_file(root.string() + "/out/Fresh.bin", "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(fs::exists(root / "Out/Fresh.bin"));
}

TEST_F(orvpc_host_files, OpenFileRefusesDirectories) {
  fs::create_directories(root / "sub");
  // On Linux fopen can open a directory for reading, so the null has to come from a check in
  // open_file itself.
  EXPECT_EQ(open_file(root.string() + "/SUB", "rb"), nullptr);
}

class orvpc_host_stamps : public orvpc_host_files {
 protected:
  void SetUp() override {
    orvpc_host_files::SetUp();
    const char* tz = std::getenv("TZ");
    // The value is copied because the setenv below may invalidate the pointer from getenv. Nullopt
    // records that TZ was unset, which differs from empty.
    saved_tz = tz ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_tz)
      ::setenv("TZ", saved_tz->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
    orvpc_host_files::TearDown();
  }
  std::optional<std::string> saved_tz;
};

struct stamp_case {
  std::time_t t;
  uint32_t expected;
};

// Packs the expected stamp independently of the code under test. 2024-03-15 gives 44 << 9 | 3 << 5
// | 15 = 0x586F and 13:45:58 gives 13 << 11 | 45 << 5 | 29 = 0x6DBD, together 0x586F6DBD.
constexpr uint32_t dos(int y, int mo, int d, int h, int mi, int s) {
  return uint32_t((y - 1980) << 9 | mo << 5 | d) << 16 | uint32_t(h << 11 | mi << 5 | s / 2);
}

TEST_F(orvpc_host_stamps, DosStampOfTimes) {
  const stamp_case cases[] = {
      {1710510358, dos(2024, 3, 15, 13, 45, 58)},   // 2024-03-15 13:45:58
      {1710510359, dos(2024, 3, 15, 13, 45, 58)},   // odd seconds round down
      {315532800, dos(1980, 1, 1, 0, 0, 0)},        // first DOS second
      {0, dos(1980, 1, 1, 0, 0, 0)},                // before 1980: clamped
      {4354819199, dos(2107, 12, 31, 23, 59, 58)},  // last representable day
  };
  for (const stamp_case& c : cases) EXPECT_EQ(dos_stamp(c.t), c.expected) << c.t;
}

TEST_F(orvpc_host_stamps, StampOfOpenFileFollowsUtimensat) {
  write("f.pas", "abc");
  const std::string p = (root / "f.pas").string();
  // The first entry is the access time, the second the modification time that the stamp is read
  // from.
  timespec times[2] = {{1710510358, 0}, {1710510358, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  std::FILE* f = open_file(p, "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(file_dos_stamp(f), dos(2024, 3, 15, 13, 45, 58));
  EXPECT_EQ(file_length(f), 3u);
  std::fclose(f);
}

TEST(orvpc_host_clock, OverrideThenSourceDateEpochThenSystem) {
  ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  EXPECT_EQ(now(), 1700000000);
  set_clock_override(42);
  EXPECT_EQ(now(), 42);
  // The override outranks the environment, so it must be cleared before the fallbacks can be seen,
  // and it would otherwise last into later tests.
  set_clock_override(std::nullopt);
  ::setenv("SOURCE_DATE_EPOCH", "12abc", 1);
  // Taken before both fallback calls, so the clock may tick without failing them. Accepting the
  // leading digits of "12abc" would give 12, far below this value.
  const std::time_t before = std::time(nullptr);
  EXPECT_GE(now(), before);
  ::unsetenv("SOURCE_DATE_EPOCH");
  EXPECT_GE(now(), before);
}

TEST(orvpc_host_program_dir, HoldsTheRunningExecutable) {
  const std::string dir = program_directory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  // The name is that of the test executable, so renaming the build target means changing it here
  // too.
  EXPECT_TRUE(fs::exists(fs::path(dir) / "orvpc_host_tests"));
}

TEST(orvpc_host_terminal, FileIsNoTerminal) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(is_terminal(f));
  std::fclose(f);
}

}  // namespace
