/*
 * Reads a packed archive stored at the end of a program file and hands out its members as if they
 * were files. Scan checks the trailer, directory, block tables and script, and the archive counts
 * as found only when they all agree; later reads lean on those checks and on the file staying
 * open. A read decodes the blocks it touches, one at a time, into a single shared buffer and
 * copies out the wanted part. The file routines at the end prefer a member to a disk file of the
 * same name, so a scan must come first for members to be seen.
 */
#include "archive.h"

#include "huffman_tree.h"

#include <algorithm>
#include <cstring>

namespace vurn {

namespace {

constexpr int kRootNode = kHuffmanRoot;
// Six 32-bit numbers; the byte after them, at index 24, is the length of the name.
constexpr size_t kEntryFixedSize = 24;

// Puts the value together byte by byte, lowest first, so host byte order and alignment do not
// matter: 10 02 00 00 gives 0x210.
uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void StoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// Folds A-Z alone, so the result does not depend on the locale and other bytes must match exactly.
char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return FoldCase(x) == FoldCase(y);
         });
}

// In-place layout: output grows from buffer[0]; the unread input sits above
// it and is moved up whenever an output chunk would overwrite it.
struct InPlaceStream {
  uint8_t* buffer = nullptr;
  // in_pos up to in_end is the code not yet copied to in_chunk. Refill shortens this range and
  // Flush may slide it upwards.
  size_t in_pos = 0;
  size_t in_end = 0;
  size_t out_pos = 0;
  std::vector<uint8_t> in_chunk;
  size_t in_len = 0;
  size_t in_index = 0;
  // Output waits here until the chunk is full, so room in the buffer has to be made only once per
  // chunk.
  std::vector<uint8_t> out_chunk;
  size_t out_len = 0;

  bool Refill() {
    // The last piece may be shorter than a chunk; nothing left means that the code is used up.
    size_t n = std::min(in_chunk.size(), in_end - in_pos);
    if (n == 0) {
      return false;
    }
    std::memcpy(in_chunk.data(), buffer + in_pos, n);
    in_pos += n;
    in_len = n;
    in_index = 0;
    return true;
  }

  void Flush() {
    // The unread code has to move before the output is copied, or it would be overwritten. With
    // unread code from 20 up to 30 and output about to reach 32, the ten bytes move to 32 up to
    // 42.
    if (in_pos < in_end && in_pos < out_pos + out_len) {
      size_t unread = in_end - in_pos;
      std::memmove(buffer + out_pos + out_len, buffer + in_pos, unread);
      in_pos = out_pos + out_len;
      in_end = in_pos + unread;
    }
    std::memcpy(buffer + out_pos, out_chunk.data(), out_len);
    out_pos += out_len;
    out_len = 0;
  }
};

}  // namespace

// The code is adaptive: it starts from equal counts, counts each decoded byte and builds a new
// tree after every `chunk` bytes. The packer must have used the same chunk, because a tree rebuilt
// at another point gives other codes. A U of 0 succeeds without output.
bool HuffmanDecode(uint32_t block_length, uint8_t* buffer, size_t buffer_size, unsigned chunk) {
  // The length includes its own four bytes, so a smaller value would make code_length wrap. A
  // chunk of 0 would later be a divisor.
  if (block_length < 4 || chunk == 0) {
    return false;
  }
  const uint32_t unpacked = LoadU32(buffer);
  const size_t code_length = block_length - 4;
  if (buffer_size < 4 + static_cast<size_t>(unpacked) + block_length) {
    return false;
  }
  InPlaceStream s;
  s.buffer = buffer;
  s.in_pos = 4;
  s.in_end = 4 + code_length;
  // When the output is at least as long as the block, the code is first moved towards the end of
  // the output area. U = 100 and block_length = 30 put the 26 code bytes at 70 up to 96. With a
  // smaller U the code stays at offset 4 and Flush moves it when needed.
  if (unpacked >= block_length) {
    // memmove: when U is less than N + 4 the move goes down and overlaps.
    std::memmove(buffer + unpacked - block_length, buffer + 4, block_length);
    s.in_pos = unpacked - block_length;
    s.in_end = s.in_pos + code_length;
  }
  s.in_chunk.resize(chunk);
  s.out_chunk.resize(chunk);

  uint32_t counts[511];
  // A count of 1 for each byte value gives every one of them a place in the first tree.
  std::fill(counts, counts + 256, 1u);
  // A binary tree with 256 leaves has 255 inner nodes. They are numbered from 256, hence the index
  // node - 256; the first index is the bit read.
  uint16_t child[2][255];
  BuildHuffmanTree(counts, child[0], child[1]);
  uint8_t byte = 0;
  int bits_left = 0;
  for (uint32_t produced = 0; produced < unpacked;) {
    int node = kRootNode;
    while (node >= 256) {
      if (bits_left == 0) {
        if (s.in_index == s.in_len && !s.Refill()) {
          return false;
        }
        byte = s.in_chunk[s.in_index++];
        bits_left = 8;
      }
      // Bits are used from the top down, so 0x80 yields a 1 first. Bits left in the byte belong to
      // the next symbol, even when the tree is rebuilt in between.
      --bits_left;
      node = child[(byte >> bits_left) & 1][node - 256];
    }
    ++counts[node];
    if (s.out_len == s.out_chunk.size()) {
      s.Flush();
    }
    s.out_chunk[s.out_len++] = static_cast<uint8_t>(node);
    ++produced;
    // After the last byte no symbol follows, so that rebuild is left out.
    if (produced % chunk == 0 && produced < unpacked) {
      BuildHuffmanTree(counts, child[0], child[1]);
    }
  }
  // The loop flushes only when another byte needs room, so the last chunk, full or not, is still
  // waiting here.
  s.Flush();
  return true;
}

