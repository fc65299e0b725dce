// Value tokens, number literals, operand expressions and the math directive.
#pragma once

#include <cstdint>
#include <string_view>

#include "vurn_types.h"

namespace vurn {

// A value token inside a prepared line: 0x01, flags, the value as a little-endian float.
inline constexpr char kTokenMark = '\x01';
inline constexpr std::size_t kTokenSize = 6;
inline constexpr char kParenOpen = '\x02';
inline constexpr char kParenClose = '\x03';

struct ValueToken {
  std::uint8_t flags;
  Real value;
};
void StoreToken(char* at, ValueToken t);
ValueToken LoadToken(const char* at);
bool TokenAt(const Str255& s, std::size_t i);
Str255 MakeTokenText(ValueToken t);

// While set every arithmetic result is rounded to the nearest integer.
inline bool IntegerMode = false;

bool IsNumberLiteral(std::string_view text);
bool IsNumberLiteral2(std::string_view text);
Real ConvertNumberToken(std::string_view text);
Real EvalRealOperand(std::string_view text);
std::int32_t EvalIntegerOperand(std::string_view text);

Real ApplyUnaryFunction(Real left, Real right, Real result);
Str255 EvaluateExpression(std::string_view text);
Str255 SubstituteExpressions(std::string_view line);

// Math directive (opcode 83): text is the quoted operand, format B. Bytes go to
// CurAddr + length; length grows by each byte emitted.
void MathDirective(std::string_view text, std::uint32_t format, std::uint32_t& length);
// Mask of the record bytes that the math directive emits for a format and record byte 0.
std::uint32_t MathEmissionMask(std::uint32_t format, std::uint8_t byte0);
std::uint8_t EncodeMathOperand(std::uint8_t* record, std::size_t offset, std::string_view text);
void RaiseMathRegMax(std::uint32_t n);
// 32.32 fixed-point form: fraction low word, fraction high word, integer part.
void StoreFixedPoint(std::uint8_t* at, Real value);

}  // namespace vurn
