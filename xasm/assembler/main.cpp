// vurn: table-driven cross-assembler with a built-in ZX Spectrum emulator.
#include <cstdio>
#include <string>

#include "archive_script.h"
#include "assembler_main.h"
#include "banner.h"
#include "command_line.h"
#include "exit_line.h"
#include "host/console.h"

namespace {

constexpr int kRunTimeErrorExit = 4;

}  // namespace

// A failed archive setup returns 4 before the banner, so neither the usage text nor ExitFortune
// appears on that path.
int main(int argc, char** argv) {
  vurn::SetProgramArguments(argc, argv);
  vurn::Console& console = vurn::StdConsole();
  std::string error;
  if (!vurn::ArchiveUnitInit(console, error)) {
    console.SetColour(7);
    console.LineEnd();
    console.Write("Run-time error: " + error);
    console.LineEnd();
    console.Flush();
    return kRunTimeErrorExit;
  }

  vurn::PrintBanner(console);
  int exit_code = 0;
  // Without a first argument the usage text is printed and the exit code stays 0; otherwise the
  // result of AssemblerMain becomes the exit code.
  if (vurn::CommandLineArgument(1).empty()) {
    vurn::PrintUsage(console, vurn::CommandLineArgument(0));
  } else {
    exit_code = vurn::AssemblerMain();
  }
  vurn::ExitFortune();
  return exit_code;
}
