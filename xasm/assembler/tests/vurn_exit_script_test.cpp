/*
 * Checks how the vurn program splits its command line, how it picks and prints a line of text when
 * it ends, and how it carries out the command script stored in an archive. The first groups call
 * plain functions with tables of inputs and expected results. The script tests go through a
 * fixture whose Run builds an archive from members and script lines, scans it and executes the
 * script against a scratch directory, capturing console and error text. They then examine both
 * texts and the files on disk, including files that must still be there.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "archive_script.h"
#include "command_line.h"
#include "exit_line.h"
#include "host/console.h"

namespace fs = std::filesystem;

namespace vurn {
namespace {

using testing::ArchiveFixture;
using testing::Bytes;
using testing::RandomBytes;

// A quote switches quoting on or off anywhere in a word and is itself dropped, so x"y z"w is one
// argument. Two quotes in a row give a literal quote only while quoting is on: "a""b" becomes a"b,
// but a""b becomes ab. An empty quoted pair still counts as an argument, and an unclosed quote
// runs to the end of the line.
TEST(vurn_command_line, SplitsLikeTheProgramsCommandLine) {
  struct Case {
    const char* line;
    std::vector<std::string> arguments;
  } cases[] = {
      {"", {}},
      {" \t ", {}},
      {"vurn src.vz8 cmd.cmd", {"vurn", "src.vz8", "cmd.cmd"}},
      {"\t vurn\t\tsrc.vz8  ", {"vurn", "src.vz8"}},
      {"vurn \"my file.vz8\"", {"vurn", "my file.vz8"}},
      {"x\"y z\"w", {"xy zw"}},
      {"\"a\"\"b\"", {"a\"b"}},
      {"a\"\"b", {"ab"}},
      {"\"open ended", {"open ended"}},
      {"\"\" next", {"", "next"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.line), c.arguments) << c.line;
  }
  std::string long_argument(300, 'a');
  // The 45 characters past the 255th are dropped, not carried into a further argument, so b stays
  // second.
  EXPECT_EQ(SplitCommandLine("\"" + long_argument + "\" b"),
            (std::vector<std::string>{std::string(255, 'a'), "b"}));
}

// Both forms of SetProgramArguments replace the list that CommandLineArgument reads. A position
// behind the last argument gives an empty string, and the limit of 255 characters holds here too.
TEST(vurn_command_line, ArgumentsByPosition) {
  const char* argv[] = {"/usr/bin/vurn", "src.vz8"};
  SetProgramArguments(2, argv);
  EXPECT_EQ(CommandLineArgument(0), "/usr/bin/vurn");
  EXPECT_EQ(CommandLineArgument(1), "src.vz8");
  EXPECT_EQ(CommandLineArgument(2), "");
  SetProgramArguments({"vurn", std::string(400, 'x')});
  EXPECT_EQ(CommandLineArgument(1).size(), 255u);
}

// 21 lines but 20 line feeds, as the last line has no line end; the wrap cases below depend on
// this.
const char kFun[] =
    "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix\r\nseven\r\neight\r\nnine\r\nten\r\neleven\r\n"
    "twelve\r\nthirteen\r\nfourteen\r\nfifteen\r\nsixteen\r\nseventeen\r\neighteen\r\n"
    "nineteen\r\ntwenty\r\ntwenty-one";

// The number is three times the hour, XORed with the minute and the second: 23:59:58 gives 69 ^ 59
// ^ 58 = 68, and 2:05:01 gives 6 ^ 5 ^ 1 = 2.
TEST(vurn_exit_line, LineChosenByTheClock) {
  struct Case {
    int hour, minute, second;
    uint16_t n;
  } clocks[] = {{0, 0, 0, 0}, {1, 0, 0, 3}, {23, 59, 58, 69 ^ 59 ^ 58}, {2, 5, 1, 6 ^ 5 ^ 1}};
  for (const Case& c : clocks) {
    EXPECT_EQ(ExitLineNumber({c.hour, c.minute, c.second, 0}), c.n);
  }
  // The number says how many line feeds to pass, going back to the start when the text runs out.
  // With 20 line feeds in kFun, number 21 passes the first one again and lands on "two", so
  // numbers from 1 upwards repeat every 20 and "one" comes up for 0 alone.
  struct Line {
    const char* text;
    uint16_t n;
    const char* line;
  } lines[] = {
      {kFun, 0, "one"},
      {kFun, 3, "four"},
      {kFun, 20, "twenty-one"},
      {kFun, 21, "two"},   // wraps without counting the end
      {kFun, 40, "twenty-one"},
      {kFun, 41, "two"},
      {"single line", 0, "single line"},
      {"single line", 7, "single line"},  // no line feed: no endless search
      {"", 5, ""},
      {"a\r\nb\r\n", 1, "b"},
      {"a\r\nb\r\n", 2, "a"},  // past the last line feed is the end: start again
      {"a\nb\nc", 1, "b\nc"},  // only a carriage return ends the printed text
  };
  for (const Line& c : lines) {
    EXPECT_EQ(SelectExitLine(c.text, c.n), c.line) << c.n << " in " << c.text;
  }
}

using vurn_exit_line_print = ArchiveFixture;

// Hour 1 gives number 3, hence "four". A console opened as a terminal also gets a colour reset
// ahead of the text.
TEST_F(vurn_exit_line_print, PrintsTheMemberLineBetweenLineEnds) {
  Archive archive;
  ASSERT_TRUE(archive.Scan(Save(Build({{"FUN.TXT", Bytes(kFun)}}))));
  std::string out;
  Console console(&out, false);
  PrintExitLine(console, archive, {1, 0, 0, 0});
  EXPECT_EQ(out, "\nfour\n\n");
  std::string coloured;
  Console terminal(&coloured, true);
  PrintExitLine(terminal, archive, {0, 0, 0, 0});
  EXPECT_EQ(coloured, "\x1b[0m\none\n\n");
}

class vurn_archive_script : public ArchiveFixture {
 protected:
  // Returns the result of RunArchiveScript. An empty base is replaced by the scratch root with a
  // slash behind it, so a truly empty base cannot be tried through this method.
  bool Run(const std::vector<pack::Member>& members, const std::vector<std::string>& script,
           std::string base = {}, bool terminal = false) {
    pack::Options options;
    options.script = script;
    archive_.Scan(Save(Build(members, options)));
    EXPECT_TRUE(archive_.Found()) << archive_.Error();
    // Cleared so that a second Run in the same test sees only its own output and error.
    out_.clear();
    error_.clear();
    Console console(&out_, terminal);
    return RunArchiveScript(archive_, console, base.empty() ? root_ + "/" : base, error_);
  }
  // A file that cannot be opened reads as an empty string, so a test of a file's presence must
  // expect some content.
  std::string Read(const std::string& relative) {
    std::ifstream in(root_ + "/" + relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  Archive archive_;
  std::string out_;
  std::string error_;
};

TEST_F(vurn_archive_script, EmptyScriptPrintsOneEmptyLine) {
  ASSERT_TRUE(Run({{"a", Bytes("x")}}, {}));
  EXPECT_EQ(out_, "\n");
}

// Spaces, tabs and code 0x01 separate fields and runs of them leave no empty field, while 0x7F
// stays part of a field. Slashes come back as backslashes.
TEST(vurn_archive_script_fields, SplitAtEveryControlCharacter) {
  EXPECT_EQ(SplitScriptFields(" fun.txt\tout/dir/x.txt\x01y\x7Fz  "),
            (std::vector<std::string>{"fun.txt", "out\\dir\\x.txt", "y\x7Fz"}));
  EXPECT_TRUE(SplitScriptFields("").empty());
}

// Members are found whatever the case of the name, and a line with an unknown command letter, such
// as Xignored, does not make the script fail.
TEST_F(vurn_archive_script, UnpackWritesMembersWithProgress) {
  std::vector<uint8_t> rom = RandomBytes(16384, 4);
  fs::create_directory(root_ + "/sub");
  ASSERT_TRUE(Run({{"48.rom", rom}, {"fun.txt", Bytes("hi")}},
                  {"C 48.ROM\tcopy.rom", "C fun.txt sub/fun.txt", "Xignored"}))
      << error_;
  EXPECT_EQ(Read("copy.rom"), std::string(rom.begin(), rom.end()));
  EXPECT_EQ(Read("sub/fun.txt"), "hi");
  // A file of another case is overwritten, not doubled.
  ASSERT_TRUE(Run({{"fun.txt", Bytes("new")}}, {"C fun.txt SUB/FUN.TXT"})) << error_;
  EXPECT_EQ(Read("sub/fun.txt"), "new");
  EXPECT_FALSE(fs::exists(root_ + "/sub/FUN.TXT"));
  // Four pieces of 4096 bytes, each shown before it is copied, then the final state.
  EXPECT_NE(out_.find("Decrunch: "), std::string::npos);
  // Run cleared the text of the first script, so these checks see the 3-byte member alone: one
  // piece, shown at 0.0% and then at 100.0%.
  EXPECT_NE(out_.find(" ...   0.0%"), std::string::npos);
  EXPECT_NE(out_.find(" ... 100.0%"), std::string::npos);
  std::string full_bar;
  for (int i = 0; i < 53; ++i) {
    full_bar += "\u2593";
  }
  EXPECT_NE(out_.find(full_bar + " ... 100.0%\n"), std::string::npos) << out_;
}

// The percentages run over the total of both members, not over each one. Member a is copied as
// 4096, 4096 and 1808 bytes and b as 4096 and 904, so the steps are 4096/15000 = 27.3%, 8192/15000
// = 54.6%, 10000/15000 = 66.7% and 14096/15000 = 94.0%.
TEST_F(vurn_archive_script, ProgressOfSeveralMembersReusesOneTerminalLine) {
  ASSERT_TRUE(Run({{"a", RandomBytes(10000, 1)}, {"b", RandomBytes(5000, 2)}},
                  {"C a a.bin", "C b b.bin"}, {}, true))
      << error_;
  EXPECT_EQ(out_.find('\n'), out_.size() - 1);  // only the line end after the script
  // Piece by piece over both members: 3 + 2 pieces, 15000 bytes in all.
  for (const char* shown : {"   0.0%", "  27.3%", "  54.6%", "  66.7%", "  94.0%", " 100.0%"}) {
    EXPECT_NE(out_.find(shown), std::string::npos) << shown;
  }
  // The cursor is hidden, then put back to column 0 and moved right by 10, the length of
  // "Decrunch: ", so later updates redraw the bar alone.
  EXPECT_NE(out_.find("\rDecrunch: \x1b[?25l\r\x1b[10C"), std::string::npos);
}

TEST_F(vurn_archive_script, UnpackNeverWritesOutsideTheBase) {
  fs::create_directory(root_ + "/base");
  fs::create_directory(root_ + "/outside");
  ASSERT_EQ(symlink((root_ + "/outside").c_str(), (root_ + "/base/link").c_str()), 0);
  // This link points to a file that does not exist yet: opening it for writing would create
  // outside/target.
  ASSERT_EQ(symlink((root_ + "/outside/target").c_str(), (root_ + "/base/file").c_str()), 0);
  const char* targets[] = {"../escape.txt", "a/../../escape.txt", "/tmp/escape.txt",
                           "link/escape.txt", "file", "C:\\escape.txt", "missing/x.txt"};
  for (const char* target : targets) {
    EXPECT_FALSE(Run({{"m", Bytes("data")}}, {std::string("C m ") + target}, root_ + "/base/"))
        << target;
    EXPECT_FALSE(error_.empty());
  }
  EXPECT_FALSE(fs::exists(root_ + "/escape.txt"));
  EXPECT_FALSE(fs::exists(root_ + "/outside/escape.txt"));
  EXPECT_FALSE(fs::exists(root_ + "/outside/target"));
  EXPECT_FALSE(Run({{"m", Bytes("data")}}, {"C nothing x.txt"}));
  EXPECT_EQ(error_, "File Not Found: nothing");
}

// P makes the directory if needed, accepts one that exists and turns it into the base for the
// commands after it.
TEST_F(vurn_archive_script, DirectoryCommandsAndDelete) {
  std::string work = root_ + "/work";
  fs::create_directory(root_ + "/keep");
  std::ofstream(root_ + "/keep/precious.txt") << "keep";
  ASSERT_TRUE(Run({{"m", Bytes("data")}}, {"P " + work, "C m a.bin", "P " + work}));
  EXPECT_EQ(Read("work/a.bin"), "data");
  // A tree with a link to a directory outside it: the link goes, the target stays.
  fs::create_directories(work + "/deep/er");
  std::ofstream(work + "/deep/er/f.txt") << "x";
  ASSERT_EQ(symlink((root_ + "/keep").c_str(), (work + "/deep/keep").c_str()), 0);
  // Each Run starts again from the scratch root, so P has to be repeated; D alone would take the
  // root as its base.
  ASSERT_TRUE(Run({{"m", Bytes("data")}}, {"P " + work, "D"})) << error_;
  EXPECT_FALSE(fs::exists(work));
  EXPECT_EQ(Read("keep/precious.txt"), "keep");
  EXPECT_NE(out_.find("Delete: " + work + "\\\n"), std::string::npos) << out_;
}

// DeleteTree is called directly because Run replaces an empty base. Some of these names lead to
// the real root directory, so a change to its checks is tried here against the live file system.
TEST_F(vurn_archive_script, DeleteRefusesRootEmptyAndLinkedBases) {
  fs::create_directory(root_ + "/real");
  std::ofstream(root_ + "/real/f.txt") << "x";
  ASSERT_EQ(symlink((root_ + "/real").c_str(), (root_ + "/alias").c_str()), 0);
  const std::string bases[] = {"", "\\", "/", "//", "/tmp/..", root_ + "/alias\\",
                               root_ + "/nowhere/"};
  for (const std::string& base : bases) {
    std::string error;
    EXPECT_FALSE(DeleteTree(base, error)) << base;
    EXPECT_FALSE(error.empty()) << base;
  }
  EXPECT_TRUE(fs::exists(root_ + "/real/f.txt"));
}

TEST_F(vurn_archive_script, ExecRunsTheProgramInTheBase) {
  std::string program = root_ + "/tool.sh";
  std::ofstream(program) << "#!/bin/sh\npwd > ran.txt\n";
  chmod(program.c_str(), 0755);
  ASSERT_TRUE(Run({{"m", Bytes("x")}}, {"E tool.sh"})) << error_;
  std::string ran = Read("ran.txt");
  ASSERT_FALSE(ran.empty());
  // The line feed written by pwd is cut off, and the directories are compared by identity because
  // one directory can have several spellings.
  EXPECT_TRUE(fs::equivalent(ran.substr(0, ran.size() - 1), root_));
  EXPECT_NE(out_.find("Exec: " + root_ + "/tool.sh"), std::string::npos);
  EXPECT_FALSE(Run({{"m", Bytes("x")}}, {"E missing.sh"}));
  EXPECT_FALSE(error_.empty());
}

}  // namespace
}  // namespace vurn
