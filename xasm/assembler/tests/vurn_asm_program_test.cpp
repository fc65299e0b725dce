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

const std::string& kZ80Cmd = vurn_test::kZ80CmdFile;
const std::string kGolden = std::string(PROJECT_ROOT_DIR) + "/xasm/assembler/tests/golden/";
using vurn_test::Has;
using vurn_test::RunResult;

class vurn_asm_program : public vurn_test::ProgramTest {
 protected:
  RunResult Vurn(std::vector<std::string> args) { return Run(std::move(args)); }
  // z80.cmd with extra templates of the test appended.
  std::string Z80With(const std::vector<std::string>& lines) {
    std::string text = vurn_test::ReadFile(kZ80Cmd);
    for (const auto& l : lines) text += l + "\r\n";
    vurn_test::WriteFile(Path("x.cmd"), text);
    return "x.cmd";
  }

};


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
  EXPECT_TRUE(Has(r, std::string("Passes: ") + GetParam().passes + "\nWell Done\n")) << r.output;
}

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
  EXPECT_TRUE(Has(r, "Addres: 0000800C\nPasses: 3\nWell Done\n")) << r.output;
  EXPECT_TRUE(Has(r, "Label Buffer Size ... 851968\nCommand Buffer Size ... 983040\n")) << r.output;
  EXPECT_TRUE(Has(r, "CMD Found ... ")) << r.output;
  EXPECT_EQ(vurn_test::ReadFile(Path("out.bin")), std::string("\x3E\x05\x18\x01\x00\x21\x00\x80\x01\x02"
                                                              "AB", 12));
}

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
  Write("j.asm", {"B: DS 126", " JR B", " JR F", " DS 127", "F: NOP"});
  RunResult r = Vurn({"j.asm", kZ80Cmd});
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST_F(vurn_asm_program, vurn_LoadCmdWithoutSecondArgument) {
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
  EXPECT_TRUE(Has(r, "Addres: 00000000\nPasses: 1\nWell Done\n")) << r.output;
}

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

TEST_F(vurn_asm_program, vurn_MalformedCommandFile) {
  Write("bad.cmd", {"NOP", " 0:0", ".MAC", " NOP"});
  Write("s.asm", {" NOP"});
  RunResult r = Vurn({"s.asm", "bad.cmd"});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_TRUE(Has(r, "In Command File MACRO NOT CLOSED !!!\n")) << r.output;
  EXPECT_FALSE(Has(r, "Passes:"));
}

TEST_F(vurn_asm_program, vurn_PassMaxEndsTheLoop) {
  std::string cmd = Z80With({"SETVAR \x7F,nn", ">7:K.0 65:0.nn.K"});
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
  Write("x.asm", {" NOP", "EXEC \"cp src.txt a;b $HOME\""});
  RunResult r = Vurn({"x.asm", cmd});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // cp got three arguments; a shell would have split at ';' and expanded $HOME
  EXPECT_FALSE(std::filesystem::exists(Path("a")));
  Write("y.asm", {" NOP", "EXEC \"cp src.txt copied;name\""});
  r = Vurn({"y.asm", cmd});
  EXPECT_EQ(vurn_test::ReadFile(Path("copied;name")), "data") << r.output;
}

TEST_F(vurn_asm_program, vurn_ListFileMatchesGolden) {
  std::string cmd = Z80With({"LIST \x7F", ">86:0"});
  // the source beside its expected list file
  vurn_test::WriteFile(Path("list.asm"), vurn_test::ReadFile(kGolden + "vurn_asm_list.asm"));
  RunResult r = Vurn({"list.asm", cmd});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  std::string list = vurn_test::ReadFile(Path("list.lst"));
  std::string golden = vurn_test::ReadFile(kGolden + "vurn_asm_list.lst");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(list, golden);
  // every line ends with CR LF
  for (std::size_t i = list.find('\n'); i != std::string::npos; i = list.find('\n', i + 1))
    EXPECT_EQ(list[i - 1], '\r') << i;
}

TEST_F(vurn_asm_program, vurn_NoArgumentsShowsTheUsageWithExitCode0) {
  RunResult r = Vurn({});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(Has(r, "EXAM #1:")) << r.output;
  EXPECT_FALSE(Has(r, "Label Buffer Size"));
}

}  // namespace
