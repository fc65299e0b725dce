/*
 * Turns operand text into values by rewriting a line in place: words become six-byte binary
 * tokens, and operators between neighbouring tokens are folded until no more can be.
 * SubstituteExpressions runs ReplaceWords, then EvaluateParentheses from the inside out, then
 * EvaluateExpression on what remains. Token bytes can equal any character, so a scan has to start
 * on a token boundary and step over whole tokens. The second half compiles a formula, one
 * parenthesised group at a time, into records of up to 18 bytes, with the letters a to z as
 * temporaries tracked in g_register_in_use.
 */
#include "expressions.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "labels.h"
#include "line_reader.h"
#include "listing.h"
#include "output_image.h"

namespace vurn {

// ---- tokens ----

void StoreToken(char* at, ValueToken t) {
  at[0] = kTokenMark;
  at[1] = static_cast<char>(t.flags);
  std::uint32_t bits;
  std::memcpy(&bits, &t.value, 4);
  // The shifts fix the byte order whatever the host uses: 1.0 has the bits 3F800000H and is stored
  // as 00 00 80 3F.
  for (int i = 0; i < 4; ++i) at[2 + i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
}

// The mark is not tested, so the caller must know that a token starts here.
ValueToken LoadToken(const char* at) {
  std::uint32_t bits = 0;
  // Without the unsigned char cast a byte such as 80H could be sign-extended and set all the bits
  // above it.
  for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(at[2 + i])) << (8 * i);
  ValueToken t;
  t.flags = static_cast<std::uint8_t>(at[1]);
  std::memcpy(&t.value, &bits, 4);
  return t;
}

// A mark with fewer than five bytes after it is no token, which keeps LoadToken inside the text.
bool TokenAt(const Str255& s, std::size_t i) { return i + kTokenSize <= s.size() && s[i] == kTokenMark; }

Str255 MakeTokenText(ValueToken t) {
  Str255 s;
  StoreToken(s.data, t);
  // StoreToken writes raw bytes and knows nothing of the string, so the length is set here.
  s.len = kTokenSize;
  return s;
}

// ---- number literals ----

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!IsDigit(c)) return false;
  return true;
}

// "101B" gives 5. "1BH" fails here on its last letter and is left to ParseHex. After a failure v
// may hold a partial value.
bool ParseBinary(std::string_view s, std::uint64_t& v) {
  if (s.size() < 2 || (s.back() != 'B' && s.back() != 'b')) return false;
  v = 0;
  for (char c : s.substr(0, s.size() - 1)) {
    if (c != '0' && c != '1') return false;
    v = (v << 1) | static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// The leading decimal digit separates numbers from names: "0FFH" is 255, while "FFH" can be a
// label.
bool ParseHex(std::string_view s, std::uint64_t& v) {
  if (s.size() < 2 || !IsDigit(s[0]) || (s.back() != 'H' && s.back() != 'h')) return false;
  v = 0;
  for (char c : s.substr(0, s.size() - 1)) {
    if (!IsHexDigit(c)) return false;
    v = (v << 4) | static_cast<std::uint64_t>(HexValue(c));
  }
  return true;
}

// Digits read into 64 bits; values past 2^64 - 1 saturate.
std::uint64_t ParseDecimalDigits(std::string_view s) {
  std::uint64_t v = 0;
  for (char c : s) {
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication: v * 10 + d fits exactly when v is at most (UINT64_MAX - d)
    // / 10, so nothing wraps.
    if (v > (UINT64_MAX - d) / 10) return UINT64_MAX;
    v = v * 10 + d;
  }
  return v;
}

struct SplitNumber {
  std::string_view whole;
  std::string_view fraction;
  bool has_dot;
};
// Cuts at the first dot. A second dot stays in the fraction, where IsNumberLiteral rejects it.
// Both parts are views into the caller's text.
SplitNumber SplitAtDot(std::string_view text) {
  std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return {text, {}, false};
  return {text.substr(0, dot), text.substr(dot + 1), true};
}

// Low 32 bits of an integer literal, as the two's complement value.
Real Low32AsReal(std::uint64_t v) { return static_cast<Real>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v))); }

// The fraction is decimal even after a binary or hex whole part, so "0AH.5" is 10.5.
double FractionValue(std::string_view digits) {
  if (digits.empty()) return 0.0;
  std::string t = "0.";
  t += digits;
  return std::strtod(t.c_str(), nullptr);
}

}  // namespace

