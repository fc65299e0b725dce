#include "macros.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "assemble_line.h"
#include "command_file.h"
#include "command_match.h"
#include "expressions.h"
#include "labels.h"
#include "line_reader.h"
#include "listing.h"
#include "output_image.h"

namespace vurn {

namespace {

MacroRecord g_macros[kMacroCapacity];
std::uint8_t g_macro_text[kMacroTextSize];

unsigned g_nesting = 0;   // expansions in progress
bool g_abort = false;     // the nesting limit was hit: unwind every expansion in progress
bool g_discard = false;   // the open definition did not fit: its lines are dropped until it closes

// Appends what fits (an empty view may carry no data pointer).
void AppendCut(Str255& s, std::string_view text) {
  if (!text.empty()) s.append_cut(text);
}

bool IsNoneWord(const Str255& w) { return w.size() == 1 && w.uat(0) == 0xFF; }

Str255 Word(std::string_view s, std::string_view delimiters, std::size_t n) {
  Str255 w = ExtractWord(s, delimiters, n);
  if (IsNoneWord(w)) w.clear();
  return w;
}

void ReportError(std::string_view message) {
  AssemblyError(CurrentLineText.view(), message);
  AssemblyStatus |= kStatusError;
}

std::string_view TextAt(std::uint32_t offset) {
  if (offset == 0 || offset >= kMacroTextSize) return {};
  std::uint32_t len = g_macro_text[offset];
  if (offset + 1 + len > kMacroTextSize) return {};
  return std::string_view(reinterpret_cast<const char*>(g_macro_text + offset + 1), len);
}

// Appends a length-prefixed text to the source macro text; false when it does not fit below
// the command macros.
bool AppendSourceText(std::string_view s) {
  if (static_cast<std::uint64_t>(MacroTextUsed) + 1 + s.size() > MacroTextTop) return false;
  g_macro_text[MacroTextUsed] = static_cast<std::uint8_t>(s.size());
  if (!s.empty()) std::memcpy(g_macro_text + MacroTextUsed + 1, s.data(), s.size());
  MacroTextUsed += 1 + static_cast<std::uint32_t>(s.size());
  return true;
}

// Frees the source records from index up to the first free one.
void FreeSourceRecordsFrom(std::uint32_t index) {
  for (std::uint32_t i = index; i <= NextCmdMacro && i < kMacroCapacity && g_macros[i].name != 0; ++i)
    g_macros[i] = MacroRecord{};
}

bool IsRepeatName(std::string_view name) { return name.size() == kTokenSize && name[0] == kTokenMark; }

// ---- argument slots ----

const char* Slot(unsigned k) { return MacroParamSlots[k < kMacroParamSlots ? k : kAddressSlot]; }
char* WritableSlot(unsigned k) {
  SaveMacroParamSlotsForWrite();
  return MacroParamSlots[k < kMacroParamSlots ? k : kAddressSlot];
}

void ClearArguments() {
  for (unsigned k = 0; k < kMacroArguments; ++k) WritableSlot(k)[0] = 0;
}

bool EndLabelFlag() {
  const char* s = Slot(kAddressSlot);
  return s[1 + static_cast<std::uint8_t>(s[0])] != 0;
}

void SetEndLabelFlag(bool on) {
  char* s = WritableSlot(kAddressSlot);
  s[1 + static_cast<std::uint8_t>(s[0])] = on ? 1 : 0;
}

// Argument text collected while a pattern is walked.
struct Argument {
  Str255 text;
  void add(std::string_view s) { AppendCut(text, s); }
};

// Copies a double-quoted string that starts at line[i] whole; returns the index past it.
std::size_t CopyQuoted(std::string_view line, std::size_t i, Str255& out) {
  std::size_t end = line.find('"', i + 1);
  end = end == std::string_view::npos ? line.size() : end + 1;
  AppendCut(out, line.substr(i, end - i));
  return end;
}

// The stop character of a capture: the next pattern byte after the capture mark that is not
// an optional-tail mark; 0 when the pattern ends there (the capture takes the rest).
char StopAfter(std::string_view pattern, std::size_t j) {
  while (j < pattern.size() && pattern[j] == kPatternOptionalTail) ++j;
  return j < pattern.size() ? pattern[j] : '\0';
}

// Captures line characters from i until the stop character (quoted strings whole).
std::size_t Capture(std::string_view line, std::size_t i, char stop, Argument& arg) {
  while (i < line.size() && (stop == '\0' || line[i] != stop)) {
    if (line[i] == '"') {
      i = CopyQuoted(line, i, arg.text);
    } else {
      arg.text.push_back(line[i]);
      ++i;
    }
  }
  return i;
}

// Splits the rest of a call line at commas (quoted strings whole) into the slots from slot on.
bool SplitArguments(std::string_view rest, unsigned slot) {
  if (rest.empty()) return true;
  Argument arg;
  for (std::size_t i = 0;;) {
    if (i >= rest.size() || rest[i] == ',') {
      if (slot >= kMacroArguments) return false;
      SetMacroArgument(slot++, arg.text.view());
      arg.text.clear();
      if (i >= rest.size()) return true;
      ++i;
    } else if (rest[i] == '"') {
      i = CopyQuoted(rest, i, arg.text);
    } else {
      arg.text.push_back(rest[i++]);
    }
  }
}

// ---- command macros that stand for a definition's opening or closing line ----

enum class MacroRole { kNone, kOpens, kCloses };

// A command macro whose one body line opens a definition (".name") or closes one ("..").
MacroRole CommandMacroRole(std::string_view word) {
  if (word.empty()) return MacroRole::kNone;
  for (std::uint32_t i = 0xFFFF; i > NextCmdMacro; --i) {
    const MacroRecord& m = g_macros[i];
    if (m.name == 0 || TextAt(m.name) != word) continue;
    std::string_view body = TextAt(m.first);
    if (m.first + 1 + body.size() != m.end) return MacroRole::kNone;
    // The line assembler drops leading blanks (a command-file body line cannot begin with "..").
    while (!body.empty() && body[0] == ' ') body.remove_prefix(1);
    if (body.empty() || body[0] != '.') return MacroRole::kNone;
    return body == ".." ? MacroRole::kCloses : MacroRole::kOpens;
  }
  return MacroRole::kNone;
}

void DecimalText(std::int64_t v, Str255& out) {
  char buf[24];
  int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
  AppendCut(out, std::string_view(buf, n > 0 ? static_cast<std::size_t>(n) : 0));
}

bool IsNameEnd(char c) {
  switch (c) {
    case ' ': case '!': case '"': case '#': case '$': case '%': case '&': case '(': case ')':
    case '*': case '+': case ',': case '-': case '.': case '/': case ':': case ';': case '<':
    case '=': case '>': case '?': case '@': case '\'':
      return true;
    default:
      return false;
  }
}

// Appends text; reports "To Long Line" once when the line would exceed 255 characters.
void AppendOrReport(Str255& out, std::string_view text, bool& reported) {
  if (out.size() + text.size() <= Str255::kMax) {
    AppendCut(out, text);
    return;
  }
  AppendCut(out, text);
  if (!reported) AssemblyError(CurrentLineText.view(), "To Long Line");
  reported = true;
}

// Discards the open definition's text and record; its lines are dropped until it closes.
void DiscardDefinition(std::string_view message) {
  ReportError(message);
  MacroRecord& m = MacroAt(CurrentMacro);
  if (m.name != 0 && CurrentMacro <= NextCmdMacro) {
    MacroTextUsed = m.name;
    FreeSourceRecordsFrom(CurrentMacro);
  }
  g_discard = true;
}

void StoreBodyLine(std::string_view text) {
  if (g_discard) return;
  MacroRecord& m = MacroAt(CurrentMacro);
  // Blank source lines skipped since the last stored line keep the body's line numbering.
  while (m.last_line + 1 < LineNumber) {
    if (!AppendSourceText({})) {
      DiscardDefinition("Macro Buffer Overflow");
      return;
    }
    ++m.last_line;
  }
  if (!AppendSourceText(text)) {
    DiscardDefinition("Macro Buffer Overflow");
    return;
  }
  m.last_line = LineNumber;
  m.end = MacroTextUsed;
}

// The definition just closed at depth 0: a macro is kept, a repeat block is expanded and dropped.
void FinishDefinition() {
  if (g_discard) {
    g_discard = false;
    return;
  }
  const std::uint32_t index = CurrentMacro;
  MacroRecord& m = MacroAt(index);
  if (!IsRepeatName(TextAt(m.name))) {
    m.count = 1;
    return;
  }
  ExpandMacroBody(index);
  MacroTextUsed = MacroAt(index).name;
  FreeSourceRecordsFrom(index);
}

}  // namespace

// ---- table and text buffer ----

void InitMacroTable() {
  std::memset(g_macro_text, 0, sizeof g_macro_text);
  std::memset(g_macros, 0, sizeof g_macros);
  MacroTextUsed = 1;
  MacroTextHighWater = 1;
  MacroTextTop = kMacroTextSize;
  NextCmdMacro = 0xFFFF;
  MacroDefinitionDepth = 0;
  ResetMacroPassState();
}

MacroRecord& MacroAt(std::uint32_t index) { return g_macros[index & (kMacroCapacity - 1)]; }
std::uint8_t* MacroText() { return g_macro_text; }

std::string_view MacroName(std::uint32_t index) {
  if (index >= kMacroCapacity) return {};
  return TextAt(g_macros[index].name);
}

bool MacroBodyLine(std::uint32_t index, std::uint32_t n, std::string_view& line) {
  const MacroRecord& m = MacroAt(index);
  if (m.name == 0) return false;
  std::uint32_t p = m.first;
  for (std::uint32_t k = 0; p < m.end && p < kMacroTextSize; ++k) {
    std::uint32_t len = g_macro_text[p];
    if (k == n) {
      line = TextAt(p);
      return true;
    }
    p += 1 + len;
  }
  return false;
}

std::uint32_t MacroTextSize(std::uint32_t index) {
  const MacroRecord& m = MacroAt(index);
  return m.end > m.first ? m.end - m.first : 0;
}

SummaryMacros SummaryMacroInfo() {
  SummaryMacros info;
  info.macro_text_high_water = MacroTextHighWater;
  info.command_file.assign(LoadedCommandFile.view());
  for (std::uint32_t i = 0xFFFF; i > NextCmdMacro && i < kMacroCapacity; --i)
    info.command_macros.push_back({i, std::string(MacroName(i))});
  for (std::uint32_t i = 0; i < kMacroCapacity && g_macros[i].name != 0 && i <= NextCmdMacro; ++i)
    info.source_macros.push_back({g_macros[i].definition_line, MacroTextSize(i), std::string(MacroName(i))});
  return info;
}

std::uint32_t MacroCount() {
  std::uint32_t i = 0;
  while (i <= NextCmdMacro && i < kMacroCapacity && g_macros[i].name != 0) ++i;
  return i;
}

bool MacroIsFree(std::uint32_t index) { return index >= kMacroCapacity || g_macros[index].name == 0; }

void ReleaseSourceMacros() {
  FreeSourceRecordsFrom(0);
  MacroTextUsed = 1;
  MacroDefinitionDepth = 0;
  g_discard = false;
}

void ResetMacroPassState() {
  MacroUniqueCounter = 0;
  MacroRepetition = 0;
  CurrentMacro = 0;
  g_nesting = 0;
  g_abort = false;
  g_discard = false;
}

// ---- argument slots ----

std::string_view MacroArgument(unsigned slot) {
  const char* s = Slot(slot);
  return std::string_view(s + 1, static_cast<std::uint8_t>(s[0]));
}

void SetMacroArgument(unsigned slot, std::string_view text) {
  char* s = WritableSlot(slot);
  std::size_t n = text.size() > 254 ? 254 : text.size();
  s[0] = static_cast<char>(n);
  if (n) std::memmove(s + 1, text.data(), n);
  s[1 + n] = 0;
}

// ---- calls ----

// Pattern walk: literal bytes match themselves, 0x7F captures an argument up to the byte that
// follows it, 0xFB makes the rest of the pattern optional once the line has ended. A stop byte
// that turns out to be part of the argument (a later mismatch) joins the argument with what
// was matched after it, and the capture goes on. When the pattern ends while the line goes on,
// a blank and comma-separated arguments follow.
bool MatchMacroPattern(std::string_view pattern, std::string_view line) {
  ClearArguments();
  std::size_t i = 0, j = 0;
  unsigned slot = 0;
  bool capturing = false;
  Argument arg;
  std::size_t arg_j = 0;   // pattern position after the active capture mark
  std::size_t stop_i = 0;  // line position where the active capture stopped
  for (;;) {
    if (j >= pattern.size()) {
      if (i >= line.size() || line[i] == ' ') break;
      if (!capturing) return false;
    } else {
      const char p = pattern[j];
      if (i >= line.size()) {
        if (p != kPatternOptionalTail) return false;
        j = pattern.size();
        break;
      }
      if (p == kPatternOptionalTail) {
        ++j;
        continue;
      }
      if (p == kPatternArgument) {
        if (capturing) SetMacroArgument(slot++, arg.text.view());
        if (slot >= kMacroArguments) return false;
        capturing = true;
        arg.text.clear();
        arg_j = j + 1;
        i = Capture(line, i, StopAfter(pattern, arg_j), arg);
        stop_i = i;
        j = arg_j;
        continue;
      }
      if (p == line[i]) {
        ++i;
        ++j;
        continue;
      }
      if (!capturing) return false;
    }
    // stop_i < i here, so every round moves the capture on.
    arg.add(line.substr(stop_i, i - stop_i));
    i = Capture(line, i, StopAfter(pattern, arg_j), arg);
    stop_i = i;
    j = arg_j;
  }
  if (capturing) SetMacroArgument(slot++, arg.text.view());
  if (i < line.size()) return SplitArguments(line.substr(i + 1), slot);
  return true;
}

std::uint32_t FindMacro(std::string_view line) {
  for (std::uint32_t i = 0xFFFF; i > NextCmdMacro; --i) {
    if (g_macros[i].name != 0 && MatchMacroPattern(TextAt(g_macros[i].name), line)) return i;
  }
  std::uint32_t i = 0;
  for (; i <= NextCmdMacro && i < kMacroCapacity && g_macros[i].name != 0; ++i) {
    if (MatchMacroPattern(TextAt(g_macros[i].name), line)) return i;
  }
  ClearArguments();
  // With no free source record left the answer is past the table (still a free index).
  return i <= NextCmdMacro ? i : kMacroCapacity;
}

Str255 LocalLabelName(std::uint32_t unique, std::string_view name) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%08X@", kLocalLabelMark, unique);
  Str255 s(std::string_view(buf, 10));
  AppendCut(s, name);
  return s;
}

