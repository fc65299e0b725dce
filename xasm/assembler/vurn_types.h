// Shared value types and assembler-wide state of the cross-assembler.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vurn {

using Real = float;

// A text of at most 255 characters held in place (no allocation). Positions are 0-based.
struct Str255 {
  static constexpr std::size_t kMax = 255;
  std::uint8_t len = 0;
  char data[kMax];  // bytes past len are undefined

  Str255() = default;
  Str255(std::string_view s) { assign(s); }

  std::size_t size() const { return len; }
  bool empty() const { return len == 0; }
  std::string_view view() const { return std::string_view(data, len); }
  operator std::string_view() const { return view(); }
  char& operator[](std::size_t i) { return data[i]; }
  char operator[](std::size_t i) const { return data[i]; }
  // Character at i, or 0 past the end.
  char at(std::size_t i) const { return i < len ? data[i] : '\0'; }
  unsigned char uat(std::size_t i) const { return static_cast<unsigned char>(at(i)); }

  void clear() { len = 0; }
  // Copies s, cutting it at 255 characters; false when it was cut.
  bool assign(std::string_view s) {
    std::size_t n = s.size() > kMax ? kMax : s.size();
    if (n) std::memmove(data, s.data(), n);
    len = static_cast<std::uint8_t>(n);
    return n == s.size();
  }
  // Inserts s at pos; leaves the text unchanged and returns false when it would exceed 255.
  bool insert(std::size_t pos, std::string_view s) {
    if (pos > len) pos = len;
    if (len + s.size() > kMax) return false;
    // s may point into this string: copy it first.
    if (s.empty()) return true;
    char tmp[kMax];
    std::memcpy(tmp, s.data(), s.size());
    std::memmove(data + pos + s.size(), data + pos, len - pos);
    std::memcpy(data + pos, tmp, s.size());
    len = static_cast<std::uint8_t>(len + s.size());
    return true;
  }
  bool insert(std::size_t pos, char c) { return insert(pos, std::string_view(&c, 1)); }
  void erase(std::size_t pos, std::size_t n = kMax) {
    if (pos >= len) return;
    if (n > len - pos) n = len - pos;
    std::memmove(data + pos, data + pos + n, len - pos - n);
    len = static_cast<std::uint8_t>(len - n);
  }
  // Replaces n characters at pos by s; unchanged and false when the result would exceed 255.
  bool replace(std::size_t pos, std::size_t n, std::string_view s) {
    if (pos > len) pos = len;
    if (n > len - pos) n = len - pos;
    if (len - n + s.size() > kMax) return false;
    char tmp[kMax];
    if (!s.empty()) std::memcpy(tmp, s.data(), s.size());
    std::memmove(data + pos + s.size(), data + pos + n, len - pos - n);
    if (!s.empty()) std::memcpy(data + pos, tmp, s.size());
    len = static_cast<std::uint8_t>(len - n + s.size());
    return true;
  }
  bool push_back(char c) {
    if (len >= kMax) return false;
    data[len++] = c;
    return true;
  }
  bool append(std::string_view s) { return insert(len, s); }
  // Appends what fits.
  void append_cut(std::string_view s) {
    std::size_t room = kMax - len;
    if (s.size() > room) s = s.substr(0, room);
    if (s.empty()) return;
    std::memcpy(data + len, s.data(), s.size());
    len = static_cast<std::uint8_t>(len + s.size());
  }
  void truncate(std::size_t n) {
    if (n < len) len = static_cast<std::uint8_t>(n);
  }
  friend bool operator==(const Str255& a, std::string_view b) { return a.view() == b; }
};

// Rounding of values to integers: halves go away from zero (2.5 -> 3, -2.5 -> -3).
// Values beyond the 64-bit range saturate; NaN gives 0.
inline std::int64_t RoundReal(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<std::int64_t>(std::round(v));
}
// Rounded value taken as 32 bits (two's complement wrap, as an integer register would hold it).
inline std::uint32_t RoundToU32(double v) { return static_cast<std::uint32_t>(RoundReal(v)); }
inline std::int32_t RoundToI32(double v) { return static_cast<std::int32_t>(RoundToU32(v)); }
// Integer part (truncation toward zero), saturating like RoundReal.
inline std::int64_t TruncReal(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<std::int64_t>(v);
}

// Assembly status bits of the current pass.
enum : std::uint8_t {
  kStatusError = 0x02,
  kStatusUnresolved = 0x04,
  kStatusStop = 0x80,
};

// Assembler-wide per-pass state read by several modules; the line assembler and the pass
// loop own and reset it.
inline std::uint32_t LineNumber = 0;        // 0-based line of the current file
inline std::uint32_t TotalLines = 0;        // lines assembled in this pass (macro lines too)
inline std::uint8_t AssemblyStatus = 0;
inline std::uint32_t MacroLine = 0xFFFFFFFFu;  // line of the macro call, or all ones outside a macro
inline std::uint16_t MacroDefinitionDepth = 0;  // non-zero while a source macro is being collected
inline Str255 CurrentFileName;
inline Str255 CurrentLineText;   // the normalised line being assembled (text of error reports)
inline std::uint8_t CharTable[256];          // byte produced by each character of a quoted string

// Configuration options; option k (1..33) is CfgOptions[k], '0' or '1' (or a prefix character).
inline char CfgOptions[34];
inline constexpr std::string_view kDefaultCfgOptions = "01110000000000000000000000000000";
inline void SetDefaultCfgOptions() {
  CfgOptions[0] = 0;
  for (std::size_t k = 1; k <= 33; ++k)
    CfgOptions[k] = k <= kDefaultCfgOptions.size() ? kDefaultCfgOptions[k - 1] : '0';
}
inline char Option(int k) { return (k >= 1 && k <= 33) ? CfgOptions[k] : '0'; }

inline void InitCharTable() {
  for (int i = 0; i < 256; ++i) CharTable[i] = static_cast<std::uint8_t>(i);
}

}  // namespace vurn