// A dot needs digits on both sides, so "5." and ".5" are refused.
bool IsNumberLiteral(std::string_view text) {
  SplitNumber n = SplitAtDot(text);
  if (n.has_dot && !AllDigits(n.fraction)) return false;
  std::uint64_t v;
  return ParseBinary(n.whole, v) || ParseHex(n.whole, v) || AllDigits(n.whole);
}

// Accepts "$" but no fraction, the reverse of IsNumberLiteral.
bool IsNumberLiteral2(std::string_view text) {
  std::uint64_t v;
  return text == "$" || ParseBinary(text, v) || ParseHex(text, v) || AllDigits(text);
}

// Binary and hex literals pass through a signed 32-bit value and decimal ones do not: "0FFFFFFFFH"
// is -1, but "4294967295" is about 4.29e9. Text that is no literal gives 0, which looks like a
// real zero, so test it first where that matters.
Real ConvertNumberToken(std::string_view text) {
  if (text == "$") return static_cast<Real>(CurAddr);
  if (!IsNumberLiteral(text)) return 0.0f;
  SplitNumber n = SplitAtDot(text);
  std::uint64_t v;
  if (ParseBinary(n.whole, v) || ParseHex(n.whole, v))
    return static_cast<Real>(static_cast<double>(Low32AsReal(v)) + FractionValue(n.fraction));
  std::string t(text);
  return std::strtof(t.c_str(), nullptr);
}

Real EvalRealOperand(std::string_view text) { return ConvertNumberToken(text); }

// Works on integers throughout, because a float holds just 24 significant bits. Whatever follows a
// dot is dropped unchecked: "12.7" gives 12.
std::int32_t EvalIntegerOperand(std::string_view text) {
  std::string_view whole = SplitAtDot(text).whole;
  std::uint64_t v;
  if (ParseBinary(whole, v) || ParseHex(whole, v)) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  // Decimal literals up to 4294967295 give their 32-bit pattern (4294967295 is 0FFFFFFFFH);
  // larger ones saturate at 0FFFFFFFFH rather than wrap.
  if (AllDigits(whole)) {
    std::uint64_t d = ParseDecimalDigits(whole);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(d > 0xFFFFFFFFu ? 0xFFFFFFFFu : d));
  }
  if (whole == "$") return static_cast<std::int32_t>(CurAddr);
  return 0;
}

// ---- evaluation ----

Real ApplyUnaryFunction(Real left, Real right, Real result) {
  // The tenths digit of the right operand picks the function. In 4660+0.1# it is 1, and 4660.1
  // rounded down, AND 0FFH, gives 34H. The sign is ignored because SignAndStringPass turns a minus
  // into a negated right operand.
  double r = std::fabs(static_cast<double>(right));
  // 0.1 has no exact binary form, so the digit is rounded, not cut. A fraction such as 0.97 rounds
  // to 10 and takes the default branch.
  std::int64_t selector = RoundReal((r - std::floor(r)) * 10.0);
  // Byte selectors take the integer part towards minus infinity, so that the +0.1 and +0.2
  // of the LOW and HIGH forms never move a negative value up by one.
  auto whole = [result]() { return static_cast<std::uint32_t>(RoundReal(std::floor(static_cast<double>(result)))); };
  switch (selector) {
    case 0: return static_cast<Real>(TruncReal(left));
    case 1: return static_cast<Real>(whole() & 0xFF);
    case 2: return static_cast<Real>((whole() >> 8) & 0xFF);
    case 3: return static_cast<Real>((whole() >> 16) & 0xFF);
    // The angle counts in units of pi and includes the selector itself: 0.1+0.4# is the sine of
    // half pi, which is 1.
    case 4: return static_cast<Real>(std::sin(static_cast<double>(result) * M_PI));
    case 5: return static_cast<Real>(std::cos(static_cast<double>(result) * M_PI));
    case 6: return std::fabs(result);
    default: return left;
  }
}

