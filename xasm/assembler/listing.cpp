/*
 * Produces the assembler's reports: the running list, the first error, the names of compiled files
 * and the closing summary. List text goes either to a caller's string or through a pending buffer
 * to a file, and g_list remembers how far the current row of hex bytes has got. Functions that
 * write a full line finish that row first. AssemblyError notes an error in the list and keeps only
 * the first one for ReportFinalError. ResetListingPassState returns this state to its start, so
 * the list has to be opened again afterwards.
 */
#include "listing.h"

#include <cstring>
#include <utility>

#include "labels.h"
#include "output_image.h"

namespace vurn {

// ---- console ----

namespace {
Console* g_console = nullptr;
}  // namespace

Console& AssemblerConsole() { return g_console ? *g_console : StdConsole(); }
// The pointer is kept but not owned, so the console must outlive its use; a null pointer brings
// back the standard one.
void SetAssemblerConsole(Console* console) { g_console = console; }

namespace {

constexpr std::string_view kCredit = " (Linux build)";
constexpr std::string_view kCrLf = "\r\n";
constexpr char kHex[] = "0123456789ABCDEF";

// At most one destination is in use: a set capture string, which belongs to the caller, or the
// file. column counts the bytes in the open hex row, and 0 means that no row is open.
struct ListState {
  bool open = false;
  ByteFile file;
  std::string* capture = nullptr;
  std::string pending;  // list text not yet written to the file
  std::uint32_t column = 0;
} g_list;

constexpr std::size_t kListFlushSize = 1 << 16;

// Without an open file the pending text is dropped, so this has to run before the file is closed.
void FlushList() {
  if (g_list.file.IsOpen() && !g_list.pending.empty()) g_list.file.Write(g_list.pending.data(), g_list.pending.size());
  g_list.pending.clear();
}

constexpr std::uint32_t kCompiledPoolSize = 65536;
// Holds the names one after another, each as a length byte and its characters, with a 0 byte
// behind the last. "A.ASM" takes 6 bytes, so the next entry starts 6 further on. Filling the pool
// with zeros empties it.
std::uint8_t g_compiled_pool[kCompiledPoolSize];

// Captured text arrives at once, while file text is collected until 64 KiB are pending or the list
// is closed.
void ListWrite(std::string_view s) {
  if (g_list.capture) {
    g_list.capture->append(s);
  } else if (g_list.file.IsOpen()) {
    g_list.pending.append(s);
    if (g_list.pending.size() >= kListFlushSize) FlushList();
  }
}

// Writes exactly this many low hex digits: 0x1234 in 5 gives "01234", and higher digits are cut
// off.
void AppendHex(std::string& out, std::uint32_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(v >> (4 * i)) & 15]);
}

void EndPendingEcho() {
  if (g_list.column != 0) {
    ListWrite(kCrLf);
    g_list.column = 0;
  }
}

std::string PadLine(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), '-');
  return s;
}

void AppendPercent(std::string& out, double used, double capacity) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", used / capacity * 100.0);
  out += buf;
  out += "%";
}

}  // namespace

// ---- text helpers ----

void WriteInt(std::string& out, std::int64_t value, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%*lld", width > 0 ? width : 0, static_cast<long long>(value));
  out += buf;
}

void WriteUInt(std::string& out, std::uint64_t value, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%*llu", width > 0 ? width : 0, static_cast<unsigned long long>(value));
  out += buf;
}

// Always gives 32 characters, highest bit first; the value 5 ends in "00000101".
std::string ByteToBinText(std::uint32_t value) {
  std::string s(32, '0');
  for (int i = 0; i < 32; ++i)
    if (value & (1u << (31 - i))) s[i] = '1';
  return s;
}

// ---- list file ----

void ResetListingPassState() {
  // Closing comes first so that the text of the pass just ended still reaches its destination.
  CloseListFile();
  ClearFirstError();
  std::memset(g_compiled_pool, 0, sizeof g_compiled_pool);
  IncludeCounter = 0;
}

