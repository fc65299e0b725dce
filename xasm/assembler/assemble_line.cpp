/*
 * Turns one line of source text into image bytes, labels or macro work. The line is normalised,
 * has its variables substituted, may be split at ':' and is then tried as a label, a command or a
 * macro call. An accepted command record has its program of small elements walked, then its
 * encoding fields merged into the image, and CurAddr moves on by its length. Includes and split
 * statements re-enter the same line routine, so a LineExit on the stack of each call restores
 * shared globals such as CurrentLineText on return.
 */
#include "assemble_line.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive.h"
#include "bytecode_ops.h"
#include "command_file.h"
#include "command_line.h"
#include "command_match.h"
#include "emulator_directives.h"
#include "expressions.h"
#include "host/console.h"
#include "host/files.h"
#include "host/process.h"
#include "labels.h"
#include "line_reader.h"
#include "listing.h"
#include "macros.h"
#include "output_image.h"
#include "outputs.h"

namespace vurn {

namespace {

// Stride of the command pool: an action element is an opcode with four operand bytes, an encoding
// field is a source, first bit, width, shift and constant.
constexpr std::size_t kOpSize = 5;
// Writes past 64 KB land on the same image bytes again: repeat counts are cut there.
constexpr std::int64_t kMaxRepeat = 0x10000;

// Number of LineExit objects alive, that is, of AssembleLine calls not yet returned; includes and
// statement splits compare it with kMaxLineNesting.
unsigned g_depth = 0;

// The single byte 0xFF is how ExtractWord says there is no such word; an empty result is a word of
// its own, so loops over words end on this test and not on emptiness.
bool IsNoneWord(const Str255& w) { return w.size() == 1 && w.uat(0) == 0xFF; }

Str255 FirstWord(std::string_view s, std::string_view delimiters) {
  Str255 w = ExtractWord(s, delimiters, 0);
  if (IsNoneWord(w)) w.clear();
  return w;
}

std::int64_t IntPart(Real v) { return TruncReal(v); }

struct LineExit;
LineExit* g_line_exit = nullptr;  // the innermost line being assembled

// Bytes of a slot that carry anything: its length byte, its text and the flag behind it.
std::size_t SlotBytes(const char* slot) { return std::min<std::size_t>(256, static_cast<unsigned char>(slot[0]) + 2u); }

// Everything AssembleLine restores or counts when it returns, whichever way it leaves.
struct LineExit {
  // Holds nothing until slots_saved is set, so it must not be read before that.
  char slots[kMacroParamSlots][256];
  bool slots_saved = false;
  LineExit* outer;
  Str255 line_text;
  LineExit() : outer(g_line_exit), line_text(CurrentLineText) {
    g_line_exit = this;
    ++g_depth;
  }
  // Runs on each return path, so counters advance once per AssembleLine call. The counters move
  // after the line's work, which means LineNumber and TotalLines still hold the count of earlier
  // lines while it is being assembled.
  ~LineExit() {
    --g_depth;
    ++LineNumber;
    ++TotalLines;
    MacroTextHighWater = std::max(MacroTextHighWater, MacroTextUsed);
    if (slots_saved)
      for (std::size_t k = 0; k < kMacroParamSlots; ++k) std::memcpy(MacroParamSlots[k], slots[k], SlotBytes(slots[k]));
    CurrentLineText = line_text;
    g_line_exit = outer;
  }
};

// ---- emission of the encoding ----

// Merges the record's encoding fields into the image bytes at CurAddr. The bytes are built
// first and then written once each, so a byte shared by several fields is listed once.
void EmitEncoding(const CommandRecord& rec) {
  // Offset 0 stands for a record without encoding fields, so no image byte is read or written.
  if (rec.encoding == 0) return;
  const std::uint8_t* pool = CommandPoolData();
  constexpr std::size_t kSpan = 72;  // first bit 255 + width 255 reaches byte 64
  std::uint8_t bytes[kSpan];
  bool touched[kSpan] = {};
  std::size_t span = 0;
  for (std::uint32_t f = rec.encoding; f + kOpSize <= kCommandPoolSize; f += kOpSize) {
    const std::uint8_t* el = pool + f;
    const std::uint8_t source = el[0];
    if (source == 0) break;
    // Variable 16 carries the field's own constant: an element with source 16 and last byte 5
    // places the value 5. It has to be set before the value is read below.
    CommandVariables[16].value = static_cast<Real>(el[4]);
    if (source > 16) {
      EndProgram(1);
      return;
    }
    // A shift of 64 or more is undefined for a 64-bit value, hence the cut at 63.
    const unsigned shift = std::min<unsigned>(el[3], 63);
    const unsigned width = el[2];
    std::size_t byte = el[1] / 8;
    const unsigned bit = el[1] & 7;
    const std::int64_t value = RoundReal(CommandVariables[source].value) >> shift;
    const std::int64_t below = static_cast<std::int64_t>((1ULL << bit) - 1);
    // Ones mark the bits outside the field. For bit 4, width 6 and value 0x2A, keep has bits 4 to
    // 9 clear and the shifted value is 0x2A0, so the first byte gets 0xA0 and the second gets 0x02
    // with its upper six bits kept. Wide fields take the short form because the shift count would
    // reach 64.
    const std::int64_t keep =
        bit + width >= 63 ? below : static_cast<std::int64_t>(~0ULL << (bit + width)) | below;
    std::int64_t bits = static_cast<std::int64_t>(static_cast<std::uint64_t>(value) << bit) & ~keep;
    std::int64_t mask = keep;
    for (int n = static_cast<int>(bit + width); n > 0 && byte < kSpan; n -= 8, ++byte) {
      // The image is read only the first time a byte is met; a later field sharing the byte merges
      // into the buffered copy and keeps the earlier field's bits.
      if (!touched[byte]) {
        bytes[byte] = ReadImageByte(CurAddr + static_cast<std::uint32_t>(byte));
        touched[byte] = true;
      }
      bytes[byte] = static_cast<std::uint8_t>((bytes[byte] & mask) | bits);
      bits >>= 8;
      mask >>= 8;
      span = std::max(span, byte + 1);
    }
  }
  // Bytes lying between two fields but covered by neither stay untouched and are not emitted.
  for (std::size_t k = 0; k < span; ++k)
    if (touched[k]) EmitByte(CurAddr + static_cast<std::uint32_t>(k), bytes[k]);
}

// ---- data opcodes ----

void EmitItem(std::int64_t v, unsigned width, std::uint32_t& length) {
  // Lowest byte first: 0x1234 with width 2 emits 0x34, then 0x12. Only length advances here;
  // CurAddr stays at the start of the record until RunAction has finished.
  for (unsigned k = 0; k < width; ++k) {
    EmitByte(CurAddr + length, static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * k)));
    ++length;
  }
}

