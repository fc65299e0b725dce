/*
 * Runs the assembly from the command line to the exit code. The source is assembled over and over,
 * with label values carried between passes, until enough passes in a row need no repeat, a limit
 * is reached or a key is pressed. State is set up at two levels: once for the whole run, where the
 * label table is emptied and the built-in labels are defined, and again before each pass. The end
 * report then turns the first recorded error or an interruption into the exit code.
 */
#include "assembler_main.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "assemble_line.h"
#include "command_file.h"
#include "command_line.h"
#include "command_match.h"
#include "emulator_directives.h"
#include "exit_line.h"
#include "expressions.h"
#include "host/console.h"
#include "labels.h"
#include "line_reader.h"
#include "listing.h"
#include "macros.h"
#include "output_image.h"

namespace vurn {

namespace {

Str255 g_command_file;  // argument 2
// Position in the spinner string counted from 1, running 1 to 8 and back to 1.
unsigned g_spinner = 1;
bool g_interrupted = false;  // a console key ended the assembly

struct SystemVariable {
  const char* name;
  std::int32_t key;
  Real value;
};

// The built-in labels in the order of their definition.
constexpr SystemVariable kSystemVariables[] = {
    {"$", kKeyCurAddr, 0},
    {"$$", kKeyStorageAddr, 0},
    {"$PAGE", kKeyPageAndRegisters, 0},
    {"$ZX.R.PC", kKeyPageAndRegisters, 0},
    {"$ZX.R.HL", kKeyPageAndRegisters, 0},
    {"$ZX.R.DE", kKeyPageAndRegisters, 0},
    {"$ZX.R.BC", kKeyPageAndRegisters, 0},
    {"$ZX.R.AF", kKeyPageAndRegisters, 0},
    {"$ZX.R.XHL", kKeyPageAndRegisters, 0},
    {"$ZX.R.XDE", kKeyPageAndRegisters, 0},
    {"$ZX.R.XBC", kKeyPageAndRegisters, 0},
    {"$ZX.R.XAF", kKeyPageAndRegisters, 0},
    {"$ZX.R.SP", kKeyPageAndRegisters, 0},
    {"$ZX.R.IX", kKeyPageAndRegisters, 0},
    {"$ZX.R.IY", kKeyPageAndRegisters, 0},
    {"$ZX.R.IR", kKeyPageAndRegisters, 0},
    {"$ZX.R.IM", kKeyPageAndRegisters, 0},
    {"$ZX.R.PAGE", kKeyPageAndRegisters, 16},
    {"$ZX.R.BREAK", kKeyPageAndRegisters, -1},
    {"$ZX.R.CYCLES", kKeyPageAndRegisters, 71680},
    {"$ZX.R.DOTACTS", kKeyPageAndRegisters, 0},
    {"$ZX.R.TRDOS", kKeyPageAndRegisters, 0},
    {"$VURN.LOAD.SIZE", kKeyLoad, 0},
    {"$VURN.LOAD.START", kKeyLoad, 0},
    {"$VURN.LOAD.SEC", kKeyLoad, 0},
    {"$VURN.PASS.MAX", kKeyPass, 0},
    {"$VURN.PASS.ERROR", kKeyPass, 1},
    {"$VURN.SKIPCHECKERROR", kKeySkipCheck, 0},
    {"$VURN.MATH.MEMVAL", kKeyMath, 7995392},
    {"$VURN.MATH.REGPTR", kKeyMath, 32},
    {"$VURN.MATH.REGMAX", kKeyMath, 0},
};

// The digit count is a minimum: longer values are not cut.
std::string Hex(std::uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, v);
  return buf;
}

// Always gives exactly that many digits, dropping leading ones when the number is longer: 1234567
// in six digits is "234567". This keeps the progress line at a fixed width.
std::string Padded(std::uint32_t v, int digits) {
  std::string s = std::to_string(v);
  if (s.size() < static_cast<std::size_t>(digits)) s.insert(0, digits - s.size(), '0');
  return s.substr(s.size() - digits);
}

void WriteLine(Console& c, std::string_view text) {
  c.Write(text);
  c.LineEnd();
}

// Ends the process after a fatal report: the exit line, then the exit code.
void FinishProgram(int exit_code) {
  // std::exit does not unwind the stack, so both consoles are flushed by hand before it.
  AssemblerConsole().SetColour(7);
  AssemblerConsole().Flush();
  ExitFortune();
  StdConsole().Flush();
  std::exit(exit_code);
}

std::int64_t RoundedLabel(std::string_view name) { return RoundReal(GetLabelValue(name)); }


// A macro or repeat block still open at the end of the source swallowed the rest of it.
void ReportOpenDefinition() {
  const OpenDefinition open = OpenDefinitionInfo();
  std::string message = open.repeat ? "Repeat Block Not Closed" : "Macro Not Closed: ";
  if (!open.repeat) message += open.name;
  // The report borrows LineNumber and MacroLine so that the message points at the line that opened
  // the definition, not at the end of the source; both are put back afterwards.
  const std::uint32_t saved_line = LineNumber, saved_macro_line = MacroLine;
  LineNumber = open.line;
  MacroLine = 0xFFFFFFFFu;
  AssemblyError(open.text, message);
  LineNumber = saved_line;
  MacroLine = saved_macro_line;
  AssemblyStatus |= kStatusError;
}

}  // namespace