namespace {

// Expects i on the opening quote and returns the position after the closing one. An unclosed
// string runs to the end of the text.
std::size_t SkipQuotedText(const Str255& s, std::size_t i) {
  ++i;
  while (i < s.size() && s[i] != '"') ++i;
  return i < s.size() ? i + 1 : i;
}

// The text keeps its length, so positions held by the caller stay valid; the flags are kept too.
void NegateToken(Str255& s, std::size_t i) {
  ValueToken t = LoadToken(s.data + i);
  t.value = -t.value;
  StoreToken(s.data + i, t);
}

// A token is often longer than the text it replaces, so even a short operand can overflow a full
// line.
bool ReplaceWithToken(Str255& s, std::size_t pos, std::size_t n, ValueToken t) {
  char tok[kTokenSize];
  StoreToken(tok, t);
  if (s.replace(pos, n, std::string_view(tok, kTokenSize))) return true;
  AssemblyError(CurrentLineText.view(), "To Long Line");
  return false;
}

// Where char is signed, characters from 80H up would give a negative index without the cast.
ValueToken CharToken(char c) { return {0, static_cast<Real>(CharTable[static_cast<unsigned char>(c)])}; }

bool IsArith(char c) { return c == '+' || c == '-' || c == '*' || c == '/'; }

// Prepares the text for CombinePass, which needs a single operator between two tokens. After a
// fold i stays put so that the new pair is tested again: 5---3 goes through 5+-3 and 5-3 to
// 5+(-3).
void SignAndStringPass(Str255& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == kTokenMark) {
      i += kTokenSize;
      continue;
    }
    if (c == '"') {
      std::size_t end = SkipQuotedText(s, i);
      // For a lone quote at the end of the text SkipQuotedText returns i + 1, and the opening
      // quote would pass for the closing one; the first test rules that out.
      bool closed = end > i + 1 && s[end - 1] == '"' && end - i >= 2;
      std::size_t inner = closed ? end - i - 2 : 0;
      if (closed && inner == 1) {
        // A one-character string becomes a number, so "A"+1 can be added up.
        if (!ReplaceWithToken(s, i, 3, CharToken(s[i + 1]))) return;
        i += kTokenSize;
        continue;
      }
      if (closed && inner > 1 && IsArith(s.at(end))) {
        // "ABC"+1 -> "AB",<C>+1 : the operator applies to the last character.
        char last = s[end - 2];
        char tok[kTokenSize + 2];
        tok[0] = '"';
        tok[1] = ',';
        StoreToken(tok + 2, CharToken(last));
        // The last character and the closing quote, 2 bytes, give way to a quote, a comma and a
        // token, 8 bytes. With "ABC" at 0, end is 5, the token lands at 5 and i moves to the
        // operator at 11.
        if (!s.replace(end - 2, 2, std::string_view(tok, sizeof tok))) {
          AssemblyError(CurrentLineText.view(), "To Long Line");
          return;
        }
        i = end - 1 + 1 + kTokenSize;
        continue;
      }
      i = end;
      continue;
    }
    char n = s.at(i + 1);
    if ((c == '+' && n == '+') || (c == '-' && n == '-')) {
      s.erase(i, 1);
      s[i] = '+';
      continue;
    }
    if (c == '-' && n == kTokenMark && TokenAt(s, i + 1)) {
      // Subtraction becomes the addition of a negated token, so a-b*c is later folded as a+(-b)*c
      // with the same result.
      s[i] = '+';
      NegateToken(s, i + 1);
      ++i;
      continue;
    }
    if ((c == '-' && n == '+') || (c == '+' && n == '-')) {
      s.erase(i, 1);
      s[i] = '-';
      continue;
    }
    if ((c == '*' && n == '*') || (c == '/' && n == '/')) {
      s.erase(i, 1);
      continue;
    }
    if ((c == '*' || c == '/') && n == '+') {
      s.erase(i + 1, 1);
      continue;
    }
    // CombinePass wants a token directly after the operator, so the minus moves into the operand:
    // 6*-2 becomes 6*(-2).
    if ((c == '*' || c == '/') && n == '-' && TokenAt(s, i + 2)) {
      s.erase(i + 1, 1);
      NegateToken(s, i + 1);
      continue;
    }
    ++i;
  }
}