// Values and strings of the prepared line as items of width bytes.
void EmitLineData(const Str255& line, unsigned width, std::uint32_t& length) {
  // Skips the command word, up to the first evaluated value or string.
  std::size_t i = 0;
  while (i < line.size() && line[i] != kTokenMark && line[i] != '"') ++i;
  while (i < line.size()) {
    if (line[i] == kTokenMark && i + kTokenSize <= line.size()) {
      EmitItem(RoundReal(LoadToken(line.data + i).value), width, length);
      i += kTokenSize;
    } else if (line[i] == '"') {
      // Each character is translated through CharTable and then takes a full item, so a
      // two-character string with width 2 fills four bytes.
      for (++i; i < line.size() && line[i] != '"'; ++i)
        EmitItem(CharTable[line.uat(i)], width, length);
      if (i < line.size()) {
        ++i;
      } else {
        // The characters up to the end of the line have already been emitted when the missing
        // quote is noticed, so the record's length still includes them.
        AssemblyError(CurrentLineText.view(), "String Not Closed");
        AssemblyStatus |= kStatusError;
      }
    } else {
      ++i;
    }
  }
}

// Reuses EmitLineData by sending its output to the scratch page, then reads the bytes back as
// table entries. Page, address and displacement must be put back afterwards, or the following
// lines would go to the scratch page. Strings are translated with the old table, since no entry
// changes until the whole line has been emitted.
void RedefineCharTable(const Str255& line, std::uint32_t& length) {
  const std::uint16_t page = CurPage;
  const std::uint32_t addr = CurAddr;
  const std::uint32_t saved_length = length;
  const std::int32_t displacement = Displacement;
  CurPage = kScratchPage;
  CurAddr = 0;
  Displacement = 0;
  std::uint32_t n = 0;
  EmitLineData(line, 1, n);
  // The first byte is the code of the first entry to change. Bytes 65, 1, 2 give first = 64, so
  // entry 65 becomes 1 and entry 66 becomes 2; codes past 255 wrap to 0.
  const unsigned first = static_cast<unsigned>(ReadImageByte(0)) - 1u;
  for (std::uint32_t i = 1; i < n; ++i) CharTable[(first + i) & 0xFF] = ReadImageByte(i);
  CurPage = page;
  CurAddr = addr;
  length = saved_length;
  Displacement = displacement;
}

