// Hand-built programs shared by the linker tests, and helpers to link them
// and read the PE file back.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvpc {
struct unit_record;
namespace test {

// Output and stub directories for a test (created on demand).
std::string test_dir(const std::string& name);
std::string stub_dir();

// Sets the paths, links the program and returns the file's bytes (empty
// when no file was written).
std::vector<uint8_t> link_program(unit_record* program, const std::string& out_dir,
                                  const std::string& file_name);

// What a shell command line prints on standard output (tools such as objdump).
std::string run_command(const std::string& cmd);

// Messages recorded on a unit, one per line.
std::string messages_of(unit_record* u);

// Compares the bytes with the golden file of this name; with
// ORVPC_UPDATE_GOLDEN set the file is rewritten first.
void compare_golden(const std::vector<uint8_t>& produced, const std::string& name);

// Records the link's progress reports from now on (phase * 10 + step, and
// whether a file entry came with it) in the list returned, which starts
// empty.
std::vector<std::pair<int, bool>>& record_progress();

// Links the program into a directory that does not exist: the write
// failure of `file` is reported, with the progress reports of the link and
// of the failed write; then, with `stub` naming a missing file, the link
// reports no progress.
void check_write_failure_and_progress(unit_record* program, int (*link)(unit_record*),
                                      std::string& stub, const std::string& file);

// Points the source, unit (then the stub directory) and output paths at
// `dir`, removes the old output files there and lets make set up the
// program `name` of that directory as the primary unit.
void setup_primary_in(const std::string& dir, const std::string& name,
                      const std::vector<std::string>& outputs);

// Writes every installed unit as a unit file (dir + name + extension),
// then resets the link state.
void write_unit_files(const std::string& dir, const std::string& extension);

// Console program HELLO (units SYSTEM, KERNEL, OUT): prints
// hello_output through WriteFile and ends with ExitProcess(7). OUT also
// holds a routine that nothing calls, whose bytes are unused_marker.
unit_record* build_hello();
extern const char* const hello_output;
extern const std::vector<uint8_t> unused_marker;

// DLL MYDLL (units SYSTEM, DLLUTIL): Add (by name) and Mul (ordinal 3),
// GetValue and Flags from MYDLL, Big and Zed (by name) from DLLUTIL.
unit_record* build_dll();
// Program USEDLL importing MYDLL.dll: exits with Add(2, 3) + Mul(6, 7)
// through a by-name and a by-ordinal import.
unit_record* build_dll_user();

// Little PE reader.
struct pe_section_view {
  std::string name;
  uint32_t virtual_size, rva, raw_size, raw_pointer, characteristics;
};
struct pe_view {
  bool ok = false;
  uint32_t header = 0;
  std::vector<pe_section_view> sections;
  const std::vector<uint8_t>* bytes = nullptr;
  uint32_t u32(uint32_t off) const;
  uint16_t u16(uint32_t off) const;
  uint32_t h32(uint32_t field) const { return u32(header + field); }
  uint16_t h16(uint32_t field) const { return u16(header + field); }
  const pe_section_view* find(const std::string& name) const;
  // File offset of an RVA (0 when in no section's raw data).
  uint32_t file_offset(uint32_t rva) const;
};
pe_view read_pe(const std::vector<uint8_t>& bytes);

std::vector<uint8_t> read_file(const std::string& path);
bool contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle);

}  // namespace test
}  // namespace orvpc
