// File outputs and binary includes of the action phase: the character table, Hobeta, binary and
// archive-member includes, raw blocks, the whole-image dump, Intel HEX and TAP files, and the
// gate that keeps writers silent while an error is pending.
//
// The load information, the last Hobeta header, IntelBitAddress and ReadHobetaHeader live
// with the match phase (command_match.h), which reads them while matching.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vurn_types.h"

namespace vurn {

class ArchiveFile;
struct ActionOperands;

inline constexpr std::size_t kTransferBufferSize = 8192;
inline constexpr std::uint32_t kMemberBufferSize = 1048576;
inline constexpr std::uint32_t kHobetaHeaderSize = 17;
// Longest block a writer moves in one directive; beyond the 64 KB page it only repeats.
inline constexpr std::int64_t kMaxOutputSpan = 0x1000000;

// Skips `skip` bytes of an open file, then emits the next `count` bytes at CurAddr onward, in
// chunks of the transfer buffer. False when the file ends early or a read fails.
bool EmitFileBytes(ArchiveFile& file, std::uint32_t skip, std::uint32_t count);

// $VURN.SKIPCHECKERROR rounded is not 0.
bool SkipCheckErrorOn();
// Gated writers run only while this holds: no error pending (and no repeat due), or
// $VURN.SKIPCHECKERROR set.
bool OutputGateOpen();

// Opcode 44: resets the table, then loads up to 256 entries from the file (when the name is not
// empty and the string index qa is below 10).
void LoadCharTableFile(std::string_view name, int qa);

// Opcode 45: copies the data of a Hobeta file (length from the header kept by the match phase)
// to CurAddr onward. Returns the bytes by which the record's length grows.
std::uint32_t IncludeHobeta(std::string_view name, std::uint32_t length);

// Opcode 47: includes a file, or with the prefix "VURN:\" an archive member, at CurAddr onward.
// Returns the bytes by which the record's length grows.
std::uint32_t IncludeBinary(std::string_view name);

// Opcode 49 (gated): writes the image bytes from B while below B + C to a new file.
void SaveImageBlock(std::string_view name, Real b, Real c);

// Opcode 53 (not gated): the whole page area and the used-byte bitmap, each to a new file.
void DumpImage(std::string_view image_name, std::string_view bitmap_name);

// One Intel HEX data record (without line end).
std::string BuildHexRecord(const std::uint8_t* data, std::size_t count, std::uint32_t address);
// Opcode 57 (gated): used bytes from B to B + C - 1 of the current page, at most (D AND 0xFF)
// bytes per record.
void SaveHexFile(std::string_view name, Real b, Real c, Real d);

// Extension that opcode 58 gives a file: the upper-cased last 4 characters of the name when the
// second string is the first one itself, else "." and the upper-cased second string.
Str255 OutputFileExtension(std::string_view name, std::string_view ext_string, bool ext_from_name);
// Opcode 58 (gated): creates the file empty (".TAP" and others) or as an empty TR-DOS image.
void CreateOutputFile(std::string_view name, std::string_view ext_string, bool ext_from_name);

// The 10-character tape name, followed by the type letter ('B' when the name has no ".X").
Str255 TapeNameField(std::string_view name);
// Opcode 59 (gated): appends a header block (unless the type letter is D) and a data block of
// D image bytes from C. Without a name string the name is B in decimal followed by ".D".
void SaveTapBlocks(std::string_view file, std::optional<std::string_view> name, Real b, Real c,
                   Real d);

// The k-th double-quoted string of a line, or nothing when the line has fewer strings.
std::optional<std::string_view> QuotedStringIfAny(std::string_view line, unsigned k);

// Runs the file opcodes of the action phase (44 to 47, 49, 53, 55 to 59) with the operands of
// one program element; false for any other opcode.
bool ServeOutputOpcode(const ActionOperands& operands);
// The same in the shape of the line assembler's hook for opcodes it does not serve.
void OutputOpcodeHook(const ActionOperands& operands);

}  // namespace vurn
