// Command-line switches: the switch word (compiler_switches: default word,
// ON and OFF masks, current word) with its bit names, the settings kept
// outside it (sizes, flags, enumeration size), target_code and the target
// table, parse_switches and its per-form helpers, the forced uses list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvpc {

// Bits of the switch word.
namespace sw {
constexpr uint32_t A = 0x00000001;       // word alignment of data
constexpr uint32_t B = 0x00000002;       // complete boolean evaluation
constexpr uint32_t Q = 0x00000004;       // overflow checking
constexpr uint32_t R = 0x00000008;       // range checking
constexpr uint32_t I = 0x00000010;       // I/O checking
constexpr uint32_t L = 0x00000020;
constexpr uint32_t TR = 0x00000040;
constexpr uint32_t P = 0x00000080;       // open string parameters
constexpr uint32_t W = 0x00000100;       // warnings
constexpr uint32_t OPTREG = 0x00000200;
constexpr uint32_t OPTFRM = 0x00000400;
constexpr uint32_t OPT = 0x00000600;
constexpr uint32_t D = 0x00000800;       // debug information
constexpr uint32_t LOGO = 0x00001000;
constexpr uint32_t MAP = 0x00002000;
constexpr uint32_t ERRMW = 0x00004000;   // compact message layout
constexpr uint32_t T = 0x00008000;       // typed pointers
constexpr uint32_t X = 0x00010000;       // extended syntax
constexpr uint32_t DFO = 0x00040000;     // accepted in source, never tested
constexpr uint32_t V = 0x00080000;       // strict var-strings
constexpr uint32_t CC = 0x01000000;
constexpr uint32_t AC = 0x02000000;
constexpr uint32_t OA = 0x04000000;
constexpr uint32_t AMD = 0x08000000;
constexpr uint32_t MMX = 0x10000000;
constexpr uint32_t TPO = 0x20000000;
constexpr uint32_t XW = 0x40000000;
constexpr uint32_t PROC_BASED = 0x80000000;
}  // namespace sw

constexpr uint32_t default_switch_word = 0x39091FB1;

struct switch_words {
  uint32_t default_word = default_switch_word;
  uint32_t on_mask = 0;
  uint32_t off_mask = 0;
  uint32_t current = default_switch_word;
};
extern switch_words compiler_switches;

// (default AND NOT OFF) OR ON.
uint32_t effective_switches();
// The word a unit starts with: effective_switches with the MMX/AMD rule.
uint32_t unit_start_switches();

// Settings outside the switch word.
extern uint32_t enum_min_size;     // 0, 1, 2 or 4
extern bool assert_eval;           // C
extern bool listing_flag;          // -S, directives DA/NODA
extern bool make_flag;             // -m on, -b off
extern bool build_all;             // derived from make_flag by the driver
extern bool compile_only;          // -c
extern bool dialog_flag;           // -dlg
extern bool dump_flag;             // -dump:err
extern bool size_info_flag;        // -cinf
extern bool ide_flag;              // -ide
extern uint32_t stack_size;        // STACK
extern uint32_t obj_max;           // OBJMAX
extern uint32_t exe_max;           // EXEMAX
extern uint32_t res_max;           // RESMAX

constexpr uint32_t initial_stack_size = 0x10000;
constexpr uint32_t initial_obj_max = 0x400000;
constexpr uint32_t initial_exe_max = 0x400000;
constexpr uint32_t initial_res_max = 0x100000;

// Stub names (MS-DOS, OS/2, Win32).
extern std::string dos_stub;
extern std::string os2_stub;
extern std::string w32_stub;

// Target: 0 NONE, 1 DOS, 2 OS2, 3 OS2:FS, 4 OS2:PM, 5 OS2:DLL, 7 WIN32:CON,
// 8 WIN32:GUI, 9 WIN32:DLL (the name WIN32 gives 7).
extern uint32_t target_code;
constexpr uint32_t initial_target = 7;
const char* target_name(uint32_t code);
// Returns 1 when the name is in the table, else prints
// "invalid target %s\n" on standard output and returns 0.
int set_target(std::string_view name);

// Primary file name taken by the last parse_switches (empty when none).
extern std::string primary_file_name;

// Reads arguments 1..argc-1 kept by the driver; 1 on success, 0 after
// "invalid switch: %s".
int parse_switches();
int parse_directive_switch(std::string_view arg, std::string_view name, uint32_t bit);
int parse_size_switch(std::string_view arg, std::string_view prefix, uint32_t& variable,
                      uint32_t minimum);
int parse_path_switch(std::string_view arg, std::string_view prefix, std::string& variable);
int parse_uses_switch(std::string_view arg, std::string_view prefix);
int define_symbol_switch(std::string_view text);
// Reads a size value: decimal with optional sign, optional K/k suffix.
// Fails on anything else, on values that wrap and on negative values.
bool parse_size_value(std::string_view text, bool allow_k, uint32_t& out);

// Forced uses list (read by make).
extern std::vector<std::string> forced_uses;
void add_uses_unit(std::string_view name);
void clear_uses_list();

// Resets every switch setting to its start value (tests and the driver).
void reset_switch_settings();

}  // namespace orvpc
