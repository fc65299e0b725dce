/*
 * Reads source lines from a file or archive member and rewrites them into the compact form that
 * later code parses. A caller pairs ReadLine with SkipLineEnd, because ReadLine stops in front of
 * the carriage return. Stage 1 settles tabs, quotes, comments and blanks; stage 2 upper-cases the
 * text and rewrites numbers, repeat words and LOW/HIGH, counting on the double quotes and single
 * blanks left by stage 1. Option characters switch single steps, and both stages consult the label
 * table as it stands at that moment. A line holds at most 255 characters; StrInsert and StrReplace
 * report text that would not fit.
 */
#include "line_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "expressions.h"
#include "labels.h"
#include "listing.h"

namespace vurn {

// ---- reader ----

bool LineReader::Open(std::string_view name, Archive& archive) {
  // Closing first lets one reader be reused for several files. When the file is missing, the false
  // below is reached only if the bound FinishProgramHook returns.
  Close();
  if (!ArchiveReset(file_, name, archive)) {
    MissingFile(name);
    return false;
  }
  open_ = true;
  pos_ = end_ = 0;
  return true;
}

// Makes at least one unread byte available, or returns false at the end of the data. The buffer is
// refilled only once it is used up, so pos_ and end_ delimit the unread bytes.
bool LineReader::Fill() {
  if (!open_) return false;
  if (pos_ < end_) return true;
  pos_ = 0;
  end_ = ArchiveBlockRead(file_, buffer_, sizeof buffer_);
  return end_ > 0;
}

// The buffer holds unsigned bytes, so a 0xFF in the file gives 255 and cannot be mistaken for the
// -1 of the end.
int LineReader::Peek() { return Fill() ? buffer_[pos_] : -1; }

bool LineReader::AtEnd() { return Peek() < 0; }

// The carriage return stays unread, so SkipLineEnd must follow or the next call returns an empty
// line. When a line is longer than max, its rest also stays in the reader until SkipLineEnd drops
// it. A line feed without a carriage return is ordinary text.
Str255 LineReader::ReadLine(std::size_t max) {
  Str255 line;
  if (max > 255) max = 255;
  // Whole runs of the buffer up to the carriage return, the limit or the buffer's end.
  while (line.size() < max && Fill()) {
    // Limited by both the space left in the line and the bytes left in the buffer, so neither the
    // search nor the copy runs past either one. A line that crosses a buffer boundary is put
    // together over several rounds.
    const std::size_t room = std::min(max - line.size(), end_ - pos_);
    const void* cr = std::memchr(buffer_ + pos_, '\r', room);
    const std::size_t n = cr ? static_cast<std::size_t>(static_cast<const unsigned char*>(cr) - (buffer_ + pos_)) : room;
    std::memcpy(line.data + line.size(), buffer_ + pos_, n);
    line.len = static_cast<std::uint8_t>(line.size() + n);
    pos_ += n;
    if (cr) break;
  }
  return line;
}

void LineReader::SkipLineEnd() {
  int c;
  while ((c = Peek()) >= 0 && c != '\r') ++pos_;
  if (c == '\r') {
    ++pos_;
    // Peek may refill the buffer here, so a carriage return and line feed split across two reads
    // still count as one line end.
    if (Peek() == '\n') ++pos_;
  }
}

void LineReader::Close() {
  if (open_) file_.Close();
  open_ = false;
  pos_ = end_ = 0;
}

void MissingFile(std::string_view name) {
  // AssemblyError keeps only the first error, so an earlier one must be cleared or the final
  // report would show that instead of the missing file.
  ClearFirstError();
  std::string msg = "File Not Found: ";
  msg += name;
  AssemblyError(name, msg);
  AssemblerConsole().LineEnd();
  ReportFinalError();
  EndProgram(1);
}

void EndProgram(int exit_code) {
  // A bound hook may return, in which case control goes back to the caller; code after EndProgram
  // must cope with that.
  if (FinishProgramHook) {
    FinishProgramHook(exit_code);
    return;
  }
  AssemblerConsole().Flush();
  std::exit(exit_code);
}

// ---- text helpers ----

namespace {
bool IsBlank(char c) { return c == ' '; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The sets are a few characters long: a plain loop beats a library search per character.
bool InSet(char c, std::string_view set) {
  for (char m : set)
    if (m == c) return true;
  return false;
}

// Index just past the double-quoted string that starts at i (or the end of the text).
std::size_t SkipQuoted(const Str255& s, std::size_t i) {
  ++i;
  while (i < s.size() && s[i] != '"') ++i;
  return i < s.size() ? i + 1 : i;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F'); }
bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '_' || c == '.' || c == '$' ||
         c == '@' || static_cast<unsigned char>(c) >= 0x80;
}
}  // namespace

// Returns field n, counted from 0, without its outer blanks. An empty field gives an empty string,
// while a field past the last gives the single character 0xFF: for "A,,B" and a comma, n = 1 gives
// "", n = 2 gives "B" and n = 3 gives 0xFF. Without delimiters the whole trimmed text is returned,
// whatever n is.
Str255 ExtractWord(std::string_view s, std::string_view delimiters, std::size_t n) {
  if (s.size() > 255) s = s.substr(0, 255);
  if (delimiters.empty()) return Str255(TrimBlanks(s));
  std::size_t pos = 0;
  for (std::size_t k = 0;; ++k) {
    while (pos < s.size() && IsBlank(s[pos])) ++pos;
    std::size_t start = pos;
    while (pos < s.size() && !InSet(s[pos], delimiters)) ++pos;
    if (k == n) return Str255(TrimBlanks(s.substr(start, pos - start)));
    if (pos >= s.size()) return Str255(std::string_view("\xFF", 1));
    ++pos;
  }
}

bool CharInSet(std::string_view s, std::size_t i, std::string_view set) {
  return i < s.size() && InSet(s[i], set);
}

bool StrInsert(std::string_view text, Str255& s, std::size_t pos) {
  if (s.insert(pos, text)) return true;
  AssemblyError(CurrentLineText.view(), "To Long Line");
  return false;
}

namespace {
// Replacement with the same overflow rule as StrInsert.
bool StrReplace(Str255& s, std::size_t pos, std::size_t n, std::string_view text) {
  if (s.replace(pos, n, text)) return true;
  AssemblyError(CurrentLineText.view(), "To Long Line");
  return false;
}
}  // namespace

std::string_view TakeRight(std::string_view s, std::size_t n) {
  return n >= s.size() ? s : s.substr(s.size() - n);
}

Str255 StringOfChar(char c, std::int64_t n) {
  Str255 s;
  if (n < 0) n = 0;
  if (n > 255) n = 255;
  std::memset(s.data, c, static_cast<std::size_t>(n));
  s.len = static_cast<std::uint8_t>(n);
  return s;
}

Str255 UpCaseStr(std::string_view s) {
  Str255 out(s);
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 32);
  return out;
}

// Width 0 or less writes the whole number. Otherwise exactly that many characters come out and
// high digits are dropped: 1234 in width 2 gives "34". The minus sign takes one position and
// precedes the fill, so -12 in width 4 with fill '0' gives "-012"; a negative number always keeps
// at least one digit position.
Str255 IntToDecPadded(std::int64_t width, std::int64_t value, char fill) {
  Str255 out;
  bool negative = value < 0;
  // Negating in unsigned arithmetic also gives the right magnitude for the smallest 64-bit value,
  // whose negation does not fit a signed one.
  std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  char digits[24];
  int nd = 0;
  do {
    digits[nd++] = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag != 0);
  if (negative) out.push_back('-');
  if (width <= 0) {
    while (nd > 0) out.push_back(digits[--nd]);
    return out;
  }
  std::int64_t w = negative ? width - 1 : width;
  if (w < 1) w = 1;
  // One position is kept for the sign, so the result stays within 255 characters.
  if (w > 254) w = 254;
  // The low w digits; positions above the number's own digits take the fill character.
  for (std::int64_t pos = w - 1; pos >= 0; --pos) out.push_back(pos < nd ? digits[pos] : fill);
  return out;
}

Str255 IntToDecPadded(std::int64_t width, std::int64_t value) { return IntToDecPadded(width, value, FillChar); }

std::string_view StripExtension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

std::string_view DirectoryPart(std::string_view name) {
  std::size_t sep = name.find_last_of("\\/");
  // The separator stays in the result, so a file name can be appended directly; a name without one
  // gives an empty directory.
  return sep == std::string_view::npos ? std::string_view() : name.substr(0, sep + 1);
}

// ---- stage 1 ----

namespace {

}  // namespace

Str255 ExpandTabs(std::string_view line) {
  if (line.find('\t') == std::string_view::npos) return Str255(line);
  Str255 s(line);
  Str255 out;
  for (std::size_t i = 0; i < s.size() && out.size() < 255; ++i) {
    if (s[i] != '\t') {
      out.push_back(s[i]);
      continue;
    }
    std::size_t col = out.size() + 1;
    // Tab stops are 8 columns apart. After "AB" the tab stands in column 3, the target is 8, and
    // six blanks put the next character in column 9.
    std::size_t target = ((col - 1) & ~std::size_t{7}) + 8;
    for (std::size_t c = col; c <= target && out.size() < 255; ++c) out.push_back(' ');
  }
  return out;
}

namespace {

// Converts apostrophes in pairs only and passes over text already in double quotes. An apostrophe
// without a partner ends the work and stays as it is.
void SingleToDoubleQuotes(Str255& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '"') {
      i = SkipQuoted(s, i);
    } else if (s[i] == '\'') {
      std::size_t j = i + 1;
      while (j < s.size() && s[j] != '\'') ++j;
      if (j >= s.size()) return;
      s[i] = '"';
      s[j] = '"';
      i = j + 1;
    } else {
      ++i;
    }
  }
}

