// The driver (PLT): module start-up and shut-down chain, the driver state
// (kept arguments, quiet flag, code generator work buffers) and run_driver,
// the whole of main: banner, usage text, switches, dialog mode or the
// primary file's make and link, messages, exit code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvpc {

// A module of the start-up chain. The flag is 1 while not started; start-up
// and shut-down change it before they run the dependencies, so cycles end
// at once and both may be called any number of times.
struct module_def {
  const char* name;
  std::vector<const char*> deps;
  void (*setup)() = nullptr;
  void (*cleanup)() = nullptr;
  uint32_t flag = 1;
};

// Finds a module by name (null when unknown).
module_def* find_module(const char* name);
void module_start(const char* name);
void module_stop(const char* name);
// Sets the own set-up and clean-up of a module (front-end modules use this
// before plt_init).
void set_module_routines(const char* name, void (*setup)(), void (*cleanup)());
// Names of modules whose own set-up or clean-up ran, in order (tests).
const std::vector<std::string>& module_trace();

void plt_init();
void plt_done();

// Arguments kept for parse_switches.
extern int kept_argc;
extern char** kept_argv;
// Messages print on standard output when set (the whole driver run).
extern bool quiet_flag;

// Code generator work buffers: OBJMAX/2 and OBJMAX/4 bytes.
extern unsigned char* code_work_buffer;
extern uint32_t code_work_size;
extern unsigned char* data_work_buffer;
extern uint32_t data_work_size;

extern const char* const usage_text;
extern const char* const banner_text;

// Runs the compiler; returns the exit code.
int run_driver(int argc, char** argv);

}  // namespace orvpc
