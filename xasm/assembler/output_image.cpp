/*
 * Holds the bytes a pass produces, one used bit for each, and a separate map of reserved
 * addresses. EmitByte and ReadImageByte go through ImageIndex, so they act on CurPage with
 * Displacement added and wrap inside the page. The hole map has no pages and is looked up by
 * assembly address. ResetOutputImage has to run before a pass, or bytes, used bits and holes of
 * the last one remain.
 */
#include "output_image.h"

#include <cstring>

#include "labels.h"
#include "listing.h"

namespace vurn {

namespace {
std::uint8_t g_image[kImageBytes];
std::uint8_t g_used_bits[kBitmapBytes];
std::uint8_t g_hole_map[65536];

// Does nothing when no completed $PAGE label exists.
void SetPageLabel(Real v) {
  std::int32_t i = FindCompletedLabel("$PAGE");
  if (i >= 0) SetLabelValue(static_cast<std::uint32_t>(i), v);
}
}  // namespace

void ResetOutputImage() {
  std::memset(g_image, 0, sizeof g_image);
  std::memset(g_used_bits, 0, sizeof g_used_bits);
  std::memset(g_hole_map, 0, sizeof g_hole_map);
  CurPage = 0;
  CurAddr = 0;
  Displacement = 0;
  HoleFilling = 0;
  HoleWindow = 6;
  SetPageLabel(0.0f);
}

void EmitByte(std::uint32_t address, std::uint8_t value) {
  if (CurPage >= kImagePages) return;
  std::uint32_t index = ImageIndex(address);
  g_image[index] = value;
  // Bit 0 is the lowest index of a group of eight: index 10 sets bit 2 of bitmap byte 1.
  g_used_bits[index >> 3] |= static_cast<std::uint8_t>(1u << (index & 7));
  if (ListFileOpen()) ListEmittedByte(index & 0xFFFF, value);
}

std::uint8_t ReadImageByte(std::uint32_t address) {
  if (CurPage >= kImagePages) return 0;
  return g_image[ImageIndex(address)];
}

ImageByte ImageByteAndUsed(std::uint32_t address) {
  if (CurPage >= kImagePages) return {0, false};
  std::uint32_t index = static_cast<std::uint32_t>(CurPage) * kPageSize + (address & 0xFFFF);
  return {g_image[index], ImageIndexUsed(index)};
}

const std::uint8_t* ImageData() { return g_image; }
const std::uint8_t* ImageBitmap() { return g_used_bits; }
bool ImageIndexUsed(std::uint32_t index) {
  return index < kImageBytes && (g_used_bits[index >> 3] >> (index & 7)) & 1;
}

void SetOutputPage(Real a) {
  std::uint32_t page = RoundToU32(a) & 0xFFFF;
  // A rejected page leaves both CurPage and $PAGE as they were.
  if (page >= kImagePages) {
    AssemblyError(CurrentLineText.view(), "Page Number Out Of Range");
    AssemblyStatus |= kStatusError;
    return;
  }
  CurPage = static_cast<std::uint16_t>(page);
  SetPageLabel(a);
}

std::uint8_t HoleMapByte(std::uint32_t address) {
  return address <= 0xFFFF ? g_hole_map[address] : 0;
}

namespace {
std::int64_t CountArg(Real v) {
  std::int64_t n = RoundReal(v);
  return n < 0 ? 0 : n;
}

// Alternates reserved and usable parts: a = 0x8000, b = 16, c = 240, d = 2 reserves 0x8000-0x800F
// and 0x8100-0x810F. Usable parts write 0, so they also clear earlier marks. A part that leaves
// the map stops the work, but the parts before it stay written.
void MarkHoleRuns(Real a, Real b, Real c, Real d) {
  std::int64_t addr = RoundReal(a);
  std::int64_t reserved = CountArg(b), usable = CountArg(c), runs = CountArg(d);
  if (reserved == 0 && usable == 0) return;
  for (std::int64_t run = 0; run < runs; ++run) {
    for (int part = 0; part < 2; ++part) {
      std::int64_t n = part == 0 ? reserved : usable;
      if (n == 0) continue;
      if (addr < 0 || addr > 0xFFFF || n > 0x10000 - addr) {
        AssemblyError(CurrentLineText.view(), "Hole Address Out Of Range");
        AssemblyStatus |= kStatusError;
        return;
      }
      std::memset(g_hole_map + addr, part == 0 ? 1 : 0, static_cast<std::size_t>(n));
      addr += n;
    }
  }
}
}  // namespace

void HoleDirective(std::uint32_t mode, Real a, Real b, Real c, Real d) {
  switch (mode) {
    case 0: HoleFilling = 0; break;
    case 1: HoleFilling = 1; break;
    case 2: std::memset(g_hole_map, 0, sizeof g_hole_map); break;
    case 3: MarkHoleRuns(a, b, c, d); break;
    case 4:
      HoleFilling = 1;
      HoleWindow = RoundToU32(a);
      break;
    default: break;
  }
}

// The window counts free bytes from CurAddr. With CurAddr 0x8000, window 6 and 0x8004-0x800F
// reserved, it emits C3 10 80 at 0x8000 and moves CurAddr to 0x8010.
void FillMemoryHole(std::string_view line_text) {
  std::uint32_t n = HoleWindow;
  std::uint32_t a = CurAddr;
  while (n > 0) {
    if (HoleMapByte(a) == 0) {
      if (a > 0xFFFF) return;  // the map ends at 0xFFFF: nothing reserved beyond it
      ++a;
      --n;
      continue;
    }
    std::uint32_t start = a;
    while (HoleMapByte(a) != 0) ++a;
    // The jump takes three bytes, so they must fit before the hole. When they don't, the error is
    // reported and CurAddr still moves past the hole.
    if (start >= CurAddr + 3) {
      EmitByte(CurAddr, 0xC3);
      EmitByte(CurAddr + 1, static_cast<std::uint8_t>(a & 0xFF));
      EmitByte(CurAddr + 2, static_cast<std::uint8_t>((a >> 8) & 0xFF));
    } else {
      AssemblyError(line_text, "Hole Meory Offset To Very Small.");
    }
    CurAddr = a;
    return;
  }
}

}  // namespace vurn
