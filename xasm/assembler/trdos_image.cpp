/*
 * Edits TR-DOS disk images in one shared memory buffer and extracts files from image files. Saving
 * and appending follow one path: load the image into the buffer, check its structure, change
 * catalogue and data, and write the whole buffer back only if the change succeeded. A failed
 * change can leave the buffer half edited, so it must not be saved. Lookup and inclusion read the
 * image file directly and leave the buffer alone. Positions are handled as linear sector numbers,
 * track times 16 plus sector, and split into two bytes when stored.
 */
#include "trdos_image.h"

#include <cstring>
#include <string>

#include "archive.h"
#include "command_match.h"
#include "host/files.h"
#include "labels.h"
#include "line_reader.h"
#include "listing.h"
#include "output_image.h"
#include "outputs.h"

namespace vurn {

namespace {

// The single working image: loading or formatting replaces all of it, so edits not yet saved are
// lost.
std::uint8_t g_trd[kTrdImageBytes];

// Catalogue entry layout.
enum : std::uint32_t {
  kEntryName = 0,     // 8 characters and the type: the 9-byte name
  kEntryStart = 9,
  kEntryLength = 11,
  kEntrySectors = 13,
  kEntrySector = 14,
  kEntryTrack = 15,
};
// These two values stand in the first byte of an entry's name, so a deleted entry loses its first
// character.
constexpr std::uint8_t kEndOfCatalogue = 0;
constexpr std::uint8_t kDeletedEntry = 1;
// Track 0 holds the catalogue and the system sector, so file data begin at track 1, sector 0.
constexpr std::uint32_t kFirstDataSector = 16;
constexpr std::uint16_t kEmptyDiskFree = kTrdSectors - kFirstDataSector;  // 2544

std::uint8_t* System() { return g_trd + kTrdSystemSector * kTrdSectorSize; }
std::uint8_t* Entry(std::uint32_t i) { return g_trd + i * kTrdEntrySize; }
std::uint8_t* Sector(std::uint32_t p) { return g_trd + p * kTrdSectorSize; }

// Words are stored low byte first, whatever the byte order of the host.
std::uint16_t LoadU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
void StoreU16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

// Track 3, sector 5 is position 3 * 16 + 5 = 53, and 53 >> 4 and 53 & 15 give the two bytes back.
std::uint32_t EntryPosition(const std::uint8_t* e) { return e[kEntryTrack] * 16u + e[kEntrySector]; }
void SetEntryPosition(std::uint8_t* e, std::uint32_t p) {
  e[kEntryTrack] = static_cast<std::uint8_t>(p >> 4);
  e[kEntrySector] = static_cast<std::uint8_t>(p & 15);
}
std::uint32_t FreePosition() { return System()[kTrdFirstFreeTrack] * 16u + System()[kTrdFirstFreeSector]; }
// A full disk has its free position at 2560, stored as track 160, sector 0.
void SetFreePosition(std::uint32_t p) {
  System()[kTrdFirstFreeTrack] = static_cast<std::uint8_t>(p >> 4);
  System()[kTrdFirstFreeSector] = static_cast<std::uint8_t>(p & 15);
}

// All nine bytes count, padding and type included, and case matters. A name of another length
// never matches, so the comparison stays within it.
bool NameEquals(const std::uint8_t* e, std::string_view name9) {
  return name9.size() == 9 && std::memcmp(e + kEntryName, name9.data(), 9) == 0;
}

// "CODE.C" for the 9-byte name "CODE    C" (for messages).
std::string ShownName(std::string_view name9) {
  std::string_view base = name9.substr(0, 8);
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string shown(base);
  if (name9.size() == 9) (shown += '.') += name9[8];
  return shown;
}

void TrdError(std::string_view message, std::string_view subject) {
  std::string text(message);
  text += subject;
  AssemblyError(CurrentLineText.view(), text);
}

// An image is usable when it carries the TR-DOS identification, its counts are in range and the
// data of its entries lie in catalogue order behind the system track, within the bytes present,
// with the free area behind them.
bool ImageConsistent(std::uint32_t bytes_present) {
  // The system sector must be present before its fields can mean anything.
  if (bytes_present < (kTrdSystemSector + 1) * kTrdSectorSize) return false;
  if (System()[kTrdIdByte] != 0x10) return false;
  std::uint32_t count = System()[kTrdFileCount];
  // Checked before the loop, as count sets how many catalogue entries it reads.
  if (count > kTrdCatalogueEntries) return false;
  std::uint32_t end = kFirstDataSector;
  // The variable end is the first sector behind the data seen so far. A file at sector 16 with 3
  // sectors moves it to 19, so the next file may start at 19 or later but not at 18. CompactEntry
  // relies on this order when it shifts everything behind a deleted file.
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* e = Entry(i);
    if (e[kEntryName] == kEndOfCatalogue) break;
    std::uint32_t p = EntryPosition(e);
    std::uint32_t next = p + e[kEntrySectors];
    // An image file may be shorter than a full disk as long as it reaches past the last file: data
    // ending before sector 19 need 19 * 256 = 4864 bytes.
    if (p < end || next > kTrdSectors || next * kTrdSectorSize > bytes_present) return false;
    end = next;
  }
  std::uint32_t free = FreePosition();
  return free >= end && free <= kTrdSectors;
}

// Copies n whole sectors of the output image from address to the first free sector.
bool CopyToFreeSectors(std::string_view name9, std::uint16_t address, std::uint32_t n) {
  std::uint32_t p = FreePosition();
  std::uint16_t free = LoadU16(System() + kTrdFreeSectors);
  // The free count and the free position are separate fields, and ImageConsistent does not compare
  // them, so both must allow the copy. The test comes before the first change, so a refusal leaves
  // the image as it was.
  if (free < n || p + n > kTrdSectors) {
    TrdError("TRD Disk Full: ", ShownName(name9));
    return false;
  }
  StoreU16(System() + kTrdFreeSectors, free - n);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint8_t* s = Sector(p + i);
    // Whole sectors are copied: a file of 300 bytes takes 512 from the output image, and the bytes
    // behind its end are whatever stands there.
    for (std::uint32_t j = 0; j < kTrdSectorSize; ++j) s[j] = ReadImageByte(address + i * kTrdSectorSize + j);
  }
  SetFreePosition(p + n);
  return true;
}

