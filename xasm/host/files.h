// Byte files, path resolution and directories.
// Paths accept '\' and '/' as separators. Opening resolves every component
// exactly first, then ignoring the case of A-Z.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vurn {

// Replaces '\' by '/'.
std::string HostPath(std::string_view path);

// The existing path that `path` names, matching each component exactly or,
// failing that, ignoring case (the byte-wise smallest match when several
// fit). Empty when nothing matches.
std::string ResolveExisting(std::string_view path);

// The path to create for `path`: an existing file of another case is reused,
// otherwise the directory part is resolved and the last name kept as given.
std::string ResolveForWrite(std::string_view path);

class ByteFile {
 public:
  ByteFile() = default;
  ByteFile(const ByteFile&) = delete;
  ByteFile& operator=(const ByteFile&) = delete;
  ByteFile(ByteFile&& other) noexcept;
  ByteFile& operator=(ByteFile&& other) noexcept;
  ~ByteFile();

  bool OpenRead(std::string_view path);
  // Creates or truncates.
  bool Create(std::string_view path);
  // Opens for writing at the end, creating the file when missing.
  bool OpenAppend(std::string_view path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Bytes actually read (0 at the end or on error).
  size_t Read(void* buffer, size_t count);
  // Reads exactly `count` bytes at `offset`; false when the file is shorter.
  bool ReadAt(uint64_t offset, void* buffer, size_t count) const;
  bool Write(const void* data, size_t count);
  uint64_t Size() const;
  uint64_t Position() const;
  bool Seek(uint64_t position);

 private:
  bool OpenWith(std::string_view path, int flags, bool for_write);
  int fd_ = -1;
};

// Whole-file helpers.
bool ReadWholeFile(std::string_view path, std::vector<uint8_t>& data);
bool WriteWholeFile(std::string_view path, const void* data, size_t size);

bool FileExists(std::string_view path);
bool DirectoryExists(std::string_view path);
bool CreateDirectory(std::string_view path);
bool RemoveDirectory(std::string_view path);
bool RemoveFile(std::string_view path);

enum class EntryKind { kFile, kDirectory, kSymlink, kOther };

struct DirectoryEntry {
  std::string name;
  EntryKind kind;
};

// Entries of a directory without "." and "..", sorted by name; symbolic
// links are reported as links, never followed. False when it cannot be read.
bool ListDirectory(std::string_view path, std::vector<DirectoryEntry>& entries);

std::string CurrentDirectory();

// Path of the running executable.
std::string OwnExecutablePath();

}  // namespace vurn