// unpack_ keeps its memory; resetting cached_position_ is what prevents its old block from being
// taken for one of the next file.
void Archive::Clear() {
  file_.Close();
  found_ = false;
  error_.clear();
  trailer_ = {};
  members_.clear();
  script_.clear();
  cached_position_ = UINT64_MAX;
}

// Returns false so that a check can return the result directly. found_ needs no reset, since Scan
// sets it after the last check.
bool Archive::Reject(const std::string& reason) {
  error_ = reason;
  members_.clear();
  script_.clear();
  file_.Close();
  return false;
}

// On success the file stays open, because DecompressBlock reads blocks from it on demand.
bool Archive::Scan(const std::string& program_path) {
  Clear();
  if (!file_.OpenRead(program_path)) {
    return false;
  }
  uint64_t size = file_.Size();
  uint8_t raw[kArchiveTrailerSize];
  // Testing the size first keeps the subtraction from wrapping. The signature fills bytes 12 to
  // 27, without a closing zero.
  if (size < kArchiveTrailerSize || !file_.ReadAt(size - kArchiveTrailerSize, raw, sizeof raw) ||
      std::memcmp(raw + 12, kArchiveSignature, 16) != 0) {
    file_.Close();
    return false;
  }
  trailer_.first_entry = LoadU32(raw);
  trailer_.block_size = LoadU32(raw + 4);
  trailer_.chunk_length = static_cast<uint16_t>(raw[8] | raw[9] << 8);
  if (trailer_.block_size > kArchiveMaxBlockSize) {
    file_.Close();
    return false;
  }
  // Both values are divisors later: block_size for finding blocks, chunk_length in HuffmanDecode.
  if (trailer_.block_size == 0 || trailer_.chunk_length == 0) {
    return Reject("bad trailer");
  }
  // Everything but the trailer itself belongs to the directory area.
  if (!ReadDirectory(size - kArchiveTrailerSize)) {
    return false;
  }
  found_ = true;
  return true;
}

bool Archive::ReadEntry(uint32_t offset, uint64_t limit, ArchiveEntry& entry) {
  uint8_t fixed[kEntryFixedSize + 1];
  if (offset + static_cast<uint64_t>(sizeof fixed) > limit || !file_.ReadAt(offset, fixed, sizeof fixed)) {
    return Reject("entry past the end of the archive");
  }
  entry.next = LoadU32(fixed);
  entry.data_offset = LoadU32(fixed + 4);
  entry.packed_size = LoadU32(fixed + 8);
  entry.unpacked_size = LoadU32(fixed + 12);
  entry.last_block_size = LoadU32(fixed + 16);
  entry.block_table_offset = LoadU32(fixed + 20);
  size_t name_length = fixed[kEntryFixedSize];
  entry.name.assign(name_length, '\0');
  if (offset + sizeof fixed + static_cast<uint64_t>(name_length) > limit ||
      !file_.ReadAt(offset + sizeof fixed, entry.name.data(), name_length)) {
    return Reject("member name past the end of the archive");
  }
  // The block table has to begin exactly where the member's packed data ends.
  if (static_cast<uint64_t>(entry.block_table_offset) > limit ||
      static_cast<uint64_t>(entry.data_offset) + entry.packed_size != entry.block_table_offset) {
    return Reject("bad data offsets of member " + entry.name);
  }
  return CheckBlocks(entry);
}

