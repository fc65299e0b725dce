/*
 * Runs the scanner over short source texts and compares the tokens, positions, keyword codes and
 * error messages it yields with expected ones. The scanner keeps its state in the global scan(),
 * so the fixture resets that state and installs a recording sink before each test, and puts the
 * previous sink back afterwards. A test either loads a text and calls next_token() itself, reading
 * scan() after each call, or lets the fixture collect the tokens up to the end of text or an
 * abort. Table-driven cases cover token kinds and fatal errors, and single tests cover positions,
 * keywords and length limits.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "report.h"
#include "scanner.h"

namespace orvpc {
namespace {

// Scans a text (kept alive with its NUL) and records every token.
class ScanFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    scanner_init();
    // The sink is a member of this fixture, so the old one is kept for TearDown; otherwise the
    // global pointer would outlive the object.
    old_ = set_report_sink(&sink_);
    scanner_reset_state();
    // Directives inside a text, such as {$AC+}, change these switches, and the comment cases count
    // on starting from the defaults.
    scan().switches = scan_sw::DEFAULT;
    directive_hooks() = DirectiveHooks{};
  }
  void TearDown() override { set_report_sink(old_); }

  void load(const std::string& text) {
    text_ = text;
    const auto* p = reinterpret_cast<const uint8_t*>(text_.c_str());
    // The end pointer excludes the NUL. The base of 1000 shows up in token positions, so a test
    // can tell that it was added.
    scanner_set_buffer(p, p + text_.size(), 1000);
  }

  // Text is filled for identifiers and strings and value for integers; for other kinds they stay
  // empty and 0.
  struct Tok {
    int kind;
    std::string text;  // identifier or string bytes
    uint64_t value;
  };

  // Tokens up to EOF; stops when the scanner aborts.
  std::vector<Tok> tokens(const std::string& text, bool* aborted = nullptr) {
    load(text);
    std::vector<Tok> out;
    try {
      // The bound ends the loop even if the scanner never reports the end of text. A text of more
      // than 1000 tokens would be cut off here without counting as an abort.
      for (int guard = 0; guard < 1000; ++guard) {
        int k = next_token();
        Tok t{k, {}, 0};
        // Copied by length at once, because the next token overwrites the scanner's state.
        if (k == TK_IDENT) t.text.assign(scan().ident, scan().ident_len);
        if (k == TK_STRING) t.text.assign(scan().token_buffer.data(), scan().str_len);
        if (k == TK_INT) t.value = scan().int_value;
        out.push_back(t);
        if (k == TK_EOF) break;
      }
      if (aborted) *aborted = false;
    } catch (const FrontendAbort&) {
      // Tokens read before the abort are still returned, so a caller that passes no flag sees only
      // a shorter list.
      if (aborted) *aborted = true;
    }
    return out;
  }

  std::vector<int> kinds(const std::string& text) {
    std::vector<int> k;
    for (auto& t : tokens(text)) k.push_back(t.kind);
    return k;
  }

  // Skips warnings and gives an empty string when no error was recorded. Messages pile up over
  // several scans in one test, so the oldest error wins until the sink is cleared.
  std::string first_error() const {
    for (auto& m : sink_.messages)
      if (m.is_error) return m.text;
    return "";
  }

  RecordingSink sink_;
  ReportSink* old_ = nullptr;
  std::string text_;
};

// The expected kinds include the closing TK_EOF.
struct KindCase {
  const char* text;
  std::vector<int> kinds;
};

class TokenKinds : public ScanFixture, public ::testing::WithParamInterface<KindCase> {};

// kinds() hides an abort, so the error count is checked too and the message is printed on failure.
TEST_P(TokenKinds, Stream) {
  EXPECT_EQ(kinds(GetParam().text), GetParam().kinds) << GetParam().text;
  EXPECT_EQ(sink_.errors(), 0) << first_error();
}

// Many cases pin down where one token stops. In "1..5" the dot after 1 must not start a fraction,
// "+: " must fall back to two tokens while "+:=" is one, and "x.)" ends in a bracket token. In "{
// (* } a" the brace alone closes the comment, so the inner "(*" opens nothing.
INSTANTIATE_TEST_SUITE_P(
    orvpc_frontend, TokenKinds,
    ::testing::Values(
        KindCase{"a:=b", {TK_IDENT, TK_ASSIGN, TK_IDENT, TK_EOF}},
        KindCase{"a : = b", {TK_IDENT, TK_COLON, TK_EQ, TK_IDENT, TK_EOF}},
        KindCase{"1..5", {TK_INT, TK_DOTDOT, TK_INT, TK_EOF}},
        KindCase{"x.)", {TK_IDENT, TK_RBRACK, TK_EOF}},
        KindCase{"(. .)", {TK_LBRACK, TK_RBRACK, TK_EOF}},
        KindCase{"+: ", {TK_PLUS, TK_COLON, TK_EOF}},
        KindCase{"+:= -:= *:= /:=",
                 {TK_PLUS_ASSIGN, TK_MINUS_ASSIGN, TK_STAR_ASSIGN, TK_SLASH_ASSIGN, TK_EOF}},
        KindCase{"< <= <> > >= = ...", {TK_LT, TK_LE, TK_NE, TK_GT, TK_GE, TK_EQ, TK_ELLIPSIS, TK_EOF}},
        KindCase{"Begin BEGIN begin BEGIN_ BEGINX",
                 {TK_BEGIN, TK_BEGIN, TK_BEGIN, TK_IDENT, TK_IDENT, TK_EOF}},
        KindCase{"and xor end function constructor uses unit",
                 {TK_AND, TK_XOR, TK_END, TK_FUNCTION, TK_CONSTRUCTOR, TK_USES, TK_UNIT, TK_EOF}},
        KindCase{"my%var a@b", {TK_IDENT, TK_IDENT, TK_EOF}},
        KindCase{"^ @ & [ ] ( ) ; ,",
                 {TK_CARET, TK_AT, TK_AMP, TK_LBRACK, TK_RBRACK, TK_LPAREN, TK_RPAREN, TK_SEMI,
                  TK_COMMA, TK_EOF}},
        // comments in all forms (CC on by default, AC off)
        KindCase{"a { c } b (* c *) c /* c */ d // c\ne", {TK_IDENT, TK_IDENT, TK_IDENT, TK_IDENT, TK_IDENT, TK_EOF}},
        KindCase{"a -- b", {TK_IDENT, TK_MINUS, TK_MINUS, TK_IDENT, TK_EOF}},
        KindCase{"{$AC+} a -- b\nc", {TK_IDENT, TK_IDENT, TK_EOF}},
        KindCase{"{$CC-} a // b", {TK_IDENT, TK_SLASH, TK_SLASH, TK_IDENT, TK_EOF}},
        KindCase{"{ (* } a", {TK_IDENT, TK_EOF}},
        KindCase{"3..4", {TK_INT, TK_DOTDOT, TK_INT, TK_EOF}}));