// Declared ahead because AddRest and AddFile call each other. may_grow allows the data to join the
// last catalogue entry if it has the same name; the rest of a split file passes false to get an
// entry of its own.
bool AddFile(std::string_view name9, std::uint16_t address, std::uint16_t len, std::int32_t start,
             std::int32_t size, bool may_grow);

// The part of a long file that did not fit into the last entry: new entries of the same name,
// split so that none holds more than 255 sectors.
bool AddRest(std::string_view name9, std::uint16_t address, std::uint16_t len, std::int32_t start,
             std::int32_t size) {
  if ((len - 1) / 256 + 1 < 255) return AddFile(name9, address, len, start, size, false);
  return AddFile(name9, address, 0xFF00, start, size, false) &&
         AddFile(name9, static_cast<std::uint16_t>(address + 0xFF00), 0x100, start, size, false);
}

bool AddFile(std::string_view name9, std::uint16_t address, std::uint16_t len, std::int32_t start,
             std::int32_t size, bool may_grow) {
  // a BASIC program's start and length fields leave out the 4 bytes behind the program
  const bool basic = name9.size() == 9 && name9[8] == 'B';
  // -1 asks for the default, and other values are stored as given, cut to 16 bits. With 104 bytes
  // at address 0x8000, type C gets start 0x8000 and length 104, while type B gets 100 in both
  // fields.
  if (start == -1) start = basic ? len - 4 : address;
  if (size == -1) size = basic ? len - 4 : len;
  // Rounded up to whole sectors: 256 bytes take 1 and 257 take 2. An empty file still takes 1.
  const std::uint32_t n = len == 0 ? 1 : (len - 1u) / 256 + 1;
  const std::uint32_t f = System()[kTrdFileCount];

  // Only the last entry can grow, because the free area comes behind its data. Its sector count
  // rises, but its start and length fields keep their first values.
  if (may_grow && f > 0 && NameEquals(Entry(f - 1), name9)) {
    std::uint8_t* last = Entry(f - 1);
    if (last[kEntrySectors] + n <= 255) {
      if (!CopyToFreeSectors(name9, address, n)) return false;
      last[kEntrySectors] = static_cast<std::uint8_t>(last[kEntrySectors] + n);
      return true;
    }
    // The last entry is first filled to 255 sectors. If it has 200 and 100 more arrive, room is 55
    // * 256 = 14080 bytes; the inner call adds those and the remaining 45 sectors go to a new
    // entry. If that second step fails, the first has already changed the image.
    const std::uint32_t room = (255u - last[kEntrySectors]) * kTrdSectorSize;
    if (room != 0 && !AddFile(name9, address, static_cast<std::uint16_t>(room), start, size, true)) return false;
    return AddRest(name9, static_cast<std::uint16_t>(address + room), static_cast<std::uint16_t>(len - room),
                   start, size);
  }
  // a sector count is one byte: more than 255 sectors take two entries
  if (n > 255) return AddRest(name9, address, len, start, size);

  if (f >= kTrdCatalogueEntries) {
    TrdError("TRD Catalogue Full: ", ShownName(name9));
    return false;
  }
  // Built before the copy, because CopyToFreeSectors moves the free position on and the entry
  // needs the old one. It enters the catalogue only after the copy succeeded, so a full disk
  // leaves no entry without data. name9 must hold nine characters.
  std::uint8_t entry[kTrdEntrySize];
  std::memcpy(entry + kEntryName, name9.data(), 9);
  StoreU16(entry + kEntryStart, static_cast<std::uint32_t>(start));
  StoreU16(entry + kEntryLength, static_cast<std::uint32_t>(size));
  entry[kEntrySectors] = static_cast<std::uint8_t>(n);
  entry[kEntrySector] = System()[kTrdFirstFreeSector];
  entry[kEntryTrack] = System()[kTrdFirstFreeTrack];
  if (!CopyToFreeSectors(name9, address, n)) return false;
  std::memcpy(Entry(f), entry, kTrdEntrySize);
  System()[kTrdFileCount] = static_cast<std::uint8_t>(f + 1);
  return true;
}