// Checks the block table and every block's length field against the sizes.
bool Archive::CheckBlocks(ArchiveEntry& entry) {
  const uint32_t bs = trailer_.block_size;
  const uint32_t size = entry.unpacked_size;
  const uint32_t last = entry.last_block_size;
  size_t count = 0;
  // All blocks but the last unpack to bs bytes. With bs = 4096, size = 10000 and last = 1808 the
  // rest is 8192, which gives 2 + 1 = 3 blocks. An empty member has no blocks, so its packed size
  // must be 0.
  if (size != 0) {
    if (last == 0 || last > bs || last > size || (size - last) % bs != 0) {
      return Reject("bad sizes of member " + entry.name);
    }
    count = (size - last) / bs + 1;
  }
  // Checked before the vector is sized, so a false count cannot request more memory than the file
  // has bytes.
  uint64_t table_end = entry.block_table_offset + 4 * static_cast<uint64_t>(count);
  if (table_end > file_.Size() - kArchiveTrailerSize) {
    return Reject("block table past the end of member " + entry.name);
  }
  std::vector<uint8_t> raw(4 * count);
  if (!file_.ReadAt(entry.block_table_offset, raw.data(), raw.size())) {
    return Reject("unreadable block table of member " + entry.name);
  }
  entry.blocks.resize(count);
  uint64_t expected = 0;
  for (size_t i = 0; i < count; ++i) {
    entry.blocks[i] = LoadU32(raw.data() + 4 * i);
    uint8_t length_field[4];
    if (entry.blocks[i] != expected ||
        !file_.ReadAt(entry.data_offset + static_cast<uint64_t>(entry.blocks[i]), length_field, 4)) {
      return Reject("wrong block offset in member " + entry.name);
    }
    uint32_t length = LoadU32(length_field);
    // A length includes its own field, so the lengths add up to the offsets: blocks of 100 and 60
    // bytes need the table 0, 100 and a packed size of 160. DecompressBlock relies on this when it
    // subtracts neighbouring offsets and then 4.
    expected += length;
    if (length < 4 || expected > entry.packed_size) {
      return Reject("truncated block in member " + entry.name);
    }
  }
  if (expected != entry.packed_size) {
    return Reject("packed size does not match the blocks of member " + entry.name);
  }
  return true;
}

// Follows the next fields from entry to entry until one is 0; the script starts right behind that
// field.
bool Archive::ReadDirectory(uint64_t limit) {
  uint64_t offset = trailer_.first_entry;
  for (;;) {
    uint8_t next_field[4];
    if (offset + 4 > limit || !file_.ReadAt(offset, next_field, 4)) {
      return Reject("directory past the end of the archive");
    }
    if (LoadU32(next_field) == 0) {
      break;  // the end entry is only its next field
    }
    // The limit also ends a chain whose next fields lead back to an earlier entry.
    if (members_.size() == kArchiveMaxMembers) {
      return Reject("more than 256 members");
    }
    ArchiveEntry entry;
    if (!ReadEntry(static_cast<uint32_t>(offset), limit, entry)) {
      return false;
    }
    offset = entry.next;
    members_.push_back(std::move(entry));
  }
  return ReadScript(offset + 4, limit);
}

// Each command is a length byte and its text, and a length of 0 ends the list. Stored commands are
// therefore never empty, which lets the script runner read command[0] unchecked.
bool Archive::ReadScript(uint64_t offset, uint64_t limit) {
  for (;;) {
    uint8_t length = 0;
    if (offset + 1 > limit || !file_.ReadAt(offset, &length, 1)) {
      return Reject("command script past the end of the archive");
    }
    ++offset;
    if (length == 0) {
      return true;
    }
    if (script_.size() == kArchiveMaxCommands) {
      return Reject("more than 256 script commands");
    }
    std::string command(length, '\0');
    if (offset + length > limit || !file_.ReadAt(offset, command.data(), length)) {
      return Reject("command script past the end of the archive");
    }
    offset += length;
    script_.push_back(std::move(command));
  }
}