// Folds from left to right. The result is written at i and i does not advance, so it becomes the
// next left operand: 8/4/2 goes on as 2/2.
void CombinePass(Str255& s, char op1, char op2) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '"') {
      i = SkipQuotedText(s, i);
      continue;
    }
    if (!TokenAt(s, i)) {
      ++i;
      continue;
    }
    char op = s.at(i + kTokenSize);
    // Stepping over just the left token gives the following one its turn: with '*' and '/' in
    // 2+3*4, the 2 is passed and 3*4 is folded.
    if ((op != op1 && op != op2) || !TokenAt(s, i + kTokenSize + 1)) {
      i += kTokenSize;
      continue;
    }
    ValueToken l = LoadToken(s.data + i);
    ValueToken r = LoadToken(s.data + i + kTokenSize + 1);
    Real result;
    switch (op) {
      case '*': result = l.value * r.value; break;
      case '/': result = l.value / r.value; break;
      case '+': result = l.value + r.value; break;
      default: result = l.value - r.value; break;
    }
    std::size_t consumed = kTokenSize + 1 + kTokenSize;
    // A '#' after the right operand is consumed with it. The function gets both operands and the
    // result before any rounding, since the selector digit would be lost otherwise.
    if (s.at(i + consumed) == '#') {
      ++consumed;
      result = ApplyUnaryFunction(l.value, r.value, result);
    }
    // Rounding happens at every step, not at the end: 10/3*3 gives 9 here, not 10.
    if (IntegerMode) result = static_cast<Real>(RoundReal(result));
    // The flags are merged, so a mark such as an unresolved label on either operand reaches the
    // result.
    ValueToken t{static_cast<std::uint8_t>(l.flags | r.flags), result};
    StoreToken(s.data + i, t);
    s.erase(i + kTokenSize, consumed - kTokenSize);
  }
}

// Removes what folding leaves behind. SignAndStringPass turns a leading -5 into a plus and a
// negated token, and that plus has to go at the start of the text or after a comma or '#'.
void CleanUpPass(Str255& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == kTokenMark) {
      i += kTokenSize;
      continue;
    }
    if (c == '"') {
      i = SkipQuotedText(s, i);
      continue;
    }
    if ((c == '(' || c == kParenOpen) && s.at(i + 1) == ' ') {
      s.erase(i + 1, 1);
      continue;
    }
    if ((c == ',' || c == '#') && (s.at(i + 1) == '+' || s.at(i + 1) == '-') && TokenAt(s, i + 2)) {
      if (s[i + 1] == '-') NegateToken(s, i + 2);
      s.erase(i + 1, 1);
      continue;
    }
    ++i;
  }
  // The first character has no comma or '#' before it for the loop to match, so it is handled
  // here.
  if (s.at(0) == '-' && TokenAt(s, 1)) {
    NegateToken(s, 1);
    s.erase(0, 1);
  } else if (s.at(0) == '+') {
    s.erase(0, 1);
  }
}

}  // namespace

namespace {
// True when no pass below can change the text: none of its bytes (token bytes included, which
// only sends a few lines the long way) is an operator or a quote, and no parenthesis is
// followed by a blank.
bool NothingToEvaluate(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // A '#' needs no test: it acts after a folded operator or before a sign, and both are caught
    // here.
    if (c == '+' || c == '-' || c == '*' || c == '/' || c == '"') return false;
    if ((c == '(' || c == kParenOpen) && i + 1 < s.size() && s[i + 1] == ' ') return false;
  }
  return true;
}
}  // namespace

Str255 EvaluateExpression(std::string_view text) {
  if (NothingToEvaluate(text)) return Str255(text);
  Str255 s(text);
  while (!s.empty() && (s[0] == '*' || s[0] == '/')) s.erase(0, 1);
  // Signs must be settled before anything is combined, and products before sums; the clean-up
  // comes last because the folding passes leave signs behind.
  SignAndStringPass(s);
  CombinePass(s, '*', '/');
  CombinePass(s, '+', '-');
  CleanUpPass(s);
  return s;
}

namespace {

// The dot and the dollar sign are absent, so "1.5", ".NAME" and "$X" stay whole. The token mark is
// present, so a word ends where a token starts.
bool IsWordBreak(char c) {
  switch (c) {
    case '\r': case ',': case '+': case '-': case '*': case '/': case '(': case ')': case '#':
    case '"': case ' ': case '\x01': case '\x02': case '\x03':
      return true;
    default:
      return false;
  }
}

void ReplaceWords(Str255& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == kTokenMark) {
      i += kTokenSize;
      continue;
    }
    if (c == '"') {
      i = SkipQuotedText(s, i);
      continue;
    }
    if (IsWordBreak(c)) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < s.size() && !IsWordBreak(s[i])) ++i;
    // This holds for a word in the very first column; i already stands behind it.
    if (start == 0) continue;  // the mnemonic is never replaced
    std::string_view word = s.view().substr(start, i - start);
    // The label table is asked first, so a name that also reads as a number means the label.
    std::int32_t index = FindLabel(word);
    ValueToken t;
    if (index >= 0) {
      // Lets DefineCompleted notice that a value which changes later in the pass has already been
      // relied on.
      MarkLabelUsed(static_cast<std::uint32_t>(index));
      const LabelRecord& r = LabelAt(static_cast<std::uint32_t>(index));
      t = {r.flags, r.value};
    } else if (IsNumberLiteral(word)) {
      t = {0, ConvertNumberToken(word)};
    } else {
      // Unknown words stay as text and raise no error here.
      continue;
    }
    std::size_t len = i - start;
    // A token may be longer or shorter than the word, so i is set anew from the start: "5" grows
    // from 1 byte to 6.
    if (ReplaceWithToken(s, start, len, t)) i = start + kTokenSize;
  }
}

