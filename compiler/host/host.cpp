/*
 * Gives the compiler file access, time stamps and a clock on a POSIX system. Paths may use
 * backslashes and any letter case: they are turned into native form and resolved component by
 * component against the names on disk, an exact match first. Opening for reading demands an
 * existing file, while opening for writing keeps the name of a file that is not there yet. File
 * times are packed into 32-bit DOS stamps, and the clock can be fixed by an override or the
 * environment.
 */
#include "host/host.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orvpc::host {

namespace {

std::optional<std::time_t> clock_override;

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Folds A to Z only, so the result does not depend on the locale and bytes outside ASCII must
    // match exactly.
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool exists(const std::string& p) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat(p.c_str(), &st) == 0;
}

// The entry of dir matching name ignoring case; the smallest in byte order
// when several match.
std::optional<std::string> find_nocase(const std::string& dir, std::string_view name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> best;
  while (dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (!equals_ascii_nocase(n, name)) continue;
    // readdir gives no fixed order; taking the smallest name makes the choice repeatable: Foo.pas
    // wins over foo.pas.
    if (!best || n < std::string_view(*best)) best = std::string(n);
  }
  ::closedir(d);
  return best;
}

// Splits a native path into its prefix ("/" or "") and components.
std::vector<std::string> components(const std::string& p, std::string& root) {
  std::vector<std::string> out;
  root = (!p.empty() && p[0] == '/') ? "/" : "";
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    // Empty components are dropped: /a//b/ gives the root / and the parts a and b.
    if (j > i) out.emplace_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string join(const std::string& base, const std::string& comp) {
  if (base.empty()) return comp;
  if (base.back() == '/') return base + comp;
  return base + "/" + comp;
}

// Resolves every component of the path; the last one only when `last` is set.
std::optional<std::string> resolve_components(const std::string& native, bool last,
                                              bool& last_exists) {
  std::string root;
  std::vector<std::string> comps = components(native, root);
  std::string cur = root;
  last_exists = false;
  for (size_t i = 0; i < comps.size(); ++i) {
    const bool is_last = i + 1 == comps.size();
    const std::string& c = comps[i];
    std::string exact = join(cur, c);
    if (c == "." || c == ".." || exists(exact)) {
      cur = exact;
      if (is_last) last_exists = true;
      continue;
    }
    auto found = find_nocase(cur, c);
    if (found) {
      cur = join(cur, *found);
      if (is_last) last_exists = true;
      continue;
    }
    // A missing last component is kept as spelled when the caller allows it, since it may name a
    // file to be created; last_exists stays false. A missing directory on the way fails in either
    // mode.
    if (is_last && !last) {
      cur = exact;
      continue;
    }
    return std::nullopt;
  }
  // Splitting into components loses a trailing slash, so it is put back here.
  if (native.size() > 1 && native.back() == '/' && !cur.empty() && cur.back() != '/') cur += '/';
  return cur;
}

}  // namespace

path_parts split_path(std::string_view path) {
  path_parts p;
  size_t sep = std::string_view::npos;
  for (size_t i = 0; i < path.size(); ++i)
    if (is_separator(path[i])) sep = i;
  std::string_view file = path;
  if (sep != std::string_view::npos) {
    p.dir = std::string(path.substr(0, sep + 1));
    file = path.substr(sep + 1);
  }
  // The search covers the file part only, so the dots in ../FOO give no extension. A.B.PAS splits
  // into A.B and .PAS, the dot staying with the extension.
  size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) {
    p.name = std::string(file);
  } else {
    p.name = std::string(file.substr(0, dot));
    p.ext = std::string(file.substr(dot));
  }
  return p;
}

std::string make_path(std::string_view drive, std::string_view dir, std::string_view name,
                      std::string_view ext) {
  std::string out(drive);
  out += dir;
  if (!dir.empty() && !is_separator(dir.back())) out += '/';
  out += name;
  if (!ext.empty()) {
    if (ext.front() != '.') out += '.';
    out += ext;
  }
  return out;
}