// A caller may keep asking past the end and must get the same token each time.
TEST_F(ScanFixture, orvpc_frontend_EndOfTextRepeats) {
  load("x");
  EXPECT_EQ(next_token(), TK_IDENT);
  EXPECT_EQ(next_token(), TK_EOF);
  EXPECT_EQ(next_token(), TK_EOF);
  EXPECT_EQ(next_token(), TK_EOF);
}

TEST_F(ScanFixture, orvpc_frontend_LineCountingAndPosition) {
  load("a\n  b\r\n{\n}c");
  next_token();
  EXPECT_EQ(scan().token_line, 0u);
  EXPECT_EQ(scan().token_position, 1001u);
  next_token();
  EXPECT_EQ(scan().token_line, 1u);
  EXPECT_EQ(scan().token_position, 1005u);
  next_token();
  EXPECT_EQ(scan().token_line, 3u);
}

// Identifiers are stored in upper case and hashed in that form, so spelling by case makes no
// difference.
TEST_F(ScanFixture, orvpc_frontend_IdentifierHashAndText) {
  load("Hello_1 ");
  next_token();
  EXPECT_EQ(std::string(scan().ident, scan().ident_len), "HELLO_1");
  EXPECT_EQ(scan().hash, name_hash("HELLO_1"));
  // four zero bytes follow the text
  for (int i = 0; i < 4; ++i) EXPECT_EQ(scan().token_buffer[7 + i], 0);
}

// Checks both directions of the table: name to code, with 0 for a non-keyword, and code to name,
// with a placeholder for codes that have none.
TEST_F(ScanFixture, orvpc_frontend_KeywordTable) {
  EXPECT_EQ(keyword_code("AND", 3), 128);
  EXPECT_EQ(keyword_code("BEGIN", 5), 131);
  EXPECT_EQ(keyword_code("END", 3), 141);
  EXPECT_EQ(keyword_code("XOR", 3), 179);
  EXPECT_EQ(keyword_code("STRING", 6), TK_STRING_KW);
  EXPECT_EQ(keyword_code("NIL", 3), TK_NIL);
  EXPECT_EQ(keyword_code("DIV", 3), TK_DIV);
  EXPECT_EQ(keyword_code("SHL", 3), TK_SHL);
  EXPECT_EQ(keyword_code("FOR", 3), TK_FOR);
  EXPECT_EQ(keyword_code("RECORD", 6), TK_RECORD);
  EXPECT_EQ(keyword_code("INLINE", 6), TK_INLINE);
  EXPECT_EQ(keyword_code("ENDX", 4), 0);
  EXPECT_STREQ(token_name(TK_BEGIN), "BEGIN");
  EXPECT_STREQ(token_name(TK_SEMI), "';'");
  EXPECT_STREQ(token_name(TK_AMP), "*** unknown ***");
  EXPECT_STREQ(token_name(TK_ELLIPSIS), "*** unknown ***");
  EXPECT_STREQ(token_name(TK_EOF), "[*EOF*]");
  EXPECT_STREQ(token_name(200), "*** unknown ***");
  for (uint8_t unnamed : {0, 29, 32, 33, 127, 254}) EXPECT_STREQ(token_name(unnamed), "*** unknown ***");
  EXPECT_STREQ(token_name(TK_STRING), "character");
  EXPECT_STREQ(token_name(TK_DOTDOT), "'..'");
  EXPECT_STREQ(token_name(TK_STRING_KW), "STRING");
  // every keyword's name scans back to its kind
  for (unsigned k = TK_AND; k <= TK_XOR; ++k) {
    // Relies on the keyword codes being contiguous from AND (128) to XOR (179); a gap would give
    // the placeholder name and fail.
    const char* name = token_name(static_cast<uint8_t>(k));
    EXPECT_EQ(keyword_code(name, static_cast<uint32_t>(std::strlen(name))), k) << name;
  }
}