bool OneToken(const Str255& r) { return r.size() == kTokenSize && r[0] == kTokenMark; }

// Decides whether parentheses group or belong to the operand. In (2+3)*4 they vanish and leave
// 5*4; a whole operand (2+3) keeps them as kParenOpen and kParenClose around the 5. Those marks
// differ from '(' and are not evaluated again, so each replacement leaves one '(' fewer and the
// scan ends.
void EvaluateParentheses(Str255& s) {
  std::size_t item_start = 0;
  std::size_t i = 0;
  std::size_t expr_start = std::string_view::npos;
  std::size_t open = std::string_view::npos;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      i = SkipQuotedText(s, i);
      continue;
    }
    if (c == kTokenMark) {
      if (expr_start == std::string_view::npos) expr_start = i;
      i += kTokenSize;
      continue;
    }
    if (c == ',') {
      item_start = i + 1;
      expr_start = open = std::string_view::npos;
      ++i;
      continue;
    }
    // Remembers where the expression of this item begins, to tell a parenthesis that opens it from
    // one further in, as in 2*(3+4).
    if ((IsArith(c) || c == '#' || c == '(' || c == kParenOpen) && expr_start == std::string_view::npos) expr_start = i;
    if (c == '(') open = i;
    if (c == ')' && open != std::string_view::npos) {
      // As open holds the latest '(', the first ')' met closes the innermost pair.
      Str255 r = EvaluateExpression(s.view().substr(open + 1, i - open - 1));
      char next = s.at(i + 1);
      bool whole_operand = open == expr_start && (next == ',' || i + 1 >= s.size());
      Str255 piece;
      if (OneToken(r) && !whole_operand) {
        // Keeps a mnemonic apart from its operand: DB(1+2)*3 becomes DB, a blank and the token for
        // 3, then *3.
        bool keep_blank = item_start == 0 && open == expr_start && open > 0 && s[open - 1] != ' ';
        if (keep_blank) piece.push_back(' ');
        piece.append_cut(r.view());
      } else {
        piece.push_back(kParenOpen);
        piece.append_cut(r.view());
        piece.push_back(kParenClose);
        // The two marks add to the result, so more than 253 characters cannot fit.
        if (r.size() + 2 > 255) {
          AssemblyError(CurrentLineText.view(), "To Long Line");
          return;
        }
      }
      if (!s.replace(open, i - open + 1, piece.view())) {
        AssemblyError(CurrentLineText.view(), "To Long Line");
        return;
      }
      // Goes back to the start of the item, because an enclosing '(' was overwritten in open and
      // has to be found again.
      i = item_start;
      expr_start = open = std::string_view::npos;
      continue;
    }
    ++i;
  }
}

}  // namespace

Str255 SubstituteExpressions(std::string_view line) {
  Str255 s(line);
  // Words come first, since the later stages calculate with tokens and not with names or digits.
  ReplaceWords(s);
  // Only a '(' starts the evaluation of a parenthesised part.
  if (s.view().find('(') != std::string_view::npos) EvaluateParentheses(s);
  return EvaluateExpression(s.view());
}

// ---- math directive ----

