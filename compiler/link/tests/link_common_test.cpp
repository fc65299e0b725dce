#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "link_common.h"

namespace orvpc {
namespace {

struct packed_case {
  uint32_t n;
  std::vector<uint8_t> bytes;
};

TEST(orvpc_link_common, PackedNumbers) {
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
  std::mt19937 rng(7);
  for (size_t n : {0u, 1u, 2u, 3u, 5u, 17u, 100u, 1000u}) {
    std::vector<placed_block> v(n);
    for (size_t i = 0; i < n; ++i) {
      v[i].section = rng() % 3;
      v[i].address = rng() % 50;
      v[i].routine = static_cast<uint32_t>(i);  // original position
    }
    placed_blocks_sort(v);
    for (size_t i = 1; i < n; ++i) {
      const placed_block &a = v[i - 1], &b = v[i];
      ASSERT_TRUE(a.section < b.section || (a.section == b.section && a.address <= b.address)) << n;
    }
  }
}

}  // namespace
}  // namespace orvpc