Str255 SubstituteMacroParams(std::uint32_t unique, std::string_view line) {
  if (MacroDefinitionDepth != 0) return Str255(line);
  Str255 out;
  bool reported = false;
  for (std::size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c == '"') {
      std::size_t end = line.find('"', i + 1);
      end = end == std::string_view::npos ? line.size() : end + 1;
      AppendOrReport(out, line.substr(i, end - i), reported);
      i = end;
      continue;
    }
    if (c != '@') {
      AppendOrReport(out, line.substr(i, 1), reported);
      ++i;
      continue;
    }
    const char next = i + 1 < line.size() ? line[i + 1] : '\0';
    const char after = i + 2 < line.size() ? line[i + 2] : '\0';
    if (next == '.') {
      Str255 piece;
      std::size_t used = 2;
      if (after == '.') {
        piece = LocalLabelName(unique, "..");
        SetEndLabelFlag(true);
        used = 3;
      } else if (after >= '0' && after <= '9') {
        std::string_view arg = MacroArgument(static_cast<unsigned>(after - '0'));
        used = 3;
        if (i + 3 < line.size() && line[i + 3] == '"') {
          piece.push_back('"');
          AppendCut(piece, arg);
          piece.push_back('"');
          used = 4;
        } else {
          piece.assign(arg);
        }
      } else if (after == 'C') {
        DecimalText(MacroRepetition, piece);
        used = 3;
      } else {
        piece.assign(MacroArgument(kAddressSlot));
      }
      AppendOrReport(out, piece.view(), reported);
      i += used;
      continue;
    }
    if (i == 0) {
      // A label at the start of a body line is local to the expansion.
      AppendOrReport(out, LocalLabelName(unique, {}).view(), reported);
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < line.size() && !IsNameEnd(line[end])) ++end;
    std::string_view name = line.substr(i + 1, end - i - 1);
    Str255 local = LocalLabelName(unique, name);
    if (FindLabel(local.view()) >= 0) AppendOrReport(out, local.view(), reported);
    else AppendOrReport(out, line.substr(i, end - i), reported);
    i = end;
  }
  return out;
}

