/*
 * Carries out the directives that move data between the output image, labels and one emulated
 * machine, and that run it. EmulatorAction turns an opcode and its operand bytes into a call;
 * numeric operands arrive as Real values and are rounded before use. Directives that touch the
 * machine's memory, run it or load its disks call EnsureMachine first, so the ROM files are read
 * on first need. The machine is one shared object: a page or TR-DOS selection stays in it until
 * something sets another. A run takes its registers from the $ZX.R labels and writes them back
 * afterwards.
 */
#include "emulator_directives.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "archive.h"
#include "assemble_line.h"
#include "bytecode_ops.h"
#include "command_match.h"
#include "emulator/machine.h"
#include "host/console.h"
#include "labels.h"
#include "line_reader.h"
#include "listing.h"
#include "output_image.h"

namespace vurn {

namespace {

// Reads and drops what is waiting on the console (the key that stopped a run).
void DiscardConsoleKeys() {
  char buffer[64];
  // The loop gives up after 64 rounds of 64 bytes, 4096 in all, so steady input cannot hold it;
  // end of input or a read error stops it too.
  for (int rounds = 0; rounds < 64 && KeyPressed(); ++rounds)
    if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
}

bool ConsoleKeyPressed() { return KeyPressed(); }

void ReportError(std::string_view message) {
  AssemblyError(CurrentLineText.view(), message);
  AssemblyStatus |= kStatusError;
}

std::int64_t Rounded(Real v) { return RoundReal(v); }
// Address k bytes after base: emulated addresses wrap at 64 KB, image addresses at 32 bits
// (the image wraps them within the page).
std::uint16_t ZxAddress(std::int64_t base, std::int64_t k) {
  // The sum is unsigned because signed overflow would be undefined; the cast then keeps the low 16
  // bits, so base 0xFFFF with k = 1 gives address 0.
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(k));
}
std::uint32_t ImageAddress(std::int64_t base, std::int64_t k) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(k));
}

// Number of bytes of a transfer: negative counts move nothing, the rest is bounded.
std::int64_t TransferCount(Real count, std::int64_t limit) {
  std::int64_t n = Rounded(count);
  if (n < 0) return 0;
  return n > limit ? limit : n;
}

// Byte count of a value transfer (n, or n + 1 with plus_one); false (after a report) when
// it exceeds the 4-byte value.
bool ValueByteCount(std::int64_t n, bool plus_one, std::int64_t& count) {
  // count is written only on success. With plus_one, n = 3 gives 4 bytes and n = 4 is refused;
  // without it, 4 is still accepted. n = -1 gives no bytes and no report either way.
  if (n > kMaxValueBytes) n = kMaxValueBytes + 1;  // also keeps n + 1 from overflowing
  if (plus_one) ++n;
  if (n > kMaxValueBytes) {
    ReportError("Byte Count Out Of Range");
    return false;
  }
  count = n < 0 ? 0 : n;
  return true;
}

// Byte k of v as an arithmetic shift right by 8k would leave it.
std::uint8_t ValueByte(std::int64_t v, std::int64_t k) {
  // k must stay below 4, which ValueByteCount ensures for the callers, since shifting 32 bits by
  // 32 is undefined. For v = -2, byte 0 is 0xFE and bytes 1 to 3 are 0xFF.
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(v) >> (8 * k));
}

std::int64_t LabelInt(std::string_view name) { return Rounded(GetLabelValue(name)); }

void StoreLabel(std::string_view name, Real value) {
  std::int32_t i = FindLabel(name);
  // A name that is not defined is skipped without a report, so CopyRegistersOut never creates
  // labels.
  if (i >= 0) SetLabelValue(static_cast<std::uint32_t>(i), value);
}

// "Page p": the selected page and the TR-DOS state for the following accesses.
void SelectPage(Machine& m, std::int64_t page) {
  m.z.selectedPage = static_cast<std::uint8_t>(page & 0xFF);
  m.z.trdos = static_cast<std::uint8_t>(LabelInt("$ZX.R.TRDOS") & 0xFF);
}

// Index of the label a directive writes, created with value 0 and a generated key when
// missing; -1 when it cannot be created.
std::int32_t DirectiveLabel(std::string_view name) {
  std::int32_t i = FindLabel(name);
  if (i >= 0) return i;
  if (name.empty()) {
    ReportError("Label Name Missing");
    return -1;
  }
  if (!DefineLabel(name, 0, NextGeneratedKey(), 1)) return -1;
  return FindLabel(name);
}

