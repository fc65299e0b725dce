#include "huffman_tree.h"

namespace vurn {

namespace {

// Heap of node numbers keyed by count. Sift-down takes the smaller child,
// the left one on a tie, and lets the node sink below children of equal count.
void SiftDown(uint16_t* heap, int size, int pos, const uint32_t* counts) {
  uint16_t node = heap[pos];
  for (;;) {
    int child = 2 * pos + 1;
    if (child >= size) {
      break;
    }
    if (child + 1 < size && counts[heap[child + 1]] < counts[heap[child]]) {
      ++child;
    }
    if (counts[node] < counts[heap[child]]) {
      break;
    }
    heap[pos] = heap[child];
    pos = child;
  }
  heap[pos] = node;
}

}  // namespace

void BuildHuffmanTree(uint32_t* counts, uint16_t* left, uint16_t* right) {
  uint16_t heap[256];
  for (int i = 0; i < 256; ++i) {
    heap[i] = static_cast<uint16_t>(i);
  }
  for (int i = 127; i >= 0; --i) {
    SiftDown(heap, 256, i, counts);
  }
  int size = 256;
  for (int node = 256; node <= kHuffmanRoot; ++node) {
    uint16_t first = heap[0];
    heap[0] = heap[--size];
    SiftDown(heap, size, 0, counts);
    uint16_t second = heap[0];
    left[node - 256] = first;
    right[node - 256] = second;
    counts[node] = counts[first] + counts[second];
    heap[0] = static_cast<uint16_t>(node);
    SiftDown(heap, size, 0, counts);
  }
}

}  // namespace vurn
