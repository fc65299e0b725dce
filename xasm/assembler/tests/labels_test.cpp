/*
 * Drives the label table through its global functions and checks stored values, flag bits, keys
 * and the repeat-pass decision. DefineLabel creates or updates a record and, apart from special
 * local names, makes it the last defined label. The equate and bit functions then act on that
 * label, so each such call must follow a definition. FindLabel gives the index that LabelAt and
 * LabelName take. Results also travel through the globals AssemblyStatus, FirstError and
 * ScopeDepth, so the order of calls within a test matters.
 */
#include <string>

#include "core_fixture.h"

using namespace vurn;
using vurn_labels = vurn_test::CoreTest;

namespace {

// Rows are filled by position, so the field order must match the table. The key identifies the
// defining line: the prepared record has key 10, and a definition with another key is refused.
struct DefineCase {
  const char* what;
  bool exists;                 // prepare NAME with key 10, value 5, flags 1
  std::uint8_t extra_flags;    // ORed into the prepared record
  Real value;
  std::int32_t key;
  std::uint8_t flags;
  bool result;
  Real value_after;
  // Exact match, not a mask. For example 0x39 is defined (0x01), changed (0x08), used (0x10) and
  // changed after use (0x20) together.
  std::uint8_t flags_after;
};

const DefineCase kDefines[] = {
    {"same line, same value", true, 0, 5, 10, 1, true, 5, 0x01},
    {"same line, new value", true, 0, 6, 10, 1, true, 6, 0x09},
    {"used, then changed", true, kLabelUsed, 6, 10, 1, true, 6, 0x39},
    {"used, same value", true, kLabelUsed, 5, 10, 1, true, 5, 0x11},
    {"equate value counts as no change", true, kLabelUsed | kLabelEquate, 6, 10, 1, true, 6, 0x51},
    {"low bits are replaced", true, 0x06, 5, 10, 1, true, 5, 0x01},
    {"another line", true, kLabelUsed, 6, 11, 1, false, 5, 0x11},
    {"new label", false, 0, 7, 3, 1, true, 7, 0x01},
    {"new label while unresolved", false, 0, 7, 3, 0x05, true, 7, 0x25},
};

class vurn_labels_define : public ::testing::TestWithParam<DefineCase> {
 protected:
  // The label table is global, so without this reset NAME from one row would still exist in the
  // "new label" rows.
  void SetUp() override { vurn_test::ResetCore(); }
};

TEST_P(vurn_labels_define, vurn_DefineLabelFlags) {
  const DefineCase& c = GetParam();
  if (c.exists) {
    ASSERT_TRUE(DefineLabel("NAME", 5, 10, 1));
    ASSERT_EQ(LabelAt(FindLabel("NAME")).flags, 0x01);
    // the extra bits stand for what earlier lines of the pass did
    const_cast<LabelRecord&>(LabelAt(FindLabel("NAME"))).flags |= c.extra_flags;
  }
  EXPECT_EQ(DefineLabel("NAME", c.value, c.key, c.flags), c.result) << c.what;
  std::int32_t i = FindLabel("NAME");
  ASSERT_GE(i, 0);
  EXPECT_EQ(LabelAt(i).value, c.value_after) << c.what;
  EXPECT_EQ(LabelAt(i).flags, c.flags_after) << c.what;
}

INSTANTIATE_TEST_SUITE_P(vurn_cases, vurn_labels_define, ::testing::ValuesIn(kDefines));

// One simulated pass of a source that uses FWD before defining it:
// line 1 "JP FWD", line 2 "FWD NOP" at the address the pass computed.
void RunForwardPass(Real fwd_address) {
  // Clears the per-pass state but keeps labels and values, which is how the second call finds FWD
  // and takes the substitution branch.
  ResetLabelPassState();
  AssemblyStatus = 0;
  // the use: known labels are substituted and flagged used, unknown ones leave the line
  // unresolved
  if (FindLabel("FWD") >= 0) SubstituteExpressions("JP FWD");
  else AssemblyStatus |= kStatusUnresolved;
  // The status bits are passed on as label flags. In the first pass the unresolved bit makes the
  // new label count as changed after use, which requests another pass.
  DefineLabel("FWD", fwd_address, 2, static_cast<std::uint8_t>(AssemblyStatus | 1));
}

TEST_F(vurn_labels, vurn_ForwardReferenceSettlesInTwoPasses) {
  RunForwardPass(3);
  EXPECT_TRUE(PassNeedsRepeat());  // new while unresolved
  RunForwardPass(3);
  EXPECT_FALSE(PassNeedsRepeat());
  EXPECT_EQ(LabelAt(FindLabel("FWD")).flags, kLabelUsed | kLabelDefined);
}

TEST_F(vurn_labels, vurn_ValueChangedAfterUseAsksForAnotherPass) {
  RunForwardPass(3);
  // FWD is known as 3 when the jump uses it, then moves to 4, so the jump was built from a stale
  // address.
  RunForwardPass(4);  // e.g. a jump grew: used first, then changed
  EXPECT_TRUE(PassNeedsRepeat());
  EXPECT_EQ(LabelAt(FindLabel("FWD")).flags, kLabelUsed | kLabelChanged | kLabelChangedAfterUse | kLabelDefined);
  RunForwardPass(4);
  EXPECT_FALSE(PassNeedsRepeat());
}

TEST_F(vurn_labels, vurn_StopStatusForcesRepeat) {
  EXPECT_FALSE(PassNeedsRepeat());
  AssemblyStatus = kStatusStop;
  EXPECT_TRUE(PassNeedsRepeat());
}

TEST_F(vurn_labels, vurn_EquateFollowsItsForwardLabel) {
  // X EQU FWD+1 before FWD is known: the equate carries the unresolved flags
  ASSERT_TRUE(DefineLabel("X", 0, 1, 1));
  // Works on X, the label defined just before. The flags come from the equated expression, so X
  // itself asks for a repeat although nothing has used it.
  EquateLastLabel(0, kLabelUnresolved | kLabelChangedAfterUse);
  EXPECT_TRUE(PassNeedsRepeat());
  ResetLabelPassState();
  ASSERT_TRUE(DefineLabel("X", 0, 1, 1));
  EquateLastLabel(8, kLabelUsed | kLabelDefined);  // FWD settled
  EXPECT_FALSE(PassNeedsRepeat());
  EXPECT_EQ(GetLabelValue("X"), 8.0f);
  EXPECT_TRUE(LabelAt(FindLabel("X")).flags & kLabelEquate);
}

TEST_F(vurn_labels, vurn_SystemVariablesAreImmune) {
  EXPECT_FALSE(DefineLabel("$PAGE", 1, 5, 1));
  EXPECT_FALSE(DefineLabel("$", 1, -1, 1));  // a negative key never redefines
  EXPECT_EQ(LabelName(0), "$");
  EXPECT_EQ(LabelName(1), "$$");
  EXPECT_EQ(LabelName(2), "$PAGE");
  EXPECT_EQ(FindLabel(""), -1);
  // An unknown name reads as 0, so only FindLabel can tell it from a label whose value is 0.
  EXPECT_EQ(GetLabelValue("NOSUCH"), 0.0f);
}

TEST_F(vurn_labels, vurn_ScopesPrefixNames) {
  LocalScope("LOOP.", 0);
  ASSERT_TRUE(DefineLabel("NEXT", 1, 1, 1));
  // A leading dot skips the scope prefix: this is stored as plain NEXT and does not clash with
  // LOOP.NEXT.
  ASSERT_TRUE(DefineLabel(".NEXT", 2, 2, 1));
  ASSERT_TRUE(DefineLabel("$GLOBAL", 3, 3, 1));
  EXPECT_EQ(LabelName(FindLabel("NEXT")), "LOOP.NEXT");
  EXPECT_EQ(GetLabelValue("NEXT"), 1.0f);
  EXPECT_EQ(GetLabelValue(".NEXT"), 2.0f);
  // The second argument is appended as a separator, giving the prefix LOOP.INNER. here; 0 appends
  // nothing.
  LocalScope("INNER", '.');
  EXPECT_EQ(ScopePrefix(2), "LOOP.INNER.");
  ASSERT_TRUE(DefineLabel("X", 4, 4, 1));
  EXPECT_GE(FindCompletedLabel("LOOP.INNER.X"), 0);
  // Three dots close one level, so two calls undo the two scopes opened above. A third call
  // records a message but leaves AssemblyStatus at 0.
  LocalScope("...", 0);
  LocalScope("...", 0);
  EXPECT_EQ(ScopeDepth, 0);
  EXPECT_EQ(GetLabelValue("NEXT"), 2.0f);  // the global one again
  EXPECT_TRUE(FirstError.text.empty() && FirstError.message.empty());
  CurrentLineText.assign("ENDL");
  LocalScope("...", 0);
  EXPECT_EQ(FirstError.message.view(), "InLocal Not Opened ...");
  EXPECT_EQ(AssemblyStatus, 0);
}

TEST_F(vurn_labels, vurn_LocalNamesDoNotBecomeLastDefined) {
  CfgOptions[4] = '0';
  ASSERT_TRUE(DefineLabel("BYTE", 1, 1, 1));
  std::uint32_t byte = LastDefinedLabel;
  // The literal is split because a hex escape takes every hex digit after it and would swallow the
  // 1.
  ASSERT_TRUE(DefineLabel("\xFE" "1L", 2, 2, 1));
  EXPECT_EQ(LastDefinedLabel, byte);
  CfgOptions[4] = '1';
  ASSERT_TRUE(DefineLabel("\xFE" "2L", 2, 2, 1));
  EXPECT_NE(LastDefinedLabel, byte);
}

TEST_F(vurn_labels, vurn_SetNamedLabelKeys) {
  SetNamedLabel("$VURN.PASS.MAX", 3, 0);  // missing: created with a generated key
  EXPECT_EQ(LabelAt(FindLabel("$VURN.PASS.MAX")).key, -256);
  // Updating an existing label with key 0 uses up no generated key, so the next one at the end of
  // the test is -257, directly after -256.
  SetNamedLabel("$VURN.PASS.MAX", 4, 0);  // existing: value written directly
  EXPECT_EQ(GetLabelValue("$VURN.PASS.MAX"), 4.0f);
  SetNamedLabel("K", 1, 20);
  EXPECT_EQ(LabelAt(FindLabel("K")).key, 20);
  SetNamedLabel("K", 2, 10);  // an older key does nothing
  EXPECT_EQ(GetLabelValue("K"), 1.0f);
  SetNamedLabel("K", 3, 30);
  EXPECT_EQ(GetLabelValue("K"), 3.0f);
  EXPECT_EQ(LabelAt(FindLabel("K")).key, 30);
  EXPECT_EQ(NextGeneratedKey(), -257);
}

TEST_F(vurn_labels, vurn_ByteEquateDefinesBitNames) {
  LocalScope("S.", 0);
  ASSERT_TRUE(DefineLabel("P1", 0, 1, 1));
  // The bit names get TotalLines + 1 as their key, hence 5 below.
  TotalLines = 4;
  ByteEquateWithBitNames(0x90, 0, 131072 + 0x90);
  EXPECT_EQ(GetLabelValue("P1"), 144.0f);
  for (int k = 0; k < 8; ++k) {
    std::string name = "P1." + std::to_string(k);
    ASSERT_GE(FindLabel(name), 0) << name;
    EXPECT_EQ(GetLabelValue(name), 131072.0f + 0x90 + k);
    EXPECT_EQ(LabelAt(FindLabel(name)).key, 5);
  }
  // Creating the eight bit names must leave P1 as the last defined label, so later operations on
  // it still hit the byte.
  EXPECT_EQ(LabelName(LastDefinedLabel), "S.P1");
}

TEST_F(vurn_labels, vurn_BitLabelsAndBitEquates) {
  ASSERT_TRUE(DefineLabel("B1", 0, 1, 1));
  BitLabelLast(5, kLabelUsed, 0);
  EXPECT_EQ(GetLabelValue("B1"), 131077.0f);
  EXPECT_EQ(LabelAt(FindLabel("B1")).flags & kLabelUsed, 0);  // the used bit is not taken over
  BitLabelLast(32.3f, 0, 131072 + 3);
  EXPECT_EQ(GetLabelValue("B1"), 131075.0f);
  // With a last label present, these zero arguments are an error; the next test makes the same
  // call without one and gets no message.
  BitEquateLastLabel(0, 0);
  EXPECT_EQ(FirstError.message.view(), "Incorrect Intel Bit Address");
  EXPECT_EQ(AssemblyStatus, kStatusError);
}

TEST_F(vurn_labels, vurn_OperationsNeedALastLabel) {
  EquateLastLabel(5, 0);  // no label defined in this pass: nothing happens
  BitEquateLastLabel(0, 0);
  EXPECT_TRUE(FirstError.message.empty());
}

TEST_F(vurn_labels, vurn_LoadVariables) {
  SetLoadVariables(512, 0x8000, 3);
  EXPECT_EQ(GetLabelValue("$VURN.LOAD.SIZE"), 512.0f);
  EXPECT_EQ(GetLabelValue("$VURN.LOAD.START"), 32768.0f);
  EXPECT_EQ(GetLabelValue("$VURN.LOAD.SEC"), 3.0f);
}

TEST_F(vurn_labels, vurn_TableOverflowIsAnError) {
  std::uint32_t start = CountLabels();
  char name[16];
  for (std::uint32_t i = start; i < kLabelCapacity; ++i) {
    // Labels are appended, so naming each after the current count makes its name equal its index.
    // That is what the lookups at the end rely on.
    std::snprintf(name, sizeof name, "L%u", i);
    ASSERT_TRUE(DefineLabel(name, static_cast<Real>(i), 1, 1));
  }
  EXPECT_EQ(CountLabels(), kLabelCapacity);
  EXPECT_FALSE(DefineLabel("ONEMORE", 1, 1, 1));
  EXPECT_EQ(FirstError.message.view(), "Label Table Full");
  // every name is still found where the scan from index 0 would find it
  EXPECT_EQ(FindLabel("L65535"), 65535);
  EXPECT_EQ(FindLabel("L9"), 9);
}

TEST_F(vurn_labels, vurn_LongNamesAreCutAt255) {
  LocalScope(std::string(200, 'S'), 0);
  std::string name(100, 'N');
  ASSERT_TRUE(DefineLabel(name, 1, 1, 1));
  // The prefix takes 200 characters, leaving room for 55 of the 100 N. The lookup must cut the
  // same way, or the full name would not be found.
  EXPECT_EQ(LabelName(FindLabel(name)).size(), 255u);
}

}  // namespace
