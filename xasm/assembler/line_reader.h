// Buffered line reader, the two source normalisers, %name% substitution and text helpers.
#pragma once

#include <cstdint>
#include <string_view>

#include "archive.h"
#include "vurn_types.h"

namespace vurn {

// Reads text lines that end at a carriage return; a line feed counts as part of the line end
// only directly after a carriage return.
class LineReader {
 public:
  LineReader() = default;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Opens through the archive-aware routines: a member of the archive or a file. A missing
  // file is reported as "File Not Found: " and the program ends (see MissingFile).
  bool Open(std::string_view name, Archive& archive = ProgramArchive());
  bool AtEnd();
  // Copies up to max characters (at most 255) up to the next carriage return.
  Str255 ReadLine(std::size_t max = 255);
  // Skips the rest of the line, one carriage return and a line feed behind it.
  void SkipLineEnd();
  void Close();

 private:
  bool Fill();
  int Peek();

  ArchiveFile file_;
  bool open_ = false;
  unsigned char buffer_[16384];
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// Reports a file that cannot be opened: first error replaced, final report printed, then the
// program ends with exit code 1 (returns only when FinishProgramHook does).
void MissingFile(std::string_view name);
// Ends the program after a fatal report. The program binds its own shut-down here; without a
// binding the process exits with the code.
inline void (*FinishProgramHook)(int exit_code) = nullptr;
void EndProgram(int exit_code);

// ---- text helpers (strings of at most 255 characters) ----
inline char FillChar = ' ';
Str255 ExtractWord(std::string_view s, std::string_view delimiters, std::size_t n);
bool CharInSet(std::string_view s, std::size_t i, std::string_view set);
// Inserts text at pos; on overflow reports "To Long Line" and leaves s unchanged.
bool StrInsert(std::string_view text, Str255& s, std::size_t pos);
std::string_view TakeRight(std::string_view s, std::size_t n);
Str255 StringOfChar(char c, std::int64_t n);
Str255 UpCaseStr(std::string_view s);
Str255 IntToDecPadded(std::int64_t width, std::int64_t value);
Str255 IntToDecPadded(std::int64_t width, std::int64_t value, char fill);
std::string_view StripExtension(std::string_view name);
std::string_view DirectoryPart(std::string_view name);

// ---- normalisers ----
Str255 ExpandTabs(std::string_view line);
// expand_tabs false: the line's tabs were expanded already (command templates).
Str255 NormaliseLineStage1(std::string_view line, bool expand_tabs = true);
Str255 NormaliseLineStage2(std::string_view line);
// %name,format,mask% at position (0-based). True when nothing was substituted there (the
// caller moves on); false after a substitution, with position moved past the inserted text.
bool SubstituteVariables(std::size_t& position, Str255& line);
Str255 FormatValue(std::string_view name, std::string_view format, std::string_view mask);

}  // namespace vurn