// Emits the bytes listed for each key. A table entry is a name, the byte 0xF9 and values separated
// by commas, and the first entry with the key's name wins. An entry without the 0xF9 byte counts
// as found but emits nothing.
void TableLookup(std::string_view keys, std::string_view table, std::uint32_t& length) {
  for (std::size_t n = 0;; ++n) {
    Str255 key = ExtractWord(keys, " ,", n);
    if (IsNoneWord(key)) break;
    if (key.empty()) continue;
    bool found = false;
    for (std::size_t t = 0; !found; ++t) {
      Str255 entry = ExtractWord(table, " ", t);
      if (IsNoneWord(entry)) break;
      std::string_view e = entry.view();
      std::size_t sep = e.find('\xF9');
      if (e.substr(0, sep) != key.view()) continue;
      found = true;
      if (sep == std::string_view::npos) break;
      std::string_view values = e.substr(sep + 1);
      for (std::size_t k = 0;; ++k) {
        Str255 piece = ExtractWord(values, ",", k);
        if (IsNoneWord(piece)) break;
        if (piece.empty() && values.empty()) break;
        EmitByte(CurAddr + length, static_cast<std::uint8_t>(EvalIntegerOperand(piece.view())));
        ++length;
      }
    }
    if (!found) {
      std::string msg = "Undefind Symbol ";
      msg += key.view();
      msg += " In Array";
      AssemblyError(CurrentLineText.view(), msg);
    }
  }
}

// ---- file opcodes ----

// The file a name opens, for telling whether an include is already open (an archive member
// or a missing file by its name).
std::string IncludeIdentity(std::string_view name) {
  std::string path = ResolveExisting(name);
  if (path.empty()) return std::string(UpCaseStr(name).view());
  std::error_code ec;
  // Resolves links and relative parts, so that two spellings of one path compare equal in the
  // include chain.
  std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : canonical.string();
}

// Files of the includes being assembled, outermost first.
std::vector<std::string> g_include_chain;

void IncludeError(std::string_view message, std::string_view name) {
  std::string msg(message);
  msg += name;
  AssemblyError(CurrentLineText.view(), msg);
  AssemblyStatus |= kStatusError;
}

void IncludeSource(std::string_view name) {
  if (g_depth >= kMaxLineNesting) {
    IncludeError("Include Nesting Too Deep: ", name);
    return;
  }
  // A file that includes itself (directly or through others) would never end.
  const bool outermost = g_include_chain.empty();
  // The file being assembled goes first into the chain, so an include that leads back to it is
  // caught as well. The call that seeded the chain must also empty it on each way out, or the next
  // include would be checked against stale names.
  if (outermost) g_include_chain.push_back(IncludeIdentity(CurrentFileName.view()));
  std::string identity = IncludeIdentity(name);
  if (std::find(g_include_chain.begin(), g_include_chain.end(), identity) != g_include_chain.end()) {
    if (outermost) g_include_chain.clear();
    IncludeError("Recursive Include: ", name);
    return;
  }
  Str255 file(name);
  ListIncludeMarker(file.view(), false);
  LineReader reader;
  if (!reader.Open(file.view())) {
    if (outermost) g_include_chain.clear();
    return;
  }
  g_include_chain.push_back(std::move(identity));
  ++IncludeCounter;
  Str255 saved_file = CurrentFileName;
  CurrentFileName = file;
  RegisterCompiledFile(file.view());
  // Lines of the included file are numbered from their own start and the includer's number is put
  // back afterwards. TotalLines is left running, so it counts included lines too.
  const std::uint32_t saved_line = LineNumber;
  LineNumber = 0;
  while (!reader.AtEnd() && !(AssemblyStatus & kStatusStop)) {
    Str255 text = reader.ReadLine(255);
    reader.SkipLineEnd();
    AssembleSourceLine(text);
  }
  g_include_chain.pop_back();
  if (outermost) g_include_chain.clear();
  CurrentFileName = saved_file;
  LineNumber = saved_line;
  reader.Close();
  ListIncludeMarker(file.view(), true);
}

