// The code tree of the archive's adaptive Huffman model, shared by the
// decoder and the packer so that both rebuild exactly the same tree.
#pragma once

#include <cstdint>

namespace vurn {

inline constexpr int kHuffmanRoot = 510;

// counts[0..255] are the leaf counts; internal counts land in 256..510.
// left[k] and right[k] receive the children of node 256 + k.
void BuildHuffmanTree(uint32_t* counts, uint16_t* left, uint16_t* right);

}  // namespace vurn