void ShowProgress(std::string_view text, std::uint32_t pass, std::uint32_t address, std::uint32_t first,
                  std::uint32_t second) {
  static constexpr char kSpinner[] = "|/-\\|/-\\";
  Console& c = AssemblerConsole();
  std::string s(text);
  // The address argument holds the page above the low 16 bits: 0x00058000 prints as [05:8000], the
  // page being digits 3 and 4 of the eight.
  s += "Pass #" + Padded(pass, 2) + " ... " + Padded(first, 6) + " [" + Padded(second, 6) + "] " +
       " ... ADDR [" + Hex(address, 8).substr(2, 2) + ":" + Hex(address & 0xFFFF, 4) + "] ... ";
  s += kSpinner[g_spinner - 1];
  g_spinner = g_spinner == 8 ? 1 : g_spinner + 1;
  c.MoveToColumn(1);
  c.Write(s);
  c.Flush();
}

void InitAssembler() {
  g_interrupted = false;
  LineNumber = 0;
  TotalLines = 0;
  AssemblyStatus = 0;
  MacroLine = 0xFFFFFFFFu;
  MacroDefinitionDepth = 0;
  CurAddr = 0;
  Displacement = 0;
  CurPage = 0;
  IncludeCounter = 0;
  LoadInfo = LoadInfoRecord{};
  IntegerMode = false;
  PassNumber = 0;
  StablePasses = 0;
  StopRequest = 0;
  LastLineAddress = 0xFFFFFFFFu;
  ResetCommandTables();
  ClearLabelTable();
  InitMacroTable();
  InstallMacroServices();
  SetEmulatorDefaults();
  // Needs the label table cleared first. The order matters as well: AssembleLine sets labels 0 and
  // 1 by index, so $ and $$ must be defined before the others.
  for (const SystemVariable& v : kSystemVariables) DefineLabel(v.name, v.value, v.key, 1);
}

// Resets what a single pass builds up. The label table is not cleared here, so a pass can use
// values found by the one before it, which is what lets forward references settle.
void InitPass() {
  MacroLine = 0xFFFFFFFFu;
  ProgressHook = ShowProgress;
  LastLineAddress = 0xFFFFFFFFu;
  LineNumber = 0;
  TotalLines = 0;
  AssemblyStatus = 0;
  ResetListingPassState();
  ResetLabelPassState();
  ResetOutputImage();
  IntegerMode = false;
  if (Macros.init_pass) Macros.init_pass();
  InitCharTable();
  ResetEmulatorPassState();
  CurrentFileName = SourceName;
  RegisterCompiledFile(SourceName.view());
}