namespace {
void WriteListTitle() {
  std::string title = "---[ List File Of VURN Compiler v.";
  title += kVersionText;
  title += kCredit;
  title += " ]";
  title = PadLine(title, 86);
  title += kCrLf;
  ListWrite(title);
}
}  // namespace

void OpenListFile(std::string_view name) {
  // A second open is an error and leaves the running list as it is, unlike OpenListCapture, which
  // closes the old one.
  if (g_list.open) {
    AssemblyError(CurrentLineText.view(), "ListFile Alredy Opened ...");
    return;
  }
  // Created in a local object, so a failure leaves the list state unchanged.
  ByteFile f;
  if (!f.Create(name)) {
    std::string msg = "Can Not Create File: ";
    msg += name;
    AssemblyError(CurrentLineText.view(), msg);
    AssemblyStatus |= kStatusError;
    return;
  }
  CloseListFile();
  g_list.open = true;
  g_list.file = std::move(f);
  WriteListTitle();
}

void OpenListCapture(std::string* capture) {
  CloseListFile();
  g_list.open = true;
  g_list.capture = capture;
  WriteListTitle();
}

void CloseListFile() {
  // The open row is ended while the destination is still set, then the text is flushed, and only
  // then is the file closed. In another order the last lines would be lost.
  if (g_list.open) EndPendingEcho();
  FlushList();
  g_list.file.Close();
  g_list.open = false;
  g_list.capture = nullptr;
  g_list.column = 0;
}

bool ListFileOpen() { return g_list.open; }
std::uint32_t ListColumn() { return g_list.column; }

namespace {
// Reused text buffer of the per-line list writes (keeps its capacity).
std::string& LineScratch() {
  // One string is shared by the callers, so a returned reference is good only until the next call,
  // which clears it.
  static std::string s;
  s.clear();
  return s;
}
}  // namespace

void ListSourceLine(std::string_view normalised_line) {
  if (!g_list.open) return;
  EndPendingEcho();
  std::string& s = LineScratch();
  // LineNumber counts from 0, the list from 1.
  WriteUInt(s, static_cast<std::uint64_t>(LineNumber) + 1, 6);
  s += "  ";
  AppendHex(s, CurAddr, 5);
  s += "  |";
  s += normalised_line;
  s += kCrLf;
  ListWrite(s);
}

// Builds rows of up to 30 bytes. The first byte of a row writes the address in front, so 3F at
// 0x1A2 starts "[001A2] |3F"; later bytes add just two digits. A shorter row stays open until
// EndPendingEcho ends it.
void ListEmittedByte(std::uint32_t storage_address, std::uint8_t value) {
  if (!g_list.open) return;
  char buf[24];
  std::size_t n = 0;
  if (g_list.column == 0) {
    std::memcpy(buf, "       [", 8);
    n = 8;
    for (int i = 4; i >= 0; --i) buf[n++] = kHex[(storage_address >> (4 * i)) & 15];
    std::memcpy(buf + n, "] |", 3);
    n += 3;
  }
  buf[n++] = kHex[value >> 4];
  buf[n++] = kHex[value & 15];
  ListWrite(std::string_view(buf, n));
  if (++g_list.column == 30) {
    ListWrite(kCrLf);
    g_list.column = 0;
  }
}

void ListIncludeMarker(std::string_view name, bool end) {
  if (!g_list.open) return;
  EndPendingEcho();
  std::string s = end ? "---> End Include File: " : "---> Include File: ";
  s += name;
  s += " <---";
  s += kCrLf;
  ListWrite(s);
}

// ---- errors ----

void ClearFirstError() {
  // An empty text is what marks "no error"; AssemblyError and NoErrorPending both test it.
  FirstError.text.clear();
  FirstError.file.clear();
  FirstError.message.clear();
  FirstError.line = 0xFFFFFFFFu;
}