struct ErrorCase {
  const char* text;
  const char* message;
};

class ScanErrors : public ScanFixture, public ::testing::WithParamInterface<ErrorCase> {};

// Compares the first error, so a later message caused by the same fault does not matter.
TEST_P(ScanErrors, AbortsWithMessage) {
  bool aborted = false;
  tokens(GetParam().text, &aborted);
  EXPECT_TRUE(aborted) << GetParam().text;
  EXPECT_EQ(first_error(), GetParam().message) << GetParam().text;
}

// "2E" lacks exponent digits, while "1E400" is well formed but beyond the range of a double, hence
// the different messages.
INSTANTIATE_TEST_SUITE_P(
    orvpc_frontend, ScanErrors,
    ::testing::Values(ErrorCase{"%x", "Syntax error: expected expression"},
                      ErrorCase{"a ! b", "Syntax error: expected expression"},
                      ErrorCase{"\"x\"", "Illegal char '\"'"},
                      ErrorCase{"{ open", "Unclosed comment"},
                      ErrorCase{"(* open *", "Unclosed comment"},
                      ErrorCase{"'abc", "Unterminated string"},
                      ErrorCase{"'ab\ncd'", "Unterminated string"},
                      ErrorCase{"'a'^'", "Unterminated string"},
                      ErrorCase{"#x", "Invalid char code"},
                      ErrorCase{"2E", "Invalid float number"},
                      ErrorCase{"2E+", "Invalid float number"},
                      ErrorCase{"1E400", "Invalid floating constant"},
                      ErrorCase{"{$ENDIF}", "{$endif} misplaced"},
                      ErrorCase{"{$ELSE}", "{$else} misplaced"},
                      ErrorCase{"{$IFDEF X} a", "{$endif} missing"},
                      ErrorCase{"{$1}", "Invalid pragma directive"},
                      ErrorCase{"{$R+, I-}", "Invalid pragma directive"},
                      ErrorCase{"{$IFDEF}", "Invalid pragma directive"},
                      ErrorCase{"{$DEFINE 9}", "Invalid pragma directive"}));

}  // namespace
}  // namespace orvpc

namespace orvpc {
namespace {

// The limit holds for identifiers, quoted strings and strings built from character codes.
TEST_F(ScanFixture, orvpc_frontend_LongTokensAreBounded) {
  bool aborted = false;
  std::string ok_ident(2047, 'a');
  auto t = tokens(ok_ident, &aborted);
  EXPECT_FALSE(aborted);
  EXPECT_EQ(t[0].text.size(), 2047u);
  tokens(std::string(3000, 'a'), &aborted);
  EXPECT_TRUE(aborted);
  EXPECT_EQ(first_error(), "Token too long (more than 2047 characters)");
  // Without this the next check would find the earlier error again and pass on it.
  sink_.messages.clear();
  tokens("'" + std::string(3000, 'x') + "'", &aborted);
  EXPECT_TRUE(aborted);
  EXPECT_EQ(first_error(), "Token too long (more than 2047 characters)");
  sink_.messages.clear();
  std::string many;
  // Adjacent codes join into one string token, so 3000 of them overflow the token; as separate
  // tokens they would just reach the loop bound in tokens() without an abort.
  for (int i = 0; i < 3000; ++i) many += "#65";
  tokens(many, &aborted);
  EXPECT_TRUE(aborted);
}

// The missing brace is what gets reported, not the length of the name.
TEST_F(ScanFixture, orvpc_frontend_UnterminatedDirectiveNameIsBounded) {
  bool aborted = false;
  tokens("{$I " + std::string(5000, 'n'), &aborted);
  EXPECT_TRUE(aborted);
  EXPECT_EQ(first_error(), "Unclosed comment");
}

}  // namespace
}  // namespace orvpc
