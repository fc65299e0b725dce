// Machine set-up: page table, memory block, ROM pages, slot tables, disks.
#include "emulator/machine.h"

#include <algorithm>
#include <cstring>

namespace vurn {

namespace {

// Sets up the machine's memory as entries in a page table and points the four 16 KB address slots
// at them. InitMachine allocates the pages and builds lookup tables indexed by the paging state.
// Repage and TrdosTransfer then only look up a page number and refresh the affected pointers.
// UseFlatMemory overwrites those lookup tables, so it has to run after InitMachine.
constexpr int kMemoryBlockPages = 12;  // banks 0-7, three ROMs, write sink

bool ValidIndex(int index) { return index >= 0 && index < kPageTableSize; }

void BuildSlotTables(Machine& m) {
  SlotPageTables& t = m.tables;
  for (int v = 0; v < 256; ++v) {
    t.ramPageBy7ffd[v] = static_cast<uint8_t>(m.memoryFirst + kPageBank0 + (v & 7));
    bool rom48 = (v & 0x10) != 0;
    t.romPageByState[v] = static_cast<uint8_t>(m.memoryFirst + (rom48 ? kPageRom48 : kPageRom128));
    // The upper 256 entries serve the active TR-DOS state. With v = 0x10, entry 0x010 selects the
    // 48K ROM and entry 0x110 the TR-DOS ROM; with bit 4 clear both halves select the 128K ROM.
    t.romPageByState[256 + v] = static_cast<uint8_t>(m.memoryFirst + (rom48 ? kPageTrdos : kPageRom128));
  }
  t.readSet = {static_cast<uint8_t>(m.memoryFirst + kPageRom128), static_cast<uint8_t>(m.memoryFirst + kPageBank5Slot1),
               static_cast<uint8_t>(m.memoryFirst + kPageBank2Slot2), static_cast<uint8_t>(m.memoryFirst + kPageBank0)};
  t.writeSet = t.readSet;
  // Writes through slot 0 land in the sink page, which leaves the ROM pages unchanged.
  t.writeSet[0] = static_cast<uint8_t>(m.memoryFirst + kPageSink);
  for (int h = 0; h < 256; ++h) {
    for (int v = 0; v < 256; ++v) {
      bool bit4 = (v & 0x10) != 0;
      // Entry happens only at 0x3D00-0x3DFF, but the state then lasts anywhere below 0x4000 while
      // bit 4 is set.
      t.trdosEnter[h * 256 + v] = (h == 0x3D && bit4) ? 1 : 0;
      t.trdosStay[h * 256 + v] = (h < 0x40 && bit4) ? 1 : 0;
    }
  }
  // Bit 8 of the index is an extra condition beside the byte in bits 0-7. For i = 0x10A the
  // entries are 0x2C and 0x11.
  for (int i = 0; i < 512; ++i) {
    t.blockFlags1[i] = static_cast<uint8_t>(((i & 0x02) ? 0x20 : 0) | (i & 0x08) | ((i & 0x100) ? 0x04 : 0));
    t.blockFlags2[i] = static_cast<uint8_t>(((i & 0x01) ? 0x04 : 0) | ((i & 0x80) ? 0x02 : 0) | ((i & 0x100) ? 0x11 : 0));
  }
}

void RefreshPointers(Machine& m) {
  for (int s = 0; s < 4; ++s) {
    m.readPtr[s] = m.pageTable.Entry(m.tables.readSet[s]).base;
    m.writePtr[s] = m.pageTable.Entry(m.tables.writeSet[s]).base;
  }
}

}  // namespace

// Page table ----------------------------------------------------------------

void PageTable::Init() {
  // Clears the table once; later calls must leave existing allocations alone.
  if (!clearPending_) return;
  entries_.fill(PageTableEntry{});
  clearPending_ = false;
}

int PageTable::PageStride() {
  Init();
  return 1;
}

int PageTable::AllocPages(int n) {
  Init();
  if (n <= 0 || n > kPageTableSize) return 0;
  for (int first = 0; first + n <= kPageTableSize; ++first) {
    int k = 0;
    while (k < n && !entries_[first + k].InUse()) ++k;
    if (k == n) {
      for (int j = 0; j < n; ++j) entries_[first + j].reserved = true;
      return first;
    }
    // Together with the loop's increment this skips every start that would overlap the used entry:
    // with first = 2 and entry 4 in use, the next try is 5.
    first += k;  // the entry at first + k is in use
  }
  return 0;
}

bool PageTable::SetPageBase(int index, uint8_t* base) {
  if (!ValidIndex(index)) return false;
  entries_[index].base = base;
  return true;
}

bool PageTable::SetPageMask(int index, uint16_t lastAddress) {
  if (!ValidIndex(index)) return false;
  entries_[index].lastAddress = lastAddress;
  return true;
}

bool PageTable::SetPage(int index, uint8_t* base, uint16_t lastAddress) {
  return SetPageBase(index, base) && SetPageMask(index, lastAddress);
}

// Resets the entry only; the memory behind base still belongs to the Machine.
bool PageTable::FreePage(int index) {
  if (!ValidIndex(index) || !entries_[index].InUse()) return false;
  entries_[index] = PageTableEntry{};
  return true;
}

// Machine ---------------------------------------------------------------------

Machine::Machine() {}

// A longer image is cut at one page; a shorter one leaves the rest of the page as it was.
void LoadRomImage(uint8_t* page, std::span<const uint8_t> image) {
  size_t n = std::min<size_t>(image.size(), kZxPageSize);
  if (n) std::memcpy(page, image.data(), n);
}

void FormatEmptyDisk(uint8_t* image) {
  static constexpr uint8_t kSystem[32] = {0x00, 0x00, 0x01, 0x16, 0x00, 0xF0, 0x09, 0x10, 0,   0,   0,
                                          0,    0,    0,    0,    0,    0,    0,    0,    0,   0,   'T',
                                          'R',  '-',  '0',  ' ',  ' ',  ' ',  ' ',  0,    0,   0};
  // 0x8E0 is offset 0xE0 in sector 8 (8 * 256 + 0xE0). Nothing else is written, so the caller
  // clears the image first.
  std::memcpy(image + 0x8E0, kSystem, sizeof kSystem);
}

void InitMachine(Machine& m, const RomImages& roms) {
  if (m.built) return;
  if (!m.memory) m.memory = std::make_unique<uint8_t[]>(kMemoryBlockPages * kZxPageSize);
  // The block survives FreeEmulatorPages, so a reused one may hold old contents.
  std::memset(m.memory.get(), 0, kMemoryBlockPages * kZxPageSize);

  PageTable& pt = m.pageTable;
  m.memoryFirst = pt.AllocPages(kMemoryPages);
  for (int b = 0; b < 8; ++b) pt.SetPage(m.memoryFirst + kPageBank0 + b, m.Bank(b), 0xFFFF);
  pt.SetPage(m.memoryFirst + kPageRom48, m.Rom48(), 0x3FFF);
  pt.SetPage(m.memoryFirst + kPageRom128, m.Rom128(), 0x3FFF);
  pt.SetPage(m.memoryFirst + kPageTrdos, m.TrdosRom(), 0x3FFF);
  pt.SetPage(m.memoryFirst + kPageSink, m.Sink(), 0x3FFF);
  // Second entries for banks 5 and 2 share the banks' memory but end at their fixed slots' last
  // addresses. A write to bank 5 at 0xC000 therefore also shows at 0x4000.
  pt.SetPage(m.memoryFirst + kPageBank5Slot1, m.Bank(5), 0x7FFF);
  pt.SetPage(m.memoryFirst + kPageBank2Slot2, m.Bank(2), 0xBFFF);
  LoadRomImage(m.Rom48(), roms.rom48);
  LoadRomImage(m.Rom128(), roms.rom128);
  LoadRomImage(m.TrdosRom(), roms.trdos);

  // Needs memoryFirst, and RefreshPointers needs both these tables and the page bases set above.
  BuildSlotTables(m);
  RefreshPointers(m);

  if (!m.disks) m.disks = std::make_unique<uint8_t[]>(kDiskCount * kDiskSize);
  std::memset(m.disks.get(), 0, kDiskCount * kDiskSize);
  m.diskFirst = pt.AllocPages(kDiskCount);
  for (int d = 0; d < kDiskCount; ++d) {
    pt.SetPage(m.diskFirst + d, m.Disk(d), 0xFFFF);
    FormatEmptyDisk(m.Disk(d));
  }
  m.built = true;
}

// Releases the table entries and clears the slot pointers but keeps the memory and disk blocks,
// which the next InitMachine clears and reuses.
void FreeEmulatorPages(Machine& m) {
  if (!m.built) return;
  for (int d = 0; d < kDiskCount; ++d) m.pageTable.FreePage(m.diskFirst + d);
  for (int p = 0; p < kMemoryPages; ++p) m.pageTable.FreePage(m.memoryFirst + p);
  m.readPtr.fill(nullptr);
  m.writePtr.fill(nullptr);
  m.built = false;
}

// Paging ------------------------------------------------------------------------

void Repage(Machine& m) {
  uint8_t v = m.outShadow[0xFD];
  SlotPageTables& t = m.tables;
  // With v = 0x17 and TR-DOS inactive, slot 0 reads the 48K ROM and slot 3 maps bank 7. The write
  // pointer of slot 0 is not touched here.
  t.readSet[0] = t.romPageByState[(m.z.trdos & 1) * 256 + v];
  t.readSet[3] = t.writeSet[3] = t.ramPageBy7ffd[v];
  m.readPtr[0] = m.pageTable.Entry(t.readSet[0]).base;
  m.readPtr[3] = m.writePtr[3] = m.pageTable.Entry(t.readSet[3]).base;
}

void SetupPaging(Machine& m) { Repage(m); }

void TrdosTransfer(Machine& m, uint16_t pc) {
  uint8_t v = m.outShadow[0xFD];
  unsigned idx = (pc & 0xFF00u) | v;
  // At pc 0x3D13 with v = 0x10 both tables give 1 and the state turns on; at 0x8000 the stay table
  // gives 0 and turns it off.
  uint8_t active = (m.z.trdos | m.tables.trdosEnter[idx]) & m.tables.trdosStay[idx];
  if (active == m.z.trdos) return;  // slot 0 already shows the page for this state
  m.z.trdos = active;
  m.tables.readSet[0] = m.tables.romPageByState[active * 256 + v];
  m.readPtr[0] = m.pageTable.Entry(m.tables.readSet[0]).base;
}

void UseFlatMemory(Machine& m) {
  SlotPageTables& t = m.tables;
  uint8_t low = static_cast<uint8_t>(m.memoryFirst + kPageBank0 + 4);
  // Every entry gets the same page, so neither port values nor TR-DOS transfers can change the
  // map: banks 4, 5, 2 and 0 in address order, all writable.
  t.romPageByState.fill(low);
  t.ramPageBy7ffd.fill(static_cast<uint8_t>(m.memoryFirst + kPageBank0));
  t.writeSet[0] = low;
  m.writePtr[0] = m.pageTable.Entry(low).base;
  Repage(m);
}

}  // namespace vurn
