/*
 * Builds a packed archive in memory. BuildArchive checks the options, has AppendMember write one
 * chained entry per member, then adds the end entry, the script and the trailer. AppendMember cuts
 * the data into blocks and passes each to EncodeBlock, which starts from fresh counts, so a block
 * can be decoded without the ones before it. Directory fields whose values are not yet known are
 * reserved first and patched once the data and the block table are in place.
 */
#include "packer.h"

#include "huffman_tree.h"

#include <algorithm>
#include <cstring>

namespace vurn::pack {

namespace {

constexpr int kRoot = kHuffmanRoot;

// Low byte first: 0x4000 is stored as 00 40 00 00.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
}

// Overwrites in place, so the four bytes at `at` must already exist.
void PatchU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// Packs bits with the first one highest. Finish fills the last byte with zeros on the right: bits
// 1, 0, 1 come out as 0xA0. Without that call, up to 7 bits would be lost.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void Put(int bit) {
    acc_ = static_cast<uint8_t>((acc_ << 1) | bit);
    if (++bits_ == 8) {
      out_.push_back(acc_);
      acc_ = 0;
      bits_ = 0;
    }
  }
  void Finish() {
    if (bits_ > 0) {
      out_.push_back(static_cast<uint8_t>(acc_ << (8 - bits_)));
      bits_ = 0;
    }
  }

 private:
  std::vector<uint8_t>& out_;
  uint8_t acc_ = 0;
  int bits_ = 0;
};

}  // namespace

void BuildTree(const uint32_t* leaf_counts, CodeTree& tree) {
  // Room for the internal nodes as well; the 256 leaf counts fill the front.
  uint32_t counts[kRoot + 1];
  std::memcpy(counts, leaf_counts, 256 * sizeof(uint32_t));
  BuildHuffmanTree(counts, tree.child[0].data(), tree.child[1].data());
}

std::vector<uint8_t> EncodeBlock(const uint8_t* data, size_t size, unsigned chunk) {
  std::vector<uint8_t> out;
  BitWriter writer(out);
  uint32_t counts[256];
  for (uint32_t& c : counts) {
    // Starting at 1 gives a code to byte values that have not occurred yet.
    c = 1;
  }
  CodeTree tree;
  // parent[n] and the side (0/1) of n below it, for walking leaf to root.
  uint16_t parent[511];
  uint8_t side[511];
  auto rebuild = [&] {
    BuildTree(counts, tree);
    for (int node = 256; node <= kRoot; ++node) {
      for (int k = 0; k < 2; ++k) {
        parent[tree.child[k][node - 256]] = static_cast<uint16_t>(node);
        side[tree.child[k][node - 256]] = static_cast<uint8_t>(k);
      }
    }
  };
  rebuild();
  uint8_t path[512];
  for (size_t i = 0; i < size; ++i) {
    int depth = 0;
    // Parent links lead from leaf to root, but the decoder walks from the root down, so the path
    // is stored and then written backwards.
    for (int n = data[i]; n != kRoot; n = parent[n]) {
      path[depth++] = side[n];
    }
    while (depth > 0) {
      writer.Put(path[--depth]);
    }
    // Counted after coding, because a decoder knows a symbol only once it is decoded. Both sides
    // then rebuild from the same counts after the same symbol. chunk must not be 0 here.
    ++counts[data[i]];
    if ((i + 1) % chunk == 0) {
      rebuild();
    }
  }
  writer.Finish();
  return out;
}

