// Runs the outside tools of the comparison tests (GNU as, objdump) in a
// temporary directory and parses objdump's Intel-syntax listing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvpc::test {

// A fresh directory under TMPDIR, removed with its files at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs argv[0] (searched in PATH) without a shell; stdout and stderr go to
// the given files. Returns the exit code, or -1 when it could not start.
int run_tool(const std::vector<std::string>& argv, const std::string& stdout_file,
             const std::string& stderr_file);

std::string read_text(const std::string& path);
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
void write_text(const std::string& path, const std::string& text);

// One line of objdump's disassembly.
struct ObjdumpInsn {
  uint32_t address = 0;
  std::vector<uint8_t> bytes;
  std::string text;  // mnemonic and operands as objdump prints them
};
// With nop_stride, one-byte NOP lines are left out except at multiples of it.
std::vector<ObjdumpInsn> parse_objdump(const std::string& listing, uint32_t nop_stride);

// Assembles Intel-syntax source with `as --32` and disassembles the object
// with objdump; fails the calling test (through the error text) when a tool
// fails. Returns false and sets error on failure.
bool assemble_and_dump(const TempDir& dir, const std::string& source,
                       std::vector<ObjdumpInsn>& insns, std::string& error);
// Disassembles raw bytes with `objdump -D -b binary -m i386 -M intel`; one-byte
// NOP lines are left out except at multiples of slot.
bool dump_binary(const TempDir& dir, const std::vector<uint8_t>& bytes, uint32_t slot,
                 std::vector<ObjdumpInsn>& insns, std::string& error);

}  // namespace orvpc::test