// Only a colon in the first word counts: the first blank ends the search, so colons in operands
// survive.
void LabelColonToBlank(Str255& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ':') {
      s[i] = ' ';
      return;
    }
    if (s[i] == ' ') return;
  }
}

void StripComment(Str255& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '"') i = SkipQuoted(s, i);
    else if (s[i] == ';') {
      s.truncate(i);
      return;
    } else ++i;
  }
}

void RemoveQuotePairs(Str255& s) {
  std::size_t i = 0;
  while (i + 1 < s.size()) {
    // The index stays put after an erase, so four quotes in a row vanish completely. Two strings
    // that touch are joined: "AB""CD" becomes "ABCD".
    if (s[i] == '"' && s[i + 1] == '"') s.erase(i, 2);
    else ++i;
  }
}

// Tells a value from a mnemonic by a leading digit or dot, or by the label table. The answer can
// therefore change for the same line once the name has been entered as a label.
bool WordIsOperand(std::string_view word) {
  if (word.empty()) return false;
  if (IsDigit(word[0]) || word[0] == '.') return true;
  return FindLabel(word) >= 0;
}

// Removes blanks that carry no meaning, so that the remaining ones separate words. With B a known
// label, "MOV A, B + 1" becomes "MOV A,B+1". The start of the current word is tracked because a
// blank before an operator may go only if an operand stands in front of it.
void ApplyBlankRules(Str255& s) {
  std::size_t word_start = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      i = SkipQuoted(s, i);
      continue;
    }
    if (c == ' ') {
      char next = s.at(i + 1);
      if (next == ' ') {
        s.erase(i, 1);
        continue;
      }
      if (InSet(next, "/*-+") && next != 0) {
        if (WordIsOperand(s.view().substr(word_start, i - word_start))) {
          s.erase(i, 1);
          continue;
        }
        // After a word that is no operand, the sign belongs to the next value. The 0 turns it into
        // a subtraction or addition: "DB -1" becomes "DB 0-1" when DB is not a label.
        if (next == '+' || next == '-') StrInsert("0", s, i + 1);
      } else if (next == ')' || next == ',') {
        s.erase(i, 1);
        continue;
      }
      word_start = i + 1;
      ++i;
      continue;
    }
    if (InSet(c, ")(/*-+,")) {
      while (s.at(i + 1) == ' ') s.erase(i + 1, 1);
      word_start = i + 1;
    }
    ++i;
  }
}

}  // namespace

