// The output directives of z80.cmd end to end: HEX and TAP against pasmo, TRD images, includes
// from TRD and Hobeta files, and damaged inputs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_fixture.h"

namespace {

using vurn_test::Has;
using vurn_test::RunResult;

class vurn_output_program : public vurn_test::ProgramTest {
 protected:
  // Runs a command line in the test directory; empty when it succeeded.
  std::string Shell(const std::string& command) {
    // std::system returns a wait status, so an exit code of 1 appears as 256 in the text. The &&
    // keeps the command from running in another directory when cd fails.
    int rc = std::system(("cd '" + dir_ + "' && " + command).c_str());
    return rc == 0 ? std::string() : "failed (" + std::to_string(rc) + "): " + command;
  }
  RunResult Vurn(const std::string& source) { return Run({source, vurn_test::kZ80CmdFile}); }
};


// The program of the comparisons, with a forward reference so that the writers meet a closed
// gate in the first pass.
const std::vector<std::string> kProgram = {
    " ORG 8000H", "START: LD HL,TEXT", " LD B,LEN", "LOOP: LD A,(HL)", " RST 10H", " INC HL",
    " DJNZ LOOP", " RET", "TEXT: DB \"Hello, world\"", " DS 30,0AAH", "LEN EQU $-TEXT", "CODE_END:"};

std::vector<std::string> With(std::vector<std::string> lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

TEST_F(vurn_output_program, vurn_HexAndTapMatchPasmo) {
  Write("p.asm", kProgram, "\n");
  ASSERT_EQ(Shell("pasmo --hex p.asm p.hex && pasmo --tap --name DEMO p.asm p.tap"), "");
  // SAVETAP appends, so EMPTYTAP has to come first. SAVEHEX gets no record size here, so its
  // default must match pasmo's for the files to be equal.
  Write("v.asm", With(kProgram, {" SAVEHEX \"v.hex\",START,CODE_END-START", " EMPTYTAP \"v.tap\"",
                                 " SAVETAP \"v.tap\",\"DEMO.B\",START,CODE_END-START"}));
  RunResult r = Vurn("v.asm");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Has(r, "Well Done")) << r.output;
  EXPECT_EQ(Read("v.hex"), Read("p.hex"));
  EXPECT_EQ(Read("v.tap"), Read("p.tap"));
  ASSERT_EQ(Shell("tzxlist v.tap > v.txt"), "");
  // The instructions before TEXT take 11 bytes and the text 12 + 30, which gives the 53 listed.
  EXPECT_NE(Read("v.txt").find("Bytes: \"DEMO      \" CODE  32768, 53"), std::string::npos) << Read("v.txt");
}

TEST_F(vurn_output_program, vurn_HexWithGapsThroughObjcopy) {
  Write("g.asm", {" ORG 8000H", " DB 1,2,3", " ORG 8010H", " DW 1234H", " ORG 8100H", " DS 20,0EEH",
                  " SAVEHEX \"g.hex\",8000H,200H,8"});
  RunResult r = Vurn("g.asm");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(Shell("objcopy -I ihex -O binary g.hex g.bin"), "");
  // objcopy starts the binary at the lowest address present, 8000H, and fills gaps with zeros. The
  // last used byte is at 8113H, so 114H bytes result although 200H were requested.
  std::string want(0x114, '\0');
  want.replace(0, 3, "\x01\x02\x03");
  want.replace(0x10, 2, "\x34\x12");
  want.replace(0x100, 20, std::string(20, '\xEE'));
  EXPECT_EQ(Read("g.bin"), want);
}

TEST_F(vurn_output_program, vurn_TrdImageOfAProgram) {
  // The second save of DEMO.C replaces the first. The two SET strings supply the start and length
  // stored in the next entry, here 6000H and 10 for NEXT.C.
  Write("t.asm", With(kProgram, {" EMPTYTRD \"game.trd\"", " SAVETRD \"game.trd\",\"DEMO.C\",START,CODE_END-START",
                                 " SAVETRD \"game.trd\",\"DEMO.C\",START,300",
                                 " SAVETRD \"SET START\",\"SET SIZE\",6000H,10",
                                 " SAVETRD \"game.trd\",\"NEXT.C\",START,10",
                                 " ADDTRD \"game.trd\",\"NEXT.C\",START,256"}));
  RunResult r = Vurn("t.asm");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::string img = Read("game.trd");
  ASSERT_EQ(img.size(), 655360u);
  // 2C 01 is 300, which needs two sectors, the first being sector 0 of track 1. NEXT.C follows at
  // sector 2; ADDTRD raises its sector count to two but leaves its length at 10. The explicit
  // sizes keep the zero bytes of the literals.
  EXPECT_EQ(img.substr(0, 16), std::string("DEMO    C\x00\x80\x2C\x01\x02\x00\x01", 16));
  EXPECT_EQ(img.substr(16, 16), std::string("NEXT    C\x00\x60\x0A\x00\x02\x02\x01", 16));
  // Four sectors are taken, so the next free one is sector 4 of track 1. EC 09 is 2540: 2560
  // sectors less the 16 of track 0 and these 4.
  EXPECT_EQ(img.substr(2048 + 0xE1, 7), std::string("\x04\x01\x16\x02\xEC\x09\x10", 7));
  EXPECT_EQ(img.substr(2048 + 0xF5, 8), "game    ");
  // Track 1 begins at 16 * 256 = 4096. The bytes are LD HL,800BH, since TEXT lies 11 bytes after
  // START.
  EXPECT_EQ(img.substr(4096, 3), "\x21\x0B\x80");
}

TEST_F(vurn_output_program, vurn_IncludesFromTrdAndHobetaFiles) {
  // an image made by scl2trd with one file of 300 bytes
  std::string scl = std::string("SINCLAIR\x01", 9) + "PROGRAM C" + std::string("\x00\x60\x2C\x01\x02", 5);
  std::string data;
  // The data fills two sectors but only 300 bytes belong to the file; the include must leave the
  // padding out.
  for (int i = 0; i < 512; ++i) data += static_cast<char>(i < 300 ? i * 7 : 0);
  scl += data;
  std::uint32_t sum = 0;
  for (char c : scl) sum += static_cast<unsigned char>(c);
  for (int i = 0; i < 4; ++i) scl += static_cast<char>(sum >> (8 * i));
  vurn_test::WriteFile(Path("f.scl"), scl);
  ASSERT_EQ(Shell("scl2trd f.scl f.trd"), "");
  // a Hobeta file of 3 bytes
  std::string hob = "CODE    C";
  hob += std::string("\x00\x70\x03\x00\x00\x01", 6);
  unsigned hs = 0;
  for (unsigned k = 0; k < 15; ++k) hs += static_cast<unsigned char>(hob[k]) + k;
  hob += static_cast<char>(hs & 0xFF);
  hob += '\0';
  hob += "XYZ";
  vurn_test::WriteFile(Path("c.hob"), hob);

  // SIZE has to be taken between the includes, because INCHOB sets $VURN.LOAD.SIZE anew. DW then
  // stores 300 as 2C 01.
  Write("i.asm", {" ORG 6000H", "A: INCTRD \"f.trd\",\"PROGRAM.C\"", "SIZE EQU $VURN.LOAD.SIZE",
                  " INCHOB \"c.hob\"", " DW SIZE", " SAVEBIN \"i.bin\",A,$-A"});
  RunResult r = Vurn("i.asm");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(Read("i.bin"), data.substr(0, 300) + "XYZ" + std::string("\x2C\x01", 2));
}

struct DamagedCase {
  const char* name;
  std::vector<std::string> source;
  const char* message;
};

// googletest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of DamagedCase.
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter; TestWithParam would bring in a second testing::Test
// base beside that of the program fixture.
class vurn_output_damaged : public vurn_output_program, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(vurn_output_damaged, vurn_DamagedInputsEndWithExitCode1) {
  vurn_test::WriteFile(Path("short.hob"), "CODE    C\x00");
  vurn_test::WriteFile(Path("short.trd"), std::string(3000, '\0'));
  Write("d.asm", GetParam().source);
  RunResult r = Vurn("d.asm");
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_TRUE(Has(r, std::string("ERROR ... ") + GetParam().message)) << r.output;
  EXPECT_FALSE(Has(r, "Well Done"));
}

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    vurn_outputs, vurn_output_damaged,
    ::testing::Values(
        DamagedCase{"short_hobeta", {" INCHOB \"short.hob\""}, "Label Not Found Or Instruction Error"},
        DamagedCase{"missing_hobeta", {" INCHOB \"none.hob\""}, "File Not Found: none.hob"},
        DamagedCase{"missing_trd", {" INCTRD \"none.trd\",\"A.C\""}, "File Not Found: none.trd"},
        DamagedCase{"truncated_trd_add", {" SAVETRD \"short.trd\",\"A.C\",0,10"}, "Damaged TRD Image: short.trd"},
        DamagedCase{"name_not_in_trd", {" INCTRD \"short.trd\",\"A.C\""}, "Label Not Found Or Instruction Error"}),
    [](const ::testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.name); });

}  // namespace