namespace {

// Indexed by the letter itself. Nonzero means the temporary holds a value still to be used;
// MathDirective clears the table for each formula.
std::uint8_t g_register_in_use[256];

// Bit k of a mask keeps record byte k. 3FE03H keeps bytes 0, 1 and 9 to 17: a one-byte left
// operand and a full eight-byte right one. Unlisted combinations keep all 18 bytes.
std::uint32_t MaskEntry(std::uint32_t index) {
  switch (index) {
    case 0x11: case 0x12: case 0x91: case 0xD1: case 0xD2: return 0x3FE03;
    case 0x22: case 0xE2: return 0x3FE61;
    case 0x41: case 0x42: case 0x61: case 0x71: case 0x72: return 0x007FF;
    case 0x51: case 0x52: return 0x00603;
    case 0x62: return 0x00661;
    case 0x82: case 0xB2: return 0x0C3FF;
    case 0x92: return 0x0C203;
    case 0xA2: return 0x0C261;
    default: return 0x3FFFF;
  }
}

// A missing variable reads as 0. The name is looked up as given, without a scope prefix.
Real MathVariable(std::string_view name) {
  std::int32_t i = FindCompletedLabel(name);
  return i < 0 ? 0.0f : LabelAt(static_cast<std::uint32_t>(i)).value;
}

void EmitRecord(const std::uint8_t* record, std::uint32_t format, std::uint32_t& length) {
  std::uint32_t mask = MathEmissionMask(format, record[0]);
  for (int k = 0; k < 18; ++k) {
    if (mask & (1u << k)) {
      // Dropped bytes leave no gap, because length grows just for the bytes written.
      EmitByte(CurAddr + length, record[k]);
      ++length;
    }
  }
}

// Applies the sign rules of SignAndStringPass to plain text, before any operand is encoded. A
// minus after '*' or '/' stays as the sign of its operand.
void FoldSigns(Str255& s) {
  std::size_t i = 0;
  while (i + 1 < s.size()) {
    char c = s[i], n = s[i + 1];
    if ((c == '-' && n == '-') || (c == '+' && n == '+')) {
      s.erase(i, 1);
      s[i] = '+';
    } else if ((c == '-' && n == '+') || (c == '+' && n == '-')) {
      s.erase(i, 1);
      s[i] = '-';
    } else if ((c == '*' || c == '/') && n == '+') {
      s.erase(i + 1, 1);
    } else {
      ++i;
    }
  }
}

bool IsMathOp(char c) { return c == '+' || c == '-' || c == '*' || c == '/' || c == '='; }

// An operator character that is not the sign of the operand it starts.
bool IsOperatorAt(std::string_view g, std::size_t i) {
  if (!IsMathOp(g[i])) return false;
  if (g[i] == '*' || g[i] == '/' || g[i] == '=') return true;
  // In "(-a*-b)" both minus signs follow '(' or an operator and belong to the operands; in "(a-b)"
  // the minus is an operator.
  return i > 0 && g[i - 1] != '(' && !IsMathOp(g[i - 1]);
}

int OpCode(char c) {
  switch (c) {
    case '+': return 0;
    case '-': return 1;
    case '*': return 2;
    case '/': return 3;
    default: return 4;
  }
}

// Turns a reduced group such as "(b)" back into a plain operand, so ((a)*3) becomes (a*3).
void RemoveSingleCharParens(Str255& s) {
  std::size_t i = 0;
  while (i + 2 < s.size()) {
    if (s[i] == '(' && s[i + 2] == ')' && s[i + 1] != '(' && s[i + 1] != ')') {
      s.erase(i + 2, 1);
      s.erase(i, 1);
    } else {
      ++i;
    }
  }
}

void FreeIfTemporary(std::string_view operand) {
  if (operand.size() == 1 && operand[0] >= 'a' && operand[0] <= 'z')
    g_register_in_use[static_cast<unsigned char>(operand[0])] = 0;
}

// Reduces one ready operation of group g; false when no operator is left.
bool ReduceOne(Str255& g, std::uint32_t format, std::uint32_t& length, bool& failed) {
  std::string_view v = g.view();
  std::size_t ready = std::string_view::npos, pending = std::string_view::npos;
  // The scan leaves out the group's own parentheses. In 1+2*3 it picks '*'; in 1+2+3*4 the second
  // '+' shows that the first is ready, which keeps fewer temporaries alive.
  for (std::size_t i = 1; i + 1 < v.size(); ++i) {
    if (!IsOperatorAt(v, i)) continue;
    if (v[i] == '*' || v[i] == '/') {
      ready = i;
      break;
    }
    if (pending != std::string_view::npos) {
      ready = pending;
      break;
    }
    pending = i;
  }
  if (ready == std::string_view::npos) ready = pending;
  if (ready == std::string_view::npos) return false;
  // In (1+2*3) the '*' is at 4, so left_start moves back to 3 and right_end on to 6, giving "2"
  // and "3".
  std::size_t left_start = ready;
  while (left_start > 1 && !IsOperatorAt(v, left_start - 1)) --left_start;
  std::size_t right_end = ready + 1;
  if (right_end < v.size() - 1 && (v[right_end] == '+' || v[right_end] == '-')) ++right_end;
  while (right_end < v.size() - 1 && !IsOperatorAt(v, right_end)) ++right_end;
  std::string left(v.substr(left_start, ready - left_start));
  std::string right(v.substr(ready + 1, right_end - ready - 1));
  // Operands are freed before the destination is chosen, so a result can reuse the register of its
  // own operand and the last one of a formula ends up in 'a'.
  FreeIfTemporary(left);
  FreeIfTemporary(right);
  char dest = 0;
  for (char c = 'a'; c <= 'z'; ++c)
    if (!g_register_in_use[static_cast<unsigned char>(c)]) {
      dest = c;
      break;
    }
  if (!dest) {
    AssemblyError(CurrentLineText.view(), "Math Expression Too Complex");
    AssemblyStatus |= kStatusError;
    failed = true;
    return false;
  }
  g_register_in_use[static_cast<unsigned char>(dest)] = 1;
  std::uint8_t record[18] = {};
  std::uint8_t dest_number = static_cast<std::uint8_t>(dest - 'a' + 1);
  RaiseMathRegMax(dest_number);
  std::uint8_t right_kind = EncodeMathOperand(record, 10, right);
  std::uint8_t left_kind = EncodeMathOperand(record, 1, left);
  // Byte 0 joins the destination with the operand kinds, the right one shifted up by two bits:
  // destination b with two register operands is 2 + 10H + 40H = 52H.
  record[0] = static_cast<std::uint8_t>(dest_number | left_kind | (right_kind * 4));
  record[9] = static_cast<std::uint8_t>(OpCode(v[ready]));
  // The extra bit changes the emission mask: a=5 in format 1 gives 31H, which is unlisted in
  // MaskEntry, so the full record is written.
  if (format < 2 && left_kind == 0x10 && v[ready] == '=') record[0] |= 0x20;
  EmitRecord(record, format, length);
  // The operation shrinks to one letter, so the group loses an operator per call and the caller's
  // loop ends. The view v must not be used after this.
  g.replace(left_start, right_end - left_start, std::string_view(&dest, 1));
  return true;
}

void MathConstant(std::string_view text, std::uint32_t& length) {
  Str255 s = NormaliseLineStage2(NormaliseLineStage1(text).view());
  while (s.size() >= 2 && s[0] == '(' && s[s.size() - 1] == ')') {
    s.erase(s.size() - 1, 1);
    s.erase(0, 1);
  }
  // "0-5" is read as the signed literal -5, as no arithmetic is done here.
  if (s.view().substr(0, 2) == "0-") s.erase(0, 1);
  double sign = 1.0;
  if (s.at(0) == '-' || s.at(0) == '+') {
    if (s[0] == '-') sign = -1.0;
    s.erase(0, 1);
  }
  // Labels are not looked up here, and a failure emits no bytes.
  if (!IsNumberLiteral(s.view())) {
    AssemblyError(CurrentLineText.view(), "Bad Math Data");
    AssemblyStatus |= kStatusError;
    return;
  }
  std::uint8_t bytes[8];
  StoreFixedPoint(bytes, static_cast<Real>(sign * static_cast<double>(EvalRealOperand(s.view()))));
  for (std::uint8_t b : bytes) {
    EmitByte(CurAddr + length, b);
    ++length;
  }
}

}  // namespace