// The order matters. Leading blanks go first so the colon rule sees the first word, and
// apostrophes are converted before comments are cut, so that with option 2 on a semicolon between
// them is kept. Trimming before the blank rules removes the blank that stood in front of a
// comment.
Str255 NormaliseLineStage1(std::string_view line, bool expand_tabs) {
  Str255 s = expand_tabs ? ExpandTabs(line) : Str255(line);
  while (!s.empty() && s[0] == ' ') s.erase(0, 1);
  if (Option(2) == '1') SingleToDoubleQuotes(s);
  if (Option(6) == '0') LabelColonToBlank(s);
  StripComment(s);
  if (Option(10) == '1') RemoveQuotePairs(s);
  s.assign(TrimBlanks(s.view()));
  ApplyBlankRules(s);
  return s;
}

// ---- stage 2 ----

namespace {

void UpCaseOutsideQuotes(Str255& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '"') {
      i = SkipQuoted(s, i);
      continue;
    }
    if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 32);
    ++i;
  }
}

// A blank is not in the set, so digits followed by one are not rewritten.
bool EndsNumber(const Str255& s, std::size_t i) { return i >= s.size() || InSet(s[i], ",.+-/*)"); }

// Turns prefixed numbers into suffixed ones: with prefix '#', "#FF" becomes "0FFH", and "%101"
// becomes "101B". The leading 0 replaces the prefix and keeps a number such as FF from starting
// with a letter. Only capital hex digits are recognised, so the text must be upper-cased first.
void RewritePrefixedNumbers(Str255& s, char prefix) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '"') {
      i = SkipQuoted(s, i);
      continue;
    }
    if (s[i] == prefix) {
      std::size_t j = i + 1;
      while (j < s.size() && IsHexDigit(s[j])) ++j;
      if (j > i + 1 && EndsNumber(s, j)) {
        // p D...D -> 0 D...D H
        if (StrInsert("H", s, j)) s[i] = '0';
        i = j + 1;
        continue;
      }
    }
    if (s[i] == '%') {
      std::size_t j = i + 1;
      while (j < s.size() && (s[j] == '0' || s[j] == '1')) ++j;
      if (j > i + 1 && EndsNumber(s, j)) {
        // The digits move one place left over the percent sign and B takes the freed place, so the
        // length stays the same and overflow is impossible.
        std::memmove(s.data + i, s.data + i + 1, j - i - 1);
        s[j - 1] = 'B';
        i = j;
        continue;
      }
    }
    ++i;
  }
}