void ExpandMacroBody(std::uint32_t index) {
  if (g_abort) return;
  if (g_nesting >= kMaxMacroNesting) {
    ReportError("Macro Nesting Too Deep");
    g_abort = true;
    return;
  }
  ++g_nesting;
  const std::uint32_t saved_current = CurrentMacro;
  const std::uint32_t saved_line = LineNumber;
  const std::uint32_t saved_macro_line = MacroLine;
  MacroLine = LineNumber;
  const std::uint16_t count = MacroAt(index).count;
  bool left_open = false;
  for (std::uint32_t rep = 1; rep <= count && !g_abort; ++rep) {
    const std::uint32_t records_before = MacroCount();
    const std::uint32_t text_before = MacroTextUsed;
    const MacroRecord& m = MacroAt(index);
    LineNumber = m.definition_line;
    const std::uint32_t unique = ++MacroUniqueCounter;
    const std::uint32_t end = m.end;
    std::uint32_t cursor = m.first;
    Str255 address;
    DecimalText(CurAddr, address);
    SetMacroArgument(kAddressSlot, address.view());
    SetEndLabelFlag(false);
    AssembleLine({});
    while (cursor < end && cursor < kMacroTextSize && !g_abort) {
      // A copy: nested definitions write to the text buffer while the line is assembled.
      const Str255 body(TextAt(cursor));
      cursor += 1 + static_cast<std::uint32_t>(body.size());
      MacroAt(index).cursor = cursor;
      MacroRepetition = rep;
      AssembleLine(SubstituteMacroParams(unique, body.view()).view());
    }
    if (EndLabelFlag() && !g_abort) AssembleLine(SubstituteMacroParams(unique, "@..").view());
    if (MacroDefinitionDepth != 0) {
      // A command macro that stands for a definition's opening line leaves the definition open:
      // it goes on with the lines after the call, which is its definition line.
      left_open = true;
      break;
    }
    MacroTextUsed = text_before;
    FreeSourceRecordsFrom(records_before);
  }
  MacroLine = saved_macro_line;
  LineNumber = saved_line;
  if (left_open) {
    MacroRecord& open = MacroAt(CurrentMacro);
    open.definition_line = saved_line;
    open.last_line = saved_line;
  } else {
    CurrentMacro = saved_current;
  }
  if (--g_nesting == 0) g_abort = false;
}

