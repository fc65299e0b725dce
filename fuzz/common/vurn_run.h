// Runs the assembler on files inside the sandbox, as `vurn SOURCE CMDFILE`.
#pragma once
#include <string>

namespace fuzz {

// Reads the archive of the built vurn program (its ROM members), before the
// sandbox closes.
void ScanVurnArchive();
// Assembles `source` with `cmdfile`; emulator runs end after a few hundred
// frames and never wait for a key. Returns the exit code.
int RunVurn(const std::string& source, const std::string& cmdfile);

}  // namespace fuzz