void RunPass() {
  // Loaded again for each pass, because a source line can replace the command file midway.
  // PassNumber is still 0 on the first load, which sets the flag for that pass only.
  if (!g_command_file.empty()) CompileCommandFile(g_command_file.view(), PassNumber == 0);
  else LoadBuiltInCommandProgram();
  InvalidateCommandIndex();
  InitPass();
  ++PassNumber;
  LineReader reader;
  if (!reader.Open(SourceName.view())) return;
  while (!reader.AtEnd() && !(AssemblyStatus & kStatusStop)) {
    if (KeyPressed()) {
      g_interrupted = true;
      break;
    }
    Str255 line = reader.ReadLine(255);
    reader.SkipLineEnd();
    AssembleSourceLine(line);
  }
  reader.Close();
  if (MacroDefinitionDepth != 0 && !(AssemblyStatus & kStatusStop)) ReportOpenDefinition();
}

bool PassLoopEnds() {
  StopRequest = 0;
  const std::int64_t max = RoundedLabel("$VURN.PASS.MAX");
  // A maximum of 0 or less sets no limit of its own.
  if (max > 0 && PassNumber >= max) StopRequest = 1;
  const bool repeat = PassNeedsRepeat();
  if (!repeat) {
    // Counts passes in a row that need no repeat. $VURN.PASS.ERROR starts at 1, so the first such
    // pass ends the loop; with 2 a second one must follow directly, as a pass needing repeat sets
    // the count back to 0.
    ++StablePasses;
    if (RoundedLabel("$VURN.PASS.ERROR") <= static_cast<std::int64_t>(StablePasses)) StopRequest = 1;
  } else {
    StablePasses = 0;
  }
  // Labels that never settle (or a stop that asks for another pass every time) end here.
  if (PassNumber >= kPassLimit && (max <= 0 || max > kPassLimit)) {
    if (repeat && FirstError.text.empty()) {
      AssemblyError(SourceName.view(), "Too Many Passes: Labels Do Not Settle");
      AssemblyStatus |= kStatusError;
    }
    StopRequest = 1;
  }
  Console& c = AssemblerConsole();
  if (ProgressHook) ProgressHook({}, PassNumber, static_cast<std::uint32_t>(CurPage) * 65536 + (CurAddr & 0xFFFF), LineNumber,
               TotalLines);
  // Steps back onto the spinner character, so that OK overwrites it.
  c.MoveToColumn(c.Column() - 1);
  c.Write("OK           ");
  c.LineEnd();
  // Tested before the keyboard, so a key pressed after the last needed pass does not turn a
  // finished run into an interrupted one.
  if (StopRequest == 1) return true;
  if (g_interrupted || KeyPressed()) {
    g_interrupted = true;
    return true;
  }
  return false;
}

int FinalReport() {
  Console& c = AssemblerConsole();
  c.SetColour(15);
  WriteLine(c, "Addres: " + Hex(CurAddr, 8));
  WriteLine(c, "Passes: " + std::to_string(PassNumber));
  c.SetColour(15);
  int code = kExitSuccess;
  // An interruption and a recorded error can both be printed; either gives the error code, and the
  // success line needs neither.
  if (g_interrupted) {
    c.SetColour(12);
    WriteLine(c, "Assembly Interrupted: A Key Was Pressed");
    code = kExitAssemblyError;
  }
  if (!FirstError.text.empty()) {
    ReportFinalError();
    code = kExitAssemblyError;
  } else if (!g_interrupted) {
    c.SetColour(14);
    WriteLine(c, "Well Done");
  }
  c.SetColour(7);
  c.Flush();
  return code;
}

int AssemblerMain() {
  // A hook that is already set stays in force.
  if (!FinishProgramHook) FinishProgramHook = FinishProgram;
  AddExitCleanup(FinishEmulator);
  Console& c = AssemblerConsole();
  WriteLine(c, "Label Buffer Size ... " + std::to_string(kLabelTableBytes));
  WriteLine(c, "Command Buffer Size ... " + std::to_string(kCommandTableBytes));
  InitAssembler();
  c.HideCursor();
  SourceName.assign(CommandLineArgument(1));
  g_command_file.assign(CommandLineArgument(2));
  do {
    // At least one pass runs, since the decision to stop needs the results of a completed pass.
    RunPass();
  } while (!PassLoopEnds());
  CloseListFile();
  int code = FinalReport();
  c.ShowCursor();
  return code;
}

}  // namespace vurn
