// cpm_run: runs a CP/M .com program on the Z80 core.
//   cpm_run PROGRAM.com [-t TSTATES] [-f FRAMES]
// Exit code 0 after a warm boot, 1 when a limit stopped the run, 2 on bad use.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "emulator/cpm.h"

namespace {

// Loads a program file into memory, passes it to RunCpm with the limits from the command line and
// turns the result into an exit code. The program's console text goes to stdout, while errors and
// the closing summary go to stderr, so the program's output can be redirected alone. Arguments are
// checked before the file is opened.
void WriteStdout(void*, const char* text, size_t size) { std::fwrite(text, 1, size, stdout); }

int Usage() {
  std::fprintf(stderr, "usage: cpm_run PROGRAM.com [-t TSTATES] [-f FRAMES]\n"
                       "  default limit: 1000000 frames of 71680 T-states\n");
  return 2;
}

// Clears errno first so that an overflow can be told from an older error. Trailing text such as
// "12x" is refused, and value is written only on success.
bool ParseCount(const char* text, uint64_t& value) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno || end == text || *end || text[0] == '-') return false;
  value = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = nullptr;
  vurn::CpmLimits limits;
  bool limitGiven = false;
  for (int i = 1; i < argc; ++i) {
    if ((!std::strcmp(argv[i], "-t") || !std::strcmp(argv[i], "-f")) && i + 1 < argc) {
      uint64_t& target = argv[i][1] == 't' ? limits.maxTStates : limits.maxFrames;
      if (!ParseCount(argv[++i], target)) return Usage();
      limitGiven = true;
    } else if (argv[i][0] != '-' && !path) {
      path = argv[i];
    } else {
      return Usage();
    }
  }
  if (!path) return Usage();
  // The default applies only when neither option was given: -t alone leaves the frames unlimited,
  // as does -f 0.
  if (!limitGiven) limits.maxFrames = 1000000;

  std::FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::fprintf(stderr, "cpm_run: cannot open %s: %s\n", path, std::strerror(errno));
    return 2;
  }
  // The extra byte lets an oversized file show itself: reading 64,769 bytes makes RunCpm return
  // kTooLarge.
  std::vector<uint8_t> image(vurn::kCpmMaxImage + 1);
  size_t n = std::fread(image.data(), 1, image.size(), f);
  std::fclose(f);
  image.resize(n);

  vurn::CpmResult r = vurn::RunCpm(image, limits, WriteStdout, nullptr);
  std::fflush(stdout);
  if (r.end == vurn::CpmEnd::kTooLarge) {
    std::fprintf(stderr, "cpm_run: %s is larger than %zu bytes\n", path, vurn::kCpmMaxImage);
    return 2;
  }
  if (r.end == vurn::CpmEnd::kLimit) {
    std::fprintf(stderr, "\ncpm_run: limit reached after %llu T-states (%llu frames)\n",
                 static_cast<unsigned long long>(r.tstates), static_cast<unsigned long long>(r.frames));
    return 1;
  }
  std::fprintf(stderr, "\ncpm_run: warm boot after %llu T-states\n", static_cast<unsigned long long>(r.tstates));
  return 0;
}
