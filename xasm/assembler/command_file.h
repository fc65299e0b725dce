// Command-instructions compiler: templates, encodings, bytecode programs, command macros and
// the option line, compiled into the command table and its byte pool.
#pragma once

#include <cstdint>
#include <string_view>

#include "listing.h"
#include "macros.h"
#include "vurn_types.h"

namespace vurn {

inline constexpr std::uint32_t kCommandCapacity = 65536;
inline constexpr std::uint32_t kCommandPoolSize = 0x40001;  // 262,145
inline constexpr std::uint32_t kCommandTableBytes = 983040;  // 15 bytes per record

struct CommandRecord {
  std::uint32_t tmpl;      // template text offset in the pool (NUL-terminated)
  std::uint32_t encoding;  // encoding field list offset, 0 = none
  std::uint32_t program;   // bytecode offset, 0 = none
  std::uint8_t first_t;
  std::uint8_t second_t;
  std::uint8_t length;     // encoding bytes; 0xFF = no encoding yet; 0 = free record
};

// Placeholder codes of operand letters in templates, encodings and programs.
enum : std::uint8_t {
  kPlaceN = 1, kPlaceNN = 2, kPlaceM = 3, kPlaceMM = 4, kPlaceS = 5, kPlaceSS = 6,
  kPlaceX = 7, kPlaceXX = 8, kPlaceY = 9, kPlaceYY = 10, kPlaceZ = 11, kPlaceZZ = 12,
};
// Source byte of an encoding field that holds a constant.
inline constexpr std::uint8_t kFieldConstant = 0x10;

inline Str255 LoadedCommandFile;

void ResetCommandTables();
// Compiles the named file unless it is the one already loaded; prints the summary when
// first_pass is set. A missing file or a fatal fault of the file ends the program.
void CompileCommandFile(std::string_view file_name, bool first_pass);
// The one-template program used when no command file is named: LOADCMD "file".
void LoadBuiltInCommandProgram();

std::uint32_t CountCommandRecords();
const CommandRecord& CommandAt(std::uint32_t index);
std::string_view CommandTemplateText(std::uint32_t index);
const std::uint8_t* CommandPoolData();
std::uint32_t CommandPoolUsed();

Str255 EncodePlaceholders(std::string_view text);
Str255 EncodeParens(std::string_view text);

}  // namespace vurn
