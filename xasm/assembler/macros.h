// Macro table: source macros and command macros in one record table over a shared text buffer,
// name patterns and calls, source macro definitions, repeat blocks and their expansion.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "listing.h"
#include "vurn_types.h"

namespace vurn {

// Source macro text grows upward from offset 1; command macro text sits at the top and grows
// downward. Source macros occupy records 0, 1, 2, ...; command macros 0xFFFF, 0xFFFE, ...
inline constexpr std::uint32_t kMacroTextSize = 0x300001;
inline constexpr std::uint32_t kMacroCapacity = 65536;

struct MacroRecord {
  std::uint32_t name;        // offset of the length-prefixed name; 0 = free
  std::uint32_t cursor;      // replay cursor
  std::uint32_t first;       // first body line
  std::uint32_t end;         // just past the last body line
  std::uint16_t count;       // 0 while being defined, 1 for a defined macro, n for a repeat block
  std::uint32_t definition_line;
  std::uint32_t last_line;   // for command macros: the number of body lines
};

inline std::uint32_t MacroTextUsed = 1;
inline std::uint32_t MacroTextTop = kMacroTextSize;
inline std::uint32_t MacroTextHighWater = 1;
inline std::uint32_t NextCmdMacro = 0xFFFF;

// Bytes of a name pattern: an argument capture, and the start of an optional tail.
inline constexpr char kPatternArgument = '\x7F';
inline constexpr char kPatternOptionalTail = '\xFB';
// First byte of the local label names of an expansion.
inline constexpr char kLocalLabelMark = '\xFE';
// Argument slots 0..9 take call arguments; slot 10 the address text of the expansion.
inline constexpr unsigned kMacroArguments = 10;
inline constexpr unsigned kAddressSlot = 10;
// Deepest nesting of expansions (a macro that calls itself stops here).
inline constexpr unsigned kMaxMacroNesting = 64;
// Longest source macro name.
inline constexpr std::size_t kMacroNameMax = 128;

// Expansion state (per pass).
inline std::uint32_t MacroUniqueCounter = 0;  // one step per expansion and per repetition
inline std::uint32_t MacroRepetition = 0;     // 1-based repetition of the innermost expansion
inline std::uint32_t CurrentMacro = 0;        // the record being defined or expanded

// ---- table and text buffer ----
void InitMacroTable();
MacroRecord& MacroAt(std::uint32_t index);
std::uint8_t* MacroText();
// Name of a macro record (empty for a free record).
std::string_view MacroName(std::uint32_t index);
// The n-th body line of a macro, n from 0; false past the last one.
bool MacroBodyLine(std::uint32_t index, std::uint32_t n, std::string_view& line);
// Byte size of a macro's body.
std::uint32_t MacroTextSize(std::uint32_t index);
// What the summary file lists of the macro tables.
SummaryMacros SummaryMacroInfo();

// Index of the first free source record (one past the command macros' boundary when full).
std::uint32_t MacroCount();
bool MacroIsFree(std::uint32_t index);
// Frees every source macro and the source text, closes an open definition (per pass).
void ReleaseSourceMacros();
// Per-pass reset of the expansion state.
void ResetMacroPassState();

// ---- argument slots (length-prefixed texts in MacroParamSlots) ----
std::string_view MacroArgument(unsigned slot);
void SetMacroArgument(unsigned slot, std::string_view text);

// ---- calls ----
// Walks a name pattern against a line; fills argument slots 0..9 when it matches.
bool MatchMacroPattern(std::string_view pattern, std::string_view line);
// First macro whose pattern matches the line, command macros first; a free source record's
// index when none matches.
std::uint32_t FindMacro(std::string_view line);
// Replays a macro (once) or a repeat block (count times) through AssembleLine.
void ExpandMacroBody(std::uint32_t index);
// A body line with its "@" forms replaced for the expansion with the unique number.
Str255 SubstituteMacroParams(std::uint32_t unique, std::string_view line);
// Local label name of an expansion: 0xFE, the unique number as 8 hex digits, "@", name.
Str255 LocalLabelName(std::uint32_t unique, std::string_view name);

// ---- definitions ----
// A line beginning with "." that names no command: opens a macro or repeat-block definition.
// written is the line as written, without its label.
void OpenMacroDefinition(const Str255& line, const Str255& written);
// A line while a definition is open.
void CollectMacroLine(const Str255& line);
// The outermost definition that is open: its name, its 0-based line and the line's text.
struct OpenDefinition {
  bool repeat = false;
  std::string name;
  std::uint32_t line = 0;
  Str255 text;
};
OpenDefinition OpenDefinitionInfo();

// Binds the functions above to the line assembler.
void InstallMacroServices();

}  // namespace vurn