// Pairs a label with a 16-bit member of Z80State. The member pointer lets CopyRegistersIn and
// CopyRegistersOut share one table, so a register added there is passed both ways.
struct RegisterLabel {
  const char* name;
  std::uint16_t Z80State::*field;
};

constexpr RegisterLabel kRegisterLabels[] = {
    {"$ZX.R.PC", &Z80State::pc},   {"$ZX.R.HL", &Z80State::hl},   {"$ZX.R.DE", &Z80State::de},
    {"$ZX.R.BC", &Z80State::bc},   {"$ZX.R.AF", &Z80State::af},   {"$ZX.R.XHL", &Z80State::hl2},
    {"$ZX.R.XDE", &Z80State::de2}, {"$ZX.R.XBC", &Z80State::bc2}, {"$ZX.R.XAF", &Z80State::af2},
    {"$ZX.R.SP", &Z80State::sp},   {"$ZX.R.IX", &Z80State::ix},   {"$ZX.R.IY", &Z80State::iy},
};

void CopyRegistersIn(Z80State& z) {
  for (const RegisterLabel& r : kRegisterLabels) z.*r.field = static_cast<std::uint16_t>(LabelInt(r.name));
  // One label holds both 8-bit registers, i in the high byte: 0x3F05 gives i = 0x3F and r = 5.
  // CopyRegistersOut packs them the same way.
  const std::int64_t ir = LabelInt("$ZX.R.IR");
  z.i = static_cast<std::uint8_t>(ir >> 8);
  z.r = static_cast<std::uint8_t>(ir);
  z.im = static_cast<std::uint8_t>(LabelInt("$ZX.R.IM"));
  z.selectedPage = static_cast<std::uint8_t>(LabelInt("$ZX.R.PAGE"));
  z.breakAddress = static_cast<std::uint32_t>(LabelInt("$ZX.R.BREAK"));
  z.frameBudget = static_cast<std::uint32_t>(LabelInt("$ZX.R.CYCLES"));
  z.trdos = static_cast<std::uint8_t>(LabelInt("$ZX.R.TRDOS"));
}

void CopyRegistersOut(const Machine& m) {
  const Z80State& z = m.z;
  for (const RegisterLabel& r : kRegisterLabels) StoreLabel(r.name, static_cast<Real>(z.*r.field));
  StoreLabel("$ZX.R.IR", static_cast<Real>(z.i * 256 + z.r));
  StoreLabel("$ZX.R.IM", static_cast<Real>(z.im));
  StoreLabel("$ZX.R.DOTACTS", static_cast<Real>(Int64ToExtended(z.total)));
  StoreLabel("$ZX.R.PAGE", static_cast<Real>(m.outShadow[0xFD]));
  StoreLabel("$ZX.R.TRDOS", static_cast<Real>(z.trdos));
}

bool StopKeyPressed() {
  bool (*test)() = EmulatorRunControl.key_pressed ? EmulatorRunControl.key_pressed : ConsoleKeyPressed;
  return test();
}

void ShowRunProgress(const Machine& m) {
  const std::uint32_t frame = m.z.frameCounter;
  if ((frame & 63) != 0) return;
  // Reached once in 64 frames, with alternating colours: 10 at frames 0 and 128, 11 at 64 and 192.
  AssemblerConsole().SetColour((frame & 127) == 0 ? 10 : 11);
  if (ProgressHook) ProgressHook({}, PassNumber, m.z.pc, TotalLines, frame);
}

// The frame loop: until the break address is reached, a key is pressed or the frame
// limit is used up.
void RunFrames(Machine& m) {
  const std::uint32_t limit = EmulatorRunControl.frame_limit;
  for (;;) {
    ShowRunProgress(m);
    KeyScriptTick(m);
    // A result of 1 ends the run before the frame is counted. The limit is tested after counting,
    // so frame_limit = 1 lets one frame run.
    if (RunFrame(m) == 1) break;
    ++m.z.frameCounter;
    if (limit != 0 && m.z.frameCounter >= limit) break;
    if (StopKeyPressed()) break;
  }
  void (*discard)() = EmulatorRunControl.discard_keys ? EmulatorRunControl.discard_keys : DiscardConsoleKeys;
  // Pending keys are dropped on every way out of the loop, not just after a key press.
  discard();
  AssemblerConsole().SetColour(7);
}