// ---- definitions ----

namespace {
bool g_open_repeat = false;  // the open definition is a repeat block
Str255 g_open_text;          // the line that opened it
}  // namespace

OpenDefinition OpenDefinitionInfo() {
  OpenDefinition d;
  d.repeat = g_open_repeat;
  d.text = g_open_text;
  if (CurrentMacro < kMacroCapacity) {
    d.name = std::string(MacroName(CurrentMacro));
    d.line = MacroAt(CurrentMacro).definition_line;
  }
  return d;
}

void OpenMacroDefinition(const Str255& line, const Str255& written) {
  const Str255& source = Option(9) == '1' ? written : line;
  Str255 name(source.view().substr(source.size() > 0 ? 1 : 0, kMacroNameMax));
  // A name that evaluates to one value is a repeat count; it is stored as that value token.
  Str255 probe(" ");
  AppendCut(probe, name.view());
  Str255 t = SubstituteExpressions(probe.view());
  if (t.at(0) == ' ') t.erase(0, 1);
  const bool repeat = IsRepeatName(t.view());
  const bool close_line = name == ".";
  if (repeat) {
    name = t;
  } else if (!close_line && name.at(0) != kTokenMark) {
    Str255 prefixed(ScopePrefix(ScopeDepth));
    AppendCut(prefixed, name.view());
    name = prefixed;
  }
  if (close_line || (!repeat && !MacroIsFree(FindMacro(name.view())))) {
    if (FirstError.text.empty()) {
      AssemblyStatus |= kStatusStop;
      AssemblyError(CurrentLineText.view(), "Macro Close Not Found");
    }
    MacroDefinitionDepth = 0;
    return;
  }
  MacroDefinitionDepth = 1;
  g_discard = false;
  g_open_repeat = repeat;
  g_open_text = CurrentLineText;
  const std::uint32_t index = MacroCount();
  CurrentMacro = index;
  // One record stays free below the command macros: it is the "no macro" answer of FindMacro.
  if (index >= NextCmdMacro) {
    ReportError("Macro Table Overflow");
    g_discard = true;
    return;
  }
  const std::uint32_t name_at = MacroTextUsed;
  if (!AppendSourceText(name.view())) {
    ReportError("Macro Buffer Overflow");
    g_discard = true;
    return;
  }
  MacroRecord& m = g_macros[index];
  m.name = name_at;
  m.first = m.cursor = m.end = MacroTextUsed;
  m.count = repeat ? static_cast<std::uint16_t>(RoundReal(LoadToken(t.data).value) & 0xFFFF) : 0;
  m.definition_line = LineNumber;
  m.last_line = LineNumber;
}

