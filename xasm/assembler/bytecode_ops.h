// The operations of the command bytecode, one line each. The numbers are part of the
// command-instructions file format: never renumber one.
//
//   X(number, name, phase, operands)
//
// phase: kMatch runs while a line is matched, kAction for the accepted record, kBoth in
// both; a match operation that goes on stores A back into variable a. operands: what the
// operation reads; A to D are the values of variables a to d, a lower-case letter the
// operand byte itself (a string index or a variable number).
// Numbers left out (19, 21, 48, ...) do nothing in either phase.
//
// xasm/isa reads this table: z80cmd_model.py and the checks of test_isa.py, which also
// hold README-z80cmd.md and z80_table.txt to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#define VURN_BYTECODE_OPS(X)                 \
  X(0, kEnd, kBoth, "")                      \
  X(1, kTestLess, kMatch, "A,B")             \
  X(2, kTestGreater, kMatch, "A,B")          \
  X(3, kTestEqual, kMatch, "A,B")            \
  X(4, kTestNotEqual, kMatch, "A,B")         \
  X(5, kTestNotNegative, kMatch, "A")        \
  X(6, kRelative, kMatch, "A")               \
  X(7, kConstant, kMatch, "b,c,d")           \
  X(8, kTestSignedByte, kMatch, "A")         \
  X(9, kTestUnsignedByte, kMatch, "A")       \
  X(10, kCopy, kMatch, "B")                  \
  X(11, kAdd, kMatch, "B,C")                 \
  X(12, kSubtract, kMatch, "B,C")            \
  X(13, kMultiply, kMatch, "B,C")            \
  X(14, kDivide, kMatch, "B,C")              \
  X(15, kCurrentAddress, kMatch, "")         \
  X(16, kTestBitNumber, kMatch, "A")         \
  X(17, kCurrentPage, kMatch, "")            \
  X(18, kSplitByteBit, kMatch, "A,b,c")      \
  X(20, kBitAddress, kMatch, "B")            \
  X(22, kTestSame2K, kMatch, "A,B")          \
  X(23, kRoundUp, kMatch, "B,C")             \
  X(24, kFileSize, kMatch, "b")              \
  X(25, kTrdLength, kMatch, "b,c")           \
  X(26, kHobetaLength, kMatch, "b")          \
  X(27, kTrdStart, kMatch, "b,c")            \
  X(28, kHobetaStart, kMatch, "b")           \
  X(29, kLoadLength, kMatch, "")             \
  X(30, kLoadStart, kMatch, "")              \
  X(31, kNoBytes, kAction, "")               \
  X(32, kOrg, kAction, "A")                  \
  X(33, kData8, kAction, "")                 \
  X(34, kData16, kAction, "")                \
  X(35, kData32, kAction, "")                \
  X(36, kFill, kAction, "A,B")               \
  X(37, kEquate, kAction, "A,a")             \
  X(38, kBitEquate, kAction, "A,a")          \
  X(39, kPage, kAction, "A")                 \
  X(40, kByteEquate, kAction, "A,a")         \
  X(41, kIntegerMode, kAction, "A")          \
  X(42, kBitLabel, kAction, "A,a")           \
  X(43, kDecimalDigits, kAction, "A")        \
  X(44, kCharTableFile, kAction, "a")        \
  X(45, kIncludeHobeta, kBoth, "a")          \
  X(46, kIncludeTrd, kBoth, "a,b")           \
  X(47, kIncludeBinary, kBoth, "a")          \
  X(49, kSaveBinary, kAction, "a,B,C")       \
  X(50, kCharTableData, kAction, "")         \
  X(52, kSummary, kAction, "a")              \
  X(53, kDumpImage, kAction, "a,b")          \
  X(55, kTrdSave, kAction, "a,b,C,D")        \
  X(56, kTrdAppend, kAction, "a,b,C,D")      \
  X(57, kSaveHex, kAction, "a,B,C,D")        \
  X(58, kCreateOutput, kBoth, "a,b")         \
  X(59, kSaveTap, kAction, "a,b,B,C,D")      \
  X(62, kLoadCommandFile, kAction, "a")      \
  X(63, kInclude, kAction, "a")              \
  X(64, kPhase, kAction, "A,B")              \
  X(65, kSetNamedLabel, kAction, "a,B,C")    \
  X(66, kTableLookup, kAction, "a,b")        \
  X(72, kZxToImage, kAction, "A,B,C,D")      \
  X(73, kImageToZx, kAction, "A,B,C,D")      \
  X(74, kPokeZx, kAction, "A,B,C,D")         \
  X(75, kPokeImage, kAction, "A,B,C")        \
  X(76, kPeekZx, kAction, "a,B,C,D")         \
  X(77, kPeekImage, kAction, "a,B,C")        \
  X(78, kRunEmulator, kAction, "A")          \
  X(79, kKeyScript, kAction, "a")            \
  X(80, kLoadDisk, kAction, "a,B")           \
  X(81, kCopyImage, kAction, "A,B,C,D")      \
  X(83, kMath, kAction, "a,B")               \
  X(84, kLocalScope, kAction, "a,B")         \
  X(85, kSetOption, kAction, "a")            \
  X(86, kListFile, kAction, "a")             \
  X(87, kExec, kAction, "a,B")               \
  X(88, kHoles, kAction, "A,B,C,D")

namespace vurn {

enum class OpPhase : std::uint8_t { kMatch, kAction, kBoth };

struct BytecodeOp {
  std::uint8_t number;
  const char* name;
  OpPhase phase;
  const char* operands;
};

// The operation numbers, for the switches of both phases: case op::kOrg.
namespace op {
#define VURN_OP_NUMBER(number, name, phase, operands) inline constexpr std::uint8_t name = number;
VURN_BYTECODE_OPS(VURN_OP_NUMBER)
#undef VURN_OP_NUMBER
// Operations from here on act; those below only match.
inline constexpr std::uint8_t kFirstActing = 31;
}  // namespace op

inline constexpr BytecodeOp kBytecodeOps[] = {
#define VURN_OP_ROW(number, name, phase, operands) {number, #name, OpPhase::phase, operands},
    VURN_BYTECODE_OPS(VURN_OP_ROW)
#undef VURN_OP_ROW
};

namespace detail {
// Numbers ascend (so none twice), and the phases keep to their side of kFirstActing.
constexpr bool BytecodeTableSound() {
  for (std::size_t i = 0; i < std::size(kBytecodeOps); ++i) {
    const BytecodeOp& o = kBytecodeOps[i];
    if (i > 0 && o.number <= kBytecodeOps[i - 1].number) return false;
    if (o.number == op::kEnd) continue;
    if ((o.phase == OpPhase::kMatch) != (o.number < op::kFirstActing)) return false;
  }
  return true;
}
}  // namespace detail
static_assert(detail::BytecodeTableSound(), "bytecode operations out of order or in the wrong phase");

}  // namespace vurn
