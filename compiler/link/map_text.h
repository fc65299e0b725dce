// Shared pieces of the map and symbol file writers: the map text (printf
// with CR LF line ends), strings for the .fsm buffer and file names.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/host.h"

namespace orvpc::map_text {

class text_out {
 public:
  void printf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof buf) {
      append(buf, static_cast<size_t>(n));
      return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(ap, format);
    std::vsnprintf(big.data(), big.size(), format, ap);
    va_end(ap);
    append(big.data(), static_cast<size_t>(n));
  }
  const std::string& text() const { return text_; }

 private:
  // Line ends become CR LF.
  void append(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (s[i] == '\n') text_ += '\r';
      text_ += s[i];
    }
  }
  std::string text_;
};

// Appends `s` with a terminating zero; returns where it starts.
inline uint32_t put_string(std::vector<uint8_t>& b, const std::string& s) {
  uint32_t at = static_cast<uint32_t>(b.size());
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
  return at;
}

inline std::string with_extension(const std::string& file, const char* ext,
                                  bool only_when_missing) {
  host::path_parts p = host::split_path(file);
  if (only_when_missing && !p.ext.empty()) return file;
  return host::make_path(p.drive, p.dir, p.name, ext);
}

}  // namespace orvpc::map_text