// EDUP becomes ".." and "DUP " becomes ".", the blank included, so "DUP 5" turns into ".5". The
// DUP inside an EDUP that did not qualify is left alone, because the E before it is a name
// character.
void RewriteRepeatKeywords(Str255& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '"') {
      i = SkipQuoted(s, i);
      continue;
    }
    std::string_view rest = s.view().substr(i);
    char before = i == 0 ? ' ' : s[i - 1];
    if (rest.substr(0, 4) == "EDUP" && (i == 0 || before == ' ' || before == ':') &&
        (rest.size() == 4 || rest[4] == ' ')) {
      s.replace(i, 4, "..");
      i += 2;
      continue;
    }
    if (rest.substr(0, 4) == "DUP " && !IsNameChar(before)) {
      s.replace(i, 4, ".");
      i += 1;
      continue;
    }
    ++i;
  }
}

// Replaces references enclosed in 0x13 characters. The body is a label name, then one fill
// character, then one width digit: body "N03" with N = 7 gives fill '0', width 3 and the text
// "007". A missing closing character ends the scan, and bodies that begin with "@." stay
// unchanged.
void ReplaceNumericLabelRefs(Str255& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '\x13') {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < s.size() && s[j] != '\x13') ++j;
    if (j >= s.size()) return;
    std::string_view body = s.view().substr(i + 1, j - i - 1);
    if (body.substr(0, 2) == "@.") {
      i = j + 1;
      continue;
    }
    std::int32_t index = body.size() >= 2 ? FindLabel(body.substr(0, body.size() - 2)) : -1;
    if (index < 0) {
      AssemblyError(s.view(), "Integer Numeric Label Not Found");
      AssemblyStatus |= kStatusError | kStatusUnresolved;
      i = j + 1;
      continue;
    }
    MarkLabelUsed(static_cast<std::uint32_t>(index));
    char fill = body[body.size() - 2];
    int width = body.back() - '0';
    // This value stays after the call, so the IntToDecPadded without a fill argument uses it until
    // FillChar is set again.
    FillChar = fill;
    Str255 text = IntToDecPadded(width, TruncReal(LabelAt(static_cast<std::uint32_t>(index)).value), fill);
    if (StrReplace(s, i, j - i + 1, text.view())) i += text.size();
    else i = j + 1;
  }
}

void SpaceAfterColonDots(Str255& s) {
  std::size_t pos = 0;
  while ((pos = s.view().find(":..", pos)) != std::string_view::npos) {
    if (!StrInsert(" ", s, pos + 1)) return;
    pos += 2;
  }
}

// Finds word at i outside quotes; the character before must not belong to a name.
bool KeywordAt(const Str255& s, std::size_t i, std::string_view word) {
  return s.view().substr(i, word.size()) == word && (i == 0 || !IsNameChar(s[i - 1]));
}

