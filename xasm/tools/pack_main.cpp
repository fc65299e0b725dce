// vurn_pack: builds a packed archive from member files and either appends it
// to a program file or writes it as a file of its own.
//   vurn_pack [--block-size N] [--chunk N] [--command TEXT]...
//             (--append PROGRAM | --output FILE) MEMBER...
// A member is stored under the last name of its path.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/files.h"
#include "packer.h"

namespace {

// Returns the exit status, so main can report and leave in one statement.
int Fail(const std::string& message) {
  std::fprintf(stderr, "vurn_pack: %s\n", message.c_str());
  return 1;
}

// Base 0 takes decimal, 0x hex and leading-0 octal, so "0x1000" gives 4096. The whole text must be
// used up: "12k" stops at 'k' and fails. Zero passes here and is refused later by BuildArchive.
bool ParseNumber(const char* text, unsigned long max, unsigned long& value) {
  char* end = nullptr;
  value = std::strtoul(text, &end, 0);
  return end != text && *end == '\0' && value <= max;
}

}  // namespace

int main(int argc, char** argv) {
  vurn::pack::Options options;
  std::string append_to;
  std::string output;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // An option given last has no value, so it matches none of the value branches and ends as an
    // unknown option.
    bool has_value = i + 1 < argc;
    unsigned long n = 0;
    if (arg == "--block-size" && has_value) {
      if (!ParseNumber(argv[++i], vurn::pack::kMaxBlockSize, n)) {
        return Fail("bad block size");
      }
      options.block_size = static_cast<uint32_t>(n);
    } else if (arg == "--chunk" && has_value) {
      if (!ParseNumber(argv[++i], 0xFFFF, n)) {
        return Fail("bad chunk length");
      }
      options.chunk = static_cast<uint16_t>(n);
    } else if (arg == "--command" && has_value) {
      options.script.push_back(argv[++i]);
    } else if (arg == "--append" && has_value) {
      append_to = argv[++i];
    } else if (arg == "--output" && has_value) {
      output = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return Fail("unknown option " + arg);
    } else {
      files.push_back(arg);
    }
  }
  // The two tests are equal when both targets are missing or both are given; either way is an
  // error.
  if (append_to.empty() == output.empty()) {
    return Fail("give exactly one of --append PROGRAM and --output FILE");
  }

  std::vector<vurn::pack::Member> members;
  // Members are read before the target is opened, so an unreadable member leaves the target
  // untouched.
  for (const std::string& path : files) {
    vurn::pack::Member m;
    // Both separators count: "roms\48.rom" is stored as "48.rom".
    size_t slash = path.find_last_of("/\\");
    m.name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!vurn::ReadWholeFile(path, m.data)) {
      return Fail("cannot read " + path);
    }
    members.push_back(std::move(m));
  }

  uint64_t base = 0;
  vurn::ByteFile target;
  if (!append_to.empty()) {
    if (!target.OpenAppend(append_to)) {
      return Fail("cannot open " + append_to);
    }
    // Offsets in the archive are file offsets, so they start after the program's present bytes. A
    // new file keeps base 0.
    base = target.Size();
  } else if (!target.Create(output)) {
    return Fail("cannot create " + output);
  }
  std::vector<uint8_t> archive;
  std::string error;
  // The archive is complete in memory before the first byte is written to the target.
  if (!vurn::pack::BuildArchive(base, members, options, archive, error)) {
    return Fail(error);
  }
  if (!target.Write(archive.data(), archive.size())) {
    return Fail("write failed");
  }
  return 0;
}