// The closing test looks at the second word when the first is a label (not a command), so
// "NAME .." closes and stores NAME as the last body line.
void CollectMacroLine(const Str255& line) {
  if (line.empty()) return;
  const Str255 first = Word(line.view(), " ", 0);
  const bool dotted = line[0] == '.';
  const bool label_first = !dotted && !RecordUsed(FindCommand(Word(line.view(), " (", 0).view()));
  const Str255 word = label_first ? Word(line.view(), " ", 1) : first;
  const MacroRole first_role = label_first ? CommandMacroRole(first.view()) : MacroRole::kNone;
  const bool first_closes = first == ".." || first_role == MacroRole::kCloses;
  const bool closes =
      first_closes || word == ".." || (label_first && CommandMacroRole(word.view()) == MacroRole::kCloses);
  const bool opens = !closes && (dotted || first_role == MacroRole::kOpens);
  if (closes && MacroDefinitionDepth == 1) StoreBodyLine(first_closes ? std::string_view() : first.view());
  else StoreBodyLine(line.view());
  if (closes) {
    if (--MacroDefinitionDepth == 0) FinishDefinition();
  } else if (opens) {
    if (MacroDefinitionDepth == 0xFFFF) {
      if (!g_discard) DiscardDefinition("Macro Nesting Too Deep");
    } else {
      ++MacroDefinitionDepth;
    }
  }
}

void InstallMacroServices() {
  Macros.find = FindMacro;
  Macros.is_free = MacroIsFree;
  Macros.expand = ExpandMacroBody;
  Macros.open_definition = OpenMacroDefinition;
  Macros.collect = CollectMacroLine;
  Macros.init_pass = [] {
    ReleaseSourceMacros();
    ResetMacroPassState();
  };
}

}  // namespace vurn
