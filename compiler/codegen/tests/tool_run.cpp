/*
 * Runs the GNU assembler and objdump as child processes and turns objdump's listing into records
 * of address, bytes and text. Both dump functions write their input into the caller's temporary
 * directory, capture the tool's output in files there and parse the listing. If a tool fails they
 * return false with a message in error and leave insns as it was. File names in the directory are
 * fixed, so a second call with the same TempDir overwrites the first one's files.
 */
#include "tool_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

extern char** environ;

namespace orvpc::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orvpc_codegen_XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  // On failure path_ stays empty, which the destructor and both dump functions test for.
  if (mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
  if (!path_.empty()) {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing out of the
    // destructor.
    std::filesystem::remove_all(path_, ec);
  }
}

// Returns the tool's exit status, or -1 if it could not be spawned or waited for, or was ended by
// a signal. argv must hold at least the program name.
int run_tool(const std::vector<std::string>& argv, const std::string& stdout_file,
             const std::string& stderr_file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // With files instead of pipes the child can write any amount while the parent just waits.
  posix_spawn_file_actions_addopen(&actions, 1, stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

// Lines look like "  1c:\t8b 45 f8             \tmov    eax,DWORD PTR [ebp-0x8]".
std::vector<ObjdumpInsn> parse_objdump(const std::string& listing, uint32_t nop_stride) {
  std::vector<ObjdumpInsn> out;
  std::string_view all(listing);
  while (!all.empty()) {
    size_t nl = all.find('\n');
    std::string_view line = all.substr(0, nl);
    all = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
    size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    uint32_t address = 0;
    size_t digits = 0;
    for (; i < line.size() && hex_digit(line[i]) >= 0; ++i, ++digits)
      address = address << 4 | static_cast<uint32_t>(hex_digit(line[i]));
    // Titles, blank lines and symbol lines such as "00000000 <.text>:" lack the colon and tab
    // right after the digits and are skipped.
    if (digits == 0 || i + 1 >= line.size() || line[i] != ':' || line[i + 1] != '\t') continue;
    i += 2;
    // Drops one-byte nops used as padding between slots: with stride 16 a nop at 0x13 goes and one
    // at 0x20 stays. Stride 1 drops none, since every address divides by it, and 0 turns the
    // filter off.
    if (nop_stride && address % nop_stride != 0 && line.substr(i, 3) == "90 " && line.ends_with("\tnop"))
      continue;
    ObjdumpInsn insn;
    insn.address = address;
    while (i < line.size() && line[i] != '\t') {
      if (line[i] == ' ') {
        ++i;
        continue;
      }
      // Two digits make one byte, so '8' and 'b' give 0x8b; anything else ends the byte column.
      int hi = hex_digit(line[i]), lo = i + 1 < line.size() ? hex_digit(line[i + 1]) : -1;
      if (hi < 0 || lo < 0) break;
      insn.bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
      i += 2;
    }
    if (i < line.size() && line[i] == '\t') insn.text = std::string(line.substr(i + 1));
    while (!insn.text.empty() && insn.text.back() == ' ') insn.text.pop_back();
    if (insn.text.empty() && !out.empty()) {
      // continuation of a long instruction's bytes
      out.back().bytes.insert(out.back().bytes.end(), insn.bytes.begin(), insn.bytes.end());
      continue;
    }
    out.push_back(std::move(insn));
  }
  return out;
}

namespace {
bool run_checked(const TempDir& dir, const std::vector<std::string>& argv, std::string& output,
                 std::string& error) {
  std::string out = dir.file("stdout.txt"), err = dir.file("stderr.txt");
  int rc = run_tool(argv, out, err);
  if (rc != 0) {
    error = argv[0] + (rc < 0 ? std::string(" could not be run (is binutils installed?)")
                              : " failed: " + read_text(err));
    return false;
  }
  output = read_text(out);
  return true;
}
}  // namespace

bool assemble_and_dump(const TempDir& dir, const std::string& source,
                       std::vector<ObjdumpInsn>& insns, std::string& error) {
  if (dir.path().empty()) {
    error = "no temporary directory";
    return false;
  }
  write_text(dir.file("forms.s"), ".intel_syntax noprefix\n" + source + "\n");
  std::string ignored, listing;
  if (!run_checked(dir, {"as", "--32", "-o", dir.file("forms.o"), dir.file("forms.s")}, ignored, error))
    return false;
  // x86 instructions have at most 15 bytes, so a width of 16 keeps each on one line.
  if (!run_checked(dir, {"objdump", "-d", "--insn-width=16", "-M", "intel", dir.file("forms.o")},
                   listing, error))
    return false;
  insns = parse_objdump(listing, 0);
  return true;
}

bool dump_binary(const TempDir& dir, const std::vector<uint8_t>& bytes, uint32_t slot,
                 std::vector<ObjdumpInsn>& insns, std::string& error) {
  if (dir.path().empty()) {
    error = "no temporary directory";
    return false;
  }
  write_bytes(dir.file("corpus.bin"), bytes);
  std::string listing;
  // A raw binary has no headers, so the format and machine must be named; addresses then count
  // from 0 and equal offsets into bytes.
  if (!run_checked(dir, {"objdump", "-D", "-b", "binary", "-m", "i386", "-M", "intel",
                         "--insn-width=16", dir.file("corpus.bin")},
                   listing, error))
    return false;
  insns = parse_objdump(listing, slot);
  return true;
}

}  // namespace orvpc::test
