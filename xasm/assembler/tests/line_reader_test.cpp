/*
 * Checks the path of source text from raw bytes to normalised lines. Line reading is tried on a
 * plain file and on an archive member, then two normalising stages run over tables of rows that
 * pair option settings with a line and its exact result. The replacement of %...% references and
 * the small string helpers follow. Options, labels and the first error live in shared globals, so
 * the table fixtures reset the core before each row, and a row applies its options before it
 * normalises.
 */
#include <string>
#include <vector>

#include "core_fixture.h"
#include "packer.h"

using namespace vurn;
using vurn_reader = vurn_test::CoreTest;

namespace {

// Sends the bytes through a real file, so opening and buffering are tested too. Each round takes
// one ReadLine and one SkipLineEnd; together they must use up the whole line, terminator included,
// or the next round would start in the middle of it.
std::vector<std::string> ReadAll(const std::string& bytes) {
  std::string path = vurn_test::TempPath("reader.txt");
  vurn_test::WriteFile(path, bytes);
  LineReader r;
  EXPECT_TRUE(r.Open(path));
  std::vector<std::string> lines;
  while (!r.AtEnd()) {
    lines.emplace_back(r.ReadLine(255).view());
    r.SkipLineEnd();
  }
  r.Close();
  return lines;
}

// CR LF and a lone CR both end a line. In "A\r\r\nB" the first CR ends "A" and the following CR LF
// ends an empty line. A final terminator adds no further line, and an empty file gives no lines
// rather than one empty line.
TEST_F(vurn_reader, vurn_ReaderLineEnds) {
  EXPECT_EQ(ReadAll("A\r\nB\rC"), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(ReadAll("A\nB\r\n"), (std::vector<std::string>{"A\nB"}));  // a lone LF is no line end
  EXPECT_EQ(ReadAll("A\r\n\r\n"), (std::vector<std::string>{"A", ""}));
  EXPECT_EQ(ReadAll("A\r\r\nB"), (std::vector<std::string>{"A", "", "B"}));
  EXPECT_EQ(ReadAll(""), (std::vector<std::string>{}));
}

// A line of 300 characters comes back as its first 255, and the other 45 are dropped instead of
// turning up as a line of their own.
TEST_F(vurn_reader, vurn_ReaderCutsLongLines) {
  std::string bytes(300, 'X');
  bytes += "\r\nNEXT\r\n";
  // larger than the reader's buffer, so refills cross the line
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "LINE" + std::to_string(i) + "\r\n";
  std::vector<std::string> lines = ReadAll(bytes + many);
  // One cut line, NEXT and 5000 numbered lines make 5002, so LINE0 sits at index 2 and LINE4999 at
  // index 5001.
  ASSERT_EQ(lines.size(), 5002u);
  EXPECT_EQ(lines[0], std::string(255, 'X'));
  EXPECT_EQ(lines[1], "NEXT");
  EXPECT_EQ(lines[5001], "LINE4999");
}

// Reads the same kind of text out of an archive: the member is built in memory, the image is
// written to disk, the archive is scanned, and only then can the reader open the member by name.
TEST_F(vurn_reader, vurn_ReaderReadsArchiveMembers) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "LINE " + std::to_string(i) + "\r\n";  // several blocks
  std::vector<std::uint8_t> image(100, 0x90);
  std::string error;
  ASSERT_TRUE(pack::BuildArchive(100, {{"SRC.A80", std::vector<std::uint8_t>(text.begin(), text.end())}}, {}, image,
                                 error))
      << error;
  std::string path = vurn_test::TempPath("program");
  // The view gets an explicit size because the image is binary and may hold zero bytes.
  vurn_test::WriteFile(path, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
  Archive archive;
  ASSERT_TRUE(archive.Scan(path)) << archive.Error();
  LineReader r;
  ASSERT_TRUE(r.Open("src.a80", archive));  // member names ignore case
  std::vector<std::string> lines;
  while (!r.AtEnd()) {
    lines.emplace_back(r.ReadLine(255).view());
    r.SkipLineEnd();
  }
  ASSERT_EQ(lines.size(), 3000u);
  // Index n must hold "LINE n", so a line lost or split at a block border would shift the later
  // ones and show up here.
  EXPECT_EQ(lines[1234], "LINE 1234");
  EXPECT_EQ(lines[2999], "LINE 2999");
}

// One row of either stage table; a failing row is reported by its source line.
struct NormCase {
  const char* options;  // "k=c" pairs applied to the default options, blank separated
  const char* line;
  const char* expected;
};

// Starts from the defaults, so no row inherits the settings of the one before. Each pair needs a
// decimal index, an equals sign and exactly one value character: "10=1" builds k as 1, then 10.
void ApplyOptions(const char* options) {
  SetDefaultCfgOptions();
  for (const char* p = options; *p;) {
    int k = 0;
    while (*p >= '0' && *p <= '9') k = k * 10 + (*p++ - '0');
    if (*p == '=') ++p;
    // The value is kept as a character, not a number: "5=1" stores '1' and "5=$" stores '$'.
    CfgOptions[k] = *p++;
    while (*p == ' ') ++p;
  }
}

// Outside quotes a run of blanks or tabs shrinks to one blank or to none; inside quotes a tab is
// expanded by column. In DB "a the tab follows five characters, so three blanks reach column 8. A
// sign that opens an operand gets a 0 before it (DB -1 becomes DB 0-1), but not after a comma.
const NormCase kStage1[] = {
    {"", "LOOP: LD A,5 ; comment", "LOOP LD A,5"},
    {"", "DB \"a\tX\"", "DB \"a   X\""},
    {"", "abc\tX", "abc X"},
    {"", "\tNOP", "NOP"},
    {"", "   LD   A , B  ", "LD A,B"},
    {"", "DB -1", "DB 0-1"},
    {"", "DB +1", "DB 0+1"},
    {"", "LD A, -1", "LD A,-1"},
    {"", "LD A,( 5 + 1 )", "LD A,(5+1)"},
    {"", "DW 5 *2", "DW 5*2"},
    {"", "DW 5 -2", "DW 5-2"},
    {"", "DW .5 -2", "DW .5-2"},
    {"", "DW KNOWN -2", "DW KNOWN-2"},   // KNOWN is a label
    {"", "DW OTHER -2", "DW OTHER 0-2"}, // not a label: a leading sign
    {"", "DW OTHER *2", "DW OTHER *2"},
    {"", "DB \"A ; B\" ; c", "DB \"A ; B\""},
    {"", "DB \"A  B\",  1", "DB \"A  B\",1"},
    {"", "DB 'X'", "DB \"X\""},
    {"2=0", "DB 'X'", "DB 'X'"},
    {"", "DB 'X", "DB 'X"},
    {"", "DB \"'A'\"", "DB \"'A'\""},
    {"", "X: Y: NOP", "X Y: NOP"},
    {"", "LD A,B: NOP", "LD A,B: NOP"},  // the first blank comes before the colon
    {"6=1", "LOOP: NOP", "LOOP: NOP"},
    {"10=1", "DB \"\"\"A\"", "DB \"A\""},
    {"", "DB \"\"", "DB \"\""},
};

class vurn_stage1 : public ::testing::TestWithParam<NormCase> {
 protected:
  void SetUp() override {
    vurn_test::ResetCore();
    // Only the existence of this label matters: it makes "DW KNOWN -2" a subtraction, while the
    // undefined OTHER leaves "-2" as a new operand.
    DefineLabel("KNOWN", 1, 1, 1);
  }
};

TEST_P(vurn_stage1, vurn_NormaliseStage1) {
  const NormCase& c = GetParam();
  ApplyOptions(c.options);
  EXPECT_EQ(NormaliseLineStage1(c.line).view(), c.expected) << c.line;
}

INSTANTIATE_TEST_SUITE_P(vurn_cases, vurn_stage1, ::testing::ValuesIn(kStage1));

// With option 5 set, prefixed numbers take suffix form: #1f becomes 01FH and %101 becomes 101B,
// while #12G and %102 stay because a digit does not fit the base. HIGH(x) and LOW(x) turn into a
// bracketed term followed by 0.2# or 0.1#. In a nested call only the outer one gets the leading
// 0+, and an unclosed LOW(X gains just that 0+.
const NormCase kStage2[] = {
    {"", "ld a,b", "LD A,B"},
    {"", "db \"ab\",c", "DB \"ab\",C"},
    {"", "LD A,#FF", "LD A,#FF"},  // option 5 off
    {"5=1", "LD A,#FF", "LD A,0FFH"},
    {"5=1", "LD A,#1f+%101", "LD A,01FH+101B"},
    {"5=1", "DW #12.3,#A)", "DW 012H.3,0AH)"},
    {"5=1", "DW #12G", "DW #12G"},
    {"5=1", "DB \"#FF\"", "DB \"#FF\""},
    {"5=1", "DW %102", "DW %102"},
    {"5=$", "LD A,$FF", "LD A,0FFH"},
    {"5=$", "JR $+2", "JR $+2"},
    {"7=1", "DUP 4", ".4"},
    {"7=1", "EDUP", ".."},
    {"7=1", "X EDUP", "X .."},
    {"7=1", "X:EDUP", "X: .."},
    {"7=1", "DB \"DUP \"", "DB \"DUP \""},
    {"7=1", "NODUP 3", "NODUP 3"},
    {"", "DUP 4", "DUP 4"},
    {"", "LD A,HIGH(TABLE)", "LD A,0+(TABLE)+0.2#"},
    {"", "LD A,LOW(TABLE)", "LD A,0+(TABLE)+0.1#"},
    {"", "LD A,LOW (TABLE)", "LD A,0+(TABLE)+0.1#"},
    {"", "DB LOW(A+(B)),1", "DB 0+(A+(B))+0.1#,1"},
    {"", "DB LOW(HIGH(X))", "DB 0+((X)+0.2#)+0.1#"},
    {"", "LD A,#LOW(X)", "LD A,#0+(X)+0.1#"},
    {"", "DB LOW(X", "DB 0+LOW(X"},
    {"", "DB YELLOW(X)", "DB YELLOW(X)"},
    {"3=0", "LD A,HIGH(TABLE)", "LD A,HIGH(TABLE)"},
    {"", "DB \"LOW(1)\"", "DB \"LOW(1)\""},
    {"", "JR :..", "JR : .."},
};

class vurn_stage2 : public ::testing::TestWithParam<NormCase> {
 protected:
  void SetUp() override { vurn_test::ResetCore(); }
};

// The rows feed stage 2 directly, so a fault in stage 1 cannot disturb these results.
TEST_P(vurn_stage2, vurn_NormaliseStage2) {
  const NormCase& c = GetParam();
  ApplyOptions(c.options);
  EXPECT_EQ(NormaliseLineStage2(c.line).view(), c.expected) << c.line;
}

INSTANTIATE_TEST_SUITE_P(vurn_cases, vurn_stage2, ::testing::ValuesIn(kStage2));

// A label name between two \x13 marks is replaced by its whole value; the fill character and the
// width follow the name. With N at 7.9, "N03" gives 007 and "N 4" gives three blanks and a 7.
TEST_F(vurn_reader, vurn_NumericLabelReferences) {
  DefineLabel("N", 7.9f, 1, 1);
  EXPECT_EQ(NormaliseLineStage2("DB \x13N03\x13").view(), "DB 007");
  EXPECT_EQ(NormaliseLineStage2("L\x13N 4\x13:").view(), "L   7:");
  EXPECT_TRUE(LabelAt(FindLabel("N")).flags & kLabelUsed);
  EXPECT_EQ(NormaliseLineStage2("DB \x13@.C\x13").view(), "DB \x13@.C\x13");  // left for macro expansion
  // Has to be checked before the unknown label Q below, which records an error and leaves its
  // reference in the line.
  EXPECT_TRUE(FirstError.message.empty());
  EXPECT_EQ(NormaliseLineStage2("DB \x13Q03\x13").view(), "DB \x13Q03\x13");
  EXPECT_EQ(FirstError.message.view(), "Integer Numeric Label Not Found");
  EXPECT_EQ(AssemblyStatus, kStatusError | kStatusUnresolved);
  // inside a macro definition the references stay for the expansion
  MacroDefinitionDepth = 1;
  EXPECT_EQ(NormaliseLineStage2("DB \x13N03\x13").view(), "DB \x13N03\x13");
}

struct SubstCase {
  const char* line;
  const char* expected;
};

// COUNT is 1234H, or 4660. A width pads with zeros or keeps the last digits, so H2 gives 34 and D3
// gives 660, and hexadecimal stops at eight digits. A third field masks the value first: 1234H and
// 3FH give 34H, printed as 52. Unknown names or formats leave the text as it was.
const SubstCase kSubst[] = {
    {"DW %COUNT,H4%", "DW 1234"},
    {"DW %COUNT,D6%", "DW 004660"},
    {"DW %COUNT%", "DW 4660"},
    {"DW %count,h%", "DW 1234"},
    {"DW %COUNT,H8%", "DW 00001234"},
    {"DW %COUNT,H2%", "DW 34"},
    {"DW %COUNT,H12%", "DW 00001234"},
    {"DW %COUNT,H4,0FFH%", "DW 0034"},
    {"DW %COUNT,D,MASK%", "DW 52"},
    {"DW %COUNT,DWIDTH%", "DW 004660"},
    {"DW %COUNT,D3%", "DW 660"},
    {"DW %HALF,F2%", "DW 02.500"},
    {"DW %NEG,D%", "DW -5"},
    {"DW %NEG,D4%", "DW -005"},
    {"DB \"%COUNT,S%\"", "DB \"COUNT\""},
    {"DB \"%\",%COUNT%", "DB \"%\",4660"},
    {"DB %COUNT,S%", "DB COUNT"},
    {"DW %UNKNOWN%", "DW %UNKNOWN%"},
    {"DW %UNKNOWN% %COUNT,H4%", "DW %UNKNOWN% 1234"},
    {"DW %COUNT,X%", "DW %COUNT,X%"},
    {"DB %$VURN.COMPILE.FILENAME,S%", "DB MAIN"},
    {"DW 50%", "DW 50%"},
};

class vurn_substitute : public ::testing::TestWithParam<SubstCase> {
 protected:
  void SetUp() override {
    vurn_test::ResetCore();
    DefineLabel("COUNT", 0x1234, 1, 1);
    DefineLabel("MASK", 0x3F, 2, 1);
    DefineLabel("WIDTH", 6, 3, 1);
    DefineLabel("HALF", 2.5f, 4, 1);
    DefineLabel("NEG", -5, 5, 1);
  }
};

TEST_P(vurn_substitute, vurn_SubstituteVariables) {
  const SubstCase& c = GetParam();
  Str255 line(c.line);
  // The index moves on only after a true result, so a false one makes the same position be
  // examined again. The size is read anew each round because a replacement changes the length.
  for (std::size_t i = 0; i < line.size();)
    if (SubstituteVariables(i, line)) ++i;
  EXPECT_EQ(line.view(), c.expected) << c.line;
}

INSTANTIATE_TEST_SUITE_P(vurn_cases, vurn_substitute, ::testing::ValuesIn(kSubst));

// Words count from zero and lose their outer blanks. A missing word returns "\xFF", which keeps it
// apart from an empty word such as the middle of "A,,B". Without separators the whole trimmed text
// is returned for index 5 too.
TEST(vurn_TextHelpers, vurn_ExtractWord) {
  EXPECT_EQ(ExtractWord("A,B", ",", 0).view(), "A");
  EXPECT_EQ(ExtractWord(" A , B ", ",", 1).view(), "B");
  EXPECT_EQ(ExtractWord("A,B", ",", 2).view(), "\xFF");
  EXPECT_EQ(ExtractWord("A,,B", ",", 1).view(), "");
  EXPECT_EQ(ExtractWord("A   B", " ", 1).view(), "B");  // a run of blanks is one separator
  EXPECT_EQ(ExtractWord("1:2.3", ":.", 2).view(), "3");
  EXPECT_EQ(ExtractWord("  A B  ", "", 5).view(), "A B");
}

// Width 0 means no padding. A smaller width keeps the last digits (123 at width 2 gives 23), and
// the sign counts towards the width, yet one digit survives beside it: -7 at width 1 stays -7.
TEST(vurn_TextHelpers, vurn_IntToDecPadded) {
  struct {
    std::int64_t width, value;
    char fill;
    const char* expected;
  } cases[] = {
      {0, 123, ' ', "123"},   {0, -123, ' ', "-123"}, {5, 123, ' ', "  123"}, {5, 123, '0', "00123"},
      {2, 123, '0', "23"},    {4, -5, '0', "-005"},   {3, 0, ' ', "  0"},     {12, 7, '0', "000000000007"},
      {1, -7, '0', "-7"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IntToDecPadded(c.width, c.value, c.fill).view(), c.expected) << c.width << " " << c.value;
}

// 250 and 5 characters fill the string exactly to its limit of 255. One more is refused as a
// whole, with the text left alone and an error recorded.
TEST_F(vurn_reader, vurn_StrInsertRefusesOverflow) {
  Str255 s(std::string(250, 'A'));
  EXPECT_TRUE(StrInsert("BCDEF", s, 0));
  EXPECT_EQ(s.size(), 255u);
  EXPECT_FALSE(StrInsert("X", s, 3));
  EXPECT_EQ(s.view().substr(0, 5), "BCDEF");
  EXPECT_EQ(FirstError.message.view(), "To Long Line");
}

// Stops lie every eight columns. Text that ends exactly on a stop still gets eight blanks, and a
// result past 255 characters is cut.
TEST(vurn_TextHelpers, vurn_TabsGoToTheNextStop) {
  EXPECT_EQ(ExpandTabs("abc\tX").view(), "abc     X");
  EXPECT_EQ(ExpandTabs("abcdefgh\tX").view(), "abcdefgh        X");
  EXPECT_EQ(ExpandTabs("\t\tX").view(), std::string(16, ' ') + "X");
  EXPECT_EQ(ExpandTabs(std::string(250, 'A') + "\tX").size(), 255u);
}

// Lengths are clamped to 0..255, upper-casing leaves the byte E4 alone, and a dot inside a
// directory name does not count as the start of an extension.
TEST(vurn_TextHelpers, vurn_SmallHelpers) {
  EXPECT_EQ(TakeRight("ABCDEF", 2), "EF");
  EXPECT_EQ(TakeRight("AB", 5), "AB");
  EXPECT_EQ(StringOfChar('-', 300).size(), 255u);
  EXPECT_EQ(StringOfChar('-', -1).size(), 0u);
  EXPECT_EQ(UpCaseStr("ab\xE4z").view(), "AB\xE4Z");
  EXPECT_EQ(StripExtension("DIR.X\\MAIN.A80"), "DIR.X\\MAIN");
  EXPECT_EQ(StripExtension("MAIN"), "MAIN");
  EXPECT_EQ(DirectoryPart("SRC\\LIB\\A.A80"), "SRC\\LIB\\");
  EXPECT_EQ(DirectoryPart("A.A80"), "");
  EXPECT_TRUE(CharInSet("A+B", 1, "+-"));
  EXPECT_FALSE(CharInSet("A+B", 5, "+-"));
}

}  // namespace