void WriteSummary(std::string_view name) { WriteListSummary(name, SummaryMacroInfo()); }

// ---- programs ----

void SetOption(std::string_view setting) {
  // The setting has the form index:character, and only the first character after the colon counts:
  // "8:1" stores '1' in option 8. A missing value or an index outside 1 to 33 changes nothing.
  std::size_t colon = setting.find(':');
  if (colon == std::string_view::npos || colon + 1 >= setting.size()) return;
  std::int32_t index = EvalIntegerOperand(setting.substr(0, colon));
  if (index >= 1 && index <= 33) CfgOptions[index] = setting[colon + 1];
}

// The first word is the program and goes through HostPath; the rest is split into its arguments.
// An empty name runs nothing.
void RunProgramDirective(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  std::size_t cut = s.find(' ');
  std::string program(s.substr(0, cut));
  std::string_view rest = cut == std::string_view::npos ? std::string_view() : s.substr(cut + 1);
  if (program.empty()) return;
  std::vector<std::string> argv = SplitCommandLine(rest);
  argv.insert(argv.begin(), HostPath(program));
  Console& c = AssemblerConsole();
  int column = c.Column();
  // Puts EXEC over the last character of the progress line and returns to the old column. The
  // flush makes the text appear before the program starts.
  if (column > 1) c.MoveToColumn(column - 1);
  c.Write("EXEC");
  c.MoveToColumn(column);
  c.Flush();
  RunProgram(argv);
}

std::string_view Quoted(const Str255& line, unsigned index) { return QuotedString(line.view(), index); }