bool ReadRom(std::string_view name, std::vector<std::uint8_t>& data) {
  std::string error;
  ArchiveFile probe;
  // Opening the file first separates a missing ROM, which makes EnsureMachine give up, from one
  // that exists but cannot be read: that is reported, data is left empty and the result is still
  // true.
  if (!ArchiveReset(probe, name)) {
    MissingFile(name);
    return false;
  }
  probe.Close();
  if (!ReadMemberOrFile(name, data, error)) {
    ReportError("ROM Image Not Read: " + std::string(name) + " " + error);
    data.clear();
  }
  return true;
}

}  // namespace

Machine& ZxMachine() {
  static Machine* machine = new Machine();  // lives until the process ends
  return *machine;
}

bool MachineInitialised() { return ZxMachine().built; }

void EnsureMachine() {
  Machine& m = ZxMachine();
  if (m.built) return;
  std::vector<std::uint8_t> rom48, rom128, trdos;
  if (!ReadRom(RomMemberNames[0], rom48) || !ReadRom(RomMemberNames[1], rom128) ||
      !ReadRom(RomMemberNames[2], trdos))
    return;
  InitMachine(m, RomImages{rom48, rom128, trdos});
}

void SetEmulatorDefaults() {
  Machine& m = ZxMachine();
  m.z.frameBudget = kDefaultFrameBudget;
  m.z.breakAddress = kNoBreak;
  m.z.selectedPage = 0x10;
  // Paging is derived from selectedPage, so it is applied after the assignment. The machine comes
  // straight from ZxMachine, so no ROM is read here.
  ApplySelectedPage(m);
}

void ResetEmulatorPassState() { KeyScriptClear(ZxMachine().keys); }

void FinishEmulator() {
  Machine& m = ZxMachine();
  if (m.built) FreeEmulatorPages(m);
}

void CopyZxToImage(Real a, Real b, Real c, Real d) {
  EnsureMachine();
  Machine& m = ZxMachine();
  SelectPage(m, Rounded(b));
  const std::int64_t from = Rounded(a), to = Rounded(c), n = TransferCount(d, kMaxTransfer);
  for (std::int64_t k = 0; k < n; ++k)
    EmitByte(ImageAddress(to, k), PeekZx(m, ZxAddress(from, k)));
}

void CopyImageToZx(Real a, Real b, Real c, Real d) {
  EnsureMachine();
  Machine& m = ZxMachine();
  SelectPage(m, Rounded(c));
  const std::int64_t from = Rounded(a), to = Rounded(b), n = TransferCount(d, kMaxTransfer);
  for (std::int64_t k = 0; k < n; ++k)
    PokeZx(m, ZxAddress(to, k), ReadImageByte(ImageAddress(from, k)));
}

void PokeZxValue(Real a, Real b, Real c, Real d) {
  EnsureMachine();
  std::int64_t n;
  // A refused count returns before SelectPage, leaving the page selection alone. With d = 1 and c
  // = 0x1234 at 0x8000, 0x34 goes to 0x8000 and 0x12 to 0x8001.
  if (!ValueByteCount(Rounded(d), true, n)) return;
  Machine& m = ZxMachine();
  SelectPage(m, Rounded(b));
  const std::int64_t to = Rounded(a), v = Rounded(c);
  for (std::int64_t k = 0; k < n; ++k) PokeZx(m, ZxAddress(to, k), ValueByte(v, k));
}

void PokeImageValue(Real a, Real b, Real c) {
  std::int64_t n;
  if (!ValueByteCount(Rounded(c), true, n)) return;
  const std::int64_t to = Rounded(a), v = Rounded(b);
  for (std::int64_t k = 0; k < n; ++k) EmitByte(ImageAddress(to, k), ValueByte(v, k));
}

void LabelFromZx(std::string_view name, Real b, Real c, Real d) {
  EnsureMachine();
  Machine& m = ZxMachine();
  std::int64_t n;
  if (!ValueByteCount(Rounded(d), false, n)) return;
  m.z.trdos = static_cast<std::uint8_t>(LabelInt("$ZX.R.TRDOS") & 0xFF);
  const std::int32_t label = DirectiveLabel(name);
  if (label < 0) return;
  m.z.selectedPage = static_cast<std::uint8_t>(Rounded(c) & 0xFF);
  const std::int64_t from = Rounded(b);
  std::uint32_t v = 0;
  for (std::int64_t k = 0; k < n; ++k) v |= static_cast<std::uint32_t>(PeekZx(m, ZxAddress(from, k))) << (8 * k);
  // The signed cast makes four bytes of 0xFF give -1, while two of them give 65535 because the
  // upper bits stay 0. A count of 0 stores 0.
  SetLabelValue(static_cast<std::uint32_t>(label), static_cast<Real>(static_cast<std::int32_t>(v)));
}

