// Writer of vurn's packed archive: members split into blocks, each block
// coded with an adaptive Huffman model whose tree is rebuilt every `chunk`
// symbols, a chained member directory, a command script and a 28-byte
// trailer at the very end.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vurn::pack {

inline constexpr char kSignature[] = "Vemko Packer 2.2";
inline constexpr uint32_t kDefaultBlockSize = 0x4000;
inline constexpr uint32_t kMaxBlockSize = 0x20000;
inline constexpr uint16_t kDefaultChunk = 128;
inline constexpr size_t kMaxMembers = 256;
inline constexpr size_t kMaxCommands = 256;

// Node children of the coding tree: nodes 0-255 are byte values, 256-510
// internal, 510 the root. child[k][n - 256] is child k of internal node n.
struct CodeTree {
  std::array<std::array<uint16_t, 255>, 2> child;
};

// Builds the tree from the 256 leaf counts (internal counts are derived).
void BuildTree(const uint32_t* leaf_counts, CodeTree& tree);

// Codes one block; the result excludes the block's length field.
std::vector<uint8_t> EncodeBlock(const uint8_t* data, size_t size, unsigned chunk);

struct Member {
  std::string name;
  std::vector<uint8_t> data;
};

struct Options {
  uint32_t block_size = kDefaultBlockSize;
  uint16_t chunk = kDefaultChunk;
  std::vector<std::string> script;  // commands: letter then text
};

// Appends the archive to `out`; its first byte lands at file offset
// `base_offset` of the program file
// (all offsets are file offsets). False with `error` set on bad input.
bool BuildArchive(uint64_t base_offset, const std::vector<Member>& members,
                  const Options& options, std::vector<uint8_t>& out, std::string& error);

}  // namespace vurn::pack