// The action phase of record k: its program, then the emission of its encoding.
void RunAction(std::uint32_t k, const Str255& line, bool matched) {
  const CommandRecord rec = CommandAt(k);
  // A length of 0xFF marks a record without a fixed size: it starts at 0 and grows by what the
  // data opcodes emit.
  std::uint32_t length = rec.length == 0xFF ? 0 : rec.length;
  const std::uint8_t* pool = CommandPoolData();
  for (std::uint32_t p = rec.program; p + kOpSize <= kCommandPoolSize; p += kOpSize) {
    const std::uint8_t* el = pool + p;
    const std::uint8_t op = el[0], a = el[1], b = el[2], c = el[3], d = el[4];
    if (op == op::kEnd) break;
    // Operand bytes are indices into CommandVariables. They are read again for each element, so an
    // element sees what earlier ones changed.
    const Real A = CommandVariables[a].value, B = CommandVariables[b].value;
    const Real C = CommandVariables[c].value, D = CommandVariables[d].value;
    const std::int64_t Aint = IntPart(A);
    // For opcodes that take text, the operand byte is a digit character naming a quoted string of
    // the line: '2' gives index 2.
    const unsigned qa = static_cast<unsigned>(a - '0') & 0xFF;
    switch (op) {
      case op::kNoBytes: length = 0; break;
      // When no record accepted the line, matched is false and the opcodes that set the address or
      // page are skipped, while the others still run.
      case op::kOrg: if (matched) CurAddr = static_cast<std::uint32_t>(Aint); break;
      case op::kPhase:
        if (matched) {
          CurAddr = static_cast<std::uint32_t>(Aint);
          // Chosen so that CurAddr + Displacement equals B: with A = 0x8000 and B = 0x4000 it is
          // -0x4000, and the second built-in label then reads 0x4000 while bytes go to 0x8000.
          Displacement = static_cast<std::int32_t>(IntPart(B) - Aint);
        }
        break;
      case op::kData8: EmitLineData(line, 1, length); break;
      case op::kData16: EmitLineData(line, 2, length); break;
      case op::kData32: EmitLineData(line, 4, length); break;
      case op::kCharTableData: RedefineCharTable(line, length); break;
      case op::kFill: {
        length += static_cast<std::uint32_t>(Aint);
        const std::uint8_t v = static_cast<std::uint8_t>(IntPart(B));
        for (std::int64_t i = 0; i < std::min(Aint, kMaxRepeat); ++i)
          EmitByte(CurAddr + static_cast<std::uint32_t>(i), v);
        break;
      }
      case op::kEquate: EquateLastLabel(A, CommandVariables[a].flags); break;
      case op::kBitEquate: BitEquateLastLabel(IntelBitAddress(A), CommandVariables[a].flags); break;
      case op::kPage: if (matched) SetOutputPage(A); break;
      case op::kByteEquate: ByteEquateWithBitNames(A, CommandVariables[a].flags, IntelBitAddress(A)); break;
      case op::kIntegerMode: IntegerMode = A != 0; break;
      case op::kBitLabel: BitLabelLast(A, CommandVariables[a].flags, IntelBitAddress(A)); break;
      case op::kDecimalDigits: {
        // Emits the number as text, so 120 becomes the codes of '1', '2' and '0'. CharTable is not
        // applied.
        std::string digits = std::to_string(Aint);
        for (std::size_t i = 0; i < digits.size(); ++i)
          EmitByte(CurAddr + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(digits[i]));
        length += static_cast<std::uint32_t>(digits.size());
        break;
      }
      case op::kSummary: WriteSummary(Quoted(line, qa)); break;
      case op::kLoadCommandFile:
        // Compiling replaces the command tables this loop is walking, so the index is invalidated
        // and the record is left at once, without its encoding or length.
        CompileCommandFile(Quoted(line, qa), false);
        InvalidateCommandIndex();
        return;
      case op::kInclude: {
        Str255 loaded = LoadedCommandFile;
        IncludeSource(Quoted(line, qa));
        // A command file loaded by the included lines replaced this record's program.
        if (!(LoadedCommandFile == loaded.view())) return;
        break;
      }
      case op::kSetNamedLabel: SetNamedLabel(Quoted(line, qa), B, C); break;
      case op::kTableLookup: TableLookup(Quoted(line, qa), Quoted(line, b), length); break;
      // Reads from the current page and switches to the target page only around each write; target
      // 256 means the current page. Bytes go in rising order, so on one page a copy from 0 to 1
      // repeats byte 0 instead of shifting the block.
      case op::kCopyImage: {
        const std::uint16_t page = CurPage;
        const std::int64_t n = std::min(IntPart(D), kMaxRepeat);
        const std::uint32_t from = static_cast<std::uint32_t>(Aint);
        const std::uint32_t to = static_cast<std::uint32_t>(IntPart(B));
        const std::int64_t target = IntPart(C);
        for (std::int64_t i = 0; i < n; ++i) {
          std::uint8_t v = ReadImageByte(from + static_cast<std::uint32_t>(i));
          if (target != 256) CurPage = static_cast<std::uint16_t>(target);
          EmitByte(to + static_cast<std::uint32_t>(i), v);
          CurPage = page;
        }
        break;
      }
      case op::kMath: MathDirective(Quoted(line, qa), RoundToU32(B), length); break;
      case op::kLocalScope: LocalScope(Quoted(line, qa), B); break;
      case op::kSetOption: SetOption(Quoted(line, qa)); break;
      case op::kListFile: OpenListFile(Quoted(line, qa)); break;
      case op::kExec:
        // With B other than 0 the program runs only while no error is pending and the status is
        // clear; B = 0 runs it regardless.
        if ((NoErrorPending() && AssemblyStatus == 0) || B == 0) RunProgramDirective(Quoted(line, qa));
        break;
      case op::kHoles:
        HoleDirective(RoundToU32(CommandVariables[65].value), A, B, C, D);
        break;
      default:
        // includes and file writers, the emulator, then anything bound from outside
        if (op >= op::kFirstActing) {
          const ActionOperands operands{op, a, b, c, d, &line, &length};
          if (!ServeOutputOpcode(operands) && !EmulatorAction(op, a, b, c, d, line) && ForeignOpcodeHook)
            ForeignOpcodeHook(operands);
        }
        break;
    }
  }
  // The encoding comes after the program, so it lands at an address the program has just set, and
  // before CurAddr advances, because its fields count from the record's start.
  EmitEncoding(CommandAt(k));
  if (length > 0) CurAddr += length;
}