namespace {

bool AppendMember(uint64_t base, const Member& m, const Options& o, std::vector<uint8_t>& out,
                  std::string& error) {
  if (m.name.empty() || m.name.size() > 255) {
    error = "member name must have 1 to 255 characters: " + m.name;
    return false;
  }
  if (m.data.size() > 0xFFFFFFFFu) {
    error = "member too large: " + m.name;
    return false;
  }
  size_t entry = out.size();
  // Turns an index in out into a file offset. Values cut to 32 bits are caught by the size check
  // at the end of BuildArchive.
  auto offset = [&](size_t at) { return static_cast<uint32_t>(base + at); };
  out.resize(entry + 24);
  out.push_back(static_cast<uint8_t>(m.name.size()));
  out.insert(out.end(), m.name.begin(), m.name.end());
  size_t data_start = out.size();
  std::vector<uint32_t> table;
  uint32_t last_size = 0;
  // With 0x4000-byte blocks, 40000 bytes give 16384, 16384 and 7232; last_size keeps the 7232. An
  // empty member writes no blocks and an empty table.
  for (size_t pos = 0; pos < m.data.size(); pos += o.block_size) {
    size_t n = std::min<size_t>(o.block_size, m.data.size() - pos);
    std::vector<uint8_t> code = EncodeBlock(m.data.data() + pos, n, o.chunk);
    // Table values are relative to data_start, unlike the absolute offsets in the entry.
    table.push_back(static_cast<uint32_t>(out.size() - data_start));
    // The stored length includes its own 4 bytes, so adding it to a block's offset gives the next
    // block.
    PutU32(out, static_cast<uint32_t>(code.size() + 4));
    out.insert(out.end(), code.begin(), code.end());
    last_size = static_cast<uint32_t>(n);
  }
  size_t table_start = out.size();
  for (uint32_t t : table) {
    PutU32(out, t);
  }
  PatchU32(out, entry + 0, offset(out.size()));  // next entry follows the table
  PatchU32(out, entry + 4, offset(data_start));
  PatchU32(out, entry + 8, static_cast<uint32_t>(table_start - data_start));
  PatchU32(out, entry + 12, static_cast<uint32_t>(m.data.size()));
  PatchU32(out, entry + 16, last_size);
  PatchU32(out, entry + 20, offset(table_start));
  return true;
}

}  // namespace

bool BuildArchive(uint64_t base_offset, const std::vector<Member>& members,
                  const Options& options, std::vector<uint8_t>& out, std::string& error) {
  if (options.block_size == 0 || options.block_size > kMaxBlockSize) {
    error = "block size must be 1 to 0x20000";
    return false;
  }
  if (options.chunk == 0) {
    error = "chunk length must not be 0";
    return false;
  }
  if (members.size() > kMaxMembers) {
    error = "at most 256 members";
    return false;
  }
  if (options.script.size() > kMaxCommands) {
    error = "at most 256 script commands";
    return false;
  }
  size_t start = out.size();
  // May wrap below zero when out is longer than base_offset, but adding an index of start or more
  // wraps it back.
  uint64_t base = base_offset - start;  // file offset of out[0]
  for (size_t i = 0; i < members.size(); ++i) {
    if (!AppendMember(base, members[i], options, out, error)) {
      return false;
    }
  }
  PutU32(out, 0);  // end entry
  for (const std::string& command : options.script) {
    // A zero length ends the script, so an empty command would cut it short. On failure, out keeps
    // what was appended so far.
    if (command.empty() || command.size() > 255) {
      error = "script commands must have 1 to 255 characters";
      return false;
    }
    out.push_back(static_cast<uint8_t>(command.size()));
    out.insert(out.end(), command.begin(), command.end());
  }
  out.push_back(0);
  PutU32(out, static_cast<uint32_t>(base_offset));  // first entry
  PutU32(out, options.block_size);
  out.push_back(static_cast<uint8_t>(options.chunk));
  out.push_back(static_cast<uint8_t>(options.chunk >> 8));
  out.push_back(0);
  out.push_back(0);
  // Copies 16 characters without the terminating zero, which completes the 28 bytes: 4 + 4 + 2 + 2
  // + 16.
  out.insert(out.end(), kSignature, kSignature + 16);
  if (base_offset + (out.size() - start) > 0xFFFFFFFFu) {
    error = "archive does not fit 32-bit offsets";
    return false;
  }
  return true;
}

}  // namespace vurn::pack
