/*
 * Runs one whole compilation, with the start-up and shut-down of the modules around it. run_driver
 * resets the shared state, starts PLT and everything reachable from it, reads the switches, and
 * then either loops over dialog commands or makes and links the primary file. Make must be
 * finished before the modules stop, because the clean-up of IO insists on an empty file table.
 * Start and stop order comes from a dependency table walked depth first, with one flag per module
 * to end cycles.
 */
#include "driver/driver.h"

#include <cstdio>
#include <cstring>

#include "driver/commands.h"
#include "driver/file_table.h"
#include "driver/link_entry.h"
#include "driver/make_entry.h"
#include "driver/memory.h"
#include "driver/messages.h"
#include "driver/switches.h"
#include "driver/symbols.h"
#include "host/host.h"

namespace orvpc {

unsigned char* code_work_buffer = nullptr;
uint32_t code_work_size = 0;
unsigned char* data_work_buffer = nullptr;
uint32_t data_work_size = 0;

const char* const banner_text = "orvpc -- Pascal compiler for 32-bit x86, version 0.1\n";

// A printf format with a single %s for the program name, so a literal percent sign added to this
// text has to be doubled.
const char* const usage_text =
    "Syntax: %s [options] file_name [options]\n"
    "  -B = Build all units                   -C = Compile only (no link)\n"
    "  -M = Make all (default)                -STACK:<size> = Stack size\n"
    "  -SRC:<path> = Source path              -UNIT:<path> = Unit path\n"
    "  -OBJ:<path> = OBJ path                 -OUT:<path> = Output path\n"
    "  -STUB:<name> = Stub [path/]name        -STACK:<size> = Stack size\n"
    "  -OBJMAX:<size> = Max OBJ/unit size     -EXEMAX:<size> = EXE max size\n"
    "  -$<dir> = Compiler directive           -T = Target OS\n"
    "Target switches: -T:<target>\n"
    "  OS2     = OS/2 Console                 WIN32:GUI = Win32 GUI\n"
    "  OS2:PM  = OS/2 Presentation Manager    WIN32:CON = Win32 Console (default)\n"
    "  OS2:FS  = OS/2 Full Screen mode        WIN32:DLL = Win32 Dynamic-Link Library\n"
    "  OS2:DLL = OS/2 Dynamic-Link Library    DOS       = MS-DOS PM\n"
    "Compiler switches: -$<letter><state> (defaults are shown below)\n"
    "  LOGO+ Extender logo (MS-DOS target)    MAP- Map file generation \n"
    "  OPTFRM+ Frame optimization             OPTREG+ Registers optimization\n"
    "  OPT+ Full optimization                 AMD+ 3DNow! assembler instructions\n"
    "  MMX+ MMX assembler instructions        W+ Warnings\n"
    "  A+ Word alignment data                 XW- Extended warnings\n"
    "  R- Range checking                      I+ I/O checking\n"
    "  P+ Open string params                  Q- Overflow checking\n"
    "  T- Typed pointers                      V+ Strict var-strings\n"
    "  X+ Extended syntax                     AC- Ada-style comments\n"
    "  B- Complete boolean eval               CC+ C/C++ style comments\n"
    "  TPO+ Typed Inc/Dec operations          OA- Objects and structures align\n"
    "  Z1 Minimum size for enum types         C+  Evaluate assertions at runtime";

namespace {

std::vector<std::string> trace;

// Clean-up of UNIT. It also runs when no buffer was allocated, as in a call without arguments, and
// leaves null pointers and zero sizes for the next run.
void free_work_buffers() {
  mem_free(code_work_buffer);
  mem_free(data_work_buffer);
  code_work_buffer = data_work_buffer = nullptr;
  code_work_size = data_work_size = 0;
}

// Wrapper without parameters, so that the call fits the clean-up pointer of the module table.
void free_global_symbols() { free_symbol_list(global_symbols); }

// Built on first use and never resized afterwards, so pointers from find_module stay valid through
// the recursion of module_start and module_stop. The same table serves later runs, which rely on
// module_stop having put the flags back to 1.
std::vector<module_def>& modules() {
  static std::vector<module_def> table = [] {
    std::vector<module_def> t = {
        {"PLT", {"DEFINES", "GET_CMD", "UNIT", "MAKE", "STRINGS", "MEMALLOC", "LINK", "LINK_LX",
                 "LINK_PE", "LINK_DOS", "IDE"}},
        {"GET_CMD", {"MEMALLOC", "STRINGS", "DEFINES", "UNIT", "MAKE", "LINK", "LINK_LX", "LINK_DOS"}},
        {"UNIT", {"DEFINES", "IO", "SCAN", "DATA", "MEMALLOC", "STRINGS", "ERR", "GET_CMD"}},
        {"MAKE", {"UNIT", "BLOCK", "ERR", "STRINGS", "MEMALLOC", "DEFINES", "DATA", "SCAN", "DECL",
                  "CODE_GEN", "JUMPS", "ANST", "OBJ_IMP", "LINK", "TYPE", "IO", "GET_CMD",
                  "STMT_ASM", "OBJ_TYPE"}},
        {"DEFINES", {"MEMALLOC", "STRINGS"}},
        {"IO", {"STRUCTS", "MEMALLOC", "STRINGS", "ERR"}},
        {"DATA", {"STRUCTS", "UNIT", "IO"}},
        {"ERR", {"DATA", "SCAN", "UNIT", "ZONE", "GET_CMD"}},
        {"MEMALLOC", {"ERR", "UNIT", "ZONE", "GET_CMD"}},
        {"STACK", {"MEMALLOC"}},
        {"STRINGS", {"MEMALLOC"}},
        {"SCAN", {"ERR", "DATA", "UNIT", "TYPCONST"}},
        // Front-end, code generator and linker modules; their dependencies
        // beyond these are their own.
        {"DECL", {"STACK"}},
        {"BLOCK", {"STACK"}},
        {"TYPCONST", {}}, {"CODE_GEN", {}}, {"JUMPS", {}}, {"ANST", {}}, {"OBJ_IMP", {}},
        {"LINK", {}}, {"LINK_LX", {}}, {"LINK_PE", {}}, {"LINK_DOS", {}}, {"TYPE", {}},
        {"STMT_ASM", {}}, {"OBJ_TYPE", {}}, {"STRUCTS", {}}, {"ZONE", {}}, {"IDE", {}},
    };
    // A name that is not in the table is passed over silently, so the spelling must match exactly.
    auto set = [&](const char* name, void (*setup)(), void (*cleanup)()) {
      for (module_def& m : t)
        if (std::strcmp(m.name, name) == 0) {
          m.setup = setup;
          m.cleanup = cleanup;
        }
    };
    set("GET_CMD", command_input_init, nullptr);
    set("UNIT", nullptr, free_work_buffers);
    set("DEFINES", nullptr, free_global_symbols);
    set("IO", nullptr, fil_tab_check_empty);
    set("STACK", stack_init, stack_done);
    return t;
  }();
  return table;
}

// Extra routines added by other modules, run after the module's own.
struct extra_routines {
  std::string name;
  void (*setup)();
  void (*cleanup)();
};
// A static inside a function exists as soon as it is first asked for, so routines can be added
// even while other files' globals are being constructed.
std::vector<extra_routines>& extras() {
  static std::vector<extra_routines> e;
  return e;
}

void run_extras(const char* name, bool setup) {
  for (const extra_routines& x : extras())
    if (x.name == name) {
      if (setup && x.setup) x.setup();
      if (!setup && x.cleanup) x.cleanup();
    }
}

// Phases other than 1 to 3 count as checking, and a nonzero step means started. Phase 2 with step
// 0 prints "implementation of unit ... : ended". A missing unit or file prints as an empty name.
void progress_dialog(unit_record* unit, fil_tab_entry* file, int phase, int step) {
  const char* word = phase == 1 ? "interface" : phase == 2 ? "implementation" : phase == 3 ? "linking" : "checking";
  const unit_hooks& h = installed_unit_hooks();
  const char* uname = (unit && h.unit_name_of) ? h.unit_name_of(unit) : "";
  std::printf("%s of unit %s (file %s): %s\n", word, uname ? uname : "", file ? file->name.c_str() : "",
              step ? "started" : "ended");
}

// Start values of everything a run changes, so run_driver can be called
// more than once in one process.
void reset_driver_state() {
  reset_switch_settings();
  src_path = unit_path = obj_path = "SRC:\\;SYS:\\";
  out_path = ".";
  home_directory.clear();
  primary_directory.clear();
  compile_status = 1;
  quiet_flag = false;
  progress_callback = progress_none;
  primary_defined = false;
  current_unit = primary_unit = nullptr;
  compiling_flag = false;
  // Cleared at the start of a run and not at its end, so module_trace still shows the last run
  // after run_driver returned.
  trace.clear();
}

// The callback is swapped just for the loop, which ends when next_command returns 0.
void dialog_mode() {
  const progress_fn saved = progress_callback;
  progress_callback = progress_dialog;
  while (next_command()) execute_command();
  progress_callback = saved;
}

void make_primary() {
  std::string name = primary_file_name;
  str_upper(name);
  // Set-up comes first because it can change the switches that are read below, such as make_flag,
  // compile_only and target_code. When it fails nothing is made.
  if (!make_setup(name)) return;
  const bool saved_build_all = build_all;
  // Without the make switch all units are built. The old value comes back at the end, so this
  // choice does not outlive the call. With compile_only make is called directly; otherwise the
  // linker entry for the target runs make itself, for example link_pe for target 7.
  build_all = !make_flag;
  if (compile_only)
    make_entry(make_op::make_unit, nullptr, 0);
  else if (target_code == 1)
    link_dos(primary_unit);
  else if (target_code >= 6 && target_code <= 9)
    link_pe(primary_unit);
  else
    link_lx(primary_unit);
  print_messages();
  build_all = saved_build_all;
}

}  // namespace

module_def* find_module(const char* name) {
  for (module_def& m : modules())
    if (std::strcmp(m.name, name) == 0) return &m;
  return nullptr;
}

void module_start(const char* name) {
  module_def* m = find_module(name);
  if (!m || m->flag == 0) return;
  m->flag = 0;
  // Dependencies are set up first, except inside a cycle. From PLT the walk goes DEFINES,
  // MEMALLOC, ERR, DATA, UNIT, IO, STRINGS; STRINGS finds MEMALLOC already flagged and is
  // therefore set up before it. A set-up routine must not count on a dependency that leads back to
  // its own module.
  for (const char* d : m->deps) module_start(d);
  if (m->setup) m->setup();
  run_extras(m->name, true);
  trace.push_back(std::string("+") + m->name);
}

void module_stop(const char* name) {
  module_def* m = find_module(name);
  if (!m || m->flag != 0) return;
  m->flag = 1;
  if (m->cleanup) m->cleanup();
  run_extras(m->name, false);
  trace.push_back(std::string("-") + m->name);
  // Reverse of the start: the module cleans up first, then its dependencies, last one first. Users
  // are not counted, so a dependency stops here even if another running module lists it too.
  for (auto it = m->deps.rbegin(); it != m->deps.rend(); ++it) module_stop(*it);
}

void set_module_routines(const char* name, void (*setup)(), void (*cleanup)()) {
  // Adds to the list and replaces nothing, so two calls for one module run both routines in the
  // order of the calls. Entries stay for later runs in the same process.
  extras().push_back({name, setup, cleanup});
}

const std::vector<std::string>& module_trace() { return trace; }

void plt_init() { module_start("PLT"); }
void plt_done() { module_stop("PLT"); }

int run_driver(int argc, char** argv) {
  reset_driver_state();
  plt_init();
  kept_argc = argc;
  kept_argv = argv;
  home_directory = host::program_directory();
  // Fallback when the host cannot tell the program's directory: the drive and directory part of
  // argv[0].
  if (home_directory.empty() && argc > 0) {
    const host::path_parts p = host::split_path(argv[0]);
    home_directory = p.drive + p.dir;
  }
  std::fputs(banner_text, stdout);
  bool usage_failed = false;
  // Showing the usage text is not a failure: usage_failed stays false, so this path alone gives
  // exit code 0.
  if (argc <= 1) {
    std::printf(usage_text, argc > 0 ? argv[0] : "orvpc");
    std::fputs("\n", stdout);
  } else {
    const bool saved_quiet = quiet_flag;
    quiet_flag = true;
    clear_uses_list();
    if (!parse_switches()) {
      usage_failed = true;
    } else {
      // The sizes are taken after parse_switches, so a size given on the command line counts. An
      // obj_max of 4096 gives 2048 and 1024 bytes. The clean-up of UNIT frees both buffers.
      code_work_size = obj_max / 2;
      data_work_size = obj_max / 4;
      code_work_buffer = static_cast<unsigned char*>(xmalloc(code_work_size));
      data_work_buffer = static_cast<unsigned char*>(xmalloc(data_work_size));
      if (dialog_flag) {
        dialog_mode();
      } else if (primary_file_name.empty()) {
        std::fputs("not found program name\n", stdout);
        usage_failed = true;
      } else {
        make_primary();
      }
    }
    quiet_flag = saved_quiet;
  }
  std::fflush(stdout);
  // Unit files are written after the messages were printed; a failure here
  // must still show in the exit code.
  if (!make_entry(make_op::finish, nullptr, 0)) raise_compile_status(3);
  primary_defined = false;
  free_loose_messages();
  // The file table has to be purged by now: stopping MEMALLOC reaches IO through GET_CMD and MAKE,
  // and IO then checks that the table is empty. A name that was already stopped on the way returns
  // at once.
  for (const char* m : {"IDE", "LINK_DOS", "LINK_PE", "LINK_LX", "LINK", "MEMALLOC", "STRINGS",
                        "MAKE", "UNIT", "GET_CMD", "DEFINES"})
    module_stop(m);
  close_all_command_files();
  // Status 1 and 2 count as success. The value is fixed before plt_done, so clean-up started there
  // no longer affects it.
  const int result = (compile_status >= 3 || usage_failed) ? 1 : 0;
  plt_done();
  std::fflush(stdout);
  std::fflush(stderr);
  return result;
}

}  // namespace orvpc
