/*
 * Checks two helpers of the linkers: the packed number encoding and the sort of placed blocks.
 * Encodings are compared byte by byte at the points where their length changes. The sort is
 * checked on random input for order and completeness, and on small inputs for the exact order of
 * equal keys, with the routine field carrying the original position.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "link_common.h"

namespace orvpc {
namespace {

struct packed_case {
  uint32_t n;
  std::vector<uint8_t> bytes;
};

TEST(orvpc_link_common, PackedNumbers) {
  // Values below 0xC0 take one byte. Larger ones store their low 6 bits with 0xC0, then n / 64 in
  // groups of 7 bits, highest first, with bit 7 set on the last: 200 = 3 * 64 + 8 gives C8 83.
  const packed_case cases[] = {
      {0, {0x00}},
      {0xBF, {0xBF}},
      {0xC0, {0xC0, 0x83}},          // 192 = 3 * 64
      {200, {0xC8, 0x83}},
      {64 * 128, {0xC0, 0x01, 0x80}},  // n / 64 = 128 needs two groups
      {0xFFFFFFFF, {0xFF, 0x1F, 0x7F, 0x7F, 0xFF}},
  };
  for (const packed_case& c : cases) {
    std::vector<uint8_t> out;
    put_packed_number(out, c.n);
    EXPECT_EQ(out, c.bytes) << c.n;
  }
}

TEST(orvpc_link_common, SortOrdersBySectionThenAddressAndKeepsTies) {
  // The fixed seed repeats the same input on each run, and at most 150 different keys make ties
  // certain for the largest size.
  std::mt19937 rng(7);
  for (size_t n : {0u, 1u, 2u, 3u, 5u, 17u, 100u, 1000u}) {
    std::vector<placed_block> v(n);
    for (size_t i = 0; i < n; ++i) {
      v[i].section = rng() % 3;
      v[i].address = rng() % 50;
      v[i].routine = static_cast<uint32_t>(i);  // original position
    }
    placed_blocks_sort(v);
    std::vector<bool> seen(n);
    for (size_t i = 0; i < n; ++i) {
      // Stops before a bad index reaches seen, which proves that no entry was lost or doubled.
      ASSERT_LT(v[i].routine, n);
      EXPECT_FALSE(seen[v[i].routine]) << n;
      seen[v[i].routine] = true;
      if (i == 0) continue;
      const placed_block &a = v[i - 1], &b = v[i];
      ASSERT_TRUE(a.section < b.section || (a.section == b.section && a.address <= b.address)) << n;
    }
  }
  // Equal keys end in the order the gap passes leave them, worked out by
  // hand; up to five entries only the gap-1 pass runs, which keeps them.
  struct tie_case {
    std::vector<std::pair<uint32_t, uint32_t>> keys;  // section, address
    std::vector<uint32_t> order;                      // original positions
  };
  // In the second case a gap-2 pass turns positions 0 to 5 into 4, 1, 0, 3, 2, 5, and the gap-1
  // pass then gives 4, 1, 3, 0, 2, 5.
  const tie_case ties[] = {
      {{{0, 1}, {0, 0}, {0, 1}, {0, 0}, {0, 1}}, {1, 3, 0, 2, 4}},
      {{{0, 1}, {0, 0}, {0, 1}, {0, 0}, {0, 0}, {0, 1}}, {4, 1, 3, 0, 2, 5}},
      {{{0, 5}, {0, 5}, {0, 5}, {0, 0}, {0, 5}, {0, 5}}, {3, 0, 2, 1, 4, 5}},
      {{{1, 0}, {0, 3}, {1, 0}, {0, 3}, {0, 3}, {1, 0}, {0, 3}}, {4, 1, 6, 3, 0, 5, 2}},
      {{{2, 0}, {2, 0}, {1, 0}, {2, 0}, {1, 0}, {1, 0}, {2, 0}, {1, 0}, {1, 0}, {2, 0}, {2, 0},
        {1, 0}, {1, 0}},
       {5, 11, 2, 8, 4, 7, 12, 0, 1, 3, 9, 10, 6}},
  };
  for (const tie_case& c : ties) {
    std::vector<placed_block> v(c.keys.size());
    for (size_t i = 0; i < v.size(); ++i) {
      v[i].section = c.keys[i].first;
      v[i].address = c.keys[i].second;
      v[i].routine = static_cast<uint32_t>(i);
    }
    placed_blocks_sort(v);
    std::vector<uint32_t> order;
    for (const placed_block& p : v) order.push_back(p.routine);
    EXPECT_EQ(order, c.order) << c.keys.size();
  }
}

}  // namespace
}  // namespace orvpc