// Removes deleted entry i: its data go, later data and entries move down.
void CompactEntry(std::uint32_t i) {
  std::uint8_t* e = Entry(i);
  // Size and position are read first, since the loop below overwrites this entry with the next
  // one.
  const std::uint32_t n = e[kEntrySectors];
  const std::uint32_t p = EntryPosition(e);
  const std::uint32_t count = System()[kTrdFileCount];
  StoreU16(System() + kTrdFreeSectors, LoadU16(System() + kTrdFreeSectors) + n);
  // A file that reaches the last sector has nothing behind it to move. The ranges can overlap,
  // hence memmove.
  if (p + n < kTrdSectors)
    std::memmove(Sector(p), Sector(p + n), (kTrdSectors - n - p) * kTrdSectorSize);
  std::uint32_t free = FreePosition();
  SetFreePosition(free >= n ? free - n : 0);
  // Each later file moves down by n sectors and its entry by one place. With files at 16 (3
  // sectors), 19 (5) and 24 (2), removing the second puts the third at 19 and the free position
  // goes from 26 to 21.
  for (std::uint32_t j = i + 1; j < count; ++j) {
    std::uint8_t* later = Entry(j);
    std::uint32_t q = EntryPosition(later);
    SetEntryPosition(later, q >= n ? q - n : 0);
    std::memcpy(Entry(j - 1), later, kTrdEntrySize);
  }
  // The last slot still holds a copy of the entry that moved down, so it is cleared.
  std::memset(Entry(count - 1), 0, kTrdEntrySize);
  System()[kTrdFileCount] = static_cast<std::uint8_t>(count - 1);
}

}  // namespace

// A dot counts as a type separator only when it is the last character but one. With width 8,
// CODE.C becomes "CODE    C", while A.BC keeps its dot in the name and gets the default type.
// Longer names are cut to the width without a message.
Str255 TypedNameField(std::string_view name, std::size_t width, char default_type) {
  char type = default_type;
  if (name.size() >= 2 && name[name.size() - 2] == '.') {
    type = name.back();
    name.remove_suffix(2);
  }
  Str255 field;
  for (std::size_t i = 0; i < width; ++i) field.push_back(i < name.size() ? name[i] : ' ');
  field.push_back(type);
  return field;
}

