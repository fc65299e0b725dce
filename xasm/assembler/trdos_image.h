// TR-DOS disk images (640 KB .TRD): the empty image, catalogue lookup, file includes, and adding,
// replacing and deleting files with the data kept contiguous.
#pragma once

#include <cstdint>
#include <string_view>

#include "vurn_types.h"

namespace vurn {

inline constexpr std::uint32_t kTrdSectorSize = 256;
inline constexpr std::uint32_t kTrdSectors = 2560;
inline constexpr std::uint32_t kTrdImageBytes = kTrdSectors * kTrdSectorSize;  // 655,360
inline constexpr std::uint32_t kTrdCatalogueEntries = 128;
inline constexpr std::uint32_t kTrdEntrySize = 16;
inline constexpr std::uint32_t kTrdSystemSector = 8;
inline constexpr std::uint32_t kTrdNotFound = 256;  // TrdFindFile found no entry

// Offsets within the system sector.
enum : std::uint32_t {
  kTrdFirstFreeSector = 0xE1,
  kTrdFirstFreeTrack = 0xE2,
  kTrdDiskType = 0xE3,
  kTrdFileCount = 0xE4,
  kTrdFreeSectors = 0xE5,
  kTrdIdByte = 0xE7,
  kTrdDeletedCount = 0xF4,
  kTrdLabel = 0xF5,
};

// The entry of the last successful lookup.
struct TrdFoundEntry {
  std::uint16_t start = 0;
  std::uint16_t length = 0;
  std::uint8_t sectors = 0;
  std::uint16_t first_sector = 0;  // absolute: track * 16 + sector
};
inline TrdFoundEntry TrdFound;

// Start and length of the next file added by opcode 55; -1 = none.
inline std::int32_t TrdStartOverride = -1;
inline std::int32_t TrdLengthOverride = -1;

// NAME.X as a name padded with blanks to `width` characters, followed by its
// type character X (`default_type` when the name has no ".X").
Str255 TypedNameField(std::string_view name, std::size_t width, char default_type);
// The 8-character name and the type character ('C' when the name has no ".X").
inline Str255 TrdNameField(std::string_view name) { return TypedNameField(name, 8, 'C'); }

// Looks name9 up in the catalogue of the image file: the entry index, or kTrdNotFound. A found
// entry fills TrdFound and the load information. A missing image ends the program.
std::uint32_t TrdFindFile(std::string_view image_name, std::string_view name9);

// The image held in memory during one directive.
std::uint8_t* TrdImageData();
// Builds an empty formatted image whose label is the name up to its first '.' (8 characters).
void FormatTrdImage(std::string_view label_source);
// Reads an image file into memory. False (after the report) when it is missing or damaged.
bool LoadTrdImage(std::string_view image_name);
// Writes the image back when the output gate is open.
void SaveTrdImage(std::string_view image_name);

// Marks every entry of that name deleted and compacts the catalogue and the data.
void TrdDeleteFile(std::string_view name9);
// Adds len bytes of the output image from address as a file (growing the last entry when it has
// the same name). False (after the report) when the catalogue or the disk is full; the image in
// memory is then not to be saved.
bool TrdAddFile(std::string_view name9, std::uint16_t address, std::uint16_t length,
                std::int32_t start, std::int32_t size);

// Opcode 46: includes the data of an entry at CurAddr onward. Returns the bytes by which the
// record's length grows.
std::uint32_t IncludeTrdFile(std::string_view image_name, std::string_view name);
// Opcode 55 (gated): adds a file, replacing one of that name, or sets the overrides.
void TrdSaveFile(std::string_view image_name, std::string_view name, Real c, Real d);
// Opcode 56 (gated): adds a file without deleting one first.
void TrdAppendFile(std::string_view image_name, std::string_view name, Real c, Real d);

}  // namespace vurn
