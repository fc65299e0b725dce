// Start-up texts of the vurn program: banner and usage text.
#pragma once

#include <string>

#include "host/console.h"

namespace vurn {

inline constexpr char kBannerName[] = "VURN Compiler v.";
inline constexpr char kVersion[] = "001.026D+32+64";

void PrintBanner(Console& console);
// `program` is the program's own path as it was started (argument 0).
void PrintUsage(Console& console, const std::string& program);

}  // namespace vurn