void AssemblyError(std::string_view text, std::string_view message) {
  // An error raised while a hex row is open is not written into the list, which keeps the row
  // whole, but it is still recorded below.
  if (g_list.open && g_list.column == 0) {
    std::string& s = LineScratch();
    WriteUInt(s, static_cast<std::uint64_t>(LineNumber) + 1, 6);
    s += " !!!!!!! | !!! ERROR !!! --> ";
    s += message;
    s += kCrLf;
    ListWrite(s);
  }
  // Later errors do not replace the first, which stays until ClearFirstError.
  if (!FirstError.text.empty()) return;
  FirstError.file = CurrentFileName;
  // This value means that no macro line is being processed. Otherwise the line within the macro is
  // recorded and the file name is marked accordingly.
  if (MacroLine == 0xFFFFFFFFu) {
    FirstError.line = LineNumber;
  } else {
    FirstError.line = MacroLine;
    FirstError.file.append_cut(" In Macro ...");
  }
  // An error with an empty text would not count as pending: keep its message as the text.
  FirstError.text.assign(text.empty() ? message : text);
  FirstError.message.assign(message);
}

// A pass is finished only when there is no error and the label table asks for no repeat.
bool NoErrorPending() { return FirstError.text.empty() && !PassNeedsRepeat(); }

void ReportFinalError() {
  Console& c = AssemblerConsole();
  c.SetColour(12);
  c.Write("ERROR ... ");
  c.SetColour(4);
  c.Write(FirstError.message.view());
  c.LineEnd();
  c.SetColour(12);
  // The line is widened before 1 is added, so the cleared value 0xFFFFFFFF prints as 4294967296
  // instead of wrapping to 0.
  ReportErrorPlace(FirstError.file.view(), static_cast<std::uint64_t>(FirstError.line) + 1,
                   FirstError.text.view());
}

void ReportErrorPlace(std::string_view file, std::uint64_t line_number, std::string_view text) {
  Console& c = AssemblerConsole();
  c.Write(" File: ");
  c.SetColour(7);
  c.Write(file);
  c.LineEnd();
  c.SetColour(12);
  c.Write(" Line: ");
  c.SetColour(14);
  std::string n = "#";
  WriteUInt(n, line_number, 0);
  c.Write(n);
  c.LineEnd();
  c.SetColour(7);
  c.Write(PrintableText(text));
  c.LineEnd();
}

// Bytes outside printable ASCII appear as a hex escape, so control characters in a source line
// cannot act on the console. A byte 0x13 becomes the four characters \x13; a backslash passes
// unchanged.
std::string PrintableText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b < 0x7F) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// ---- compiled files ----

void RegisterCompiledFile(std::string_view name) {
  // The length has to fit into one byte. Names that differ only after 255 characters count as the
  // same.
  if (name.size() > 255) name = name.substr(0, 255);
  std::uint32_t p = 0;
  while (p < kCompiledPoolSize && g_compiled_pool[p] != 0) {
    std::uint32_t len = g_compiled_pool[p];
    // A name that is already present is not stored again, so repeated includes use no more space.
    if (len == name.size() && p + 1 + len <= kCompiledPoolSize &&
        std::memcmp(g_compiled_pool + p + 1, name.data(), len) == 0)
      return;
    p += 1 + len;
  }
  // The pool keeps a 0 byte behind the last name; a full pool registers nothing more.
  if (name.empty() || p + 1 + name.size() >= kCompiledPoolSize) return;
  g_compiled_pool[p] = static_cast<std::uint8_t>(name.size());
  std::memcpy(g_compiled_pool + p + 1, name.data(), name.size());
}

// Names come back in the order of their first registration.
std::vector<std::string> CompiledFileNames() {
  std::vector<std::string> out;
  std::uint32_t p = 0;
  while (p < kCompiledPoolSize && g_compiled_pool[p] != 0) {
    std::uint32_t len = g_compiled_pool[p];
    out.emplace_back(reinterpret_cast<const char*>(g_compiled_pool + p + 1), len);
    p += 1 + len;
  }
  return out;
}

// ---- summary ----

