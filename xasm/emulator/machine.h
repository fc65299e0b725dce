// The emulated ZX Spectrum 128 with a Beta disk interface: page table, memory,
// ports, disk controller state, key script and the Z80 register file.
// The library does no file or console I/O: ROM images and disk images are
// handed to it as bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vurn {

inline constexpr uint32_t kZxPageSize = 0x4000;
inline constexpr uint32_t kDiskSize = 0xC0000;
inline constexpr int kDiskCount = 4;
inline constexpr int kPageTableSize = 128;
inline constexpr int kMemoryPages = 48;
inline constexpr uint32_t kNoBreak = 0xFFFFFFFFu;
inline constexpr uint32_t kDefaultFrameBudget = 0x11800;

// Page numbers within the run of memory pages.
enum MemoryPage : uint8_t {
  kPageBank0 = 0,  // banks 0-7 as seen in slot 3
  kPageRom48 = 32,
  kPageRom128 = 33,
  kPageTrdos = 34,
  kPageSink = 36,
  kPageBank5Slot1 = 37,
  kPageBank2Slot2 = 38,
};

// One entry of the page table. base points at the first host byte of the
// 16 KB page (of the disk image for disk entries); the host byte of Z80
// address a in that page is base[a & 0x3FFF].
struct PageTableEntry {
  uint8_t* base = nullptr;
  uint16_t lastAddress = 0;
  bool reserved = false;  // allocated by AllocPages, base not yet set
  bool InUse() const { return base != nullptr || reserved; }
};

class PageTable {
 public:
  // Clears every entry when a clear is pending (at program start).
  void Init();
  void RequestClear() { clearPending_ = true; }
  // First run of n free entries scanned from 0, marked reserved; 0 when none.
  int AllocPages(int n);
  int PageStride();
  bool SetPageBase(int index, uint8_t* base);
  bool SetPageMask(int index, uint16_t lastAddress);
  bool SetPage(int index, uint8_t* base, uint16_t lastAddress);
  bool FreePage(int index);
  const PageTableEntry& Entry(int index) const { return entries_[index & (kPageTableSize - 1)]; }

 private:
  std::array<PageTableEntry, kPageTableSize> entries_{};
  bool clearPending_ = true;
};

// Register file. Register pairs hold the high register in bits 8-15.
struct Z80State {
  uint16_t pc = 0;
  uint16_t bc = 0, de = 0, hl = 0;
  uint16_t af = 0;
  uint16_t hl2 = 0, de2 = 0, bc2 = 0, af2 = 0;
  uint16_t sp = 0, ix = 0, iy = 0;
  uint8_t r = 0, i = 0;
  uint8_t iff1 = 0, iff2 = 0;
  uint8_t halt = 0;
  uint8_t im = 0;
  uint8_t trdos = 0;
  uint32_t frameBudget = kDefaultFrameBudget;
  uint32_t remaining = 0;
  uint32_t frameStart = 0;
  uint64_t total = 0;
  uint32_t breakAddress = kNoBreak;
  uint32_t frameCounter = 0;
  uint8_t selectedPage = 0x10;
};

// Page numbers (page-table indices) read and written per slot, and the tables
// that choose them.
struct SlotPageTables {
  std::array<uint8_t, 4> readSet{};
  std::array<uint8_t, 4> writeSet{};
  std::array<uint8_t, 256> ramPageBy7ffd{};
  std::array<uint8_t, 512> romPageByState{};  // index trdos * 256 + 7FFD value
  std::array<uint8_t, 65536> trdosEnter{};    // index target high byte * 256 + 7FFD value
  std::array<uint8_t, 65536> trdosStay{};
  std::array<uint8_t, 512> blockFlags1{};  // bit 5 := idx bit 1, bit 3 := bit 3, bit 2 := bit 8
  std::array<uint8_t, 512> blockFlags2{};  // bit 2 := idx bit 0, bit 1 := bit 7, bits 0, 4 := bit 8
};

// WD1793 floppy controller behind the Beta disk ports.
struct Wd1793 {
  uint8_t command = 0;
  uint8_t status = 0;
  uint8_t track = 0;
  uint8_t physicalTrack = 0;
  uint8_t sector = 0;
  uint8_t data = 0;
  uint8_t system = 0;
  uint8_t request = 0;
  uint16_t byteOffset = 0;
  uint8_t stepDirection = 0;
};

inline constexpr uint32_t kKeyScriptCapacity = 32768;

struct KeyScript {
  std::array<char, kKeyScriptCapacity> text{};
  uint32_t length = 0;
  uint32_t position = 0;
  uint32_t delayCounter = 1;
  uint32_t delayValue = 1;
  uint32_t holdCounter = 1;
  uint32_t holdValue = 1;
};

struct Machine;
// Port handlers for test machines (see RunFrameHooked).
using InHook = uint8_t (*)(Machine& m, uint16_t port);
using OutHook = void (*)(Machine& m, uint16_t port, uint8_t value);

// The three ROM images; each is clamped to one 16 KB page (a shorter image
// leaves the rest of the page zero).
struct RomImages {
  std::span<const uint8_t> rom48;
  std::span<const uint8_t> rom128;
  std::span<const uint8_t> trdos;
};

// About 170 KB plus the memory and disk blocks that InitMachine allocates:
// keep it on the heap or in static storage.
struct Machine {
  Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  Z80State z;
  PageTable pageTable;
  SlotPageTables tables;
  int memoryFirst = 0;  // page-table index of page 0 of the memory run
  int diskFirst = 0;    // page-table index of disk 0
  bool built = false;

