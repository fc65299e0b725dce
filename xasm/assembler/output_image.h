// Output image: 65 pages of 64 KB with a used-byte bitmap, the address state and the hole map.
#pragma once

#include <cstdint>
#include <string_view>

#include "vurn_types.h"

namespace vurn {

inline constexpr std::uint32_t kImagePages = 65;
inline constexpr std::uint32_t kPageSize = 65536;
inline constexpr std::uint32_t kImageBytes = kImagePages * kPageSize;  // 4,259,840
inline constexpr std::uint32_t kBitmapBytes = kImageBytes / 8;          // 532,480
inline constexpr std::uint32_t kScratchPage = 64;

inline std::uint32_t CurAddr = 0;       // assembly address
inline std::int32_t Displacement = 0;   // storage address - assembly address
inline std::uint16_t CurPage = 0;

inline std::uint32_t HoleFilling = 0;
inline std::uint32_t HoleWindow = 6;

// Clears image, bitmap, page, address, displacement and hole state for a new pass.
void ResetOutputImage();

// Index of an address of the current page in the image (displacement applied).
inline std::uint32_t ImageIndex(std::uint32_t address) {
  return static_cast<std::uint32_t>(CurPage) * kPageSize +
         ((address + static_cast<std::uint32_t>(Displacement)) & 0xFFFF);
}

void EmitByte(std::uint32_t address, std::uint8_t value);
std::uint8_t ReadImageByte(std::uint32_t address);
struct ImageByte {
  std::uint8_t value;
  bool used;
};
// Byte and used bit of the current page at address, without the displacement.
ImageByte ImageByteAndUsed(std::uint32_t address);
const std::uint8_t* ImageData();
const std::uint8_t* ImageBitmap();
bool ImageIndexUsed(std::uint32_t index);

// Page directive: selects the page and mirrors it in $PAGE; pages above 64 are rejected.
void SetOutputPage(Real a);

// Hole directive modes 0..4.
void HoleDirective(std::uint32_t mode, Real a, Real b, Real c, Real d);
std::uint8_t HoleMapByte(std::uint32_t address);
// Jumps over a reserved region that lies in the hole window ahead of CurAddr.
void FillMemoryHole(std::string_view line_text);

}  // namespace vurn
