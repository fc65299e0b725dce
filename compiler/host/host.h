// Platform layer of the compiler: DOS-style path splitting and composing
// (both separators, drive always empty), opening files with case-insensitive
// resolution of each path component, the program's own directory, DOS time
// stamps of open files, a clock seam (SOURCE_DATE_EPOCH or a test override),
// the terminal test and console output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace orvpc::host {

// Parts of a file name after DOS rules. The directory keeps its trailing
// separator, the extension keeps its dot. `drive` is always empty here.
struct path_parts {
  std::string drive;
  std::string dir;
  std::string name;
  std::string ext;
};

inline bool is_separator(char c) { return c == '/' || c == '\\'; }

// Splits a name: the part after the last separator is name + extension; the
// extension starts at the last dot of that part.
path_parts split_path(std::string_view path);

// Joins the four parts; adds a separator after a non-empty directory that has
// none and a dot before an extension that has none.
std::string make_path(std::string_view drive, std::string_view dir,
                      std::string_view name, std::string_view ext);

// The name with every backslash turned into a slash.
std::string native_path(std::string_view path);

// Resolves a name for reading: each component exactly first, then ignoring
// ASCII case (the smallest matching name in byte order when several match).
// Returns the native path of the existing file, or nullopt.
std::optional<std::string> resolve_existing(std::string_view path);

// True when the name resolves as for reading to an existing directory.
bool is_directory(std::string_view path);

// Resolves a name for writing: directories as for reading; the last
// component names an existing file under another case when there is one
// (so that file is overwritten), else it is kept as written.
std::string resolve_for_write(std::string_view path);

// fopen with the resolution above ("r" modes resolve for reading, "w"/"a"
// modes for writing). Returns null when the file cannot be opened.
std::FILE* open_file(std::string_view path, const char* mode);

// Directory of the running executable (from /proc/self/exe), with a trailing
// slash; empty when it cannot be read.
std::string program_directory();

// DOS date and time of a time value in local time, as (date << 16) | time.
// Times before 1980 give 1980-01-01 00:00:00, times after 2107 the last
// representable second.
uint32_t dos_stamp(std::time_t t);

// DOS stamp of the modification time of an open file; nullopt when the
// query fails.
std::optional<uint32_t> file_dos_stamp(std::FILE* f);

// Length of an open file; nullopt when the query fails.
std::optional<uint64_t> file_length(std::FILE* f);

// Current calendar time: the test override if set, else SOURCE_DATE_EPOCH
// when it holds a valid decimal number, else the system clock.
std::time_t now();
void set_clock_override(std::optional<std::time_t> t);

// Terminal test of a stream.
bool is_terminal(std::FILE* f);

// Console output: writes text to the stream unchanged.
void console_write(std::FILE* f, std::string_view text);

// x87 control word for converting real constants: all exceptions masked,
// 64-bit precision, rounding to nearest. The guard loads it and puts the
// previous word back (on hosts without an x87 it does nothing).
constexpr uint16_t fpu_conversion_control_word = 0x137F;
class FpuControlWord {
 public:
  explicit FpuControlWord(uint16_t word);
  ~FpuControlWord();
  FpuControlWord(const FpuControlWord&) = delete;
  FpuControlWord& operator=(const FpuControlWord&) = delete;

 private:
  uint16_t saved_ = 0;
};

// The marker under an echoed source line. The original byte 0x18 shows
// nothing on a Linux terminal, so this host writes a caret.
constexpr char message_marker = '^';

}  // namespace orvpc::host
