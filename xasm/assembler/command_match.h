// Command bytecode: the variable file, template matching and the match phase of programs.
#pragma once

#include <cstdint>
#include <string_view>

#include "vurn_types.h"

namespace vurn {

struct CommandVariable {
  std::uint8_t flags;  // label flags carried by the value
  Real value;
};
// Registers of the command programs; 1..12 receive the placeholder captures, 16 the constant
// byte of the encoding field being emitted. Never cleared.
inline CommandVariable CommandVariables[256];

inline std::uint32_t CmdScanStart = 0;
inline constexpr std::uint32_t kNoRecord = 0xFFFF;
inline std::uint32_t MatchedRecord = kNoRecord;

// True when index names a used command record.
bool RecordUsed(std::uint32_t index);

// First record whose template begins with word followed by NUL, blank, "(" or the byte 2;
// the record count when none. Also sets CmdScanStart.
std::uint32_t FindCommand(std::string_view word);
// Drops the lookup index of the command table (done after every change of the table).
void InvalidateCommandIndex();

// Matches a prepared line against the templates from CmdScanStart on and runs the match
// phase of each matching record's program. The accepted record, or the record count.
std::uint32_t MatchCommand(const Str255& line);

// Template comparison alone (captures go into the variable file).
bool TemplateMatches(std::string_view tmpl, const Str255& line);

// The k-th double-quoted string of a line, k from 0 (empty when there is none).
std::string_view QuotedString(std::string_view line, unsigned k);

// Information on the last file located by a binary include or a Hobeta header.
struct LoadInfoRecord {
  Str255 name;
  std::uint16_t start = 0;
  std::uint16_t length = 0;
  std::uint8_t sectors = 0;
};
inline LoadInfoRecord LoadInfo;

struct HobetaHeaderInfo {
  Str255 name;  // name and type, 9 characters
  std::uint16_t start = 0;
  std::uint16_t length = 0;
  std::uint8_t sectors = 0;
};
inline HobetaHeaderInfo LastHobetaHeader;

// Bit address (131072 + bit number) of an 8051 byte.bit value, or 0 when it has none.
Real IntelBitAddress(Real x);
// Checks the header checksum of a Hobeta file; a valid header becomes the last one and the
// load information. A missing file ends the program.
bool ReadHobetaHeader(std::string_view file_name);

}  // namespace vurn