std::string native_path(std::string_view path) {
  std::string s(path);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::optional<std::string> resolve_existing(std::string_view path) {
  std::string native = native_path(path);
  if (native.empty()) return std::nullopt;
  if (exists(native)) return native;
  bool last_exists = false;
  auto r = resolve_components(native, true, last_exists);
  if (!r || !last_exists) return std::nullopt;
  return r;
}

bool is_directory(std::string_view path) {
  const std::optional<std::string> found = resolve_existing(path);
  struct stat st{};
  return found && ::stat(found->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string resolve_for_write(std::string_view path) {
  std::string native = native_path(path);
  if (native.empty() || exists(native)) return native;
  bool last_exists = false;
  // With SRC on disk, src/NEW.FPO becomes SRC/NEW.FPO. If a directory on the way is missing, the
  // path comes back in native form but unresolved.
  auto r = resolve_components(native, false, last_exists);
  return r ? *r : native;
}

std::FILE* open_file(std::string_view path, const char* mode) {
  const bool reading = mode[0] == 'r' && !std::strchr(mode, '+');
  std::string native;
  if (reading) {
    auto r = resolve_existing(path);
    if (!r) return nullptr;
    native = *r;
    struct stat st;
    // On Linux fopen opens a directory for reading without an error, so directories are refused
    // here.
    if (::stat(native.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return nullptr;
  } else {
    native = resolve_for_write(path);
  }
  // Text and binary modes are the same here.
  std::string m;
  for (const char* c = mode; *c; ++c)
    if (*c != 't') m += *c;
  return std::fopen(native.c_str(), m.c_str());
}

std::string program_directory() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink writes no terminating NUL, so the length it returns bounds the string.
  std::string p(buf, size_t(n));
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

// Packs local time with the date in the high half and the time in the low half. Seconds are halved
// to fit 5 bits: 04:05:06 gives 4 << 11 | 5 << 5 | 3 = 0x20A3, and 04:05:07 gives the same.
uint32_t dos_stamp(std::time_t t) {
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return (1u << 5 | 1u) << 16;
  int year = tm.tm_year + 1900;
  // The year field has 7 bits counted from 1980, so years outside 1980 to 2107 are clamped to the
  // lowest or highest stamp.
  if (year < 1980) return (1u << 5 | 1u) << 16;
  if (year > 2107) return (127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u);
  uint32_t date = uint32_t(year - 1980) << 9 | uint32_t(tm.tm_mon + 1) << 5 | uint32_t(tm.tm_mday);
  uint32_t time = uint32_t(tm.tm_hour) << 11 | uint32_t(tm.tm_min) << 5 | uint32_t(tm.tm_sec / 2);
  return date << 16 | time;
}

std::optional<uint32_t> file_dos_stamp(std::FILE* f) {
  if (!f) return std::nullopt;
  struct stat st;
  if (::fstat(::fileno(f), &st) != 0) return std::nullopt;
  return dos_stamp(st.st_mtim.tv_sec);
}

std::optional<uint64_t> file_length(std::FILE* f) {
  if (!f) return std::nullopt;
  struct stat st;
  if (::fstat(::fileno(f), &st) != 0) return std::nullopt;
  return uint64_t(st.st_size);
}

std::time_t now() {
  if (clock_override) return *clock_override;
  if (const char* e = std::getenv("SOURCE_DATE_EPOCH"); e && *e) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(e, &end, 10);
    // The whole value must be a non-negative number in range: 12x stops at the x and falls through
    // to the system clock. errno is cleared beforehand because strtoll does not reset it on
    // success.
    if (errno == 0 && end && *end == '\0' && v >= 0) return std::time_t(v);
  }
  return std::time(nullptr);
}

void set_clock_override(std::optional<std::time_t> t) { clock_override = t; }

bool is_terminal(std::FILE* f) { return f && ::isatty(::fileno(f)) == 1; }

void console_write(std::FILE* f, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), f);
}

#if defined(__i386__) || defined(__x86_64__)
FpuControlWord::FpuControlWord(uint16_t word) {
  __asm__ volatile("fnstcw %0" : "=m"(saved_));
  __asm__ volatile("fldcw %0" : : "m"(word));
}
// Pending exception flags are cleared first; otherwise restoring a control word that unmasks one
// of them would make a later floating-point instruction trap.
FpuControlWord::~FpuControlWord() { __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(saved_)); }
#else
FpuControlWord::FpuControlWord(uint16_t) {}
FpuControlWord::~FpuControlWord() {}
#endif

}  // namespace orvpc::host