// ---- the line ----

std::uint32_t FindMacroWithScope(const Str255& line) {
  // The plain name is searched first. Inside a scope, an index up to NextCmdMacro leads to a
  // second search with the scope prefix in front, and that result replaces the first.
  std::uint32_t m = Macros.find(line.view());
  if (ScopeDepth != 0 && m <= NextCmdMacro) {
    Str255 scoped(ScopePrefix(ScopeDepth));
    scoped.append_cut(line.view());
    m = Macros.find(scoped.view());
  }
  return m;
}

bool HaveMacros() { return Macros.find && Macros.is_free && Macros.expand; }

// Statement splitting at ':' outside quotes; returns true when the line was split.
bool SplitStatements(Str255& line) {
  // Each part is assembled by a nested AssembleLine, which would advance LineNumber, so it is
  // reset for every part and all statements keep the number of their line. The last part is not
  // assembled here: for "A:B" only A is, and B is left in line for the caller. A trailing colon
  // leaves an empty line.
  const std::uint32_t entry_line = LineNumber;
  std::size_t start = 0;
  bool split = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      ++i;
      while (i < line.size() && line[i] != '"') ++i;
      continue;
    }
    if (line[i] != ':') continue;
    Str255 part(line.view().substr(start, i - start));
    LineNumber = entry_line;
    AssembleLine(part.view());
    start = i + 1;
    split = true;
  }
  LineNumber = entry_line;
  if (split) line = NormaliseLineStage1(line.view().substr(std::min(start, line.size())));
  return split;
}

void ReportUnknown(const Str255& line) {
  AssemblyError(line.view(), "Label Not Found Or Instruction Error");
  AssemblyStatus |= kStatusUnresolved;
}

// A first word that is neither a command nor the start of a macro call is taken as a label and
// stripped. What remains is matched against the command records, then tried as a macro call, and
// is reported as unknown if both fail.
void AssembleStatement(Str255& line, Str255& written) {
  if (Option(8) == '1' && line.at(0) == '\x1A') line.erase(0, 1);
  std::uint32_t k = FindCommand(FirstWord(line.view(), " (").view());
  Str255 rest = line;  // the rest after a leading label
  if (!RecordUsed(k) && line.at(0) != '.') {
    std::uint32_t m = HaveMacros() ? FindMacroWithScope(line) : 0;
    if (!HaveMacros() || Macros.is_free(m)) {
      Str255 w = FirstWord(line.view(), " ");
      // The label gets the address at the start of the line. TotalLines + 1 is this line's own
      // number, since the count moves on only when the line ends.
      if (!DefineLabel(w.view(), static_cast<Real>(CurAddr), static_cast<std::int32_t>(TotalLines + 1),
                       static_cast<std::uint8_t>(AssemblyStatus | 1))) {
        std::string msg = "Dublicate Label: ";
        msg += w.view();
        AssemblyError(line.view(), msg);
        AssemblyStatus |= kStatusError;
      }
      // The extra 1 removes the blank after the label. Both copies are cut alike, because a
      // definition opened further down is handed the written text without its label.
      line.erase(0, w.size() + 1);
      written.erase(0, w.size() + 1);
      rest = line;
      k = FindCommand(FirstWord(line.view(), " (").view());
    } else {
      // The expansion did the whole work of the line; clearing it makes the steps below fall
      // through to the return for an empty line.
      Macros.expand(m);
      line.clear();
    }
  }
  k = kNoRecord;
  bool matched = false;
  if (!line.empty() && line[0] != '.') {
    if (Option(8) == '1' && line.at(0) == '\x1A') line.erase(0, 1);
    line = SubstituteExpressions(line.view());
    k = MatchCommand(line);
    matched = RecordUsed(k);
    // MatchedRecord still names a record although none accepted the line. The error is reported,
    // yet that record is run so that its length still moves the address.
    if (!matched && MatchedRecord != kNoRecord && RecordUsed(MatchedRecord) && rest.at(0) != '\x1A') {
      AssemblyError(CurrentLineText.view(), "Instruction Not Found");
      AssemblyStatus |= kStatusError | kStatusUnresolved;
      k = MatchedRecord;
    }
  }
  if (RecordUsed(k)) {
    RunAction(k, line, matched);
    return;
  }
  if (line.empty()) return;
  if (line[0] != '.') {
    if (HaveMacros()) {
      // Searches with rest and not line, because line has had its expressions substituted by now
      // and would no longer fit a macro's pattern.
      std::uint32_t m = FindMacroWithScope(rest);
      if (!Macros.is_free(m)) {
        Macros.expand(m);
        return;
      }
    }
    ReportUnknown(CurrentLineText);
    return;
  }
  // Lines starting with '.' pass by the label and matching steps above and arrive here unchanged.
  if (Macros.open_definition) Macros.open_definition(line, written);
  else ReportUnknown(CurrentLineText);
}

}  // namespace