// Returns the index of the first match and publishes its details in TrdFound, LoadInfo and the
// load variables. Without a match these keep the values of an earlier lookup, so callers must test
// for kTrdNotFound first.
std::uint32_t TrdFindFile(std::string_view image_name, std::string_view name9) {
  ArchiveFile file;
  if (!ArchiveReset(file, image_name)) {
    MissingFile(image_name);
    return kTrdNotFound;
  }
  std::uint8_t catalogue[kTrdCatalogueEntries * kTrdEntrySize];
  std::uint32_t got = ArchiveBlockRead(file, catalogue, sizeof catalogue);
  file.Close();
  // After a short read only entries that arrived complete are compared.
  for (std::uint32_t i = 0; i < got / kTrdEntrySize; ++i) {
    const std::uint8_t* e = catalogue + i * kTrdEntrySize;
    if (!NameEquals(e, name9)) continue;
    TrdFound.start = LoadU16(e + kEntryStart);
    TrdFound.length = LoadU16(e + kEntryLength);
    TrdFound.sectors = e[kEntrySectors];
    TrdFound.first_sector = static_cast<std::uint16_t>(e[kEntryTrack] * 16u + (e[kEntrySector] & 15u));
    LoadInfo.name.assign(name9);
    LoadInfo.start = TrdFound.start;
    LoadInfo.length = TrdFound.length;
    LoadInfo.sectors = TrdFound.sectors;
    SetLoadVariables(LoadInfo.length, LoadInfo.start, LoadInfo.sectors);
    return i;
  }
  return kTrdNotFound;
}

std::uint8_t* TrdImageData() { return g_trd; }

// Changes memory alone; the image reaches the disk through SaveTrdImage.
void FormatTrdImage(std::string_view label_source) {
  std::memset(g_trd, 0, sizeof g_trd);
  std::uint8_t* sys = System();
  sys[kTrdFirstFreeSector] = 0;
  // Track 1, sector 0 is position 16, which has to agree with kFirstDataSector and the free count
  // below.
  sys[kTrdFirstFreeTrack] = 1;
  sys[kTrdDiskType] = 0x16;
  sys[kTrdFileCount] = 0;
  StoreU16(sys + kTrdFreeSectors, kEmptyDiskFree);
  // ImageConsistent refuses an image without this value, so a new image could not be loaded again
  // if it were left out.
  sys[kTrdIdByte] = 0x10;
  sys[kTrdDeletedCount] = 0;
  std::memset(sys + kTrdLabel, ' ', 8);
  // The label is the text up to the first dot, at most 8 characters, laid over the spaces:
  // GAME.TRD gives "GAME    ".
  std::string_view label = label_source.substr(0, label_source.find('.'));
  if (label.size() > 8) label = label.substr(0, 8);
  std::memcpy(sys + kTrdLabel, label.data(), label.size());
}

// On failure the buffer may already hold the rejected image, so callers must stop there.
bool LoadTrdImage(std::string_view image_name) {
  ArchiveFile file;
  if (!ArchiveReset(file, image_name)) {
    MissingFile(image_name);
    return false;
  }
  std::uint32_t size = ArchiveFileSize(file);
  // Bytes beyond a full disk are ignored. A shorter image is completed with zeros by the memset,
  // and saving then writes it at full size.
  std::uint32_t want = size < kTrdImageBytes ? size : kTrdImageBytes;
  std::memset(g_trd, 0, sizeof g_trd);
  std::uint32_t got = ArchiveBlockRead(file, g_trd, want);
  bool read_ok = got == want && !file.Failed();
  file.Close();
  if (!read_ok || !ImageConsistent(got)) {
    TrdError("Damaged TRD Image: ", image_name);
    return false;
  }
  return true;
}

void SaveTrdImage(std::string_view image_name) {
  // A closed gate makes this a silent no-op: no file is created and no error is reported.
  if (!OutputGateOpen()) return;
  ByteFile file;
  if (!file.Create(image_name)) {
    TrdError("Can't Create File: ", image_name);
    return;
  }
  if (!file.Write(g_trd, kTrdImageBytes)) TrdError("File Write Error: ", image_name);
  file.Close();
}

// Works in two steps: mark the matching entries, then squeeze out those marked. All entries of the
// name go, since a long file occupies several. Entries already marked as deleted in the loaded
// image are squeezed out as well, even if the name is not found.
void TrdDeleteFile(std::string_view name9) {
  std::uint8_t* sys = System();
  std::uint32_t count = sys[kTrdFileCount];
  if (count > kTrdCatalogueEntries) count = kTrdCatalogueEntries;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!NameEquals(Entry(i), name9)) continue;
    Entry(i)[kEntryName] = kDeletedEntry;
    ++sys[kTrdDeletedCount];
  }
  std::uint32_t i = 0;
  // The count is read afresh on each turn because CompactEntry lowers it.
  while (i < sys[kTrdFileCount] && i < kTrdCatalogueEntries && Entry(i)[kEntryName] != kEndOfCatalogue) {
    if (Entry(i)[kEntryName] == kDeletedEntry)
      CompactEntry(i);  // a later entry now stands at i
    else
      ++i;
  }
  sys[kTrdDeletedCount] = 0;
  for (std::uint32_t j = sys[kTrdFileCount]; j < kTrdCatalogueEntries; ++j)
    std::memset(Entry(j), 0, kTrdEntrySize);
}

