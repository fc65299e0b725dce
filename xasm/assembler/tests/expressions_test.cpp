#include <cmath>
#include <vector>

#include "core_fixture.h"

using namespace vurn;
using vurn_expressions = vurn_test::CoreTest;
using vurn_test::Render;

namespace {

struct LiteralCase {
  const char* text;
  bool literal;   // IsNumberLiteral
  bool literal2;  // IsNumberLiteral2
  double value;   // ConvertNumberToken
  std::int32_t integer;  // EvalIntegerOperand
};

const LiteralCase kLiterals[] = {
    {"123", true, true, 123, 123},
    {"12.25", true, false, 12.25, 12},
    {"0FFH", true, true, 255, 255},
    {"0ffh", true, true, 255, 255},
    {"0FFH.3", true, false, 255.3, 255},
    {"101B", true, true, 5, 5},
    {"101b.7", true, false, 5.7, 5},
    {"1BH", true, true, 27, 27},
    {"FFH", false, false, 0, 0},        // hexadecimal must start with a digit
    {"102B", false, false, 0, 0},       // not binary digits, no H
    {"12.", false, false, 0, 12},       // a dot needs fraction digits
    {"12.3.4", false, false, 0, 12},
    {".5", false, false, 0, 0},
    {"ABC", false, false, 0, 0},
    {"-5", false, false, 0, 0},
    {"0FFFFFFFFH", true, true, -1, -1},  // low 32 bits, two's complement
    {"123456789ABH", true, true, static_cast<double>(static_cast<std::int32_t>(0x456789AB)), 0x456789AB},
    {"2147483647", true, true, 2147483647.0, 2147483647},
    // Decimal literals above 2^31 - 1 keep their value in expressions; as integers they give
    // their 32-bit pattern and saturate beyond 32 bits, never 0.
    {"2147483648", true, true, 2147483648.0, INT32_MIN},
    {"4294967295", true, true, 4294967295.0, -1},
    {"4294967296", true, true, 4294967296.0, -1},
    {"99999999999999999999999", true, true, 1e23, -1},
};

class vurn_literals : public ::testing::TestWithParam<LiteralCase> {
 protected:
  void SetUp() override { vurn_test::ResetCore(); }
};

TEST_P(vurn_literals, vurn_LiteralForms) {
  const LiteralCase& c = GetParam();
  EXPECT_EQ(IsNumberLiteral(c.text), c.literal) << c.text;
  EXPECT_EQ(IsNumberLiteral2(c.text), c.literal2) << c.text;
  EXPECT_EQ(ConvertNumberToken(c.text), static_cast<Real>(c.value)) << c.text;
  EXPECT_EQ(EvalIntegerOperand(c.text), c.integer) << c.text;
}

INSTANTIATE_TEST_SUITE_P(vurn_cases, vurn_literals, ::testing::ValuesIn(kLiterals));

TEST_F(vurn_expressions, vurn_DollarIsTheCurrentAddress) {
  CurAddr = 0x8123;
  EXPECT_EQ(ConvertNumberToken("$"), 33059.0f);
  EXPECT_EQ(EvalIntegerOperand("$"), 0x8123);
  EXPECT_TRUE(IsNumberLiteral2("$"));
}

TEST(vurn_Rounding, vurn_HalvesGoAwayFromZero) {
  EXPECT_EQ(RoundReal(2.5), 3);
  EXPECT_EQ(RoundReal(-2.5), -3);
  EXPECT_EQ(RoundReal(2.4999), 2);
  EXPECT_EQ(RoundReal(1e30), INT64_MAX);
  EXPECT_EQ(RoundReal(NAN), 0);
  EXPECT_EQ(RoundToU32(-1.0), 0xFFFFFFFFu);
}

struct ExprCase {
  const char* line;
  const char* expected;
};

// Lines as SubstituteExpressions receives them (already normalised).
const ExprCase kExpressions[] = {
    // precedence: multiplicative before additive, left to right
    {"LD A,2+3*4", "LD A,{14}"},
    {"LD A,10/4", "LD A,{2.5}"},
    {"LD A,2+3*4-6/2", "LD A,{11}"},
    {"LD A,8/2/2", "LD A,{2}"},
    {"LD A,8-2-2", "LD A,{4}"},
    {"LD A,(1+2)*3", "LD A,{9}"},
    {"LD A,2*(1+2)", "LD A,{6}"},
    {"LD A,(2+3)+1", "LD A,{6}"},
    // sign folding
    {"LD A,-1", "LD A,{-1}"},
    {"DB 0-1", "DB {-1}"},
    {"LD A,2*-3", "LD A,{-6}"},
    {"LD A,12/-4", "LD A,{-3}"},
    {"LD A,5--3", "LD A,{8}"},
    {"LD A,5-+3", "LD A,{2}"},
    {"LD A,5+-3", "LD A,{2}"},
    {"LD A,5++3", "LD A,{8}"},
    {"LD A,2**3", "LD A,{6}"},
    {"LD A,2*+3", "LD A,{6}"},
    // parentheses: a whole operand stays parenthesised
    {"LD A,(5)", "LD A,[{5}]"},
    {"LD (5),A", "LD [{5}],A"},
    {"LD A,((1+2)*(3+4))", "LD A,[{21}]"},
    {"LD A,(IX+5)", "LD A,[IX+{5}]"},
    {"LD A,(IX-5)", "LD A,[IX+{-5}]"},
    {"LD A,(IX+2*3)", "LD A,[IX+{6}]"},
    {"LD (HL),A", "LD [HL],A"},
    // number forms inside lines
    {"DW 0FFH.3", "DW {255.3}"},
    {"DW 101B,0AH,7", "DW {5},{10},{7}"},
    {"DW 1,-2,+3", "DW {1},{-2},{3}"},
    // strings
    {"DB \"A\"+128", "DB {193}"},
    {"DB \"ABC\"+128", "DB \"AB\",{195}"},
    {"DB \"AB\"", "DB \"AB\""},
    {"DB \"A\"", "DB {65}"},
    {"DB \"1+2\"", "DB \"1+2\""},
    // selectors
    {"DW 7.6+0#", "DW {7}"},
    {"DW 1234H+0.1#", "DW {52}"},
    {"DW 1234H+0.2#", "DW {18}"},
    {"DW 123456H+0.3#", "DW {18}"},
    {"DW 0.1+0.4#", "DW {1}"},
    {"DW 0.5+0.5#", "DW {-1}"},
    {"DW 0-5.5+0.6#", "DW {4.9}"},
    {"DW 3+0.7#", "DW {3}"},
    {"DW (0-5)+0.1#", "DW {251}"},
    {"DW (0-2)+0.2#", "DW {255}"},
    // words that are neither labels nor numbers stay
    {"JP NZ,UNKNOWN+1", "JP NZ,UNKNOWN+{1}"},
    {"123 NOP", "123 NOP"},
};

class vurn_expression_table : public ::testing::TestWithParam<ExprCase> {
 protected:
  void SetUp() override { vurn_test::ResetCore(); }
};

TEST_P(vurn_expression_table, vurn_SubstituteExpressions) {
  const ExprCase& c = GetParam();
  Str255 r = SubstituteExpressions(c.line);
  EXPECT_EQ(Render(r.view()), c.expected) << c.line;
}

INSTANTIATE_TEST_SUITE_P(vurn_cases, vurn_expression_table, ::testing::ValuesIn(kExpressions));

TEST_F(vurn_expressions, vurn_LowHighThroughStage2) {
  struct {
    const char* source;
    const char* expected;
  } cases[] = {
      {"LD A,LOW(1234H)", "LD A,{52}"},
      {"LD A,HIGH(1234H)", "LD A,{18}"},
      {"LD A,LOW (1234H)", "LD A,{52}"},
      {"LD A,LOW(0-5)", "LD A,{251}"},
      {"LD A,HIGH(0-5)", "LD A,{255}"},
      {"DW HIGH(100H*3)+1", "DW {4}"},
  };
  for (const auto& c : cases) {
    Str255 s = NormaliseLineStage2(NormaliseLineStage1(c.source).view());
    EXPECT_EQ(Render(SubstituteExpressions(s.view()).view()), c.expected) << c.source;
  }
}

TEST_F(vurn_expressions, vurn_IntegerModeRoundsEveryResult) {
  IntegerMode = true;
  EXPECT_EQ(Render(SubstituteExpressions("LD A,10/3").view()), "LD A,{3}");
  EXPECT_EQ(Render(SubstituteExpressions("LD A,10/4").view()), "LD A,{3}");
  EXPECT_EQ(Render(SubstituteExpressions("LD A,0-5/2").view()), "LD A,{-3}");
  EXPECT_EQ(Render(SubstituteExpressions("LD A,10/4*2").view()), "LD A,{6}");
}

TEST_F(vurn_expressions, vurn_LabelsBecomeTokensWithTheirFlags) {
  ASSERT_TRUE(DefineLabel("COUNT", 10, 5, 1));
  ASSERT_TRUE(DefineLabel("LATER", 3, 6, 1 | kLabelUnresolved));
  Str255 r = SubstituteExpressions("LD A,COUNT*2+LATER");
  EXPECT_EQ(Render(r.view()), "LD A,{23}");
  ValueToken t = LoadToken(r.data + 5);
  // flags of both labels, including the used flag given on substitution
  EXPECT_EQ(t.flags, kLabelUsed | kLabelUnresolved | kLabelDefined | kLabelChangedAfterUse);
  EXPECT_TRUE(LabelAt(FindLabel("COUNT")).flags & kLabelUsed);
  // the first word is never replaced
  Str255 m = SubstituteExpressions("COUNT EQU 4");
  EXPECT_EQ(Render(m.view()), "COUNT EQU {4}");
  // number tokens carry no flags
  EXPECT_EQ(LoadToken(SubstituteExpressions("DB 7").data + 3).flags, 0);
}

TEST_F(vurn_expressions, vurn_CharacterTableDrivesStringTokens) {
  CharTable[static_cast<unsigned char>('A')] = 0x21;
  EXPECT_EQ(Render(SubstituteExpressions("DB \"A\"+1").view()), "DB {34}");
}

TEST_F(vurn_expressions, vurn_TooLongTokenLineIsReported) {
  // 127 one-character numbers separated by commas: every token grows the line by 5.
  std::string line = "DB 1";
  for (int i = 0; i < 120; ++i) line += ",1";
  Str255 r = SubstituteExpressions(line);
  EXPECT_LE(r.size(), 255u);
  EXPECT_EQ(FirstError.message.view(), "To Long Line");
}

TEST_F(vurn_expressions, vurn_DivisionByZeroAndHugeValuesStayDefined) {
  Str255 r = SubstituteExpressions("DW 1/0+0.1#,0/0,1E");
  EXPECT_EQ(Render(r.view()).substr(0, 3), "DW ");
  std::uint32_t length = 0;
  MathDirective("99999999999999999999999", 255, length);  // beyond 64 bits
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(ReadImageByte(0), 0);
  EXPECT_EQ(ReadImageByte(7), 0xFF);  // saturated integer part, low 32 bits
}

TEST_F(vurn_expressions, vurn_ApplyUnaryFunctionSelectors) {
  EXPECT_EQ(ApplyUnaryFunction(7.9f, 0.0f, 99.0f), 7.0f);
  EXPECT_EQ(ApplyUnaryFunction(0, 0.1f, 0x1234 + 0.1f), 0x34);
  EXPECT_EQ(ApplyUnaryFunction(0, -0.2f, 0x1234 - 0.2f), 0x12);
  EXPECT_EQ(ApplyUnaryFunction(0, 0.3f, 0xAB1234 + 0.3f), 0xAB);
  EXPECT_NEAR(ApplyUnaryFunction(0, 0.4f, 0.5f), 1.0f, 1e-6);
  EXPECT_NEAR(ApplyUnaryFunction(0, 0.5f, 1.0f), -1.0f, 1e-6);
  EXPECT_EQ(ApplyUnaryFunction(0, 0.6f, -3.5f), 3.5f);
  EXPECT_EQ(ApplyUnaryFunction(4.0f, 0.9f, 1.0f), 4.0f);
}

// ---- math directive ----

struct MathCase {
  const char* text;
  std::uint32_t format;
  std::vector<std::uint8_t> bytes;
};

const MathCase kMath[] = {
    {"1.5", 255, {0x00, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00}},
    {"-1.5", 255, {0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"(2)", 255, {0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}},
    {"0FFH.25", 255, {0x00, 0x00, 0x00, 0x40, 0xFF, 0x00, 0x00, 0x00}},
    // register + register, format 1: 0x51 keeps byte 0, left number, operation, right number
    {"A+B", 1, {0x51, 32, 0x00, 33}},
    // register * constant (0x11), then temporary + register (0x51)
    {"A*2+B", 1, {0x11, 32, 0x02, 0, 0, 0, 0, 2, 0, 0, 0, 0x51, 1, 0x00, 33}},
    // the same with format 0: full 18-byte records
    {"A-B", 0, {0x51, 32, 0, 0, 0, 0, 0, 0, 0, 0x01, 33, 0, 0, 0, 0, 0, 0, 0}},
    // register = memory label, format 2: 0x92 keeps the right operand's 16-bit address
    {"A=MEMX", 2, {0x91, 32, 0x04, 0x34, 0x12}},
    // memory + constant, format 2: 0x22 keeps the left operand's address bytes
    {"MEMX+1", 2, {0x21, 0x34, 0x12, 0x00, 0, 0, 0, 0, 1, 0, 0, 0}},
    // constant + register, format 1: 0x41 drops the right operand's value bytes
    {"3+A", 1, {0x41, 0, 0, 0, 0, 3, 0, 0, 0, 0x00, 32}},
    // format 1 register = register gets 0x20 in byte 0 (0x71: byte 0 to byte 10)
    {"A=B", 1, {0x71, 32, 0, 0, 0, 0, 0, 0, 0, 0x04, 33}},
    // nested groups: the inner group first, its temporary reused
    {"(A+B)*C", 1, {0x51, 32, 0x00, 33, 0x51, 1, 0x02, 34}},
};

class vurn_math : public ::testing::TestWithParam<MathCase> {
 protected:
  void SetUp() override {
    vurn_test::ResetCore();
    DefineLabel("MEMX", 0x7A1234, 1, 1);
  }
};

TEST_P(vurn_math, vurn_MathDirectiveEmission) {
  const MathCase& c = GetParam();
  CurAddr = 0x4000;
  std::uint32_t length = 0;
  MathDirective(c.text, c.format, length);
  ASSERT_EQ(length, c.bytes.size()) << c.text;
  for (std::size_t i = 0; i < c.bytes.size(); ++i)
    EXPECT_EQ(ReadImageByte(0x4000 + static_cast<std::uint32_t>(i)), c.bytes[i]) << c.text << " byte " << i;
  EXPECT_TRUE(FirstError.text.empty()) << FirstError.message.view();
}

INSTANTIATE_TEST_SUITE_P(vurn_cases, vurn_math, ::testing::ValuesIn(kMath));

TEST_F(vurn_expressions, vurn_MathErrorsAndRegisterMaximum) {
  std::uint32_t length = 0;
  CurrentLineText.assign("MATH \"ABC\"");
  MathDirective("ABC", 255, length);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(FirstError.message.view(), "Bad Math Data");
  EXPECT_EQ(AssemblyStatus, kStatusError);

  vurn_test::ResetCore();
  MathDirective("A+NOSUCH", 1, length);
  EXPECT_EQ(FirstError.message.view(), "Math Label Not Found");
  EXPECT_EQ(AssemblyStatus, kStatusError | kStatusUnresolved);

  vurn_test::ResetCore();
  length = 0;
  MathDirective("A+Z", 1, length);
  // Z is register 32 + 25; the maximum is one above it
  EXPECT_EQ(GetLabelValue("$VURN.MATH.REGMAX"), 58.0f);
}

TEST_F(vurn_expressions, vurn_MathEmissionMaskTable) {
  // Entries that keep fewer than all 18 bytes, and one that keeps all.
  EXPECT_EQ(MathEmissionMask(1, 0x11), 0x3FE03u);
  EXPECT_EQ(MathEmissionMask(2, 0xD5), 0x3FE03u);
  EXPECT_EQ(MathEmissionMask(2, 0xE0), 0x3FE61u);
  EXPECT_EQ(MathEmissionMask(1, 0x7F), 0x007FFu);
  EXPECT_EQ(MathEmissionMask(2, 0x51), 0x00603u);
  EXPECT_EQ(MathEmissionMask(2, 0x6A), 0x00661u);
  EXPECT_EQ(MathEmissionMask(2, 0xB3), 0x0C3FFu);
  EXPECT_EQ(MathEmissionMask(2, 0x9C), 0x0C203u);
  EXPECT_EQ(MathEmissionMask(0x12, 0xA1), 0x0C261u);  // only the low 4 bits of the format count
  EXPECT_EQ(MathEmissionMask(0, 0x51), 0x3FFFFu);
  EXPECT_EQ(MathEmissionMask(3, 0x11), 0x3FFFFu);
}

}  // namespace