int Archive::FindMember(std::string_view name) const {
  for (size_t i = 0; i < members_.size(); ++i) {
    if (SameIgnoringCase(members_[i].name, name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Leaves the unpacked block at the start of unpack_. The file position of the code is the cache
// key, so small reads in a row within one block decode it once.
bool Archive::DecompressBlock(const ArchiveEntry& entry, size_t block, uint32_t unpacked,
                          std::string& error) {
  uint64_t start = entry.data_offset + static_cast<uint64_t>(entry.blocks[block]);
  uint64_t position = start + 4;
  if (position == cached_position_) {
    return true;
  }
  // Invalid until decoding succeeds; otherwise a failed block would look cached on the next call.
  cached_position_ = UINT64_MAX;
  // Lengths were checked against the block table when the archive was scanned.
  uint32_t end = block + 1 < entry.blocks.size() ? entry.blocks[block + 1] : entry.packed_size;
  uint32_t length = end - entry.blocks[block];
  size_t needed = 4 + static_cast<size_t>(unpacked) + length;
  if (unpack_.size() < needed) {
    unpack_.resize(needed);
  }
  // The decoder's first move copies four bytes beyond the code, and the buffer may still hold an
  // earlier block there.
  std::fill(unpack_.begin() + 4 + (length - 4), unpack_.begin() + static_cast<long>(needed), 0);
  // In the file these four bytes are the block length; HuffmanDecode expects the unpacked size in
  // their place.
  StoreU32(unpack_.data(), unpacked);
  if (!file_.ReadAt(position, unpack_.data() + 4, length - 4)) {
    error = "read error in member " + entry.name;
    return false;
  }
  if (!HuffmanDecode(length, unpack_.data(), unpack_.size(), trailer_.chunk_length)) {
    error = "damaged block in member " + entry.name;
    return false;
  }
  cached_position_ = position;
  return true;
}

bool Archive::ReadMember(int index, uint32_t position, void* buffer, uint32_t count,
                         uint32_t& delivered, std::string& error) {
  delivered = 0;
  if (!found_ || index < 0 || static_cast<size_t>(index) >= members_.size()) {
    error = "no such member";
    return false;
  }
  const ArchiveEntry& entry = members_[static_cast<size_t>(index)];
  if (position >= entry.unpacked_size) {
    return true;
  }
  count = std::min(count, entry.unpacked_size - position);
  auto* out = static_cast<uint8_t*>(buffer);
  const uint32_t bs = trailer_.block_size;
  // With bs = 4096, position 5000 starts in block 1 at inside = 904. Later rounds start on a block
  // boundary, so inside is 0.
  for (size_t block = position / bs; count > 0 && block < entry.blocks.size(); ++block) {
    bool last = block + 1 == entry.blocks.size();
    uint32_t unpacked = last ? entry.last_block_size : bs;
    uint32_t inside = position - static_cast<uint32_t>(block) * bs;
    if (!DecompressBlock(entry, block, unpacked, error)) {
      return false;
    }
    uint32_t n = std::min(count, unpacked - inside);
    std::memcpy(out + delivered, unpack_.data() + inside, n);
    delivered += n;
    position += n;
    count -= n;
  }
  return true;
}

// Built on first use and shared by every caller that names no archive, together with its one
// cached block.
Archive& ProgramArchive() {
  static Archive archive;
  return archive;
}

bool ScanArchive() { return ProgramArchive().Scan(OwnExecutablePath()); }

int FindArchiveMember(std::string_view name) { return ProgramArchive().FindMember(name); }

uint32_t ArchiveFile::Position() const {
  return member_ >= 0 ? position_ : static_cast<uint32_t>(plain_.Position());
}

void ArchiveFile::Close() {
  plain_.Close();
  archive_ = nullptr;
  member_ = -1;
  position_ = 0;
  failed_ = false;
  error_.clear();
}

// Close comes first so that no member, position or error of an earlier file remains. The file
// keeps a plain pointer to the archive, which must outlive it.
bool ArchiveReset(ArchiveFile& file, std::string_view name, Archive& archive) {
  file.Close();
  file.name_ = std::string(name);
  int member = archive.Found() ? archive.FindMember(name) : -1;
  if (member >= 0) {
    file.archive_ = &archive;
    file.member_ = member;
    return true;
  }
  return file.plain_.OpenRead(name);
}

uint32_t ArchiveFileSize(const ArchiveFile& file) {
  if (file.member_ >= 0) {
    const std::vector<ArchiveEntry>& members = file.archive_->Members();
    size_t index = static_cast<size_t>(file.member_);
    // The archive may have been cleared or scanned again since the file was opened, so the index
    // is checked anew.
    return index < members.size() ? members[index].unpacked_size : 0;
  }
  uint64_t size = file.plain_.Size();
  // Sizes beyond 32 bits are reported as the largest 32-bit value.
  return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

uint32_t ArchiveBlockRead(ArchiveFile& file, void* buffer, uint32_t count) {
  if (file.member_ < 0) {
    return static_cast<uint32_t>(file.plain_.Read(buffer, count));
  }
  uint32_t delivered = 0;
  if (!file.archive_->ReadMember(file.member_, file.position_, buffer, count, delivered,
                                 file.error_)) {
    file.failed_ = true;
  }
  // Bytes copied before a damaged block still count and move the position. The failed state lasts
  // until Close.
  file.position_ += delivered;
  return delivered;
}

bool ReadMemberOrFile(std::string_view name, std::vector<uint8_t>& data, std::string& error,
                      Archive& archive) {
  ArchiveFile file;
  if (!ArchiveReset(file, name, archive)) {
    error = "File Not Found: " + std::string(name);
    return false;
  }
  data.resize(ArchiveFileSize(file));
  uint32_t got = ArchiveBlockRead(file, data.data(), static_cast<uint32_t>(data.size()));
  // Failed() is set for members alone; a plain file that ends early shows up as a short count.
  if (file.Failed() || got != data.size()) {
    error = file.Failed() ? file.Error() : "read error in " + std::string(name);
    return false;
  }
  return true;
}

}  // namespace vurn
