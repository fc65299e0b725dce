// The archive's command script, run once at start-up when the archive is
// found: C unpacks a member into a file, E runs a program, P makes a
// directory the base directory, D deletes the base directory tree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "archive.h"
#include "host/console.h"

namespace vurn {

// Fields of a command's text: split at every character up to the blank,
// with '/' turned into '\'.
std::vector<std::string> SplitScriptFields(std::string_view text);

// Runs the script with the base directory `base` (ending in '\' or '/');
// an empty base stands for the current directory. False with `error` set
// when a command fails; the commands before it have run.
bool RunArchiveScript(Archive& archive, Console& console, std::string base, std::string& error);

// Deletes the directory tree `base` and the directory itself. Symbolic
// links inside it are removed, never followed; an empty base, the root
// directory and a base that is itself a link are refused.
bool DeleteTree(const std::string& base, std::string& error);

// Start-up of the archive unit: finds the archive at the end of the
// program's own file and runs its script on `console`. False with `error`
// set when the script failed.
bool ArchiveUnitInit(Console& console, std::string& error);

}  // namespace vurn
