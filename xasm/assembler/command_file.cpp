/*
 * Compiles a command-instructions file into the record table and one byte pool, to which the
 * records point by offset. CompileCommandFile picks a compiler for each line by its first
 * characters. A template line opens a record and makes it current; the encoding, program and T
 * lines after it fill that record, so their order in the file matters. Command macros go to the
 * macro text buffer instead of the pool. A fault goes through Fatal, which sets g_stopped; the
 * helpers then return at once and the line loop ends.
 */
#include "command_file.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "expressions.h"
#include "line_reader.h"
#include "listing.h"

namespace vurn {

namespace {

CommandRecord g_commands[kCommandCapacity];
// Byte 0 is kept at zero. An offset of 0 in a record therefore means none, and it can still be
// read: as a template it is the empty text, as a program it is the end operation.
std::uint8_t g_pool[kCommandPoolSize];
std::uint32_t g_pool_used = 0;
std::uint32_t g_command_count = 0;  // records in use: the table is filled densely from index 0

// Set when a fatal fault ended the compile (the program normally ends there).
bool g_stopped = false;

// Where the compiler is: the 1-based number and the text of the line read last.
std::uint32_t g_line_number = 0;
Str255 g_line_text;

// A fault of the command file: the message, the file's name and line, then the program ends.
void Fatal(std::string_view message) {
  Console& c = AssemblerConsole();
  c.SetColour(12);
  c.Write(message);
  c.LineEnd();
  ReportErrorPlace(PrintableText(LoadedCommandFile.view()), g_line_number, g_line_text.view());
  // Set before EndProgram, so that a compile that goes on after the call stops at its next loop
  // test. Callers must return right after Fatal.
  g_stopped = true;
  EndProgram(1);
}

// Appends all n bytes or none. Callers note g_pool_used before the call, as that is the offset of
// the new data.
bool PoolAppend(const void* data, std::size_t n) {
  if (g_pool_used + n > kCommandPoolSize) {
    Fatal("In Command File BUFFER FULL !!!");
    return false;
  }
  std::memcpy(g_pool + g_pool_used, data, n);
  g_pool_used += static_cast<std::uint32_t>(n);
  return true;
}

// A single 0xFF byte is how ExtractWord answers when there are no more words. An empty word is not
// the end: the loops skip it and go on.
bool IsNone(const Str255& w) { return w.size() == 1 && w.uat(0) == 0xFF; }

// The fields of "a:b.c.d" style words.
struct WordParts {
  Str255 head;        // before the ':'
  Str255 field[4];    // after the ':', split at '.'
  bool has[4] = {};
};

// For 8:n.16.1 the head is 8 and the fields are n, 16 and 1. Without a colon the whole word is the
// head, and text after a fourth dot is dropped. The has flags tell a field that is present but
// empty from one that is absent.
WordParts SplitWord(std::string_view word) {
  WordParts p;
  std::size_t colon = word.find(':');
  p.head.assign(word.substr(0, colon));
  if (colon == std::string_view::npos) return p;
  std::string_view rest = word.substr(colon + 1);
  for (int k = 0; k < 4; ++k) {
    std::size_t dot = rest.find('.');
    p.field[k].assign(rest.substr(0, dot));
    p.has[k] = true;
    if (dot == std::string_view::npos) break;
    rest = rest.substr(dot + 1);
  }
  return p;
}

std::uint32_t g_current = 0;  // the most recent template record

// The text after the colon is split at its first dot: 11.7 stores 11 and 7, and 11 alone stores 11
// and 0. Both values are cut to a byte. A word without a colon leaves the record as it is.
void CompileTLine(const Str255& line) {
  Str255 word = ExtractWord(line.view(), " ", 0);
  std::size_t colon = word.view().find(':');
  if (colon == std::string_view::npos) return;
  std::string_view rest = word.view().substr(colon + 1);
  std::size_t dot = rest.find('.');
  g_commands[g_current].first_t = static_cast<std::uint8_t>(EvalIntegerOperand(rest.substr(0, dot)));
  g_commands[g_current].second_t =
      static_cast<std::uint8_t>(dot == std::string_view::npos ? 0 : EvalIntegerOperand(rest.substr(dot + 1)));
}

// Each word becomes five bytes: the operation number and the operands a to d. Operands a, c and d
// are stored as the code of their first character, so the digit 0 is kept as 0x30 and the matcher
// has to subtract '0'. Only b can be evaluated as a number.
void CompileProgramLine(const Str255& line) {
  std::string_view rest = line.view().substr(1);
  std::uint32_t start = g_pool_used;
  for (std::size_t n = 0;; ++n) {
    Str255 word = ExtractWord(rest, " ,", n);
    if (IsNone(word)) break;
    if (word.empty()) continue;
    if (word.view().find(':') == std::string_view::npos) {
      Fatal("In Command File BYTECODE WORD WITHOUT ':' !!!");
      return;
    }
    WordParts p = SplitWord(word.view());
    std::uint8_t op[5] = {};
    op[0] = static_cast<std::uint8_t>(EvalIntegerOperand(p.head.view()));
    op[1] = p.field[0].uat(0);
    op[3] = p.field[2].uat(0);
    op[4] = p.field[3].uat(0);
    Str255 b = p.field[1];
    bool negative = b.at(0) == '-';
    if (negative) b.erase(0, 1);
    // A numeric b is spread over b, c and d, lowest byte first, which is the form kConstant reads.
    // For -2 the bytes are FE FF FF. A c or d written in the file takes precedence over the upper
    // bytes.
    if (IsNumberLiteral2(b.view())) {
      std::uint32_t v = static_cast<std::uint32_t>(EvalIntegerOperand(b.view()));
      if (negative) v = 0u - v;
      op[2] = static_cast<std::uint8_t>(v);
      if (op[3] == 0) op[3] = static_cast<std::uint8_t>(v >> 8);
      if (op[4] == 0) op[4] = static_cast<std::uint8_t>(v >> 16);
    } else {
      op[2] = b.uat(0);
    }
    if (!PoolAppend(op, sizeof op)) return;
  }
  std::uint8_t end = 0;
  if (!PoolAppend(&end, 1)) return;
  // The offset is stored only after the end byte is in the pool, so a failed append leaves the
  // record unchanged. A second program line for the same template replaces the first.
  g_commands[g_current].program = start;
}

// The codes of doubled letters are the even numbers from 2 to 12.
bool IsDoublePlaceholder(std::uint8_t c) { return c != 0 && c <= kPlaceZZ && c % 2 == 0; }

// A word has the form position:source.width.extra, with position and width in bits. It becomes one
// or more five-byte fields: source code, position, width, the evaluated extra value and the
// constant byte. The record length follows from the field that reaches furthest, whatever the
// order of the words.
void CompileEncodingLine(const Str255& line) {
  std::uint8_t fields[255 * 5];
  std::size_t count = 0;
  std::uint32_t largest_end = 0;
  for (std::size_t n = 0;; ++n) {
    Str255 word = ExtractWord(line.view(), " ,", n);
    if (IsNone(word)) break;
    if (word.empty()) continue;
    WordParts p = SplitWord(word.view());
    const Str255& source = p.field[0];
    Str255 width = p.field[1];
    bool has_width = p.has[1] && !width.empty();
    // A doubled letter without a width stands for a 16-bit value.
    if (IsDoublePlaceholder(source.uat(0)) && !has_width) {
      width.assign("16");
      has_width = true;
    }
    std::uint32_t value = static_cast<std::uint32_t>(EvalIntegerOperand(source.view()));
    std::uint32_t bits;
    if (has_width) {
      bits = static_cast<std::uint32_t>(EvalIntegerOperand(width.view())) & 0xFF;
    } else {
      // Without a width a constant takes as many whole bytes as its value needs: 0x12 gives 8 bits
      // and 0x1234 gives 16.
      bits = 8;
      for (std::uint32_t v = value >> 8; v != 0; v >>= 8) bits += 8;
    }
    std::uint8_t el[5] = {};
    el[1] = static_cast<std::uint8_t>(EvalIntegerOperand(p.head.view()));
    el[2] = static_cast<std::uint8_t>(bits);
    el[3] = static_cast<std::uint8_t>(EvalIntegerOperand(p.field[2].view()));
    std::uint32_t end = el[1] + bits;
    if (end > largest_end) largest_end = end;
    std::uint8_t code = source.uat(0);
    // Codes 1 to 15 name a variable. Digits and other printable text lie above them and are taken
    // as a constant.
    if (code != 0 && code < kFieldConstant) {
      el[0] = code;
    } else {
      el[0] = kFieldConstant;
      el[4] = static_cast<std::uint8_t>(value);
    }
    // A constant wider than a byte becomes consecutive 8-bit fields, lowest byte first.
    int byte = 1;
    // The value 0x1234 at position 8 with width 16 gives the byte 34 at 8, then 12 at 16. Fields
    // that take a variable are stored once, whatever their width.
    while (true) {
      if (count >= 255) {
        Fatal("In Command File ENCODING TOO LONG !!!");
        return;
      }
      std::memcpy(fields + count * 5, el, 5);
      ++count;
      if (el[0] != kFieldConstant || el[2] <= 8) break;
      std::uint8_t* last = fields + (count - 1) * 5;
      std::uint8_t rest_width = static_cast<std::uint8_t>(last[2] - 8);
      last[2] = 8;
      el[1] = static_cast<std::uint8_t>(el[1] + 8);
      el[2] = rest_width;
      // Beyond the fourth byte the constant is filled with zeros, because shifting a 32-bit value
      // by 32 or more is undefined.
      el[4] = static_cast<std::uint8_t>(byte < 4 ? value >> (8 * byte) : 0);
      ++byte;
    }
  }
  // A line without fields would leave a record of length 0, which ends the table.
  if (count == 0 || largest_end == 0) return;
  std::uint32_t start = g_pool_used;
  if (!PoolAppend(fields, count * 5)) return;
  std::uint8_t end = 0;
  if (!PoolAppend(&end, 1)) return;
  g_commands[g_current].encoding = start;
  // Rounded up to whole bytes: a last bit end of 20 gives 27 / 8 = 3. The largest result is (255 +
  // 255 + 7) / 8 = 64, so it cannot be mistaken for the mark 0xFF.
  g_commands[g_current].length = static_cast<std::uint8_t>((largest_end + 7) / 8);
  // An encoding before any template makes record 0 a used record.
  if (g_current == g_command_count) ++g_command_count;
}

// The caller has already coded the placeholders. That must happen before the upper-casing here,
// after which an operand letter n could not be told from a literal N.
void CompileTemplateLine(const Str255& line) {
  std::uint32_t index = CountCommandRecords();
  if (index >= kCommandCapacity) {
    Fatal("In Command File TOO MANY COMMANDS !!!");
    return;
  }
  g_current = index;
  Str255 text = UpCaseStr(EncodeParens(NormaliseLineStage1(line.view(), false).view()).view());
  std::uint32_t start = g_pool_used;
  std::uint8_t end = 0;
  if (!PoolAppend(text.data, text.size()) || !PoolAppend(&end, 1)) return;
  // Length 0xFF marks the record as used although it has no encoding yet; a length of 0 would make
  // it a free one.
  g_commands[index] = CommandRecord{start, 0, 0, 0, 0, 0xFF};
  g_command_count = index + 1;
}

// Texts are stored as a length byte and the characters, growing upwards from MacroTextUsed.
// MacroTextTop is the limit, since finished command macros lie above it.
bool MacroTextAppend(std::string_view s) {
  if (MacroTextUsed + 1 + s.size() > MacroTextTop) {
    Fatal("In Command File MACRO BUFFER FULL !!!");
    return false;
  }
  MacroText()[MacroTextUsed] = static_cast<std::uint8_t>(s.size());
  std::memcpy(MacroText() + MacroTextUsed + 1, s.data(), s.size());
  MacroTextUsed += 1 + static_cast<std::uint32_t>(s.size());
  return true;
}

// Collects a command macro; its text is then moved to the top of the macro text buffer.
void CompileCommandMacro(const Str255& line, LineReader& reader) {
  // Command macros take records from the top downwards. The index wraps to 0xFFFFFFFF after record
  // 0, and a record with a name is already in use.
  if (NextCmdMacro == 0xFFFFFFFFu || MacroAt(NextCmdMacro).name != 0) {
    Fatal("In Command File TOO MANY MACROS !!!");
    return;
  }
  std::uint32_t before = MacroTextUsed;
  if (!MacroTextAppend(line.view().substr(1))) return;
  std::uint32_t body_lines = 0;
  bool closed = false;
  const std::uint32_t opening_line = g_line_number;
  while (!reader.AtEnd()) {
    Str255 body = reader.ReadLine(255);
    reader.SkipLineEnd();
    ++g_line_number;
    g_line_text = body;
    if (body.view().substr(0, 2) == "..") {
      closed = true;
      break;
    }
    if (!MacroTextAppend(body.view())) return;
    ++body_lines;
  }
  if (!closed) {
    // The fault is reported at the line that opened the macro, not at the end of the file where it
    // was noticed.
    g_line_number = opening_line;
    g_line_text = line;
    Fatal("In Command File MACRO NOT CLOSED !!!");
    return;
  }
  std::uint32_t size = MacroTextUsed - before;
  MacroRecord& m = MacroAt(NextCmdMacro);
  // Taking the text from the top leaves MacroTextUsed where it was before the macro, so the lower
  // part stays free for other macro text.
  MacroTextTop -= size;
  std::memmove(MacroText() + MacroTextTop, MacroText() + before, size);
  std::memset(MacroText() + before, 0, size);
  m.end = MacroTextTop + size;
  m.name = MacroTextTop;
  // Skips the length byte and the name: with a name line of 3 characters the body starts 4 bytes
  // after m.name.
  m.first = m.name + 1 + MacroText()[m.name];
  m.cursor = m.first;
  m.count = 1;
  m.definition_line = 0;
  m.last_line = body_lines;
  MacroTextUsed = before;
  --NextCmdMacro;
}

// Clears the records above NextCmdMacro. If that index has wrapped, adding 1 gives 0 and the whole
// table is cleared.
void FreeCommandMacros() {
  MacroTextTop = kMacroTextSize;
  for (std::uint32_t i = NextCmdMacro + 1; i < kMacroCapacity; ++i) MacroAt(i) = MacroRecord{};
  NextCmdMacro = 0xFFFF;
}

// The digits are aligned to the right, and the last one is option 1. After the prefix, 101 sets
// options 1 and 3 to '1', option 2 to '0' and the rest to '0'. At most 32 characters are taken, so
// option 33 is '0' here.
void ReadOptionLine(const Str255& line) {
  if (line.size() <= 6) {
    Fatal("In Command File EMPTY OPTION LINE !!!");
    return;
  }
  std::string tmp(32, '0');
  tmp += line.view().substr(6, 32);
  std::string_view last33 = std::string_view(tmp).substr(tmp.size() - 33);
  for (int k = 1; k <= 33; ++k) CfgOptions[k] = last33[33 - k];
}

void PrintSummary(std::uint32_t lines) {
  Console& c = AssemblerConsole();
  char buf[128];
  std::snprintf(buf, sizeof buf, "CMD Uses Buffer ... %u / %u (%6.2f%% )", g_pool_used, kCommandPoolSize,
                static_cast<double>(g_pool_used) / kCommandPoolSize * 100.0);
  c.Write(buf);
  c.LineEnd();
  std::snprintf(buf, sizeof buf, "CMD Found ... %u", CountCommandRecords());
  c.Write(buf);
  c.LineEnd();
  std::snprintf(buf, sizeof buf, "CMD Lines Compiled ... %u", lines);
  c.Write(buf);
  c.LineEnd();
}

}  // namespace

// Forgetting the file name is part of the reset, as CompileCommandFile does nothing for the name
// it already holds. Command macros are not touched here.
void ResetCommandTables() {
  LoadedCommandFile.clear();
  SetDefaultCfgOptions();
  std::memset(g_commands, 0, sizeof g_commands);
  std::memset(g_pool, 0, sizeof g_pool);
  g_pool_used = 0;
  g_current = 0;
  g_command_count = 0;
}

void LoadBuiltInCommandProgram() {
  ResetCommandTables();
  static constexpr std::uint8_t kProgram[17] = {0x00, 'L', 'O', 'A', 'D', 'C', 'M', 'D', ' ',
                                                0x7F, 0x00, 0x3E, 0x30, 0x00, 0x00, 0x00, 0x00};
  std::memcpy(g_pool, kProgram, sizeof kProgram);
  g_pool_used = sizeof kProgram;
  // The offsets are positions in kProgram, the template at 1 and the bytecode at 11. A change to
  // the template's length must move the second one too.
  g_commands[0] = CommandRecord{1, 0, 11, 0, 0, 0xFF};
  g_command_count = 1;
}

void CompileCommandFile(std::string_view file_name, bool first_pass) {
  // The name alone decides, so a later pass that names the same file keeps the compiled tables.
  if (file_name == LoadedCommandFile.view()) return;
  FreeCommandMacros();
  ResetCommandTables();
  LoadedCommandFile.assign(file_name);
  g_stopped = false;
  LineReader reader;
  if (!reader.Open(file_name)) return;
  g_pool[0] = 0;
  g_pool_used = 1;
  std::uint32_t lines = 0;
  g_line_number = 0;
  while (!reader.AtEnd() && !g_stopped) {
    Str255 line = reader.ReadLine(255);
    reader.SkipLineEnd();
    ++lines;
    ++g_line_number;
    g_line_text = line;
    if (line.empty()) continue;
    if (line[0] == '.') {
      // The macro compiler reads its body from the same reader. Those lines advance g_line_number
      // but are not counted in lines.
      CompileCommandMacro(line, reader);
      continue;
    }
    if (line[0] == ';') {
      if (line.view().substr(1, 5) == " CFG:") ReadOptionLine(line);
      continue;
    }
    // The coded line serves encodings, programs and T lines. A template is coded again from the
    // original text, for the reason given below.
    Str255 coded = EncodePlaceholders(line.view());
    if (coded[0] == ' ' && coded.at(1) == 'T') CompileTLine(coded);
    else if (coded[0] == ' ') CompileEncodingLine(coded);
    else if (coded[0] == '>') CompileProgramLine(coded);
    // Tabs are expanded before the placeholders are coded: the code of y is the tab byte.
    else CompileTemplateLine(EncodePlaceholders(ExpandTabs(line.view()).view()));
  }
  reader.Close();
  if (first_pass && !g_stopped) PrintSummary(lines);
}

std::uint32_t CountCommandRecords() { return g_command_count; }

// The capacity is a power of two, so the mask keeps an index inside the table: 65536 gives record
// 0. Callers that need to detect the end must test the index themselves.
const CommandRecord& CommandAt(std::uint32_t index) { return g_commands[index & (kCommandCapacity - 1)]; }

std::string_view CommandTemplateText(std::uint32_t index) {
  if (index >= kCommandCapacity || g_commands[index].length == 0) return {};
  std::uint32_t off = g_commands[index].tmpl;
  if (off >= kCommandPoolSize) return {};
  const char* p = reinterpret_cast<const char*>(g_pool + off);
  // The search for the end byte stops at the end of the pool.
  return std::string_view(p, strnlen(p, kCommandPoolSize - off));
}

const std::uint8_t* CommandPoolData() { return g_pool; }
std::uint32_t CommandPoolUsed() { return g_pool_used; }

// Doubled letters are tried before single ones, so nnn becomes the code of nn followed by that of
// n. The lower-case letters n, m, s, x, y and z are replaced wherever they stand, so literal text
// has to use upper case.
Str255 EncodePlaceholders(std::string_view text) {
  static constexpr struct {
    char letter;
    std::uint8_t single, pair;
  } kCodes[] = {{'n', kPlaceN, kPlaceNN}, {'m', kPlaceM, kPlaceMM}, {'s', kPlaceS, kPlaceSS},
                {'x', kPlaceX, kPlaceXX}, {'y', kPlaceY, kPlaceYY}, {'z', kPlaceZ, kPlaceZZ}};
  Str255 s(text);
  for (std::size_t i = 0; i < s.size(); ++i) {
    for (const auto& c : kCodes) {
      if (s[i] == c.letter && s.at(i + 1) == c.letter) {
        s.erase(i, 1);
        s[i] = static_cast<char>(c.pair);
      }
    }
    for (const auto& c : kCodes)
      if (s[i] == c.letter) s[i] = static_cast<char>(c.single);
  }
  return s;
}

// The matcher compares bytes, so a parenthesis matches only where the line carries the same code
// as the template.
Str255 EncodeParens(std::string_view text) {
  Str255 s(text);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '(') s[i] = kParenOpen;
    else if (s[i] == ')') s[i] = kParenClose;
  }
  return s;
}

}  // namespace vurn