// The low digit of the index is the format and the high digit holds the operand kinds from byte 0.
std::uint32_t MathEmissionMask(std::uint32_t format, std::uint8_t byte0) {
  return MaskEntry((format & 15) | (byte0 & 0xF0));
}

// Keeps the highest register number seen; without the label nothing is recorded.
void RaiseMathRegMax(std::uint32_t n) {
  std::int32_t i = FindCompletedLabel("$VURN.MATH.REGMAX");
  if (i < 0) return;
  if (static_cast<Real>(n) > LabelAt(static_cast<std::uint32_t>(i)).value)
    SetLabelValue(static_cast<std::uint32_t>(i), static_cast<Real>(n));
}

void StoreFixedPoint(std::uint8_t* at, Real value) {
  double v = static_cast<double>(value);
  std::int64_t whole = TruncReal(v);
  // Values beyond 64 bits (and infinities) keep only their saturated integer part.
  double frac = std::fabs(v) < 9.2e18 ? v - static_cast<double>(whole) : 0.0;
  // Converting a negative double straight to an unsigned type is undefined, so it goes through a
  // signed 64-bit value. For 2.5 the fraction is 80000000H and the bytes are 00 00 00 80 02 00 00
  // 00.
  std::uint32_t f = static_cast<std::uint32_t>(static_cast<std::int64_t>(frac * 4294967296.0));
  std::uint32_t w = static_cast<std::uint32_t>(whole);
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<std::uint8_t>(f >> (8 * i));
    at[4 + i] = static_cast<std::uint8_t>(w >> (8 * i));
  }
}

