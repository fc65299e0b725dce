/*
 * Checks the exact text of the list file, the record of the first error, the console report and
 * the closing summary. Several tests open a list captured in a string, set the position globals by
 * hand, call the listing functions and compare the whole text. The list must be open before
 * anything is written to it. LineNumber counts from zero and is printed one higher. AssemblyError
 * fills a shared record that later calls leave alone while an error is pending.
 */
#include <string>

#include "core_fixture.h"

using namespace vurn;
using vurn_test::ConsoleCapture;
using vurn_listing = vurn_test::CoreTest;

namespace {

// Pads the heading with dashes to 86 columns. The text itself must not grow beyond that, because
// the subtraction is unsigned and would wrap.
std::string Title() {
  std::string t = "---[ List File Of VURN Compiler v.001.026D+32+64 (Linux build) ]";
  t.append(86 - t.size(), '-');
  return t + "\r\n";
}

TEST_F(vurn_listing, vurn_ListLinesAndEchoes) {

  OpenListCapture(&list);
  LineNumber = 4;
  CurAddr = 0x6000;
  // The source line shows CurAddr, but the echo line shows the emitted address plus this
  // displacement: 6000H + 2000H = 8000H.
  Displacement = 0x2000;
  ListSourceLine("LD A,5");
  EmitByte(0x6000, 0x3E);
  EmitByte(0x6001, 0x05);
  LineNumber = 5;
  CurAddr = 0x6002;
  ListSourceLine("NOP");
  EXPECT_EQ(list, Title() +
                      "     5  06000  |LD A,5\r\n"
                      "       [08000] |3E05\r\n"
                      "     6  06002  |NOP\r\n");
}

// An echo line holds 30 bytes, so byte 31 opens a second one at 100H + 30 = 11EH.
TEST_F(vurn_listing, vurn_EchoLinesHold30Bytes) {

  OpenListCapture(&list);
  CurAddr = 0x100;
  ListSourceLine("DS 31");
  for (std::uint32_t i = 0; i < 31; ++i) EmitByte(0x100 + i, static_cast<std::uint8_t>(i));
  std::string first = "       [00100] |";
  for (int i = 0; i < 30; ++i) {
    // Room for two hex digits and the terminating zero.
    char b[3];
    std::snprintf(b, sizeof b, "%02X", i);
    first += b;
  }
  EXPECT_EQ(list, Title() + "     1  00100  |DS 31\r\n" + first + "\r\n       [0011E] |1E");
  // One byte stands on the open echo line, which has no line end yet. The include marker must
  // close it first, so the tail compared below begins with "1E\r\n".
  EXPECT_EQ(ListColumn(), 1u);
  ListIncludeMarker("INC.A80", false);
  EXPECT_EQ(list.substr(list.size() - 37), "1E\r\n---> Include File: INC.A80 <---\r\n");
}

TEST_F(vurn_listing, vurn_ErrorsInTheListFile) {

  OpenListCapture(&list);
  LineNumber = 9;
  AssemblyError("LD A,Q", "Label Not Found Or Instruction Error");
  EXPECT_EQ(list, Title() + "    10 !!!!!!! | !!! ERROR !!! --> Label Not Found Or Instruction Error\r\n");
  // after echoed bytes the error is kept but not listed
  EmitByte(0, 1);
  // Measured after the echoed byte, so any growth could only come from the second error.
  std::size_t before = list.size();
  AssemblyError("X", "Second");
  EXPECT_EQ(list.size(), before);
  EXPECT_EQ(FirstError.message.view(), "Label Not Found Or Instruction Error");
  EXPECT_EQ(FirstError.text.view(), "LD A,Q");
  EXPECT_EQ(FirstError.line, 9u);
  EXPECT_FALSE(NoErrorPending());
}

// An error recorded with an empty source text still counts as pending, so the empty text must not
// be taken as a sign that there is none.
TEST_F(vurn_listing, vurn_ErrorWithoutTextStaysPending) {
  AssemblyError("", "InLocal Not Opened ...");
  EXPECT_FALSE(NoErrorPending());
  AssemblyError("X", "Later");
  EXPECT_EQ(FirstError.message.view(), "InLocal Not Opened ...");
}

// The caller passes no source text here; the error takes it from CurrentLineText, which therefore
// has to be set first.
TEST_F(vurn_listing, vurn_SecondListOpenIsAnError) {

  OpenListCapture(&list);
  CurrentLineText.assign("LIST \"B.LST\"");
  OpenListFile("B.LST");
  EXPECT_EQ(FirstError.message.view(), "ListFile Alredy Opened ...");
  EXPECT_EQ(FirstError.text.view(), "LIST \"B.LST\"");
}

TEST_F(vurn_listing, vurn_ListFileOnDiskEndsLinesWithCrLf) {
  std::string path = vurn_test::TempPath("list.lst");
  OpenListFile(path);
  ASSERT_TRUE(ListFileOpen());
  ListSourceLine("NOP");
  EmitByte(0, 0);
  // Closing also ends the open echo line, which is why the file finishes with CR LF after "00". It
  // must happen before the file is read back.
  ResetListingPassState();  // a new pass closes it
  EXPECT_FALSE(ListFileOpen());
  EXPECT_EQ(vurn_test::ReadFile(path), Title() + "     1  00000  |NOP\r\n       [00000] |00\r\n");
}

// Inside a macro the error keeps the line of the call, not of the body: 19 is stored and the
// report prints #20. The file name gets a suffix that says so.
TEST_F(vurn_listing, vurn_FirstErrorInAMacroAndTheFinalReport) {
  ConsoleCapture console;
  LineNumber = 2;       // third line of the macro body
  MacroLine = 19;       // called at source line 20
  AssemblyError("LD A,,", "Instruction Not Found");
  EXPECT_EQ(FirstError.line, 19u);
  EXPECT_EQ(FirstError.file.view(), "MAIN.VZ8 In Macro ...");
  ReportFinalError();
  EXPECT_EQ(console.text,
            "ERROR ... Instruction Not Found\n"
            " File: MAIN.VZ8 In Macro ...\n"
            " Line: #20\n"
            "LD A,,\n");
  ClearFirstError();
  EXPECT_TRUE(NoErrorPending());
}

TEST_F(vurn_listing, vurn_MissingFileEndsTheProgram) {
  ConsoleCapture console;
  // Static, so the lambda can use it without a capture. It is set again below because a static
  // initialiser runs only once.
  static int finished;
  finished = -1;
  // Takes the place of ending the process, so the exit code can be checked and Open still returns
  // false.
  FinishProgramHook = [](int code) { finished = code; };
  AssemblyError("OLD", "Old Error");
  LineReader reader;
  EXPECT_FALSE(reader.Open(vurn_test::TempPath("no_such_file.a80")));
  FinishProgramHook = nullptr;
  EXPECT_EQ(finished, 1);
  // A missing file is fatal and replaces the error already pending, unlike an ordinary later
  // error.
  EXPECT_EQ(FirstError.message.view(), "File Not Found: " + vurn_test::TempPath("no_such_file.a80"));
  EXPECT_NE(console.text.find("ERROR ... File Not Found: "), std::string::npos);
}

// Names are compared in full, so INC.A8 is not taken for the INC.A80 already registered.
TEST_F(vurn_listing, vurn_CompiledFilesAreRegisteredOnce) {
  RegisterCompiledFile("MAIN.VZ8");
  RegisterCompiledFile("INC.A80");
  RegisterCompiledFile("INC.A80");
  RegisterCompiledFile("INC.A8");
  // The heading counts includes plus the main file, 3 + 1 = 4, independently of the three distinct
  // names listed.
  IncludeCounter = 3;
  std::vector<std::string> names = CompiledFileNames();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[1], "INC.A80");
  EXPECT_EQ(names[2], "INC.A8");
  std::string text = SummaryText({});
  EXPECT_NE(text.find("---[ Compiled 4 Files: ]---"), std::string::npos);
  EXPECT_NE(text.find("\r\n\"MAIN.VZ8\"\r\n\"INC.A80\"\r\n\"INC.A8\"\r\n"), std::string::npos);
}