// Rewrites the two functions as suffix operators in three passes. "MOV A,LOW(X)" first becomes
// "MOV A,0+LOW(X)" and then "MOV A,0+(X)+0.1#". The first pass removes the blank before the
// parenthesis, because the later ones match only the closed-up spelling.
void RewriteLowHigh(Str255& s) {
  // Every rewrite below starts at the text LOW or HIGH.
  if (s.view().find("LOW") == std::string_view::npos && s.view().find("HIGH") == std::string_view::npos) return;
  // "HIGH (" and "LOW (" lose the blank.
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '"') {
      i = SkipQuoted(s, i);
      continue;
    }
    if (s.view().substr(i, 6) == "HIGH (" && KeywordAt(s, i, "HIGH")) s.erase(i + 4, 1);
    else if (s.view().substr(i, 5) == "LOW (" && KeywordAt(s, i, "LOW")) s.erase(i + 3, 1);
    ++i;
  }
  // " HIGH(" ",HIGH(" "#HIGH(" and the LOW forms get "0+" after their first character.
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '"') {
      i = SkipQuoted(s, i);
      continue;
    }
    if (InSet(s[i], " ,#") &&
        (s.view().substr(i + 1, 5) == "HIGH(" || s.view().substr(i + 1, 4) == "LOW(")) {
      if (StrInsert("0+", s, i + 1)) i += 2;
    }
    ++i;
  }
  // LOW(x) -> (x)+0.1#   HIGH(x) -> (x)+0.2#
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '"') {
      i = SkipQuoted(s, i);
      continue;
    }
    std::size_t kw = 0;
    const char* tail = nullptr;
    if (s.view().substr(i, 4) == "LOW(" && KeywordAt(s, i, "LOW")) kw = 3, tail = "+0.1#";
    else if (s.view().substr(i, 5) == "HIGH(" && KeywordAt(s, i, "HIGH")) kw = 4, tail = "+0.2#";
    if (!tail) {
      ++i;
      continue;
    }
    std::size_t open = i + kw;
    int depth = 0;
    std::size_t j = open;
    // Zero can stand for "not found", since a closing parenthesis lies at index 4 or higher.
    std::size_t close = 0;
    while (j < s.size()) {
      if (s[j] == '"') {
        j = SkipQuoted(s, j);
        continue;
      }
      if (s[j] == '(') ++depth;
      else if (s[j] == ')' && --depth == 0) {
        close = j;
        break;
      }
      ++j;
    }
    if (close == 0) {  // unbalanced: left alone
      ++i;
      continue;
    }
    if (s.size() - kw + 5 > 255) {
      AssemblyError(CurrentLineText.view(), "To Long Line");
      ++i;
      continue;
    }
    s.insert(close + 1, tail);
    s.erase(i, kw);
    // Stay at i: x may hold further LOW( or HIGH( forms.
  }
}

}  // namespace

Str255 NormaliseLineStage2(std::string_view line) {
  Str255 s(line);
  // Must come first: the steps below match capital letters only.
  UpCaseOutsideQuotes(s);
  char opt5 = Option(5);
  // Option 5 is '0' for off and '1' for '#'; another character is itself the prefix.
  if (opt5 != '0') RewritePrefixedNumbers(s, opt5 == '1' ? '#' : opt5);
  if (Option(7) == '1') RewriteRepeatKeywords(s);
  // Inside a macro definition the references stay in the text, so they are not fixed to the label
  // values of the moment. The colon step runs after the repeat words, so "X:EDUP" ends up as "X:
  // ..".
  if (MacroDefinitionDepth == 0) {
    ReplaceNumericLabelRefs(s);
    SpaceAfterColonDots(s);
  }
  if (Option(3) == '1') RewriteLowHigh(s);
  return s;
}

// ---- %name% substitution ----

