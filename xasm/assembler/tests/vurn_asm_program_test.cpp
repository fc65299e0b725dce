// The vurn program end to end: passes, the final report, exit codes, the LOADCMD path,
// missing and malformed files, the pass limit, EXEC and the list file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_fixture.h"

namespace {

// Runs the vurn program as a whole and judges it by its exit code, its console text and the files
// it leaves behind. A test writes its sources and command files into the test directory, calls
// Vurn with their names and searches the output for parts of the report. Tables of cases cover the
// pass counts and the error reports, and list and summary files are compared with stored golden
// files. Tests that need a directive missing from z80.cmd extend a copy of it through Z80With.
const std::string& kZ80Cmd = vurn_test::kZ80CmdFile;
const std::string kGolden = std::string(PROJECT_ROOT_DIR) + "/xasm/assembler/tests/golden/";
using vurn_test::Has;
using vurn_test::RunResult;

class vurn_asm_program : public vurn_test::ProgramTest {
 protected:
  // Passes no terminal; the key press test calls Run directly because it has to hand one over.
  RunResult Vurn(std::vector<std::string> args) { return Run(std::move(args)); }
  // z80.cmd with extra templates of the test appended.
  std::string Z80With(const std::vector<std::string>& lines) {
    // Works on a copy, so the shipped command file stays as it is. Each call overwrites x.cmd, and
    // the bare name returned is meant as an argument for Vurn.
    std::string text = vurn_test::ReadFile(kZ80Cmd);
    for (const auto& l : lines) text += l + "\r\n";
    vurn_test::WriteFile(Path("x.cmd"), text);
    return "x.cmd";
  }

};


// The pass count is kept as text because it is pasted into the expected report. The name becomes
// part of the test name, so it may hold only letters, digits and underscores.
struct PassCase {
  const char* name;
  std::vector<std::string> source;
  const char* passes;
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class vurn_asm_passes : public vurn_asm_program, public ::testing::WithParamInterface<PassCase> {};

TEST_P(vurn_asm_passes, vurn_ForwardReferencesConverge) {
  Write("p.asm", GetParam().source);
  RunResult r = Vurn({"p.asm", kZ80Cmd});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The line end after the number is part of the search, so an expected 1 cannot match a count
  // such as 12.
  EXPECT_TRUE(Has(r, std::string("Passes: ") + GetParam().passes + "\nWell Done\n")) << r.output;
}

// Backward references are known at once and need one pass. In forward_jr, L2 is 8001H after pass
// 1, where the JR took no room, and 8003H after pass 2; pass 3 finds it unchanged and ends the
// loop.
INSTANTIATE_TEST_SUITE_P(
    vurn_asm, vurn_asm_passes,
    ::testing::Values(
        PassCase{"backward", {" ORG 8000H", "L1: NOP", " JP L1", " JR L1"}, "1"},
        // an unresolved line takes no room in pass 1: targets behind an ORG or equates
        // do not move, so pass 2 settles
        PassCase{"forward_jp", {" ORG 8000H", " JP L2", " ORG 9000H", "L2: NOP"}, "2"},
        PassCase{"forward_equ", {" LD HL,SIZE", "SIZE EQU 1234H"}, "2"},
        // the unresolved JR takes no room in pass 1, so L2 moves in pass 2
        PassCase{"forward_jr", {" ORG 8000H", " JR L2", " NOP", "L2: NOP"}, "3"}),
    [](const ::testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

TEST_F(vurn_asm_program, vurn_FinalReportAndBytes) {
  Write("p.asm", {" ORG 8000H", "S: LD A,5", " JR F", " NOP", "F: LD HL,S", " DB 1,2,\"AB\"",
                  " SAVEBIN \"out.bin\",S,$-S"});
  RunResult r = Vurn({"p.asm", kZ80Cmd});
  EXPECT_EQ(r.exit_code, 0);
  // The code takes 2 + 2 + 1 + 3 + 4 = 12 bytes, so the end address is 8000H + 0CH. Three passes
  // are needed because F moves once the JR gets its two bytes.
  EXPECT_TRUE(Has(r, "Addres: 0000800C\nPasses: 3\nWell Done\n")) << r.output;
  EXPECT_TRUE(Has(r, "Label Buffer Size ... 851968\nCommand Buffer Size ... 983040\n")) << r.output;
  EXPECT_TRUE(Has(r, "CMD Found ... ")) << r.output;
  // JR F skips only the NOP, hence the displacement 1. The count 12 keeps the zero bytes in the
  // string, and the literal is split before AB because both letters would extend the hex escape.
  EXPECT_EQ(vurn_test::ReadFile(Path("out.bin")), std::string("\x3E\x05\x18\x01\x00\x21\x00\x80\x01\x02"
                                                              "AB", 12));
}

// The line is text, counted from 1, and is compared as part of the report.
struct ErrorCase {
  const char* name;
  std::vector<std::string> source;
  const char* message;
  const char* line;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class vurn_asm_errors : public vurn_asm_program, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(vurn_asm_errors, vurn_ErrorsEndWithFileLineAndExitCode1) {
  Write("e.asm", GetParam().source);
  RunResult r = Vurn({"e.asm", kZ80Cmd});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  // Message, file and line are searched as one string, so they must appear together and in this
  // order.
  EXPECT_TRUE(Has(r, std::string("ERROR ... ") + GetParam().message + "\n File: e.asm\n Line: #" +
                         GetParam().line + "\n"))
      << r.output;
  EXPECT_FALSE(Has(r, "Well Done"));
}

INSTANTIATE_TEST_SUITE_P(
    vurn_asm, vurn_asm_errors,
    ::testing::Values(
        ErrorCase{"jr_too_far", {" ORG 0", " NOP", " JR FAR", " DS 128", "FAR: NOP"}, "Instruction Not Found", "3"},
        ErrorCase{"jr_too_far_back", {"BACK: DS 127", " JR BACK"}, "Instruction Not Found", "2"},
        ErrorCase{"byte_too_big", {" NOP", " LD A,256"}, "Instruction Not Found", "2"},
        ErrorCase{"displacement", {" LD A,(IX+128)"}, "Instruction Not Found", "1"},
        ErrorCase{"unknown", {" NOP", " NOP", " FROB A"}, "Label Not Found Or Instruction Error", "3"},
        ErrorCase{"undefined_label", {" JP NOWHERE"}, "Label Not Found Or Instruction Error", "1"},
        ErrorCase{"duplicate", {"X: NOP", "X: NOP"}, "Dublicate Label: X", "2"},
        ErrorCase{"missing_include", {" NOP", " INCLUDE \"nothere.asm\""}, "File Not Found: nothere.asm", "2"},
        // ".." outside a definition stops every pass: bounded, the error kept
        ErrorCase{"macro_close", {" NOP", "..", " NOP"}, "Macro Close Not Found", "2"},
        // a pass that always changes a label: bounded, reported
        ErrorCase{"never_settles", {" DS 1-Y", "Y: NOP"}, "Too Many Passes: Labels Do Not Settle", "3"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST_F(vurn_asm_program, vurn_JrBoundariesAssemble) {
  // The two extremes that still fit: the first JR ends at 128 with its target at 0, giving -128;
  // the second ends at 130 with F at 257, giving 127.
  Write("j.asm", {"B: DS 126", " JR B", " JR F", " DS 127", "F: NOP"});
  RunResult r = Vurn({"j.asm", kZ80Cmd});
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST_F(vurn_asm_program, vurn_LoadCmdWithoutSecondArgument) {
  // With no command file among the arguments, the source loads the instruction set itself, so this
  // line has to come before the first instruction.
  Write("l.asm", {"LOADCMD \"" + kZ80Cmd + "\"", " ORG 100H", " LD A,1", " SAVEBIN \"l.bin\",100H,2"});
  RunResult r = Vurn({"l.asm"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Has(r, "Passes: 1\nWell Done\n")) << r.output;
  EXPECT_EQ(vurn_test::ReadFile(Path("l.bin")), "\x3E\x01");
}

TEST_F(vurn_asm_program, vurn_WithoutLoadCmdNothingIsAssembled) {
  Write("n.asm", {" NOP"});
  RunResult r = Vurn({"n.asm"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The NOP is unknown here, yet this is no error: the address stays 0 and the run ends normally.
  EXPECT_TRUE(Has(r, "Addres: 00000000\nPasses: 1\nWell Done\n")) << r.output;
}

// A file missing from the command line is reported by name; one named by LOADCMD also gets the
// source file and line of that statement.
TEST_F(vurn_asm_program, vurn_MissingFilesEndWithExitCode1) {
  Write("m.asm", {"LOADCMD \"nothere.cmd\"", " NOP"});
  struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"m.asm", "nothere.cmd"}, "ERROR ... File Not Found: nothere.cmd\n"},
      {{"m.asm"}, "ERROR ... File Not Found: nothere.cmd\n File: m.asm\n Line: #1\n"},
      {{"absent.asm", kZ80Cmd}, "ERROR ... File Not Found: absent.asm\n"},
  };
  for (const auto& c : cases) {
    RunResult r = Vurn(c.args);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(Has(r, c.message)) << r.output;
  }
}

// A key waiting on the terminal stops the assembly: reported as interrupted, not as done.
TEST_F(vurn_asm_program, vurn_KeyPressInterruptsTheAssembly) {
  Write("k.asm", {" NOP", " NOP"});
  // A pseudo-terminal plays the keyboard: the test writes to the master side and the program gets
  // the slave side as its terminal. O_NOCTTY keeps it from becoming the controlling terminal of
  // the test process.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // Access has to be granted and the pair unlocked before the slave side can be opened.
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave_name = ptsname(master);
  const int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  // a whole line, so that the terminal in line mode has input to read
  ASSERT_EQ(write(master, "x\n", 2), 2);
  RunResult r = Run({"k.asm", kZ80Cmd}, slave);
  // Closed only after the run, so the terminal and its waiting input exist for as long as the
  // program needs them.
  close(slave);
  close(master);
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_TRUE(Has(r, "Assembly Interrupted: A Key Was Pressed\n")) << r.output;
  EXPECT_FALSE(Has(r, "Well Done")) << r.output;
}

// A fault in the command file names the command file and its line, not the source.
TEST_F(vurn_asm_program, vurn_MalformedCommandFile) {
  struct {
    std::vector<std::string> cmd;
    const char* report;
  } cases[] = {
      {{"NOP", " 0:0", ".MAC", " NOP"}, "In Command File MACRO NOT CLOSED !!!\n File: bad.cmd\n Line: #3\n.MAC\n"},
      {{"NOP", " 0:0", "; CFG:"}, "In Command File EMPTY OPTION LINE !!!\n File: bad.cmd\n Line: #3\n; CFG:\n"},
      {{"NOP", ">65"}, "In Command File BYTECODE WORD WITHOUT ':' !!!\n File: bad.cmd\n Line: #2\n>65\n"},
  };
  Write("s.asm", {" NOP"});
  Write("l.asm", {"LOADCMD \"bad.cmd\"", " NOP"});
  for (const auto& c : cases) {
    Write("bad.cmd", c.cmd);
    // Both ways of loading the file, as an argument and through LOADCMD, must give the same
    // report.
    for (const auto& args : {std::vector<std::string>{"s.asm", "bad.cmd"}, std::vector<std::string>{"l.asm"}}) {
      RunResult r = Vurn(args);
      EXPECT_EQ(r.exit_code, 1) << r.output;
      EXPECT_TRUE(Has(r, c.report)) << r.output;
      // A faulty command file ends the run before the final report, so no pass count may appear.
      EXPECT_FALSE(Has(r, "Passes:")) << r.output;
    }
  }
}

// Failures that must not end in "Well Done": the message, the file and line, exit code 1.
TEST_F(vurn_asm_program, vurn_FailuresAreReported) {
  // For an open macro, repeat block or string the report names the line that opened it, not the
  // end of the file where it is noticed. In the binary case the count 20 keeps the zero byte in
  // the source, and the report shows unprintable bytes as \x text, so the escape sequence does not
  // reach the terminal.
  struct {
    const char* name;
    std::string source;
    const char* report;
  } cases[] = {
      // a definition copied from another assembler's source swallows the rest of the file
      {"open_macro", " NOP\r\n.Z80\r\n NOP\r\n", "ERROR ... Macro Not Closed: Z80\n File: f.asm\n Line: #2\n.Z80\n"},
      {"open_macro_keyword", " NOP\r\n NOP\r\n MACRO FILL\r\n NOP\r\n",
       "ERROR ... Macro Not Closed: FILL\n File: f.asm\n Line: #3\n"},
      {"open_repeat", " NOP\r\n DUP 3\r\n NOP\r\n", "ERROR ... Repeat Block Not Closed\n File: f.asm\n Line: #2\n"},
      {"open_string", " NOP\r\n DEFB \"abc\r\n", "ERROR ... String Not Closed\n File: f.asm\n Line: #2\nDEFB \"abc\n"},
      {"open_string_dw", " DW 1,\"ab\r\n", "ERROR ... String Not Closed\n"},
      {"binary", std::string(" NOP\r\n\x7F" "ELF\x02\x01\x00\x1B[2J\xF3\r\n", 20),
       "ERROR ... Unprintable Byte In Source Line\n File: f.asm\n Line: #2\n\\x7FELF\\x02\\x01\\x00\\x1B[2J\\xF3\n"},
  };
  for (const auto& c : cases) {
    vurn_test::WriteFile(Path("f.asm"), c.source);
    RunResult r = Vurn({"f.asm", kZ80Cmd});
    EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.output;
    EXPECT_TRUE(Has(r, c.report)) << c.name << "\n" << r.output;
    EXPECT_FALSE(Has(r, "Well Done")) << c.name;
  }
  // closed definitions, tabs, a DOS end-of-file byte and a closed string stay fine
  vurn_test::WriteFile(Path("f.asm"), ".M\r\n NOP\r\n..\r\n M\r\n\tDEFB \"a\",1\r\n\x1A");
  RunResult r = Vurn({"f.asm", kZ80Cmd});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Has(r, "Well Done")) << r.output;
}

TEST_F(vurn_asm_program, vurn_PassMaxEndsTheLoop) {
  std::string cmd = Z80With({"SETVAR \x7F,nn", ">7:K.0 65:0.nn.K"});
  // The DS line flips Y between 0 and 1 and would never settle. With the limit set by the source,
  // the loop stops after pass 3 and the exit code is 0, unlike the error raised when no limit is
  // set.
  Write("p.asm", {"SETVAR \"$VURN.PASS.MAX\",3", " DS 1-Y", "Y: NOP"});
  RunResult r = Vurn({"p.asm", cmd});
  EXPECT_TRUE(Has(r, "Passes: 3\n")) << r.output;
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // two stable passes in a row
  Write("q.asm", {"SETVAR \"$VURN.PASS.ERROR\",2", " NOP"});
  r = Vurn({"q.asm", cmd});
  EXPECT_TRUE(Has(r, "Passes: 2\nWell Done\n")) << r.output;
}

TEST_F(vurn_asm_program, vurn_ExecRunsTheProgramWithoutAShell) {
  std::string cmd = Z80With({"EXEC \x7F", ">87:0"});
  vurn_test::WriteFile(Path("src.txt"), "data");
  // The text is split at blanks only, so cp receives "a;b" and "$HOME" literally. Its last
  // argument is then no directory and the copy fails, but a failing command leaves the exit code
  // of the assembly at 0.
  Write("x.asm", {" NOP", "EXEC \"cp src.txt a;b $HOME\""});
  RunResult r = Vurn({"x.asm", cmd});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // cp got three arguments; a shell would have split at ';' and expanded $HOME
  EXPECT_FALSE(std::filesystem::exists(Path("a")));
  Write("y.asm", {" NOP", "EXEC \"cp src.txt copied;name\""});
  r = Vurn({"y.asm", cmd});
  // The semicolon is part of one file name here, which shows the argument arriving whole in a copy
  // that succeeds.
  EXPECT_EQ(vurn_test::ReadFile(Path("copied;name")), "data") << r.output;
}

TEST_F(vurn_asm_program, vurn_ListFileMatchesGolden) {
  std::string cmd = Z80With({"LIST \x7F", ">86:0"});
  // the source beside its expected list file
  vurn_test::WriteFile(Path("list.asm"), vurn_test::ReadFile(kGolden + "vurn_asm_list.asm"));
  RunResult r = Vurn({"list.asm", cmd});
  // This source is expected to end with an error; the list file must be complete all the same.
  EXPECT_EQ(r.exit_code, 1) << r.output;
  std::string list = vurn_test::ReadFile(Path("list.lst"));
  std::string golden = vurn_test::ReadFile(kGolden + "vurn_asm_list.lst");
  // A missing file reads as empty, and two empty texts would compare equal, so the golden file is
  // checked first.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(list, golden);
  // every line ends with CR LF
  for (std::size_t i = list.find('\n'); i != std::string::npos; i = list.find('\n', i + 1))
    EXPECT_EQ(list[i - 1], '\r') << i;
}

// Every directive of z80.cmd beyond the instructions, in one source: its list file and its
// summary against the files expected of it.
TEST_F(vurn_asm_program, vurn_DirectivesListAndSummaryMatchGolden) {
  // The command file is copied under a bare name, so that no path of the machine comes with it
  // into files compared byte for byte.
  vurn_test::WriteFile(Path("z80.cmd"), vurn_test::ReadFile(kZ80Cmd));
  vurn_test::WriteFile(Path("dirs.asm"), vurn_test::ReadFile(kGolden + "vurn_directives.asm"));
  const std::string data = "abcdefghij";
  vurn_test::WriteFile(Path("data.bin"), data);
  // Hobeta header: name and type, start 6000H, length, sectors, checksum
  std::string hob = std::string("DATA    C") + std::string("\x00\x60\x0A\x00\x00\x01", 6);
  unsigned check = 0;
  // The sum covers the 15 bytes present so far, each plus its index, so it must be finished before
  // the checksum byte is appended.
  for (std::size_t k = 0; k < hob.size(); ++k) check += static_cast<unsigned char>(hob[k]) + k;
  hob += static_cast<char>(check & 0xFF);
  hob += '\0';
  vurn_test::WriteFile(Path("data.hob"), hob + data);
  RunResult r = Vurn({"dirs.asm", "z80.cmd"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Has(r, "Passes: 1\nWell Done\n")) << r.output;
  for (const char* name : {"dirs.lst", "dirs.sum"}) {
    const std::string text = Read(name);
    // Dropping the four letters of "dirs" leaves .lst or .sum, which picks the matching golden
    // file.
    const std::string ext = std::string(name).substr(4);
    EXPECT_EQ(text, vurn_test::ReadFile(kGolden + "vurn_directives" + ext)) << name;
    ASSERT_FALSE(text.empty()) << name;
    for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1))
      ASSERT_EQ(text[i - 1], '\r') << name << " " << i;
  }
}

// The checks and the directives with errors of their own.
TEST_F(vurn_asm_program, vurn_DirectiveErrors) {
  vurn_test::WriteFile(Path("z80.cmd"), vurn_test::ReadFile(kZ80Cmd));
  // ASSERT2K fails because 07FFH and 0800H lie in different 2K blocks. The bit rows fail on the
  // bit (32.9) or on the byte: 50 is neither in 32 to 47 nor a multiple of 8 from 128 up. The
  // second LIST fails because the first list file is still open.
  struct {
    std::vector<std::string> source;
    const char* message;
  } cases[] = {
      {{" ASSERT 0"}, "Instruction Not Found"},
      {{" ASSERT 1,2"}, "Instruction Not Found"},
      {{" ASSERT2K 07FFH,0800H"}, "Instruction Not Found"},
      {{" ALIGN 0"}, "Instruction Not Found"},
      {{" PAGE 65"}, "Instruction Not Found"},
      {{"F DBIT 32.9"}, "Instruction Not Found"},
      {{" DBITADDR 50.1"}, "Instruction Not Found"},
      {{"F BITEQU 50.3"}, "Incorrect Intel Bit Address"},
      {{" MATH \"XY\",255"}, "Bad Math Data"},
      {{" ENDLOCAL"}, "InLocal Not Opened ..."},
      {{" LIST \"a.lst\"", " LIST \"b.lst\""}, "ListFile Alredy Opened ..."},
      {{" DBLOOKUP \"K3\",\"K1\xF9" "1\""}, "Undefind Symbol K3 In Array"},
  };
  for (const auto& c : cases) {
    Write("e.asm", c.source);
    RunResult r = Vurn({"e.asm", "z80.cmd"});
    EXPECT_EQ(r.exit_code, 1) << c.source[0] << "\n" << r.output;
    EXPECT_TRUE(Has(r, std::string("ERROR ... ") + c.message + "\n")) << c.source[0] << "\n" << r.output;
  }
}

TEST_F(vurn_asm_program, vurn_NoArgumentsShowsTheUsageWithExitCode0) {
  RunResult r = Vurn({});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(Has(r, "EXAM #1:")) << r.output;
  // An ordinary run prints the buffer sizes, so their absence shows that no assembly was started.
  EXPECT_FALSE(Has(r, "Label Buffer Size"));
}

}  // namespace