std::string SummaryText(const SummaryMacros& macros) {
  constexpr std::size_t w = 70;
  std::string s;
  auto line = [&s](std::string_view t) {
    s += t;
    s += kCrLf;
  };
  std::string title = "---[ VURN Compiler v.";
  title += kVersionText;
  title += kCredit;
  title += " ]";
  line(PadLine(title, w));
  line("");

  std::string t = "Used Labels ............ ";
  WriteUInt(t, CountLabels(), 0);
  t += " / 65536 ... ";
  AppendPercent(t, CountLabels(), 65536.0);
  line(t);
  t = "Used Labels Buffer ..... ";
  WriteUInt(t, NamePoolUsed(), 0);
  t += " / 3145729 ... ";
  AppendPercent(t, NamePoolUsed(), 3145729.0);
  line(t);
  // The line is left out while the mark is 0 or 1.
  if (macros.macro_text_high_water > 1) {
    t = "Used Macro Buffer ...... ";
    WriteUInt(t, macros.macro_text_high_water, 0);
    t += " / 3145729 ... ";
    AppendPercent(t, macros.macro_text_high_water, 3145729.0);
    line(t);
  }

  line("");
  line(PadLine("---[ Labels: ]", w));
  line("");
  for (std::uint32_t i = 0; i < CountLabels(); ++i) {
    const LabelRecord& r = LabelAt(i);
    t.clear();
    WriteUInt(t, i, 5);
    char buf[80];
    std::snprintf(buf, sizeof buf, " %15.3f[", static_cast<double>(r.value));
    t += buf;
    // The hex column shows the truncated value in 32 bits, so -1 appears as FFFFFFFF.
    AppendHex(t, static_cast<std::uint32_t>(TruncReal(r.value)), 8);
    t += "] ";
    // Only the low eight bits matter here: a label that is defined and used has flags 0x11, shown
    // as 00010001.
    t += ByteToBinText(r.flags).substr(24);
    t += " ";
    t += LabelName(i);
    line(t);
  }

  line("");
  if (!macros.command_macros.empty()) {
    std::string h = "---[ Command Macros In File \"";
    h += macros.command_file;
    h += "\": ]";
    line(PadLine(h, w));
    line("");
    for (const auto& m : macros.command_macros) {
      t.clear();
      // Command macros are numbered downwards from 65535, which belongs to index 0.
      WriteUInt(t, 0xFFFFu - m.index, 5);
      t += " | ";
      t += m.name;
      line(t);
    }
    line("");
  }
  if (!macros.source_macros.empty()) {
    line(PadLine("---[ Main Macros: ]", w));
    line("");
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < macros.source_macros.size(); ++i) {
      const auto& m = macros.source_macros[i];
      t.clear();
      WriteUInt(t, i, 5);
      t += " LI:";
      WriteUInt(t, m.line, 6);
      t += ", SI:";
      WriteUInt(t, m.body_size, 6);
      t += " ";
      t += m.name;
      line(t);
      total += m.body_size;
    }
    line("");
    t = " Total Macro Size: ";
    WriteUInt(t, total, 0);
    line(t);
    line("");
  }
  t = "---[ Compiled ";
  // The extra one stands for the main file. The count comes from IncludeCounter but the names
  // below come from the pool, which holds each name once, so the two can differ.
  WriteUInt(t, static_cast<std::uint64_t>(IncludeCounter) + 1, 0);
  t += " Files: ]";
  line(PadLine(t, w));
  line("");
  for (const auto& name : CompiledFileNames()) line("\"" + name + "\"");
  line("");
  line(PadLine("---[ End Of Summary ]", w));
  return s;
}

bool WriteListSummary(std::string_view file_name, const SummaryMacros& macros) {
  ByteFile f;
  if (!f.Create(file_name)) {
    std::string msg = "Can Not Create File: ";
    msg += file_name;
    AssemblyError(CurrentLineText.view(), msg);
    AssemblyStatus |= kStatusError;
    return false;
  }
  std::string text = SummaryText(macros);
  // A failed write shows only in the return value, whereas a failed create also records an error
  // and sets the status.
  bool ok = f.Write(text.data(), text.size());
  f.Close();
  return ok;
}

}  // namespace vurn