Str255 FormatValue(std::string_view name, std::string_view format, std::string_view mask_text) {
  Str255 out;
  std::int32_t index = FindLabel(name);
  // The empty result tells SubstituteVariables that this text names no label.
  if (index < 0) return out;
  const LabelRecord& rec = LabelAt(static_cast<std::uint32_t>(index));
  // Width and mask may each be a label or an expression; a label of that name wins.
  auto number_of = [](std::string_view text) -> std::int64_t {
    std::int32_t i = FindLabel(text);
    if (i >= 0) return RoundReal(LabelAt(static_cast<std::uint32_t>(i)).value);
    return EvalIntegerOperand(text);
  };
  std::uint32_t mask = static_cast<std::uint32_t>(number_of(mask_text));
  std::string_view width_text = format.empty() ? format : format.substr(1);
  std::int64_t width = number_of(width_text);
  char code = format.empty() ? 'D' : format[0];
  // FillChar is global, so it is set to '0' for the formatting and put back before the return.
  char saved_fill = FillChar;
  FillChar = '0';
  switch (code) {
    case 'D': {
      // The masked 32 bits are read as a signed number, so 0xFFFFFFFF prints as -1 under the full
      // mask.
      std::int32_t v = static_cast<std::int32_t>(RoundToU32(rec.value) & mask);
      out = IntToDecPadded(width < 0 ? 0 : width, v, '0');
      break;
    }
    case 'H': {
      std::uint32_t v = RoundToU32(rec.value) & mask;
      char hex[9];
      std::snprintf(hex, sizeof hex, "%08X", v);
      std::string_view h(hex, 8);
      // Widths 1 to 8 keep the low digits: 255 with width 4 gives "00FF". Width 0 or less drops
      // leading zeros but keeps one digit, and a width above 8 gives all eight.
      if (width >= 1 && width <= 8) h = h.substr(8 - static_cast<std::size_t>(width));
      else if (width <= 0) {
        while (h.size() > 1 && h[0] == '0') h.remove_prefix(1);
      }
      out.assign(h);
      break;
    }
    case 'F': {
      std::int64_t ip = TruncReal(rec.value);
      std::int32_t masked = static_cast<std::int32_t>(static_cast<std::uint32_t>(ip) & mask);
      out = IntToDecPadded(width < 0 ? 0 : width, masked, '0');
      out.push_back('.');
      double frac = std::fabs(static_cast<double>(rec.value) - static_cast<double>(ip));
      char buf[32];
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(RoundReal(frac * 1000.0)));
      out.append_cut(buf);
      break;
    }
    case 'S':
    // Both codes give the label's stored name instead of its value.
    case 'L': out.assign(LabelName(static_cast<std::uint32_t>(index))); break;
    default: break;
  }
  FillChar = saved_fill;
  return out;
}

namespace {
std::size_t NextPercent(const Str255& line, std::size_t from) {
  for (std::size_t j = from; j < line.size(); ++j) {
    // A quote ends the search, so a %name% field cannot reach into or across a string.
    if (line[j] == '"') return std::string_view::npos;
    if (line[j] == '%') return j;
  }
  return std::string_view::npos;
}

Str255 FieldOr(std::string_view body, std::size_t n, std::string_view fallback) {
  Str255 f = ExtractWord(body, ",", n);
  if (f.empty() || (f.size() == 1 && f.uat(0) == 0xFF)) f.assign(fallback);
  return f;
}
}  // namespace

// Tries each later percent sign as the closing one until a body gives text, so a stray percent
// does not hide a field behind it. With N = 7, "%N,D3%" becomes "007" and position moves on by 3,
// past the inserted text, which is thus not scanned again. Format and mask default to D and all 32
// bits.
bool SubstituteVariables(std::size_t& position, Str255& line) {
  if (line.at(position) != '%') return true;
  for (std::size_t close = NextPercent(line, position + 1); close != std::string_view::npos;
       close = NextPercent(line, close + 1)) {
    Str255 body = UpCaseStr(line.view().substr(position + 1, close - position - 1));
    Str255 name = ExtractWord(body.view(), ",", 0);
    if (name.size() == 1 && name.uat(0) == 0xFF) name.clear();
    Str255 format = FieldOr(body.view(), 1, "D");
    Str255 mask = FieldOr(body.view(), 2, "0FFFFFFFFH");
    Str255 text = FormatValue(name.view(), format.view(), mask.view());
    // Used only when no label of this name supplied text.
    if (text.empty() && name.view() == "$VURN.COMPILE.FILENAME") text.assign(StripExtension(CurrentFileName.view()));
    if (text.empty()) continue;
    // On overflow the error has been reported and the line is unchanged; returning true makes the
    // caller move on instead of trying the same place again.
    if (!StrReplace(line, position, close - position + 1, text.view())) return true;
    position += text.size();
    return false;
  }
  return true;
}

}  // namespace vurn