void LabelFromImage(std::string_view name, Real b, Real c) {
  std::int64_t n;
  if (!ValueByteCount(Rounded(c), false, n)) return;
  const std::int32_t label = DirectiveLabel(name);
  if (label < 0) return;
  const std::int64_t from = Rounded(b);
  std::uint32_t v = 0;
  for (std::int64_t k = 0; k < n; ++k)
    v |= static_cast<std::uint32_t>(ReadImageByte(ImageAddress(from, k))) << (8 * k);
  // v stays unsigned here, so four bytes of 0xFF give 4294967295, unlike in LabelFromZx.
  SetLabelValue(static_cast<std::uint32_t>(label), static_cast<Real>(v));
}

void RunEmulator(Real a) {
  EnsureMachine();
  Machine& m = ZxMachine();
  if (!m.built) return;
  // An a that does not round to 0 holds the run back while an error is pending or AssemblyStatus
  // is nonzero.
  if (!((NoErrorPending() && AssemblyStatus == 0) || Rounded(a) == 0)) return;
  // The labels are copied in after the reset so that their values are the ones the run starts
  // with, and paging is applied once selectedPage is known. Clearing total and frameCounter makes
  // $ZX.R.DOTACTS and the frame limit count this run alone.
  ResetMachine(m);
  CopyRegistersIn(m.z);
  m.z.total = 0;
  ApplySelectedPage(m);
  KeyScriptRestart(m.keys);
  m.z.frameCounter = 0;
  RunFrames(m);
  CopyRegistersOut(m);
}

void KeyScriptDirective(std::string_view text) {
  // Changing the script needs no built machine, so EnsureMachine is not called. Only the exact
  // text ### clears it; ###A would be appended.
  KeyScript& k = ZxMachine().keys;
  if (text == "###") {
    KeyScriptClear(k);
    return;
  }
  if (!KeyScriptAppend(k, text)) ReportError("Key Script Too Long");
}

void LoadDiskDirective(std::string_view file_name, Real b) {
  EnsureMachine();
  Machine& m = ZxMachine();
  const std::int64_t drive = Rounded(b);
  ArchiveFile file;
  if (!ArchiveReset(file, file_name)) {
    MissingFile(file_name);
    return;
  }
  if (drive < 0 || drive >= kDiskCount) {
    ReportError("Disk Drive Out Of Range");
    return;
  }
  // The size is checked before the buffer is allocated, so the buffer never exceeds kDiskSize; a
  // smaller file is passed on to LoadDiskImage.
  if (ArchiveFileSize(file) > kDiskSize) {
    ReportError("Disk Image Too Large: " + std::string(file_name));
    return;
  }
  std::vector<std::uint8_t> image(ArchiveFileSize(file));
  const std::uint32_t got = ArchiveBlockRead(file, image.data(), static_cast<std::uint32_t>(image.size()));
  if (got != image.size() || file.Failed()) {
    ReportError("Disk Image Not Read: " + std::string(file_name));
    return;
  }
  if (LoadDiskImage(m, static_cast<int>(drive), image) != DiskLoad::kOk)
    ReportError("Disk Image Not Loaded: " + std::string(file_name));
}

bool EmulatorAction(std::uint8_t op, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                    const Str255& line) {
  const Real A = CommandVariables[a].value, B = CommandVariables[b].value;
  const Real C = CommandVariables[c].value, D = CommandVariables[d].value;
  // For the opcodes that take a string, a is a digit character: '0' picks the first quoted string
  // and '1' the second. Elsewhere it is an index into CommandVariables, which has an entry for
  // every byte value.
  const unsigned qa = static_cast<unsigned>(a - '0') & 0xFF;
  switch (op) {
    case op::kZxToImage: CopyZxToImage(A, B, C, D); return true;
    case op::kImageToZx: CopyImageToZx(A, B, C, D); return true;
    case op::kPokeZx: PokeZxValue(A, B, C, D); return true;
    case op::kPokeImage: PokeImageValue(A, B, C); return true;
    case op::kPeekZx: LabelFromZx(QuotedString(line.view(), qa), B, C, D); return true;
    case op::kPeekImage: LabelFromImage(QuotedString(line.view(), qa), B, C); return true;
    case op::kRunEmulator: RunEmulator(A); return true;
    case op::kKeyScript: KeyScriptDirective(QuotedString(line.view(), qa)); return true;
    case op::kLoadDisk: LoadDiskDirective(QuotedString(line.view(), qa), B); return true;
    default: return false;
  }
}

}  // namespace vurn