// The two leading letters make all 300 names distinct. Each takes 255 characters and one more
// byte, so 65535 / 256 = 255 names fit and the rest are left out.
TEST_F(vurn_listing, vurn_CompiledFilesPoolStopsWhenFull) {
  std::string name(255, 'N');
  for (int i = 0; i < 300; ++i) {
    name[0] = static_cast<char>('A' + i % 26);
    name[1] = static_cast<char>('A' + i / 26);
    RegisterCompiledFile(name);
  }
  EXPECT_EQ(CompiledFileNames().size(), 65535u / 256u);
}

TEST_F(vurn_listing, vurn_SummaryLayout) {
  vurn_test::ResetCore();
  DefineLabel("NEG", -2.5f, 1, 1);
  SummaryMacros macros;
  std::string text = SummaryText(macros);
  std::string title = "---[ VURN Compiler v.001.026D+32+64 (Linux build) ]";
  title.append(70 - title.size(), '-');
  EXPECT_EQ(text.substr(0, title.size() + 4), title + "\r\n\r\n");
  // NEG has index 9, so ten labels are in use: 10 / 65536 is 0.015%.
  EXPECT_NE(text.find("Used Labels ............ 10 / 65536 ... 0.015%\r\n"), std::string::npos);
  EXPECT_NE(text.find("Used Labels Buffer ..... 117 / 3145729 ... 0.004%\r\n"), std::string::npos);
  EXPECT_EQ(text.find("Used Macro Buffer"), std::string::npos);
  EXPECT_EQ(text.find("Main Macros"), std::string::npos);
  EXPECT_EQ(text.find("Command Macros"), std::string::npos);
  EXPECT_NE(text.find("\r\n    0           0.000[00000000] 00000001 $\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n    6     7995392.000[007A0000] 00000001 $VURN.MATH.MEMVAL\r\n"), std::string::npos);
  // The value keeps its fraction in the decimal column, while the hex column holds it truncated to
  // -2, or FFFFFFFE.
  EXPECT_NE(text.find("\r\n    9          -2.500[FFFFFFFE] 00000001 NEG\r\n"), std::string::npos);

  // The macro sections were absent while these fields were empty; filling them makes the sections
  // appear, with entries numbered from zero in list order.
  macros.macro_text_high_water = 20;
  macros.command_file = "Z80.CMD";
  macros.command_macros = {{0xFFFF, "PUSHALL"}, {0xFFFE, "POPALL"}};
  macros.source_macros = {{11, 12, "WAIT"}};
  text = SummaryText(macros);
  EXPECT_NE(text.find("Used Macro Buffer ...... 20 / 3145729 ... 0.001%\r\n"), std::string::npos);
  EXPECT_NE(text.find("---[ Command Macros In File \"Z80.CMD\": ]---"), std::string::npos);
  EXPECT_NE(text.find("\r\n    0 | PUSHALL\r\n    1 | POPALL\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n    0 LI:    11, SI:    12 WAIT\r\n\r\n Total Macro Size: 12\r\n"), std::string::npos);

  std::string path = vurn_test::TempPath("summary.txt");
  ASSERT_TRUE(WriteListSummary(path, macros));
  EXPECT_EQ(vurn_test::ReadFile(path), text);
}

// Both writers append to the string: -42 at width 6 gives three blanks and -42, then the 7 follows
// without padding.
TEST(vurn_TextHelpers, vurn_WriteIntAndBinaryText) {
  std::string s;
  WriteInt(s, -42, 6);
  WriteUInt(s, 7, 0);
  EXPECT_EQ(s, "   -427");
  EXPECT_EQ(ByteToBinText(0x80000005u), "10000000000000000000000000000101");
}

}  // namespace