// Adds without looking for older files of the name, except that the last entry grows if it
// matches. Call TrdDeleteFile first to replace a file.
bool TrdAddFile(std::string_view name9, std::uint16_t address, std::uint16_t length, std::int32_t start,
                std::int32_t size) {
  return AddFile(name9, address, length, start, size, true);
}

std::uint32_t IncludeTrdFile(std::string_view image_name, std::string_view name) {
  Str255 name9 = TrdNameField(name);
  if (TrdFindFile(image_name, name9.view()) == kTrdNotFound) {
    TrdError("TRD File Not Found: ", name);
    return 0;
  }
  ArchiveFile file;
  if (!ArchiveReset(file, image_name)) {
    MissingFile(image_name);
    return 0;
  }
  // The byte length limits the output, so the filler in the last sector is left out. A file at
  // sector 16 is read from offset 16 * 256 = 4096.
  if (!EmitFileBytes(file, TrdFound.first_sector * kTrdSectorSize, TrdFound.length))
    TrdError("Damaged TRD Image: ", image_name);
  file.Close();
  return TrdFound.length;
}

namespace {

// Length operand of an add: a file holds at most 65535 bytes.
bool FileLengthInRange(Real d, std::uint16_t& length) {
  // Checked in 64 bits before narrowing, so 65536 is refused and does not turn into 0.
  std::int64_t v = RoundReal(d);
  if (v < 0 || v > 0xFFFF) {
    TrdError("TRD File Length Out Of Range", {});
    return false;
  }
  length = static_cast<std::uint16_t>(v);
  return true;
}

// Unlike the length, an address is not checked but wraps to 16 bits: 0x18000 becomes 0x8000.
std::uint16_t DataAddress(Real c) { return static_cast<std::uint16_t>(RoundToU32(c) & 0xFFFF); }

}  // namespace

void TrdSaveFile(std::string_view image_name, std::string_view name, Real c, Real d) {
  if (!OutputGateOpen()) return;
  // This pair of names, in upper or lower case, addresses no image: it stores the start and length
  // fields for the next file saved.
  if (UpCaseStr(image_name).view() == "SET START" && UpCaseStr(name).view() == "SET SIZE") {
    TrdStartOverride = RoundToI32(c);
    TrdLengthOverride = RoundToI32(d);
    return;
  }
  std::uint16_t length;
  if (!FileLengthInRange(d, length)) return;
  Str255 name9 = TrdNameField(name);
  if (!LoadTrdImage(image_name)) return;
  // The old file goes first, which frees its sectors for the new one and keeps the new data from
  // being joined to an old entry. If the add then fails, nothing is saved and the image file keeps
  // the old version.
  TrdDeleteFile(name9.view());
  bool added = TrdAddFile(name9.view(), DataAddress(c), length, TrdStartOverride, TrdLengthOverride);
  // The overrides serve one add, successful or not. A call that stops earlier, at the length or
  // the load, leaves them set.
  TrdStartOverride = -1;
  TrdLengthOverride = -1;
  if (added) SaveTrdImage(image_name);
}

void TrdAppendFile(std::string_view image_name, std::string_view name, Real c, Real d) {
  // Gated as a whole: the image that an earlier directive creates exists only in passes whose
  // gate is open, and without a save the add has no effect.
  if (!OutputGateOpen()) return;
  std::uint16_t length;
  if (!FileLengthInRange(d, length)) return;
  Str255 name9 = TrdNameField(name);
  if (!LoadTrdImage(image_name)) return;
  // Passing -1 twice selects the default fields, so values stored by SET START are neither used
  // nor cleared here. With no delete before it, repeated appends under one name extend the last
  // entry.
  if (TrdAddFile(name9.view(), DataAddress(c), length, -1, -1)) SaveTrdImage(image_name);
}

}  // namespace vurn
