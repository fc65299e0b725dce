// Key scripts frame by frame, reset, the selected page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu_fixture.h"

namespace vurn {
namespace {

using test::EmuMachine;
using vurn_emu_bridge = EmuMachine;

// Keys held after one tick, as key characters in matrix order.
std::string PressedKeys(const Machine& m) {
  std::string out;
  // Five keys make a half-row, in the order of kKeyMatrixChars: 'e' is character 30, so it is read
  // from half-row 6, bit 0.
  for (int i = 0; i < 40; ++i)
    if (m.keyMatrix[i / 5] & (1u << (i % 5))) out += kKeyMatrixChars[i];
  return out;
}

struct ScriptCase {
  const char* script;
  int frames;
  // frame number (1-based) -> keys held in that frame; frames not listed hold nothing
  std::vector<std::pair<int, std::string>> pressed;
  int breakFrame;  // frame in which the break address is set, 0 = never
};

TEST_F(vurn_emu_bridge, KeyScriptTracesFrameByFrame) {
  // A second press starts hold plus delay minus one frames after the first: 2 + 3 - 1 = 4 takes
  // ':2:3#1#2' from frame 1 to frame 5. A lone number is the delay, so ':50' puts B 50 frames
  // after A. Lowercase a is not a matrix character, so '#a' holds nothing.
  const ScriptCase cases[] = {
      {"#e", 4, {{1, "e"}}, 0},
      {":5:1#e", 8, {{1, "e"}, {2, "e"}, {3, "e"}, {4, "e"}, {5, "e"}}, 0},
      {":50#A#B", 53, {{1, "A"}, {51, "B"}}, 0},
      {"#cA", 3, {{1, "cA"}}, 0},
      {"#a", 3, {}, 0},
      {":3##x", 9, {}, 7},
      {"#e_#s", 4, {{1, "e_"}, {2, "s"}}, 0},
      {"ab#e", 5, {{3, "e"}}, 0},  // other characters are skipped one per frame
      {":2:3#1#2", 8, {{1, "1"}, {2, "1"}, {5, "2"}, {6, "2"}}, 0},
  };
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.script);
    KeyScriptClear(m.keys);
    ASSERT_TRUE(KeyScriptAppend(m.keys, std::string_view(c.script)));
    KeyScriptRestart(m.keys);
    // KeyScriptRestart takes only the script, so a break left in m.z by an earlier case has to be
    // cleared here, or frame 1 would count as a break.
    m.z.breakAddress = kNoBreak;
    int breakFrame = 0;
    for (int frame = 1; frame <= c.frames; ++frame) {
      // A different pc in each frame shows that the break address was taken from the current one.
      m.z.pc = static_cast<uint16_t>(0x8000 + frame);
      KeyScriptTick(m);
      std::string want;
      for (const auto& [f, keys] : c.pressed)
        if (f == frame) want = keys;
      EXPECT_EQ(PressedKeys(m), want) << "frame " << frame;
      if (!breakFrame && m.z.breakAddress != kNoBreak) {
        breakFrame = frame;
        EXPECT_EQ(m.z.breakAddress, 0x8000u + frame);
      }
    }
    EXPECT_EQ(breakFrame, c.breakFrame);
  }
}

TEST_F(vurn_emu_bridge, ScriptBufferIsBounded) {
  KeyScriptClear(m.keys);
  std::string big(kKeyScriptCapacity - 1, '#');
  EXPECT_TRUE(KeyScriptAppend(m.keys, big));
  // The view leaves out the literal's terminating zero, which a span over the array would count as
  // text. One byte of the buffer stays unused, so even a single character is refused.
  EXPECT_FALSE(KeyScriptAppend(m.keys, std::string_view("e")));
  EXPECT_EQ(m.keys.length, kKeyScriptCapacity - 1);
  KeyScriptClear(m.keys);
  EXPECT_EQ(m.keys.length, 0u);
}

TEST_F(vurn_emu_bridge, KeyScriptPressesReachTheKeyboardPort) {
  KeyScriptClear(m.keys);
  ASSERT_TRUE(KeyScriptAppend(m.keys, std::string_view("#cA")));
  KeyScriptRestart(m.keys);
  KeyScriptTick(m);
  // c is bit 0 of half-row 0 and A is bit 0 of half-row 1. A pressed key reads as 0, giving 0xFE;
  // half-row 7 has none pressed.
  EXPECT_EQ(InPort(m, 0xFEFE), 0xFE);
  EXPECT_EQ(InPort(m, 0xFDFE), 0xFE);
  EXPECT_EQ(InPort(m, 0x7FFE), 0xFF);
}

TEST_F(vurn_emu_bridge, ResetKeepsRegistersAndMemory) {
  m.z.sp = 0x1234, m.z.hl = 0x5678, m.z.pc = 0x9000;
  m.z.iff1 = m.z.iff2 = 1, m.z.halt = 1, m.z.trdos = 1;
  m.keyMatrix[3] = 0x1F;
  m.fdc.track = 12;
  PokeZx(m, 0x8000, 0x99);
  ResetMachine(m);
  EXPECT_EQ(m.z.pc, 0);
  EXPECT_EQ(m.z.sp, 0x1234);
  EXPECT_EQ(m.z.hl, 0x5678);
  EXPECT_EQ(m.z.iff1 | m.z.iff2 | m.z.halt | m.z.trdos, 0);
  EXPECT_EQ(m.keyMatrix[3], 0);
  EXPECT_EQ(m.outShadow[0xFD], 0x10);
  // Read goes through the host pointers, so this checks the paging itself and not just the shadow
  // byte.
  EXPECT_EQ(m.Read(0x0001), '4');
  EXPECT_EQ(m.Read(0x8000), 0x99);
  EXPECT_EQ(m.fdc.track, 12);
}

TEST_F(vurn_emu_bridge, SelectedPageDecidesPeekAndPoke) {
  m.z.selectedPage = 3;
  PokeZx(m, 0xC010, 0x33);
  EXPECT_EQ(m.Bank(3)[0x10], 0x33);
  m.z.selectedPage = 4;
  EXPECT_EQ(PeekZx(m, 0xC010), 0x00);
  // The peek alone has already put the selected page into the paging port's shadow.
  EXPECT_EQ(m.outShadow[0xFD], 4);
  ApplySelectedPage(m);
  EXPECT_EQ(m.tables.readSet[3], m.memoryFirst + 4);
}

}  // namespace
}  // namespace vurn
