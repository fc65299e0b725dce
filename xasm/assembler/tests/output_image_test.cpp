/*
 * Checks how emitted bytes reach the paged output image and how reserved address ranges are
 * skipped. A byte passes from its assembly address through the displacement and the current page
 * to storage, and a bitmap records the cells in use. The hole directive marks addresses in a map,
 * and the filling step moves the current address past a marked range. These settings are global
 * state, so the order of calls within a test matters.
 */
#include "core_fixture.h"

using namespace vurn;
using vurn_image = vurn_test::CoreTest;
using vurn_test::ResetCore;

namespace {

TEST_F(vurn_image, vurn_DisplacementMovesStorage) {
  Displacement = 0x8000 - 0x6000;
  EmitByte(0x6000, 0xAA);
  EXPECT_EQ(ImageData()[0x8000], 0xAA);
  EXPECT_TRUE(ImageIndexUsed(0x8000));
  EXPECT_FALSE(ImageIndexUsed(0x6000));
  EXPECT_EQ(ReadImageByte(0x6000), 0xAA);
  // the HEX writer's view ignores the displacement
  EXPECT_EQ(ImageByteAndUsed(0x8000).value, 0xAA);
  EXPECT_TRUE(ImageByteAndUsed(0x8000).used);
  EXPECT_FALSE(ImageByteAndUsed(0x6000).used);
  // storage wraps within the page
  Displacement = 0x100;
  // 0xFFF0 + 0x100 is 0x100F0; only the low 16 bits select the cell, so the byte lands at 0x00F0.
  EmitByte(0xFFF0, 0x55);
  EXPECT_EQ(ImageData()[0x00F0], 0x55);
}

TEST_F(vurn_image, vurn_PagesAndBitmap) {
  SetOutputPage(3);
  EmitByte(0x1234, 0x77);
  EXPECT_EQ(ImageData()[0x31234], 0x77);
  // The bitmap holds one bit per image byte: 0x31234 / 8 gives index 0x6246, and the low three
  // bits, 4, select the bit.
  EXPECT_EQ(ImageBitmap()[0x6246], 1 << 4);
  EXPECT_EQ(GetLabelValue("$PAGE"), 3.0f);
  SetOutputPage(64);  // the scratch page
  EXPECT_EQ(CurPage, 64);
  SetOutputPage(65);
  // A rejected page leaves the previous selection in place.
  EXPECT_EQ(CurPage, 64);
  EXPECT_EQ(FirstError.message.view(), "Page Number Out Of Range");
  ResetOutputImage();
  EXPECT_EQ(CurPage, 0);
  EXPECT_EQ(GetLabelValue("$PAGE"), 0.0f);
  EXPECT_FALSE(ImageIndexUsed(0x31234));
}

struct HoleCase {
  std::uint32_t address;
  bool jump;
  std::uint32_t continue_at;
};

class vurn_image_holes : public ::testing::TestWithParam<HoleCase> {
 protected:
  void SetUp() override {
    vurn_test::ResetCore();
    HoleDirective(4, 6, 0, 0, 0);                 // filling on, window 6
    HoleDirective(3, 0x8010, 16, 0, 1);           // 0x8010..0x801F reserved
  }
};

TEST_P(vurn_image_holes, vurn_FillMemoryHole) {
  const HoleCase& c = GetParam();
  CurAddr = c.address;
  FillMemoryHole("NOP");
  EXPECT_EQ(CurAddr, c.continue_at);
  // The jump takes three bytes, opcode first and then the target with its low byte first, so from
  // 0x800D it just fits below 0x8010. From 0x800E only two bytes remain: an error is recorded and
  // no jump is written, but the address still moves on to 0x8020.
  if (c.jump) {
    EXPECT_EQ(ReadImageByte(c.address), 0xC3);
    EXPECT_EQ(ReadImageByte(c.address + 1), c.continue_at & 0xFF);
    EXPECT_EQ(ReadImageByte(c.address + 2), c.continue_at >> 8);
    EXPECT_TRUE(FirstError.message.empty());
  } else if (c.continue_at != c.address) {
    EXPECT_EQ(FirstError.message.view(), "Hole Meory Offset To Very Small.");
    EXPECT_EQ(FirstError.text.view(), "NOP");
    EXPECT_FALSE(ImageIndexUsed(c.address));
  }
}

INSTANTIATE_TEST_SUITE_P(vurn_cases, vurn_image_holes,
                         ::testing::Values(HoleCase{0x800C, true, 0x8020},
                                           HoleCase{0x800D, true, 0x8020},
                                           HoleCase{0x800E, false, 0x8020},
                                           HoleCase{0x8009, false, 0x8009},  // window ends before the hole
                                           HoleCase{0x8020, false, 0x8020},
                                           HoleCase{0xFFFE, false, 0xFFFE}));

TEST_F(vurn_image, vurn_HoleModes) {
  HoleDirective(3, 0x100, 2, 3, 2);  // 2 reserved, 3 usable, twice
  // One repeat spans five addresses, so the marks fall on 0x100, 0x101, 0x105 and 0x106; the last
  // zero shows that no third repeat begins.
  const std::uint8_t expected[] = {1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0};
  for (std::uint32_t i = 0; i < sizeof expected; ++i) EXPECT_EQ(HoleMapByte(0x100 + i), expected[i]) << i;
  HoleDirective(2, 0, 0, 0, 0);
  EXPECT_EQ(HoleMapByte(0x100), 0);
  HoleDirective(1, 0, 0, 0, 0);
  EXPECT_EQ(HoleFilling, 1u);
  HoleDirective(0, 0, 0, 0, 0);
  EXPECT_EQ(HoleFilling, 0u);
  HoleDirective(9, 0, 0, 0, 0);  // unknown modes do nothing
  HoleDirective(3, 0xFFFE, 4, 0, 1);
  EXPECT_EQ(FirstError.message.view(), "Hole Address Out Of Range");
}

TEST_F(vurn_image, vurn_HugeHoleArgumentsAreBounded) {
  // As a float this literal rounds to 2^32, one more than a 32-bit unsigned integer can hold.
  HoleDirective(3, 0, 0, 0, 4294967295.0f);  // nothing to mark: no endless loop
  HoleDirective(3, 4294967295.0f, 1e30f, 0, 1);
  EXPECT_EQ(FirstError.message.view(), "Hole Address Out Of Range");
  ResetCore();
  HoleDirective(3, 0, 1, 1, 4294967295.0f);  // runs until the map ends
  EXPECT_EQ(HoleMapByte(0xFFFE), 1);
  EXPECT_EQ(HoleMapByte(0xFFFF), 0);
}

TEST_F(vurn_image, vurn_HugeWindowStopsAtTheMapEnd) {
  HoleDirective(4, 4294967295.0f, 0, 0, 0);
  CurAddr = 0xFF00;
  FillMemoryHole("NOP");
  EXPECT_EQ(CurAddr, 0xFF00u);
}

}  // namespace