// Writes the operand at offset and returns its kind for byte 0: 10H for a register, 20H for a
// label in the memory block, 0 for a constant. A register fills one byte, the others eight.
std::uint8_t EncodeMathOperand(std::uint8_t* record, std::size_t offset, std::string_view text) {
  if (text.size() == 1 && text[0] >= 'a' && text[0] <= 'z') {
    record[offset] = static_cast<std::uint8_t>(text[0] - 'a' + 1);
    RaiseMathRegMax(record[offset]);
    return 0x10;
  }
  // A label with a one-letter name takes precedence over the register of that letter. With a
  // register pointer of 1, C becomes 2 + 1 = 3.
  if (text.size() == 1 && text[0] >= 'A' && text[0] <= 'Z' && FindLabel(text) < 0) {
    std::uint32_t n = static_cast<std::uint32_t>(text[0] - 'A') + RoundToU32(MathVariable("$VURN.MATH.REGPTR"));
    record[offset] = static_cast<std::uint8_t>(n);
    RaiseMathRegMax(n + 1);
    return 0x10;
  }
  double sign = 1.0;
  std::string_view name = text;
  if (!name.empty() && (name[0] == '-' || name[0] == '+')) {
    if (name[0] == '-') sign = -1.0;
    name.remove_prefix(1);
  }
  Real value = 0.0f;
  std::uint8_t kind = 0;
  std::int32_t index = FindLabel(name);
  if (index >= 0) {
    MarkLabelUsed(static_cast<std::uint32_t>(index));
    value = LabelAt(static_cast<std::uint32_t>(index)).value;
    std::uint32_t memval = RoundToU32(MathVariable("$VURN.MATH.MEMVAL"));
    // The label counts as memory when it shares its upper 16 bits with the memory variable: 21234H
    // matches 20000H.
    if ((RoundToU32(value) >> 16) == (memval >> 16)) kind = 0x20;
  } else if (IsNumberLiteral(name)) {
    value = EvalRealOperand(name);
  } else {
    // After the error a zero is still stored, so the caller gets a complete record.
    AssemblyError(CurrentLineText.view(), "Math Label Not Found");
    AssemblyStatus |= kStatusError | kStatusUnresolved;
  }
  StoreFixedPoint(record + offset, static_cast<Real>(sign * static_cast<double>(value)));
  return kind;
}

void MathDirective(std::string_view text, std::uint32_t format, std::uint32_t& length) {
  if (format == 255) {
    MathConstant(text, length);
    return;
  }
  std::string wrapped = "(";
  // 253 characters and the two parentheses fill a line of 255. The outer pair makes the whole
  // formula the last group to be reduced.
  wrapped += text.substr(0, 253);
  wrapped += ")";
  Str255 s = NormaliseLineStage2(NormaliseLineStage1(wrapped).view());
  std::memset(g_register_in_use, 0, sizeof g_register_in_use);
  FoldSigns(s);
  // (1+2)*3 runs as ((1+2)*3), ((a)*3), (a*3) and (a). The limit on rounds ends the loop for text
  // that never gets there.
  for (int round = 0; round < 100 && !s.empty() && s.view() != "(a)"; ++round) {
    RemoveSingleCharParens(s);
    std::size_t close = s.view().find(')');
    if (close == std::string_view::npos) break;
    // The first ')' and the nearest '(' before it enclose a group without inner parentheses.
    std::size_t open = s.view().rfind('(', close);
    if (open == std::string_view::npos) break;
    Str255 group(s.view().substr(open, close - open + 1));
    bool has_op = false;
    for (std::size_t i = 1; i + 1 < group.size(); ++i) has_op = has_op || IsMathOp(group[i]);
    // A lone operand has nothing to reduce, so "(12)" becomes "(a=12)" and still emits a record
    // that loads it.
    if (!has_op && !group.insert(1, "a=")) break;
    bool failed = false;
    while (ReduceOne(group, format, length, failed)) {
    }
    // Bytes already emitted stay counted in length.
    if (failed) return;
    s.replace(open, close - open + 1, group.view());
  }
}

}  // namespace vurn