// Inner lines restore what they wrote before they return, so the slots at the first write of
// a line are the slots it started with.
void SaveMacroParamSlotsForWrite() {
  LineExit* line = g_line_exit;
  // A write outside any line has nothing to restore. After the first write the saved copy must
  // stay as it is, or it would take in values the line itself has set.
  if (line == nullptr || line->slots_saved) return;
  for (std::size_t k = 0; k < kMacroParamSlots; ++k)
    std::memcpy(line->slots[k], MacroParamSlots[k], SlotBytes(MacroParamSlots[k]));
  line->slots_saved = true;
}

void AssembleSourceLine(const Str255& text) {
  for (char ch : text.view()) {
    const auto b = static_cast<unsigned char>(ch);
    // Tab, line feed and 0x1A are let through. A rejected line never gets a LineExit, so its
    // counters are advanced by hand below.
    if (b < 0x20 && b != '\t' && b != '\n' && b != 0x1A) {
      AssemblyError(text.view(), "Unprintable Byte In Source Line");
      AssemblyStatus |= kStatusError;
      ++LineNumber;
      ++TotalLines;
      return;
    }
  }
  AssembleLine(text.view());
}

void AssembleLine(std::string_view text) {
  // Must come before anything that changes shared state, since it captures the outer line's text
  // for restoring.
  LineExit on_exit;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  Str255 written(text);
  Str255 line = NormaliseLineStage2(NormaliseLineStage1(written.view()).view());
  if (Option(11) == '0' && line.view().find('%') != std::string_view::npos) {
    // The position advances only when SubstituteVariables returns true; otherwise the same place
    // is looked at again in the changed line.
    for (std::size_t i = 0; i < line.size();)
      if (SubstituteVariables(i, line)) ++i;
  }
  if (Option(6) == '1' && g_depth < kMaxLineNesting) SplitStatements(line);
  CurrentLineText = line;
  // Set after the split, because statements already assembled may have moved CurAddr; the last one
  // must see the current address, not that of the line's start.
  SetLabelValue(0, static_cast<Real>(CurAddr));
  SetLabelValue(1, static_cast<Real>(static_cast<std::int64_t>(CurAddr) + Displacement));
  if ((TotalLines & 31) == 0 && ProgressHook)
    ProgressHook({}, PassNumber, static_cast<std::uint32_t>(CurPage) * 65536 + (CurAddr & 0xFFFF), LineNumber,
                 TotalLines);
  ListSourceLine(line.view());
  if (CurAddr != LastLineAddress && HoleFilling) FillMemoryHole(line.view());
  LastLineAddress = CurAddr;
  // While a definition is open, the line is still listed and counted but only handed to the
  // collector; its labels and commands are not acted on here.
  if (MacroDefinitionDepth != 0) {
    if (Macros.collect) Macros.collect(line);
    return;
  }
  if (!line.empty()) AssembleStatement(line, written);
}

}  // namespace vurn