  // Host pointers of the pages in the read and write sets (kept in step with
  // the sets by Repage and the TR-DOS switch).
  std::array<uint8_t*, 4> readPtr{};
  std::array<uint8_t*, 4> writePtr{};

  // Ports.
  std::array<uint8_t, 256> outShadow{};
  std::array<uint8_t, 256> inShadow{};
  uint8_t border = 0;
  uint8_t aySelect = 0;
  std::array<uint8_t, 16> ayRegisters{};
  std::array<uint8_t, 8> keyMatrix{};

  Wd1793 fdc;
  KeyScript keys;

  // Test hooks: plain data, looked at once per frame or per IN/OUT only.
  bool frameInterrupt = true;  // accept a pending interrupt at frame start
  InHook inHook = nullptr;     // used by RunFrameHooked only
  OutHook outHook = nullptr;
  void* hookContext = nullptr;

  // Memory block: RAM banks 0-7, the three ROMs and the write sink.
  uint8_t* Bank(int n) { return memory.get() + static_cast<size_t>(n & 7) * kZxPageSize; }
  uint8_t* Rom48() { return memory.get() + 8 * kZxPageSize; }
  uint8_t* Rom128() { return memory.get() + 9 * kZxPageSize; }
  uint8_t* TrdosRom() { return memory.get() + 10 * kZxPageSize; }
  uint8_t* Sink() { return memory.get() + 11 * kZxPageSize; }
  uint8_t* Disk(int n) { return disks.get() + static_cast<size_t>(n & 3) * kDiskSize; }
  uint8_t* PageBase(int page) const { return pageTable.Entry(memoryFirst + page).base; }

  // Byte access through the current read and write sets.
  uint8_t Read(uint16_t a) const { return readPtr[a >> 14][a & 0x3FFF]; }
  void Write(uint16_t a, uint8_t v) { writePtr[a >> 14][a & 0x3FFF] = v; }

  std::unique_ptr<uint8_t[]> memory;
  std::unique_ptr<uint8_t[]> disks;
};

// Machine set-up ---------------------------------------------------------

// Builds pages, tables and disks and loads the ROM images. Does nothing when
// the machine is already built, so memory and disks persist.
void InitMachine(Machine& m, const RomImages& roms);
// Frees the disk entries and the memory entries; the machine can be built again.
void FreeEmulatorPages(Machine& m);
// Copies a ROM image into a 16 KB page, clamped to the page.
void LoadRomImage(uint8_t* page, std::span<const uint8_t> image);
// Writes the system sector of an empty 80-track double-sided TR-DOS disk.
void FormatEmptyDisk(uint8_t* image);

// Paging recalculation from the 7FFD value and the TR-DOS state.
void Repage(Machine& m);
// Slot 0 read and slot 3 pages from the paging state; called at frame start.
void SetupPaging(Machine& m);
// TR-DOS state update after a listed transfer of control to pc.
void TrdosTransfer(Machine& m, uint16_t pc);

// Test hook: makes the whole 64 KB flat writable RAM (banks 4, 5, 2, 0 in
// slots 0-3) whatever the paging port or the TR-DOS state select.
void UseFlatMemory(Machine& m);

// Z80 core ----------------------------------------------------------------

// Runs one frame of a built machine with its own ports: 0 when the budget is
// used up, 1 when the program counter reached the break address.
int RunFrame(Machine& m);
// The same frame loop with IN and OUT going to m.inHook and m.outHook
// (the register file is stored before and reloaded after each hook call).
int RunFrameHooked(Machine& m);
void AddFrameCycles(Z80State& z);
double Int64ToExtended(uint64_t total);

// Ports -------------------------------------------------------------------

uint8_t InPort(Machine& m, uint16_t port);
void OutPort(Machine& m, uint16_t port, uint8_t value);

// Disk controller ports (reached through InPort and OutPort in TR-DOS).
uint8_t FdcIn(Machine& m, uint8_t low);
void FdcOut(Machine& m, uint8_t low, uint8_t value);

// Disk images ---------------------------------------------------------------

enum class DiskLoad { kOk, kBadDrive, kTooLarge, kNoMachine };
// Copies a whole image file into drive 0-3 (bytes past a shorter image keep
// their contents); a bad drive number or an image larger than the drive
// changes nothing.
DiskLoad LoadDiskImage(Machine& m, int drive, std::span<const uint8_t> image);

// Bridge --------------------------------------------------------------------
//
// A run of the emulator: InitMachine once; then ResetMachine, the registers,
// selectedPage, breakAddress, frameBudget and trdos set in m.z, total := 0,
// ApplySelectedPage, KeyScriptRestart; per frame KeyScriptTick and RunFrame
// until RunFrame returns 1. The paging port's last value is m.outShadow[0xFD].

inline constexpr char kKeyMatrixChars[] = "cZXCVASDFGQWERT1234509876POIUYeLKJH_sMNB";

// Empties the text ("###"): all text bytes, the length and the position 0.
void KeyScriptClear(KeyScript& k);
// Appends text; false (nothing appended) when it does not fit the buffer.
bool KeyScriptAppend(KeyScript& k, std::span<const char> text);
// Position 0, counters and values 1 (before every run).
void KeyScriptRestart(KeyScript& k);
void KeyScriptTick(Machine& m);
void ResetMachine(Machine& m);
void ApplySelectedPage(Machine& m);
uint8_t PeekZx(Machine& m, uint16_t address);
void PokeZx(Machine& m, uint16_t address, uint8_t value);

}  // namespace vurn
