// The packed archive appended to the program file, and the archive-aware
// file routines through which every file the assembler and the emulator
// read is opened: a name that is an archive member reads the member.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/files.h"

namespace vurn {

inline constexpr char kArchiveSignature[] = "Vemko Packer 2.2";
inline constexpr uint32_t kArchiveMaxBlockSize = 0x20000;
inline constexpr size_t kArchiveTrailerSize = 28;
inline constexpr size_t kArchiveMaxMembers = 256;
inline constexpr size_t kArchiveMaxCommands = 256;

// Last 28 bytes of the program file.
struct ArchiveTrailer {
  uint32_t first_entry = 0;
  uint32_t block_size = 0;
  uint16_t chunk_length = 0;
};

// One member of the directory.
struct ArchiveEntry {
  uint32_t next = 0;
  uint32_t data_offset = 0;
  uint32_t packed_size = 0;
  uint32_t unpacked_size = 0;
  uint32_t last_block_size = 0;
  uint32_t block_table_offset = 0;
  std::string name;
  std::vector<uint32_t> blocks;  // block offsets from data_offset
};

// Decodes a block in place. `buffer` holds the unpacked size U in its first
// 4 bytes and the block's code after them; `block_length` is the block's
// length field (code bytes + 4). The buffer must hold 4 + U + block_length
// bytes. On success the U output bytes start at buffer[0]. False when the
// code ends before U symbols were decoded.
bool HuffmanDecode(uint32_t block_length, uint8_t* buffer, size_t buffer_size, unsigned chunk);

class Archive {
 public:
  // Reads the trailer, directory and command script of `program_path`.
  // A file without the signature has no archive; a signed archive that is
  // damaged is rejected as a whole with the reason in Error().
  bool Scan(const std::string& program_path);
  void Clear();

  bool Found() const { return found_; }
  const std::string& Error() const { return error_; }
  const ArchiveTrailer& Trailer() const { return trailer_; }
  const std::vector<ArchiveEntry>& Members() const { return members_; }
  const std::vector<std::string>& Script() const { return script_; }

  // First member whose name equals `name` ignoring the case of A-Z, or -1.
  int FindMember(std::string_view name) const;

  // Copies up to `count` bytes of member `index` from `position`; reads are
  // cut at the member's end. False with `error` set when a block cannot be
  // read or decoded; `delivered` counts the bytes copied before that.
  bool ReadMember(int index, uint32_t position, void* buffer, uint32_t count,
                  uint32_t& delivered, std::string& error);

 private:
  bool Reject(const std::string& reason);
  bool ReadDirectory(uint64_t limit);
  bool ReadEntry(uint32_t offset, uint64_t limit, ArchiveEntry& entry);
  bool CheckBlocks(ArchiveEntry& entry);
  bool ReadScript(uint64_t offset, uint64_t limit);
  bool DecompressBlock(const ArchiveEntry& entry, size_t block, uint32_t unpacked,
                   std::string& error);

  ByteFile file_;
  bool found_ = false;
  std::string error_;
  ArchiveTrailer trailer_;
  std::vector<ArchiveEntry> members_;
  std::vector<std::string> script_;
  std::vector<uint8_t> unpack_;             // the one cached block
  uint64_t cached_position_ = UINT64_MAX;   // file position of its code
};

// The archive of the running program.
Archive& ProgramArchive();

// Scans the running program's own file into ProgramArchive().
bool ScanArchive();

// FindMember of the program's archive.
int FindArchiveMember(std::string_view name);

// A file opened through the archive-aware routines: a member or a plain file.
class ArchiveFile {
 public:
  bool IsOpen() const { return member_ >= 0 || plain_.IsOpen(); }
  bool IsMember() const { return member_ >= 0; }
  const std::string& Name() const { return name_; }
  // Set when a read hit a damaged block or a read error.
  bool Failed() const { return failed_; }
  const std::string& Error() const { return error_; }
  uint32_t Position() const;
  void Close();

 private:
  friend bool ArchiveReset(ArchiveFile&, std::string_view, Archive&);
  friend uint32_t ArchiveFileSize(const ArchiveFile&);
  friend uint32_t ArchiveBlockRead(ArchiveFile&, void*, uint32_t);

  Archive* archive_ = nullptr;
  int member_ = -1;
  uint32_t position_ = 0;
  ByteFile plain_;
  std::string name_;
  bool failed_ = false;
  std::string error_;
};

// Opens `name` for reading: the member of that name, otherwise the file.
bool ArchiveReset(ArchiveFile& file, std::string_view name, Archive& archive = ProgramArchive());
// Size in bytes (a member's unpacked size).
uint32_t ArchiveFileSize(const ArchiveFile& file);
// Reads up to `count` bytes at the current position; returns the bytes read.
uint32_t ArchiveBlockRead(ArchiveFile& file, void* buffer, uint32_t count);

// Reads a whole member or file. False (with `error` set) when it cannot be
// opened or read completely.
bool ReadMemberOrFile(std::string_view name, std::vector<uint8_t>& data, std::string& error,
                      Archive& archive = ProgramArchive());

}  // namespace vurn
