// Label table: every named value of an assembly, with per-pass flags and local scopes.
#pragma once

#include <cstdint>
#include <string_view>

#include "vurn_types.h"

namespace vurn {

inline constexpr std::uint32_t kLabelCapacity = 65536;
inline constexpr std::uint32_t kNamePoolSize = 3145728;
inline constexpr std::uint32_t kLabelTableBytes = 851968;  // 13 bytes per record

// Label flag bits.
enum : std::uint8_t {
  kLabelDefined = 0x01,
  kLabelLowBits = 0x07,
  kLabelUnresolved = 0x04,
  kLabelChanged = 0x08,
  kLabelUsed = 0x10,
  kLabelChangedAfterUse = 0x20,
  kLabelEquate = 0x40,
};

struct LabelRecord {
  Real value;
  std::uint8_t flags;  // 0 = free record
  std::int32_t key;
  std::uint32_t name;  // 1 + offset of the length-prefixed name in the pool, 0 = none
};

// Keys of the system variables.
enum : std::int32_t {
  kKeyCurAddr = -1,
  kKeyStorageAddr = -2,
  kKeyPageAndRegisters = -3,
  kKeyLoad = -4,
  kKeyPass = -5,
  kKeySkipCheck = -6,
  kKeyMath = -7,
};

inline std::uint32_t LastDefinedLabel = 0xFFFF;
inline std::int32_t GeneratedLabelKey = -256;
inline std::uint8_t ScopeDepth = 0;

void ClearLabelTable();
void ClearLabelPassFlags();
// Per-pass reset of the label module: flags, generated key, last label, scope depth and prefix 0.
void ResetLabelPassState();

// Completes a name with the current scope prefix (".X" is global X, "$X" stays as written).
Str255 CompleteLabelName(std::string_view name);
std::int32_t FindLabel(std::string_view name);
// Looks a name up exactly as stored (no scope completion).
std::int32_t FindCompletedLabel(std::string_view completed);
Real GetLabelValue(std::string_view name);
bool DefineLabel(std::string_view name, Real value, std::int32_t key, std::uint8_t flags);
std::string_view LabelName(std::uint32_t index);
bool PassNeedsRepeat();
std::uint32_t CountLabels();
std::uint32_t NamePoolUsed();
const LabelRecord& LabelAt(std::uint32_t index);
// Direct value write: neither flags nor key change.
void SetLabelValue(std::uint32_t index, Real value);
void MarkLabelUsed(std::uint32_t index);
std::int32_t NextGeneratedKey();
// Writes the last located file's length, start and sectors into $VURN.LOAD.*.
void SetLoadVariables(Real size, Real start, Real sectors);

std::string_view ScopePrefix(std::uint8_t depth);

// Label-defining operations of the action phase. A is the operand value, value_flags the
// flags its expression carried, bit_address the 8051 bit address of A (0 = none).
void EquateLastLabel(Real a, std::uint8_t value_flags);                       // 37
void BitEquateLastLabel(Real bit_address, std::uint8_t value_flags);          // 38
void ByteEquateWithBitNames(Real a, std::uint8_t value_flags, Real bit_address);  // 40
void BitLabelLast(Real a, std::uint8_t value_flags, Real bit_address);        // 42
void SetNamedLabel(std::string_view name, Real b, Real c);                   // 65
void LocalScope(std::string_view name, Real b);                              // 84

}  // namespace vurn
