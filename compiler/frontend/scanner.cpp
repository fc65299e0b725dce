/*
 * Turns source text into tokens held in one global ScanState. next_token skips blanks, notes the
 * token's start and calls the handler that a table gives for the first character; the handler sets
 * kind, value and cursor, or leaves kind 0 so that the loop goes on, as after a comment.
 * Directives inside block comments change switches, track conditional text and reach the include
 * and symbol code through hooks. scanner_init must fill the tables first. Assembler text is read
 * by changing a few table entries for a while, and a mark lets the parser return to an earlier
 * token.
 */
#include "scanner.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "host/host.h"
#include "report.h"

namespace orvpc {

using namespace scan_sw;

namespace {

// The list is expanded with TOKEN empty, so it holds keywords alone; the entry at index i belongs
// to token TK_AND + i.
constexpr const char* KEYWORDS[] = {
#define TOKEN(kind, number, name)
#define KEYWORD(kind, spelling) spelling,
#include "tokens.inc"
};
constexpr uint32_t KEYWORD_COUNT = sizeof KEYWORDS / sizeof KEYWORDS[0];
static_assert(TK_AND + KEYWORD_COUNT <= TK_EOF, "keyword numbers run into TK_EOF");

// Adds up the characters modulo 256. copy_identifier, keyword_code and name_hash compute the same
// sum, and all must change together.
constexpr uint32_t const_hash(const char* s) {
  uint32_t h = 0;
  while (*s) h += static_cast<uint8_t>(*s++);
  return h & 0xFF;
}

// Keyword buckets: head per hash and a chain link per keyword (index + 1).
struct KeywordTable {
  uint8_t head[256]{};
  uint8_t link[KEYWORD_COUNT]{};
  uint8_t len[KEYWORD_COUNT]{};
};
// Filling from the last keyword to the first leaves each chain in ascending order. Zero ends a
// chain, which is why indexes are stored plus one. FUNCTION and CONSTRUCTOR both hash to 102, so
// head[102] leads to one of them and link to the next.
constexpr KeywordTable make_keyword_table() {
  KeywordTable t{};
  for (int i = KEYWORD_COUNT - 1; i >= 0; --i) {
    uint32_t h = const_hash(KEYWORDS[i]);
    t.link[i] = t.head[h];
    t.head[h] = static_cast<uint8_t>(i + 1);
    uint8_t n = 0;
    while (KEYWORDS[i][n]) ++n;
    t.len[i] = n;
  }
  return t;
}
constexpr KeywordTable KW = make_keyword_table();
// Fixed sums checked at compile time: END is 69 + 78 + 68 = 215. A change to the hash stops the
// build here.
static_assert(const_hash("FUNCTION") == 102 && const_hash("CONSTRUCTOR") == 102);
static_assert(const_hash("USES") == 64 && const_hash("UNIT") == 64);
static_assert(const_hash("STRING") == 215 && const_hash("END") == 215);

ScanState g_scan;
CharTables g_tables;
DirectiveHooks g_hooks;

inline uint8_t cls_of(uint8_t c) { return g_tables.char_class[c]; }

[[noreturn]] void fail_at_token(ScanState& s, const char* text) {
  fe_fail(s.token_position, "%s", text);
}

void token_overflow(ScanState& s) {
  fe_fail(s.token_position, "Token too long (more than %u characters)",
          static_cast<unsigned>(TOKEN_BUFFER_SIZE - 1));
}

// One place is held back for the terminator, so a token has at most TOKEN_BUFFER_SIZE - 1
// characters.
inline void put_tok(ScanState& s, uint32_t& n, char c) {
  if (n >= TOKEN_BUFFER_SIZE - 1) token_overflow(s);
  s.token_buffer[n++] = c;
}

// Clears four bytes from n, which may be as high as TOKEN_BUFFER_SIZE - 1; the array must
// therefore extend three bytes beyond that size.
inline void end_tok(ScanState& s, uint32_t n) { std::memset(&s.token_buffer[n], 0, 4); }

// Copies identifier characters upper-cased, computing the hash.
const uint8_t* copy_identifier(ScanState& s, const uint8_t* p) {
  uint32_t n = 0;
  uint32_t sum = 0;
  uint8_t c;
  // The table gives 0 for characters that cannot be part of a name, NUL included, and upper case
  // for the rest, so testing and folding are one lookup.
  while ((c = g_tables.ident_char[*p]) != 0) {
    if (n >= TOKEN_BUFFER_SIZE - 1) token_overflow(s);
    s.token_buffer[n++] = static_cast<char>(c);
    sum += c;
    ++p;
  }
  end_tok(s, n);
  // The name lives in the shared token buffer and is overwritten by a later token;
  // current_identifier returns a copy that lasts.
  s.ident = s.token_buffer.data();
  s.ident_len = n;
  s.hash = sum & 0xFF;
  return p;
}

void scan_identifier(ScanState& s) {
  s.cursor = copy_identifier(s, s.cursor);
  s.kind = TK_IDENT;
  // In assembler text keywords stay plain identifiers, and the assembler decides what they mean.
  if (!s.asm_mode) {
    uint8_t code = keyword_code(s.ident, s.ident_len);
    if (code) s.kind = code;
  }
}

void one_char(ScanState& s, uint8_t kind) {
  ++s.cursor;
  s.kind = kind;
}

// Reached on NUL or ^Z. Look-ahead stops here without leaving the include file, since closing it
// would change the state that look-ahead has to preserve.
void scan_end_of_text(ScanState& s) {
  if (s.lookahead_mode) {
    s.kind = TK_EOF;
    return;
  }
  if (g_hooks.close_include && g_hooks.close_include()) {
    s.kind = 0;  // continue in the including file
    return;
  }
  s.kind = TK_EOF;
}

// ---- numbers ----

inline int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

[[noreturn]] void invalid_numeric(ScanState& s) { fail_at_token(s, "Invalid numeric constant"); }

// Assembler suffixes B, H, O, D; returns true when one applied.
bool asm_suffix(ScanState& s, const uint8_t* start, const uint8_t* p) {
  uint8_t c = *p;
  // B means binary unless a hex digit or H follows: 101B is 5, but 1BH falls through to the hex
  // case and gives 27.
  if ((c == 'B' || c == 'b') && hex_value(p[1]) < 0 && p[1] != 'H' && p[1] != 'h') {
    uint32_t v = 0;
    const uint8_t* q = start;
    while (*q == '0' || *q == '1') v = v * 2 + (*q++ - '0');
    // The loop stops at the first digit above 1, so 12B is refused.
    if (*q != 'B' && *q != 'b') invalid_numeric(s);
    s.int_value = v;
    s.cursor = q + 1;
    s.kind = TK_INT;
    return true;
  }
  if (hex_value(c) >= 10 || c == 'H' || c == 'h') {
    uint64_t v = 0;
    const uint8_t* q = start;
    uint8_t last = 0;
    int d;
    // Takes in a trailing D as a digit as well. For 12D the loop ends after the D without an H, so
    // the value 12 found by scan_decimal stands.
    while ((d = hex_value(*q)) >= 0) {
      v = v * 16 + static_cast<uint64_t>(d);
      last = *q++;
    }
    if (*q == 'H' || *q == 'h') {
      s.int_value = v;
      s.cursor = q + 1;
    } else if (last == 'D' || last == 'd') {
      s.cursor = q;  // value: the decimal digits already read
    } else {
      invalid_numeric(s);
    }
    s.kind = TK_INT;
    return true;
  }
  if (c == 'O' || c == 'o') {
    uint32_t v = 0;
    // 17O is read as 15; a digit 8 or 9 stops the loop before the suffix and is refused.
    const uint8_t* q = start;
    while (*q >= '0' && *q <= '7') v = v * 8 + (*q++ - '0');
    if (*q != 'O' && *q != 'o') invalid_numeric(s);
    s.int_value = v;
    s.cursor = q + 1;
    s.kind = TK_INT;
    return true;
  }
  return false;
}

// Exponent after E/e: optional sign and at least one digit.
const uint8_t* scan_exponent(const uint8_t* p) {
  ++p;  // E
  if (*p == '+' || *p == '-') ++p;
  if (!(cls_of(*p) & cls::DIGIT)) fe_fail(g_scan.pos_of(p) + 1, "Invalid float number");
  while (cls_of(*p) & cls::DIGIT) ++p;
  return p;
}

// Reads an integer first and commits it, then looks for a fraction or exponent. If there is none,
// the integer result is already in place.
void scan_decimal(ScanState& s) {
  const uint8_t* start = s.cursor;
  const uint8_t* p = start;
  uint64_t v = 0;
  while (cls_of(*p) & cls::DIGIT) v = v * 10 + static_cast<uint64_t>(*p++ - '0');
  s.int_value = v;
  s.kind = TK_INT;
  s.cursor = p;
  if (s.asm_mode && asm_suffix(s, start, p)) return;
  bool real = false;
  if (*p == 'E' || *p == 'e') {
    p = scan_exponent(p);
    real = true;
  } else if (*p == '.' && p[1] != '.' && p[1] != ')') {
    ++p;
    while (cls_of(*p) & cls::DIGIT) ++p;
    if (*p == 'E' || *p == 'e') p = scan_exponent(p);
    real = true;
  }
  if (!real) return;
  // The conversion needs the literal alone with a terminator, so it is copied out of the source.
  // Up to 127 characters fit the local buffer; longer ones go to the heap.
  size_t n = static_cast<size_t>(p - start);
  char local[128];
  std::string big;
  char* text = local;
  if (n >= sizeof local) {
    big.assign(reinterpret_cast<const char*>(start), n);
    text = big.data();
  } else {
    std::memcpy(local, start, n);
    local[n] = 0;
  }
  convert_real_constant(text, &s.real_value);
  s.kind = TK_REAL;
  s.cursor = p;
}

void scan_hex(ScanState& s) {
  const uint8_t* p = s.cursor + 1;
  uint64_t v = 0;
  int d;
  while ((d = hex_value(*p)) >= 0) {
    v = v * 16 + static_cast<uint64_t>(d);
    ++p;
  }
  s.int_value = v;
  s.kind = TK_INT;
  s.cursor = p;
}

// ---- strings ----

inline bool is_string_stop(uint8_t c) { return (cls_of(c) & cls::STRSTOP) != 0; }

// Joins adjacent quoted parts, # codes and ^ characters into one token. 'It''s'#13^J gives six
// characters: It's, a carriage return and a line feed. Two quotes alone give an empty string.
void scan_string(ScanState& s) {
  const uint8_t* p = s.cursor;
  uint32_t n = 0;
  for (;;) {
    uint8_t c = *p;
    if (c == '\'' || c == '"') {
      uint8_t q = c;
      ++p;
      for (;;) {
        c = *p;
        if (c == q) {
          // A doubled quote stands for one quote character; a single one ends this part but not
          // necessarily the token.
          if (p[1] == q) {
            put_tok(s, n, static_cast<char>(q));
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        if (c == 0 || c == '\n' || c == '\r' || c == 0x1A) fail_at_token(s, "Unterminated string");
        put_tok(s, n, static_cast<char>(c));
        ++p;
      }
    } else if (c == '#') {
      ++p;
      uint32_t v = 0;
      if (*p == '$') {
        ++p;
        int d;
        while ((d = hex_value(*p)) >= 0) {
          // Keeping the low 8 bits after every digit prevents overflow with long codes: #$141
          // becomes 41 hex.
          v = (v * 16 + static_cast<uint32_t>(d)) & 0xFF;
          ++p;
        }
      } else if (cls_of(*p) & cls::DIGIT) {
        while (cls_of(*p) & cls::DIGIT) v = (v * 10 + static_cast<uint32_t>(*p++ - '0')) & 0xFF;
      } else {
        fail_at_token(s, "Invalid char code");
      }
      put_tok(s, n, static_cast<char>(v));
    } else if (c == '^') {
      uint8_t x = p[1];
      // A line end, end of text or quote cannot be the character after ^, and accepting it would
      // carry the scan past the end of the line.
      if (is_string_stop(x)) fail_at_token(s, "Unterminated string");
      // The low five bits give the control character: J is 4A hex, so ^J is 10. Inside a string
      // token ^ has this meaning whatever caret_is_pointer says.
      put_tok(s, n, static_cast<char>(x & 0x1F));
      p += 2;
    } else {
      break;
    }
  }
  end_tok(s, n);
  s.str_len = n;
  s.kind = TK_STRING;
  s.cursor = p;
}

// A double quote opens a string in assembler text and is an illegal character elsewhere.
void scan_dquote(ScanState& s) {
  if (s.asm_mode)
    scan_string(s);
  else
    report_illegal_char('"');
}

// The parser decides through caret_is_pointer whether ^ is the pointer sign or begins a character
// constant.
void scan_caret(ScanState& s) {
  if (s.caret_is_pointer)
    one_char(s, TK_CARET);
  else
    scan_string(s);
}

// ---- comments and directives ----

enum class Closer { Brace, StarParen, StarSlash };

void process_directive(ScanState& s, const uint8_t*& p);

// Skips to the closer from p; returns the position after it.
const uint8_t* skip_to_closer(ScanState& s, const uint8_t* p, Closer form) {
  const uint8_t* end = s.buf_end;
  // Line ends are counted here because the text skipped does not pass through next_token. The
  // search begins after the opener, so the star of (*) cannot also serve as part of the closer.
  for (; p < end; ++p) {
    uint8_t c = *p;
    if (c == '\n') {
      ++s.line;
    } else if (form == Closer::Brace) {
      if (c == '}') return p + 1;
    } else if (c == '*') {
      if (p + 1 < end && p[1] == (form == Closer::StarParen ? ')' : '/')) return p + 2;
    }
  }
  fail_at_token(s, "Unclosed comment");
}

// Line comment body from p: stops before the line end, NUL or ^Z.
const uint8_t* skip_line_comment(ScanState& s, const uint8_t* p) {
  // The line end stays unread: next_token counts it, or in assembler text turns it into a
  // separator.
  for (; p < s.buf_end; ++p) {
    uint8_t c = *p;
    if (c == '\n' || c == 0 || c == 0x1A) return p;
    if (c == '\r' && p[1] == '\n') return p;
  }
  return p;
}

// Body of a block comment whose opener ends before p. Returns false (and
// leaves the cursor on the opener) when a directive is met in look-ahead mode.
bool block_comment(ScanState& s, const uint8_t* opener, const uint8_t* p, Closer form) {
  // The dollar sign must follow the opener directly. After the directive, remaining text up to the
  // closer is ignored as comment.
  if (*p == '$') {
    // Running the directive now would change switches or conditional state during look-ahead, and
    // again when the text is read for real.
    if (s.lookahead_mode) {
      s.cursor = opener;
      return false;
    }
    ++p;
    process_directive(s, p);
  }
  s.cursor = skip_to_closer(s, p, form);
  return true;
}

void skip_mode(ScanState& s);

// What follows a comment: skip mode, a pending include, or plain scanning.
void after_comment(ScanState& s) {
  // Comes first because a directive may just have made the following text false; skipping ends
  // after the directive that makes it true again.
  if (s.skip) skip_mode(s);
  // The include is opened once the comment has been passed, so the including file resumes behind
  // it. The name is taken out beforehand so that it is not opened again.
  if (!s.pending_include.empty()) {
    std::string name;
    name.swap(s.pending_include);
    bool ok = g_hooks.open_include && g_hooks.open_include(name);
    if (!ok) fe_error(s.pending_include_pos, "include file %s not opened", name.c_str());
  }
  s.kind = 0;
}

void comment_handler(ScanState& s, const uint8_t* opener, const uint8_t* body, Closer form) {
  if (!block_comment(s, opener, body, form)) {
    s.kind = TK_EOF;
    return;
  }
  after_comment(s);
}

void scan_brace(ScanState& s) { comment_handler(s, s.cursor, s.cursor + 1, Closer::Brace); }

// (. is another spelling of [, and scan_dot reads .) as ].
void scan_lparen(ScanState& s) {
  const uint8_t* p = s.cursor;
  if (p[1] == '.') {
    s.cursor = p + 2;
    s.kind = TK_LBRACK;
  } else if (p[1] == '*') {
    comment_handler(s, p, p + 2, Closer::StarParen);
  } else {
    one_char(s, TK_LPAREN);
  }
}

void scan_dot(ScanState& s) {
  const uint8_t* p = s.cursor;
  if (p[1] == '.') {
    // Three points are tested before two, otherwise an ellipsis would split into a range and a
    // point.
    if (p[2] == '.') {
      s.cursor = p + 3;
      s.kind = TK_ELLIPSIS;
    } else {
      s.cursor = p + 2;
      s.kind = TK_DOTDOT;
    }
  } else if (p[1] == ')') {
    s.cursor = p + 2;
    s.kind = TK_RBRACK;
  } else {
    one_char(s, TK_DOT);
  }
}

void scan_colon(ScanState& s) {
  if (s.cursor[1] == '=') {
    s.cursor += 2;
    s.kind = TK_ASSIGN;
  } else {
    one_char(s, TK_COLON);
  }
}

void scan_lt(ScanState& s) {
  uint8_t c = s.cursor[1];
  if (c == '=') {
    s.cursor += 2;
    s.kind = TK_LE;
  } else if (c == '>') {
    s.cursor += 2;
    s.kind = TK_NE;
  } else {
    one_char(s, TK_LT);
  }
}

void scan_gt(ScanState& s) {
  if (s.cursor[1] == '=') {
    s.cursor += 2;
    s.kind = TK_GE;
  } else {
    one_char(s, TK_GT);
  }
}

// `op`, or `op:=` giving `assign_kind`.
void op_or_assign(ScanState& s, uint8_t kind, uint8_t assign_kind) {
  const uint8_t* p = s.cursor;
  if (p[1] == ':' && p[2] == '=') {
    s.cursor = p + 3;
    s.kind = assign_kind;
  } else {
    one_char(s, kind);
  }
}

void scan_plus(ScanState& s) { op_or_assign(s, TK_PLUS, TK_PLUS_ASSIGN); }
void scan_star(ScanState& s) { op_or_assign(s, TK_STAR, TK_STAR_ASSIGN); }

void scan_minus(ScanState& s) {
  const uint8_t* p = s.cursor;
  // Two minus signs start a line comment when switch AC is set; without it each is read as an
  // operator.
  if ((s.switches & AC) && p[1] == '-') {
    s.cursor = skip_line_comment(s, p + 2);
    s.kind = 0;
    return;
  }
  op_or_assign(s, TK_MINUS, TK_MINUS_ASSIGN);
}

void scan_slash(ScanState& s) {
  const uint8_t* p = s.cursor;
  // With CC off, a slash is an operator whatever follows it.
  if (s.switches & CC) {
    if (p[1] == '*') {
      comment_handler(s, p, p + 2, Closer::StarSlash);
      return;
    }
    if (p[1] == '/') {
      s.cursor = skip_line_comment(s, p + 2);
      s.kind = 0;
      return;
    }
  }
  op_or_assign(s, TK_SLASH, TK_SLASH_ASSIGN);
}

// Reached when line ends are not classed as blank, as in assembler mode. They then separate
// statements like a semicolon. CR LF gives two separators, but the line is counted once, on the
// LF.
void scan_line_end(ScanState& s) {
  if (*s.cursor == '\n') ++s.line;
  one_char(s, TK_SEMI);
}

void h_eq(ScanState& s) { one_char(s, TK_EQ); }
void h_comma(ScanState& s) { one_char(s, TK_COMMA); }
void h_semi(ScanState& s) { one_char(s, TK_SEMI); }
void h_rparen(ScanState& s) { one_char(s, TK_RPAREN); }
void h_lbrack(ScanState& s) { one_char(s, TK_LBRACK); }
void h_rbrack(ScanState& s) { one_char(s, TK_RBRACK); }
void h_at(ScanState& s) { one_char(s, TK_AT); }
void h_amp(ScanState& s) { one_char(s, TK_AMP); }

// ---- directives ----

struct SwitchRow {
  const char* name;
  uint32_t bit;
  uint8_t kind;  // 0 value switch, 1 value or file name, 2 no value
};

// Several names may share a bit: F, O and D all set 40000 hex, and OPT covers OPTR and OPTF
// together, since 200 + 400 = 600. For Z1, Z2 and Z4 the bit column holds the enumeration size.
constexpr SwitchRow SWITCHES[] = {
    {"A", 0x1, 0},          {"B", 0x2, 0},          {"Q", 0x4, 0},
    {"P", 0x80, 0},         {"W", 0x100, 0},        {"OPTR", 0x200, 0},
    {"OPTF", 0x400, 0},     {"OPT", 0x600, 0},      {"X", 0x10000, 0},
    {"F", 0x40000, 0},      {"O", 0x40000, 0},      {"D", 0x40000, 0},
    {"V", 0x80000, 0},      {"CC", 0x1000000, 0},   {"AC", 0x2000000, 0},
    {"OA", 0x4000000, 0},   {"AMD", 0x8000000, 0},  {"MMX", 0x10000000, 0},
    {"TPO", 0x20000000, 0}, {"XW", 0x40000000, 0},  {"S", 0, 0},
    {"R", 0x8, 1},          {"I", 0x10, 1},         {"L", 0x20, 1},
    {"TR", 0x40, 1},        {"T", 0x8000, 1},       {"DA", 0, 2},
    {"NODA", 0, 2},         {"Z1", 1, 2},           {"Z2", 2, 2},
    {"Z4", 4, 2},
};

const SwitchRow* find_switch(const std::string& w) {
  for (const SwitchRow& r : SWITCHES)
    if (w == r.name) return &r;
  return nullptr;
}

// Directive word: identifier characters, upper-cased.
std::string read_word(const uint8_t*& p) {
  std::string w;
  uint8_t c;
  while ((c = g_tables.ident_char[*p]) != 0) {
    // Long words are cut at 64 characters but read to their end, so the cursor does not stop in
    // the middle of a word.
    if (w.size() < 64) w.push_back(static_cast<char>(c));
    ++p;
  }
  return w;
}

[[noreturn]] void invalid_pragma(ScanState& s) { fail_at_token(s, "Invalid pragma directive"); }

inline bool is_blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const uint8_t* skip_blanks(ScanState& s, const uint8_t* p) {
  while (p < s.buf_end && is_blank(*p)) {
    if (*p == '\n') ++s.line;
    ++p;
  }
  return p;
}

// Name after IFDEF, IFNDEF, DEFINE, UNDEF: at least one blank, then a name.
std::string directive_name(ScanState& s, const uint8_t*& p) {
  // The blank is required, because a name written directly after the word would have been read as
  // part of it.
  if (!is_blank(*p)) invalid_pragma(s);
  p = skip_blanks(s, p);
  if (!(cls_of(*p) & cls::LETTER)) invalid_pragma(s);
  return read_word(p);
}

void act_no_value(ScanState& s, const SwitchRow& r) {
  if (std::strcmp(r.name, "DA") == 0)
    s.listing = 1;
  else if (std::strcmp(r.name, "NODA") == 0)
    s.listing = 0;
  else
    s.enum_size = static_cast<uint8_t>(r.bit);
}

constexpr size_t MAX_DIRECTIVE_FILE_NAME = 259;

// A file name after R, I, L, TR, T: up to a blank, `*` or `}`.
void file_name_switch(ScanState& s, const SwitchRow& r, const uint8_t*& p) {
  p = skip_blanks(s, p);
  const uint8_t* start = p;
  std::string name;
  while (p < s.buf_end && !is_blank(*p) && *p != '*' && *p != '}' && *p != 0) {
    if (name.size() < MAX_DIRECTIVE_FILE_NAME) name.push_back(static_cast<char>(*p));
    ++p;
  }
  uint32_t pos = s.pos_of(start);
  if (std::strcmp(r.name, "R") == 0) {
    if (g_hooks.add_resource_file) g_hooks.add_resource_file(name);
  } else if (std::strcmp(r.name, "L") == 0) {
    if (g_hooks.add_object_file) g_hooks.add_object_file(name);
  } else if (std::strcmp(r.name, "T") == 0) {
    std::fprintf(stderr, "type: %s\n", name.c_str());
  } else {
    // The file cannot be opened here, as the scanner is still inside the comment; after_comment
    // does it.
    s.pending_include = name;
    s.pending_include_pos = pos;
  }
}

// Value of a value switch at p: +1 set, 0 clear (consumes the sign).
bool switch_value(const uint8_t*& p, ScanState& s) {
  if (*p == '+') {
    ++p;
    return true;
  }
  if (*p == '-') {
    ++p;
    return false;
  }
  // A missing sign draws a warning and counts as plus, and nothing is consumed.
  fe_warning(s.pos_of(p), "Invalid option value. + or - required");
  return true;
}

// Handles a comma-separated list: R+,OPTF- sets bit 8 and clears bit 400 hex. An unknown name ends
// the list with a warning; a letter must follow a comma directly.
void switch_list(ScanState& s, const uint8_t*& p, std::string word) {
  for (;;) {
    const SwitchRow* r = find_switch(word);
    if (!r) {
      fe_warning(s.token_position, "Unknown option %s", word.c_str());
      return;
    }
    if (r->kind == 2) {
      // A sign tells the two uses of these names apart: R+ is a switch, while R followed by a name
      // is a file.
      act_no_value(s, *r);
    } else if (r->kind == 1 && *p != '+' && *p != '-') {
      file_name_switch(s, *r, p);
    } else if (switch_value(p, s)) {
      s.switches |= r->bit;
    } else {
      s.switches &= ~r->bit;
    }
    p = skip_blanks(s, p);
    if (*p != ',') return;
    ++p;
    if (!(cls_of(*p) & cls::LETTER)) invalid_pragma(s);
    word = read_word(p);
  }
}

// Opens a conditional region that is not itself inside skipped text; process_directive counts
// those separately.
void open_region(ScanState& s, bool condition_false) {
  ++s.if_depth;
  s.skip = condition_false ? 1 : 0;
}

int test_symbol(const std::string& name) {
  return g_hooks.symbol_test ? g_hooks.symbol_test(name.c_str()) : 0;
}

void directive_ifopt(ScanState& s, const uint8_t*& p) {
  p = skip_blanks(s, p);
  if (!(cls_of(*p) & cls::LETTER)) invalid_pragma(s);
  std::string w = read_word(p);
  const SwitchRow* r = find_switch(w);
  bool fails = false;
  if (!r) {
    fe_warning(s.token_position, "Unknown option %s", w.c_str());
  } else if (r->kind == 2) {
    act_no_value(s, *r);
  } else {
    // IFOPT R+ holds when the bit is set and IFOPT R- when it is clear, provided no symbol has the
    // same name as the switch.
    bool plus = switch_value(p, s);
    bool set = (s.switches & r->bit) != 0;
    fails = plus ? !set : set;
  }
  bool defined = test_symbol(w) != 0;
  open_region(s, fails != defined);
}

// Conditional directives are handled before the test of skip, since nesting has to be followed
// through a false branch. Definitions and switches come after it and have no effect there.
void process_directive(ScanState& s, const uint8_t*& p) {
  if (!(cls_of(*p) & cls::LETTER)) invalid_pragma(s);
  std::string w = read_word(p);
  if (w == "IFDEF" || w == "IFNDEF" || w == "IFOPT") {
    // Inside a false branch the condition is not evaluated. Counting the region is enough to pair
    // its ENDIF.
    if (s.skip) {
      ++s.if_depth;
      ++s.nested_skip;
      return;
    }
    if (w == "IFOPT") {
      directive_ifopt(s, p);
      return;
    }
    std::string name = directive_name(s, p);
    bool defined = test_symbol(name) != 0;
    open_region(s, w == "IFDEF" ? !defined : defined);
    return;
  }
  if (w == "ELSE") {
    if (s.if_depth == 0) fail_at_token(s, "{$else} misplaced");
    // An ELSE inside a nested skipped region belongs to that region and must not switch the outer
    // branch on.
    if (s.nested_skip == 0) s.skip ^= 1;
    return;
  }
  if (w == "ENDIF") {
    if (s.if_depth == 0) fail_at_token(s, "{$endif} misplaced");
    --s.if_depth;
    // Example: in a false branch at depth 1 an inner IFDEF gives depth 2 and nested_skip 1. Its
    // ENDIF brings them back to 1 and 0 with skip still set, and the outer ENDIF then clears skip.
    if (s.skip) {
      if (s.nested_skip > 0)
        --s.nested_skip;
      else
        s.skip = 0;
    }
    return;
  }
  if (w == "SYSTEM") {
    // Lets names begin with %, until reset_phase_char_classes or a saved state takes it back. The
    // character could already appear within names.
    g_tables.char_class['%'] |= cls::LETTER;
    g_tables.handler['%'] = scan_identifier;
    return;
  }
  if (s.skip) return;
  if (w == "DEFINE") {
    std::string name = directive_name(s, p);
    if (g_hooks.symbol_define) g_hooks.symbol_define(name.c_str());
    return;
  }
  if (w == "UNDEF") {
    uint32_t pos = s.token_position;
    std::string name = directive_name(s, p);
    int old = g_hooks.symbol_undefine ? g_hooks.symbol_undefine(name.c_str()) : 0;
    if (!old) fe_warning(pos, "Symbol %s not defined", name.c_str());
    return;
  }
  switch_list(s, p, std::move(w));
}

// Skips a false branch: only comments (and strings that may hide them)
// matter until a directive clears the skip flag.
void skip_mode(ScanState& s) {
  const uint8_t* p = s.cursor;
  const uint8_t* end = s.buf_end;
  while (s.skip) {
    // The false branch must be closed in the same buffer; its end is an error and does not return
    // to the including file.
    if (p >= end || *p == 0) fail_at_token(s, "{$endif} missing");
    uint8_t c = *p;
    if (c == '\n') {
      ++s.line;
      ++p;
    } else if (c == '\'') {
      ++p;
      while (p < end && *p != '\'' && *p != 0) {
        if (*p == '\n') ++s.line;
        ++p;
      }
      if (p < end && *p == '\'') ++p;
    } else if (c == '{') {
      // Runs any directive in the comment and moves the cursor past it; lines within are counted
      // there.
      block_comment(s, p, p + 1, Closer::Brace);
      p = s.cursor;
    } else if (c == '(' && p[1] == '*') {
      block_comment(s, p, p + 2, Closer::StarParen);
      p = s.cursor;
    } else if (c == '/' && p[1] == '*') {
      block_comment(s, p, p + 2, Closer::StarSlash);
      p = s.cursor;
    } else if ((c == '/' && p[1] == '/') || (c == '-' && p[1] == '-')) {
      p = skip_line_comment(s, p + 2);
    } else {
      ++p;
    }
  }
  s.cursor = p;
}

// Sets up three tables: character classes, the upper-case form of name characters, and the handler
// for a token's first character. A null handler makes next_token report a syntax error.
void init_tables() {
  CharTables& t = g_tables;
  t.char_class.fill(0);
  t.ident_char.fill(0);
  t.handler.fill(nullptr);
  for (int c = 'A'; c <= 'Z'; ++c) {
    t.char_class[c] |= cls::LETTER;
    // Lower-case letters lie 32 above upper-case ones in ASCII; both map to the upper-case form,
    // which makes names case-insensitive.
    t.char_class[c + 32] |= cls::LETTER | cls::LOWER;
    t.ident_char[c] = static_cast<uint8_t>(c);
    t.ident_char[c + 32] = static_cast<uint8_t>(c);
    t.handler[c] = scan_identifier;
    t.handler[c + 32] = scan_identifier;
  }
  t.char_class['_'] |= cls::LETTER;
  t.handler['_'] = scan_identifier;
  t.ident_char['_'] = '_';
  // These two may continue a name but are not letters, so they cannot begin one until their class
  // and handler are changed.
  t.ident_char['@'] = '@';
  t.ident_char['%'] = '%';
  for (int c = '0'; c <= '9'; ++c) {
    t.char_class[c] |= cls::DIGIT | cls::HEX | (c <= '7' ? cls::OCTAL : 0);
    t.ident_char[c] = static_cast<uint8_t>(c);
    t.handler[c] = scan_decimal;
  }
  for (int c = 'A'; c <= 'F'; ++c) {
    t.char_class[c] |= cls::HEX;
    t.char_class[c + 32] |= cls::HEX;
  }
  for (int c : {int('\t'), int('\n'), int('\r'), int(' ')}) t.char_class[c] |= cls::BLANK;
  // Characters that scan_caret's string form refuses after ^.
  for (int c : {0, int('\n'), int('\r'), 0x1A, int('"'), int('\'')}) t.char_class[c] |= cls::STRSTOP;
  t.handler['$'] = scan_hex;
  t.handler['\''] = scan_string;
  t.handler['#'] = scan_string;
  t.handler['"'] = scan_dquote;
  t.handler['^'] = scan_caret;
  t.handler['{'] = scan_brace;
  t.handler['('] = scan_lparen;
  t.handler['.'] = scan_dot;
  t.handler[':'] = scan_colon;
  t.handler['<'] = scan_lt;
  t.handler['>'] = scan_gt;
  t.handler['+'] = scan_plus;
  t.handler['-'] = scan_minus;
  t.handler['*'] = scan_star;
  t.handler['/'] = scan_slash;
  t.handler['='] = h_eq;
  t.handler[','] = h_comma;
  t.handler[';'] = h_semi;
  t.handler[')'] = h_rparen;
  t.handler['['] = h_lbrack;
  t.handler[']'] = h_rbrack;
  t.handler['@'] = h_at;
  t.handler['&'] = h_amp;
  // Unused while CR and LF are classed as blank, because next_token skips them before the handler
  // lookup.
  t.handler['\n'] = scan_line_end;
  t.handler['\r'] = scan_line_end;
  t.handler[0] = scan_end_of_text;
  t.handler[0x1A] = scan_end_of_text;
}

locale_t c_locale() {
  // Created on first use and kept for the rest of the run. It fixes the decimal point as a full
  // stop whatever locale the host has set.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

ScanState& scan() { return g_scan; }
CharTables& char_tables() { return g_tables; }
DirectiveHooks& directive_hooks() { return g_hooks; }

void scanner_init() { init_tables(); }

// Stores pointers and copies nothing, so the text must stay in memory while it is scanned.
// next_token does not compare the cursor with the end; it relies on a NUL or ^Z in the text to
// stop.
void scanner_set_buffer(const uint8_t* start, const uint8_t* end, uint32_t pos_base) {
  g_scan.buf_start = start;
  g_scan.cursor = start;
  g_scan.buf_end = end;
  g_scan.pos_base = pos_base;
}

// Clears token, line and conditional state. Switches, listing flag, enumeration size and the
// buffer are left alone.
void scanner_reset_state() {
  ScanState& s = g_scan;
  s.kind = 0;
  s.line = s.token_line = 0;
  s.token_position = 0;
  s.ident = s.token_buffer.data();
  s.ident_len = 0;
  s.hash = 0;
  s.caret_is_pointer = 1;
  s.lookahead_mode = 0;
  s.asm_mode = 0;
  s.skip = 0;
  s.if_depth = s.nested_skip = 0;
  s.pending_include.clear();
}

uint8_t next_token() {
  ScanState& s = g_scan;
  for (;;) {
    const uint8_t* p = s.cursor;
    for (;;) {
      uint8_t c = *p;
      if (c == ' ') {
        ++p;
      } else if (c < 0x20 && (cls_of(c) & cls::BLANK)) {
        if (c == '\n') ++s.line;
        ++p;
      } else {
        break;
      }
    }
    s.cursor = p;
    // State at the start of the token is recorded before the handler runs, because a directive may
    // change it. scanner_save_state builds its mark from these copies. After a comment they are
    // taken again, so they describe the token that is finally returned.
    s.token_start = p;
    s.token_position = s.pos_of(p);
    s.tok_switches = s.switches;
    s.tok_nested_skip = s.nested_skip;
    s.tok_if_depth = s.if_depth;
    s.token_line = s.line;
    TokenHandler h = g_tables.handler[*p];
    if (!h) fail_at_token(s, "Syntax error: expected expression");
    s.kind = 0;
    h(s);
    if (s.kind) return s.kind;
  }
}

// Reads a pointer sign again as a character constant when the parser expects one: for ^A it goes
// back to the sign and gets the character with code 1. Other tokens are left as they are, and the
// pointer meaning is restored afterwards.
void rescan_caret_as_char() {
  ScanState& s = g_scan;
  if (s.kind != TK_CARET || s.caret_is_pointer != 1) return;
  s.caret_is_pointer = 0;
  s.cursor = s.token_start;
  next_token();
  s.caret_is_pointer = 1;
}

// Takes the name at the cursor without skipping blanks, setting kind or checking keywords. With no
// name character there, the identifier is empty.
void read_identifier_text() { g_scan.cursor = copy_identifier(g_scan, g_scan.cursor); }

void report_illegal_char(int c) { fe_fail(g_scan.token_position, "Illegal char '%c'", c); }

const char* token_name(uint8_t kind) {
  // Built at compile time from keywords and other tokens together; numbers without an entry stay
  // null and get the fallback text.
  static constexpr auto names = [] {
    std::array<const char*, 256> t{};
#define TOKEN(kind, number, name) t[kind] = name;
#define KEYWORD(kind, spelling) t[kind] = spelling;
#include "tokens.inc"
    return t;
  }();
  return names[kind] ? names[kind] : "*** unknown ***";
}

uint8_t keyword_code(const char* upper, uint32_t len) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < len; ++i) sum += static_cast<uint8_t>(upper[i]);
  // Follows the chain for this hash until 0. The length is compared first, so the text needs no
  // terminator and END does not match a longer word with the same sum.
  for (uint8_t k = KW.head[sum & 0xFF]; k; k = KW.link[k - 1]) {
    if (KW.len[k - 1] == len && std::memcmp(KEYWORDS[k - 1], upper, len) == 0)
      return static_cast<uint8_t>(TK_AND + k - 1);
  }
  return 0;
}

// Must give the same value as copy_identifier for the same upper-case text, or names set by the
// compiler would land in different buckets from names read from source.
uint32_t name_hash(const char* text) {
  uint32_t sum = 0;
  while (*text) sum += static_cast<uint8_t>(*text++);
  return sum & 0xFF;
}

// Decimal text to double, correctly rounded and independent of the locale.
// Results that underflow keep the rounded denormal or zero; only a result
// that overflows is refused.
void convert_real_constant(const char* text, double* out) {
  errno = 0;
  char* end = nullptr;
  double v;
  {
    // The control word is set for the conversion only and put back when the block ends.
    host::FpuControlWord all_masked(host::fpu_conversion_control_word);
    v = strtod_l(text, &end, c_locale());
  }
  // A range error that left no finite value, or nothing of a non-zero
  // literal: denormal results stand.
  bool out_of_range = std::isinf(v) || (errno == ERANGE && v == 0);
  // The scanner has already checked the form of the literal, so unread characters are an internal
  // error and not the user's.
  if (end == text || *end != 0) fe_assert_failed("C_BACK", 129);
  if (out_of_range) fe_fail(g_scan.token_position, "Invalid floating constant");
  *out = v;
}

// Makes line ends separators and lets names start with @, and returns the old settings for
// leave_asm_mode. Since the previous mode is saved too, the calls can be nested if they are undone
// in reverse order.
AsmModeSave enter_asm_mode() {
  CharTables& t = g_tables;
  AsmModeSave sv{t.char_class['\r'], t.char_class['\n'], t.char_class['@'], t.handler['@'],
                 g_scan.asm_mode};
  t.char_class['\r'] &= static_cast<uint8_t>(~cls::BLANK);
  t.char_class['\n'] &= static_cast<uint8_t>(~cls::BLANK);
  t.char_class['@'] |= cls::LETTER;
  t.handler['@'] = scan_identifier;
  g_scan.asm_mode = 1;
  return sv;
}

void leave_asm_mode(const AsmModeSave& sv) {
  CharTables& t = g_tables;
  t.char_class['\r'] = sv.cr_class;
  t.char_class['\n'] = sv.lf_class;
  t.char_class['@'] = sv.at_class;
  t.handler['@'] = sv.at_handler;
  g_scan.asm_mode = sv.mode;
}

// Takes the entries that change while compiling, including % from the SYSTEM directive. It does
// not include asm_mode, which ScanState holds.
CharClassSave save_char_classes() {
  CharTables& t = g_tables;
  return CharClassSave{t.char_class['%'], t.char_class['@'], t.char_class['\r'],
                       t.char_class['\n'], t.handler['%'],   t.handler['@']};
}

void restore_char_classes(const CharClassSave& sv) {
  CharTables& t = g_tables;
  t.char_class['%'] = sv.pct_class;
  t.char_class['@'] = sv.at_class;
  t.char_class['\r'] = sv.cr_class;
  t.char_class['\n'] = sv.lf_class;
  t.handler['%'] = sv.pct_handler;
  t.handler['@'] = sv.at_handler;
}

// Returns to the normal settings without needing a saved copy, so it also works when assembler
// mode was left without leave_asm_mode.
void reset_phase_char_classes() {
  CharTables& t = g_tables;
  t.char_class['%'] &= static_cast<uint8_t>(~cls::LETTER);
  t.handler['%'] = nullptr;
  t.char_class['@'] &= static_cast<uint8_t>(~cls::LETTER);
  t.handler['@'] = h_at;
  t.char_class['\r'] |= cls::BLANK;
  t.char_class['\n'] |= cls::BLANK;
  g_scan.asm_mode = 0;
}

// Marks the start of the current token, not the cursor behind it, and uses the switches and depths
// recorded there. Character classes are not part of the mark and have to be saved separately.
ScannerMark scanner_save_state() {
  ScanState& s = g_scan;
  if (s.skip) fe_assert_failed("SCAN", 181);
  ScannerMark m{};
  m.restart = s.token_position;
  m.line = s.token_line;
  m.nested_skip = s.tok_nested_skip;
  m.if_depth = s.tok_if_depth;
  m.switches = s.tok_switches;
  m.buf_start = s.buf_start;
  m.buf_end = s.buf_end;
  m.pos_base = s.pos_base;
  m.context_depth = g_hooks.context_depth ? g_hooks.context_depth() : 0;
  return m;
}

// Goes back to a mark and reads its token again, leaving the caller with the same current token as
// when it was taken.
void scanner_restore_state(const ScannerMark& m) {
  ScanState& s = g_scan;
  if (s.skip) fe_assert_failed("SCAN", 197);
  uint32_t depth = g_hooks.context_depth ? g_hooks.context_depth() : 0;
  // Include files opened or closed since then have to be unwound before the buffer pointers are
  // put back; within the same buffer at the same depth this is not needed.
  if ((depth != m.context_depth || s.buf_start != m.buf_start) && g_hooks.rewind_contexts)
    g_hooks.rewind_contexts(m);
  s.buf_start = m.buf_start;
  s.buf_end = m.buf_end;
  s.pos_base = m.pos_base;
  // Positions count from 1 above the buffer's base: with base 1000, position 1006 is offset 5.
  s.cursor = m.buf_start + (m.restart - 1 - m.pos_base);
  s.line = m.line;
  s.nested_skip = m.nested_skip;
  s.if_depth = m.if_depth;
  s.switches = m.switches;
  next_token();
}

// Makes the given text the current identifier, as if it had been scanned. The pointer is kept, so
// the text must outlive its use, and it must be in upper case already, since no folding is done
// here.
void set_current_identifier(const char* upper_text) {
  ScanState& s = g_scan;
  s.ident = upper_text;
  s.ident_len = static_cast<uint32_t>(std::strlen(upper_text));
  s.hash = name_hash(upper_text);
}

std::string current_identifier() { return std::string(g_scan.ident, g_scan.ident_len); }

}  // namespace orvpc
