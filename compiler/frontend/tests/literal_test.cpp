/*
 * Feeds short source texts to the scanner and compares the token kind, the decoded value and often
 * the following token with expected results. The scanner's state is global and reached through
 * scan(), so the fixture resets it before a test and afterwards puts back the report sink and, if
 * needed, the assembler mode. A test first selects its mode (caret meaning or assembler), then
 * loads text and pulls tokens, because the mode decides how the same characters are read. Rejected
 * literals surface as FrontendAbort, with the message left in the recording sink.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "report.h"
#include "scanner.h"

namespace orvpc {
namespace {

class Literals : public ::testing::Test {
 protected:
  void SetUp() override {
    scanner_init();
    old_ = set_report_sink(&sink_);
    scanner_reset_state();
    scan().switches = scan_sw::DEFAULT;
    directive_hooks() = DirectiveHooks{};
  }
  void TearDown() override {
    // A test that has already left assembler mode clears asm_on_, so the saved state is not
    // restored a second time.
    if (asm_on_) leave_asm_mode(asm_save_);
    // sink_ dies with the fixture, so the global pointer to it must be replaced here.
    set_report_sink(old_);
  }
  // The scanner receives raw pointers, so the text is first copied into text_, which outlives the
  // call. Loading again replaces that storage and invalidates pointers into the previous text. The
  // end pointer addresses the terminating NUL of c_str().
  void load(const std::string& text) {
    text_ = text;
    const auto* p = reinterpret_cast<const uint8_t*>(text_.c_str());
    scanner_set_buffer(p, p + text_.size(), 0);
  }
  void asm_mode() {
    asm_save_ = enter_asm_mode();
    asm_on_ = true;
  }
  // First token of a text; false when the scanner aborted.
  bool first(const std::string& text) {
    load(text);
    try {
      next_token();
      return true;
    } catch (const FrontendAbort&) {
      return false;
    }
  }
  // Built from the explicit length, so an embedded zero byte survives.
  std::string str() const { return std::string(scan().token_buffer.data(), scan().str_len); }
  // Gives the oldest message recorded in the test, or an empty string when nothing was reported.
  std::string error() const { return sink_.messages.empty() ? "" : sink_.messages[0].text; }

  RecordingSink sink_;
  ReportSink* old_ = nullptr;
  std::string text_;
  AsmModeSave asm_save_{};
  bool asm_on_ = false;
};

struct StringCase {
  const char* text;
  bool caret_pointer;
  std::string bytes;
};

class StringLiterals : public Literals, public ::testing::WithParamInterface<StringCase> {};

TEST_P(StringLiterals, Bytes) {
  scan().caret_is_pointer = GetParam().caret_pointer;
  ASSERT_TRUE(first(GetParam().text)) << error();
  EXPECT_EQ(scan().kind, TK_STRING);
  EXPECT_EQ(str(), GetParam().bytes) << GetParam().text;
  EXPECT_EQ(scan().str_len, GetParam().bytes.size());
}

// Character codes keep their low 8 bits: #300 gives 300 - 256 = 44 and #$1FF gives $FF. A bare #$
// yields a zero byte. Control characters flip bit $40, so ^M is $4D xor $40 = 13 and ^[ is $1B.
// After a quoted part, ^M continues the string even while a caret means pointer. A blank ends the
// literal, hence 'a' 'b' gives just a.
INSTANTIATE_TEST_SUITE_P(
    orvpc_frontend, StringLiterals,
    ::testing::Values(StringCase{"'It''s'", true, "It's"}, StringCase{"''", true, ""},
                      StringCase{"'a'#13#10'b'", true, "a\r\nb"},
                      StringCase{"'x'\"y\"", true, "xy"}, StringCase{"#65", true, "A"},
                      StringCase{"#300", true, std::string(1, char(44))},
                      StringCase{"#$41#$", true, std::string("A\0", 2)},
                      StringCase{"#$1FF", true, std::string(1, char(0xFF))},
                      StringCase{"^M", false, "\r"}, StringCase{"'a'^M", true, "a\r"},
                      StringCase{"^[", false, std::string(1, char(0x1B))},
                      StringCase{"'a\"b'", true, "a\"b"}, StringCase{"'a' 'b'", true, "a"}));

// Relies on the reset state treating a caret as a pointer. The rescan turns the current token into
// a string, and the flag still reads 1 afterwards, so later carets keep their pointer meaning.
TEST_F(Literals, orvpc_frontend_CaretModes) {
  ASSERT_TRUE(first("^M"));
  EXPECT_EQ(scan().kind, TK_CARET);
  rescan_caret_as_char();
  EXPECT_EQ(scan().kind, TK_STRING);
  EXPECT_EQ(str(), "\r");
  EXPECT_EQ(scan().caret_is_pointer, 1);
}

struct IntCase {
  const char* text;
  uint64_t value;
  int next_kind;  // kind of the token after the number
};

class IntLiterals : public Literals, public ::testing::WithParamInterface<IntCase> {};

TEST_P(IntLiterals, Value) {
  ASSERT_TRUE(first(GetParam().text)) << error();
  EXPECT_EQ(scan().kind, TK_INT) << GetParam().text;
  EXPECT_EQ(scan().int_value, GetParam().value) << GetParam().text;
  // Must come last, since fetching the next token overwrites the state checked above.
  EXPECT_EQ(next_token(), GetParam().next_kind) << GetParam().text;
}

// Values wrap modulo 2^64: 18446744073709551617 is 2^64 + 1 and becomes 1. A $ without hex digits
// is 0, and a leading zero does not mean octal. In 3..4 and 5.) the dot belongs to the next token,
// .) being another spelling of ].
INSTANTIATE_TEST_SUITE_P(
    orvpc_frontend, IntLiterals,
    ::testing::Values(IntCase{"$FFFFFFFFFFFFFFFF", ~0ull, TK_EOF},
                      IntCase{"$ffff", 0xFFFF, TK_EOF},
                      IntCase{"18446744073709551616", 0, TK_EOF},
                      IntCase{"18446744073709551617", 1, TK_EOF},
                      IntCase{"$10000000000000001", 1, TK_EOF},
                      IntCase{"$", 0, TK_EOF}, IntCase{"$G", 0, TK_IDENT},
                      IntCase{"3..4", 3, TK_DOTDOT}, IntCase{"12X", 12, TK_IDENT},
                      IntCase{"5.)", 5, TK_RBRACK}, IntCase{"0755", 755, TK_EOF}));

// For rejected texts, value and next_kind are placeholders that the test does not compare.
struct AsmCase {
  const char* text;
  bool ok;
  uint64_t value;
  int next_kind;
};

class AsmNumbers : public Literals, public ::testing::WithParamInterface<AsmCase> {};

TEST_P(AsmNumbers, Suffixes) {
  asm_mode();
  bool ok = first(GetParam().text);
  ASSERT_EQ(ok, GetParam().ok) << GetParam().text << " " << error();
  if (!ok) {
    EXPECT_EQ(error(), "Invalid numeric constant");
    return;
  }
  EXPECT_EQ(scan().kind, TK_INT);
  EXPECT_EQ(scan().int_value, GetParam().value) << GetParam().text;
  EXPECT_EQ(next_token(), GetParam().next_kind) << GetParam().text;
}

// The last letter picks the base, so B is a digit in 1BH (16 + 11 = 27) but a suffix in 101B (5).
// A digit outside the base, as in 102B or 18O, is refused, as are hex letters without a closing H,
// as in 1E5. X is neither digit nor suffix, so 12X splits into a number and an identifier.
INSTANTIATE_TEST_SUITE_P(
    orvpc_frontend, AsmNumbers,
    ::testing::Values(AsmCase{"101B", true, 5, TK_EOF}, AsmCase{"0FFH", true, 255, TK_EOF},
                      AsmCase{"17O", true, 15, TK_EOF}, AsmCase{"12D", true, 12, TK_EOF},
                      AsmCase{"1BH", true, 27, TK_EOF}, AsmCase{"12X", true, 12, TK_IDENT},
                      AsmCase{"0ffh", true, 255, TK_EOF}, AsmCase{"102B", false, 0, 0},
                      AsmCase{"18O", false, 0, 0}, AsmCase{"1E5", false, 0, 0},
                      AsmCase{"12DA", false, 0, 0}, AsmCase{"10", true, 10, TK_EOF}));

TEST_F(Literals, orvpc_frontend_AsmModeTokens) {
  asm_mode();
  load("MOV END\n\"ab\" @L1\n");
  EXPECT_EQ(next_token(), TK_IDENT);
  EXPECT_EQ(next_token(), TK_IDENT);  // keywords are identifiers
  EXPECT_EQ(std::string(scan().ident, scan().ident_len), "END");
  EXPECT_EQ(next_token(), TK_SEMI);  // line end
  EXPECT_EQ(scan().line, 1u);
  EXPECT_EQ(next_token(), TK_STRING);
  EXPECT_EQ(str(), "ab");
  EXPECT_EQ(next_token(), TK_IDENT);
  EXPECT_EQ(std::string(scan().ident, scan().ident_len), "@L1");
  EXPECT_EQ(next_token(), TK_SEMI);
  EXPECT_EQ(next_token(), TK_EOF);
  // The mode must be left before the next load, which shows that @ is a separate token again and a
  // line end no longer yields TK_SEMI.
  leave_asm_mode(asm_save_);
  asm_on_ = false;
  load("@x\n");
  EXPECT_EQ(next_token(), TK_AT);
  EXPECT_EQ(next_token(), TK_IDENT);
  EXPECT_EQ(next_token(), TK_EOF);
}

// Real literals must give the bits of a correctly rounded conversion.
class RealLiterals : public Literals, public ::testing::WithParamInterface<const char*> {};

// Comparing bits instead of values makes a one-unit rounding error visible and tells 0.0 from
// -0.0.
uint64_t bits_of(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

TEST_P(RealLiterals, CorrectlyRounded) {
  ASSERT_TRUE(first(GetParam())) << error();
  ASSERT_EQ(scan().kind, TK_REAL) << GetParam();
  // The host's strtod serves as the reference, so the expected bits depend on that library
  // rounding correctly.
  double expect = std::strtod(GetParam(), nullptr);
  EXPECT_EQ(bits_of(scan().real_value), bits_of(expect)) << GetParam();
}

// Many entries sit on or beside a rounding boundary. The one ending in 203125 is exactly 1 +
// 2^-53, halfway between 1 and the next double, while its neighbour ending in 203124 lies just
// below. 3e-324 exceeds half the smallest denormal and so rounds up to it.
INSTANTIATE_TEST_SUITE_P(
    orvpc_frontend, RealLiterals,
    ::testing::Values("1.5E-3", "0.1", "1.", "1.e5", "2.2250738585072011e-308",
                      "2.2250738585072012e-308", "4.9406564584124654e-324",
                      "1.7976931348623157e308", "9007199254740993.0",
                      "9007199254740992.9999999999999999999",
                      "0.500000000000000166533453693773481063544750213623046875",
                      "1.00000000000000011102230246251565404236316680908203125",
                      "1.00000000000000011102230246251565404236316680908203124",
                      "7.038531e-26", "3.1415926535897932384626433832795028841971",
                      "123456789012345678901234567890e-20", "5e-324", "3e-324"));

// Just above 2^53 doubles are 2 apart. 2^53 + 1 lies between significands ending in 0 and 1 and
// goes down to the even one; 2^53 + 3 lies between 1 and 2 and goes up.
TEST_F(Literals, orvpc_frontend_RealHardCaseBits) {
  // Halfway cases with known results, independent of the library.
  struct Case {
    const char* text;
    uint64_t bits;
  } cases[] = {
      {"9007199254740993.0", 0x4340000000000000ull},          // ties to even, down
      {"9007199254740995.0", 0x4340000000000002ull},          // ties to even, up
      {"0.1", 0x3FB999999999999Aull},
      {"2.2250738585072011e-308", 0x000FFFFFFFFFFFFFull},     // largest denormal
      {"4.9406564584124654e-324", 0x0000000000000001ull},     // smallest denormal
      {"1.7976931348623157e308", 0x7FEFFFFFFFFFFFFFull},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(first(c.text)) << c.text;
    EXPECT_EQ(bits_of(scan().real_value), c.bits) << c.text;
  }
}

// The value lies more than half a step above the largest double, 1.7976931348623157e308, so
// rounding cannot bring it back into range.
TEST_F(Literals, orvpc_frontend_RealOverflowRefused) {
  EXPECT_FALSE(first("1.7976931348623159e308"));
  EXPECT_EQ(error(), "Invalid floating constant");
}

// A literal too small for even a denormal is a range error too, not zero.
TEST_F(Literals, orvpc_frontend_RealUnderflowRefused) {
  // 2.4e-324 is just under half the smallest denormal (about 2.47e-324), so it would round to
  // zero.
  for (const char* text : {"1e-400", "2e-324", "2.4e-324", "1E-4000"}) {
    EXPECT_FALSE(first(text)) << text;
    EXPECT_EQ(error(), "Invalid floating constant") << text;
  }
  // Zero digits make a true zero whatever the exponent, so this is accepted. It also needs the
  // scanner to work again after the preceding aborts.
  ASSERT_TRUE(first("0.0e-400"));
  EXPECT_EQ(bits_of(scan().real_value), 0u);
}

}  // namespace
}  // namespace orvpc
