/*
 * Runs the assembler in this process as its command line would, with emulator runs limited to 300
 * frames and no keyboard.
 */
#include "vurn_run.h"

#include "archive.h"
#include "assembler_main.h"
#include "command_line.h"
#include "emulator_directives.h"

namespace fuzz {

void ScanVurnArchive() { vurn::ProgramArchive().Scan(VURN_PROGRAM); }

int RunVurn(const std::string& source, const std::string& cmdfile) {
  vurn::EmulatorRunControl.key_pressed = [] { return false; };
  vurn::EmulatorRunControl.discard_keys = [] {};
  vurn::EmulatorRunControl.frame_limit = 300;
  // AssemblerMain takes no parameters, so the arguments must be set before it.
  vurn::SetProgramArguments({"vurn", source, cmdfile});
  return vurn::AssemblerMain();
}

}  // namespace fuzz
