// The run-time unit sources (SYSTEM and the platform includes it reads), for
// tests that compile SYSTEM in a directory of their own.
#pragma once

#include <filesystem>

namespace orvpc::test {

inline constexpr const char* rtl_files[] = {ORVPC_RTL_FILES};

// Copies every run-time unit source into `dir`, replacing older copies.
inline void copy_rtl_files(const std::filesystem::path& dir) {
  for (const char* f : rtl_files)
    std::filesystem::copy_file(std::filesystem::path(ORVPC_RTL_DIR) / f, dir / f,
                               std::filesystem::copy_options::overwrite_existing);
}

}  // namespace orvpc::test
