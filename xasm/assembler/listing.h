// List file, first-error keeping, the final error report, compiled-files pool and summary file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "host/console.h"
#include "host/files.h"
#include "vurn_types.h"

namespace vurn {

inline constexpr std::string_view kVersionText = "001.026D+32+64";

struct FirstErrorRecord {
  Str255 text;
  std::uint32_t line = 0xFFFFFFFFu;
  Str255 file;
  Str255 message;
};
inline FirstErrorRecord FirstError;
inline std::uint32_t IncludeCounter = 0;

// Per-pass reset: closes the list file, clears the first error, the compiled-files pool and
// the include counter.
void ResetListingPassState();

// List file (opcode 86). A second open in the same pass is an error.
void OpenListFile(std::string_view name);
// Sends the list text to a string instead of a file (tests, tools).
void OpenListCapture(std::string* capture);
void CloseListFile();
bool ListFileOpen();
std::uint32_t ListColumn();
void ListSourceLine(std::string_view normalised_line);
void ListEmittedByte(std::uint32_t storage_address, std::uint8_t value);
void ListIncludeMarker(std::string_view name, bool end);

// The one error reporter: writes the error line to the list file and keeps the first error.
void AssemblyError(std::string_view text, std::string_view message);
bool NoErrorPending();
void ClearFirstError();
void ReportFinalError();
// Where an error is, in the colour set before: the file, the 1-based line number and the
// line's text (made printable).
void ReportErrorPlace(std::string_view file, std::uint64_t line_number, std::string_view text);
// The text with every byte outside the printable ASCII range written as \xHH (console reports).
std::string PrintableText(std::string_view text);

void RegisterCompiledFile(std::string_view name);
std::vector<std::string> CompiledFileNames();

// What the summary shows of the macro tables.
struct SummaryMacros {
  std::uint32_t macro_text_high_water = 0;
  std::string command_file;
  struct CommandMacro {
    std::uint32_t index;  // record index, listed from 0xFFFF downward
    std::string name;
  };
  std::vector<CommandMacro> command_macros;
  struct SourceMacro {
    std::uint32_t line;
    std::uint32_t body_size;
    std::string name;
  };
  std::vector<SourceMacro> source_macros;
};
// Writes the summary file (opcode 52); false when the file cannot be created.
bool WriteListSummary(std::string_view file_name, const SummaryMacros& macros);
std::string SummaryText(const SummaryMacros& macros);

// Text helpers.
void WriteInt(std::string& out, std::int64_t value, int width);
void WriteUInt(std::string& out, std::uint64_t value, int width);
std::string ByteToBinText(std::uint32_t value);

// Console of the reports: the process console unless a test or tool sets another.
Console& AssemblerConsole();
void SetAssemblerConsole(Console* console);

}  // namespace vurn
