/*
 * Holds the compiler's command-line settings and fills them from kept_argv. parse_switches offers
 * each argument to a chain of parsers until one takes it; an argument that none takes is an error
 * if it starts with '-' and otherwise may name the primary file. Word switches are gathered in an
 * on mask and an off mask, which effective_switches lays over the default word. Settings last
 * until reset_switch_settings is called, so a second parse without it builds on the first.
 */
#include "driver/switches.h"

#include <cstdio>

#include "driver/driver.h"
#include "driver/file_table.h"
#include "driver/memory.h"
#include "driver/symbols.h"

namespace orvpc {

int kept_argc = 0;
char** kept_argv = nullptr;
switch_words compiler_switches;
uint32_t enum_min_size = 0;
bool assert_eval = true;
bool listing_flag = false;
bool make_flag = true;
bool build_all = false;
bool compile_only = false;
bool dialog_flag = false;
bool dump_flag = false;
bool size_info_flag = false;
bool ide_flag = true;
uint32_t stack_size = initial_stack_size;
uint32_t obj_max = initial_obj_max;
uint32_t exe_max = initial_exe_max;
uint32_t res_max = initial_res_max;
std::string dos_stub = "pmwstub.exe";
std::string os2_stub = "stubos2.exe";
std::string w32_stub = "stubw32.exe";
uint32_t target_code = initial_target;
std::string primary_file_name;
std::vector<std::string> forced_uses;

namespace {

// The index is the target code. The bound 10 is repeated in target_name and set_target, so a new
// name means changing all three.
const char* const target_names[10] = {"NONE",   "DOS",   "OS2",       "OS2:FS",    "OS2:PM",
                                      "OS2:DLL", "WIN32", "WIN32:CON", "WIN32:GUI", "WIN32:DLL"};

struct word_switch {
  const char* name;
  uint32_t bit;
};

// Order matters: a name that is a prefix of a later one is tried first.
constexpr word_switch word_switches[] = {
    {"-$mw", sw::ERRMW},   {"-$xw", sw::XW},   {"-$w", sw::W},         {"-$r", sw::R},
    {"-$q", sw::Q},        {"-$a", sw::A},     {"-$oa", sw::OA},       {"-$b", sw::B},
    {"-$i", sw::I},        {"-$cc", sw::CC},   {"-$ac", sw::AC},       {"-$p", sw::P},
    {"-$t", sw::T},        {"-$l", sw::L},     {"-$v", sw::V},         {"-$x", sw::X},
    {"-$tr", sw::TR},      {"-$opt", sw::OPT}, {"-$optfrm", sw::OPTFRM}, {"-$optreg", sw::OPTREG},
    {"-$d", sw::D},        {"-$map", sw::MAP}, {"-$logo", sw::LOGO},   {"-$proc:based", sw::PROC_BASED},
    {"-$amd", sw::AMD},    {"-$mmx", sw::MMX}, {"-$tpo", sw::TPO},
};

bool is_ident_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

// Whole-argument switches; returns true when the argument was one of them.
bool parse_flag_switch(std::string_view a) {
  auto is = [&](const char* s) { return equals_ignore_case(a, s); };
  if (is("-dlg")) dialog_flag = true;
  else if (is("-ide") || is("-ide+")) ide_flag = true;
  else if (is("-ide-")) ide_flag = false;
  else if (is("-m")) make_flag = true;
  else if (is("-b")) make_flag = false;
  else if (is("-c")) compile_only = true;
  else if (is("-cinf") || is("-cinf+")) size_info_flag = true;
  else if (is("-cinf-")) size_info_flag = false;
  else if (is("-o")) {}
  else if (is("-S")) listing_flag = true;
  else if (is("-dump:err")) dump_flag = true;
  else if (is("-noshort")) {}
  else if (is("-$z1") || is("-$z-")) enum_min_size = 1;
  else if (is("-$z2")) enum_min_size = 2;
  else if (is("-$z4") || is("-$z+")) enum_min_size = 4;
  else if (is("-$c-")) assert_eval = false;
  else if (is("-$c+")) assert_eval = true;
  else return false;
  return true;
}

bool parse_word_switch(std::string_view a) {
  for (const word_switch& w : word_switches)
    if (parse_directive_switch(a, w.name, w.bit)) return true;
  return false;
}

bool parse_any_size(std::string_view a) {
  return parse_size_switch(a, "-objmax:", obj_max, 0x8000) ||
         parse_size_switch(a, "-resmax:", res_max, 0x1000) ||
         parse_size_switch(a, "-exemax:", exe_max, 0x10000) ||
         parse_size_switch(a, "-stack:", stack_size, 0);
}

bool parse_any_path(std::string_view a) {
  if (parse_path_switch(a, "-src:", src_path) || parse_path_switch(a, "-unit:", unit_path) ||
      parse_path_switch(a, "-obj:", obj_path) || parse_path_switch(a, "-out:", out_path))
    return true;
  std::string stub;
  if (!parse_path_switch(a, "-stub:", stub)) return false;
  dos_stub = os2_stub = w32_stub = stub;
  return true;
}

bool parse_target_switch(std::string_view a) {
  // The colon form goes first; otherwise "-t:dos" would look up ":dos". Both forms count as
  // handled even when set_target does not know the name: it prints its message and parsing goes on
  // with the old target.
  if (starts_with_ignore_case(a, "-t:")) {
    set_target(a.substr(3));
    return true;
  }
  if (starts_with_ignore_case(a, "-t")) {
    set_target(a.substr(2));
    return true;
  }
  return false;
}

}  // namespace

uint32_t effective_switches() {
  // The on mask is applied last, so it wins where both masks hold the same bit.
  return (compiler_switches.default_word & ~compiler_switches.off_mask) | compiler_switches.on_mask;
}

uint32_t unit_start_switches() {
  uint32_t w = effective_switches();
  // AMD is kept only together with MMX; with MMX off it is cleared as well.
  if (!(w & sw::MMX)) w &= ~sw::AMD;
  if (w & sw::AMD) w |= sw::MMX;
  return w;
}

const char* target_name(uint32_t code) { return code < 10 ? target_names[code] : "?"; }

int set_target(std::string_view name) {
  for (uint32_t i = 0; i < 10; ++i) {
    if (equals_ignore_case(name, target_names[i])) {
      // Plain WIN32 (index 6) is stored as WIN32:CON (7), so this function does not set code 6.
      target_code = i == 6 ? 7 : i;
      return 1;
    }
  }
  std::printf("invalid target %.*s\n", int(name.size()), name.data());
  return 0;
}

// out is written only on success, so a caller's value survives text that is refused.
bool parse_size_value(std::string_view text, bool allow_k, uint32_t& out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t digits_start = i;
  uint64_t v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    v = v * 10 + uint64_t(text[i++] - '0');
    if (v > UINT32_MAX) return false;
  }
  if (i == digits_start) return false;
  if (allow_k && i < text.size() && (text[i] == 'K' || text[i] == 'k')) {
    // 4194303K still fits, being 4294966272; 4194304K is 2 to the power 32 and is refused.
    v *= 1024;
    ++i;
    if (v > UINT32_MAX) return false;
  }
  if (i != text.size()) return false;
  // A negative size would wrap to a huge unsigned value.
  if (negative && v != 0) return false;
  out = uint32_t(v);
  return true;
}

int parse_directive_switch(std::string_view arg, std::string_view name, uint32_t bit) {
  if (!starts_with_ignore_case(arg, name)) return 0;
  // What follows the name must be exactly "+" or "-". This keeps names with a common start apart:
  // "-$optfrm+" tried as "-$opt" leaves "frm+" and is passed on to a later table entry.
  std::string_view rest = arg.substr(name.size());
  if (rest == "+") {
    // The later of two opposite switches wins. "-$r-" then "-$r+" sets the bit in both masks and
    // the on mask prevails; in the other order the "-" branch clears the on bit.
    compiler_switches.on_mask |= bit;
    return 1;
  }
  if (rest == "-") {
    compiler_switches.off_mask |= bit;
    compiler_switches.on_mask &= ~bit;
    return 1;
  }
  return 0;
}

int parse_size_switch(std::string_view arg, std::string_view prefix, uint32_t& variable,
                      uint32_t minimum) {
  // A prefix with nothing after it is not taken, so parse_switches goes on to report it as
  // invalid.
  if (!starts_with_ignore_case(arg, prefix) || arg.size() == prefix.size()) return 0;
  uint32_t v = 0;
  // With the minimum 0x8000 used for -objmax, 32K is taken as 32768, while 31K is 31744 and is
  // refused; the variable then keeps its old value.
  if (!parse_size_value(arg.substr(prefix.size()), true, v) || v < minimum) return 0;
  variable = v;
  return 1;
}

int parse_path_switch(std::string_view arg, std::string_view prefix, std::string& variable) {
  if (!starts_with_ignore_case(arg, prefix) || arg.size() == prefix.size()) return 0;
  variable = std::string(arg.substr(prefix.size()));
  return 1;
}

int parse_uses_switch(std::string_view arg, std::string_view prefix) {
  if (!starts_with_ignore_case(arg, prefix) || arg.size() == prefix.size()) return 0;
  add_uses_unit(arg.substr(prefix.size()));
  return 1;
}

int define_symbol_switch(std::string_view text) {
  if (!starts_with_ignore_case(text, "-d")) return 0;
  std::string_view sym = text.substr(2);
  // The colon is optional: "-dfoo" and "-d:foo" both define FOO.
  if (!sym.empty() && sym.front() == ':') sym.remove_prefix(1);
  if (sym.empty() || !is_ident_start(sym.front())) return 0;
  for (char c : sym)
    if (!is_ident_char(c)) return 0;
  define_symbol(upper_copy(sym), 1, 1, 0);
  return 1;
}

int parse_switches() {
  primary_file_name.clear();
  bool have_primary = false;
  for (int i = 1; i < kept_argc; ++i) {
    const std::string_view a = kept_argv[i];
    // The order matters where prefixes overlap. Whole-argument flags come before
    // define_symbol_switch, which would otherwise turn "-dlg" into the symbol LG; that symbol has
    // to be written "-d:lg".
    if (parse_flag_switch(a) || parse_word_switch(a) || parse_any_size(a) ||
        parse_uses_switch(a, "-uses:") || parse_any_path(a) || define_symbol_switch(a) ||
        parse_target_switch(a))
      continue;
    // Switches ahead of the invalid one have already taken effect when 0 is returned.
    if (!a.empty() && a.front() == '-') {
      std::printf("invalid switch: %s\n", kept_argv[i]);
      return 0;
    }
    // The first argument that is not a switch becomes the primary file; further ones are ignored.
    if (!have_primary) {
      primary_file_name = std::string(a);
      have_primary = true;
    }
  }
  return 1;
}

void add_uses_unit(std::string_view name) { forced_uses.emplace_back(name); }
void clear_uses_list() { forced_uses.clear(); }

// These values repeat the initialisers at the top, and the two sets must be changed together. The
// kept arguments, the search paths and the defined symbols are not reset here.
void reset_switch_settings() {
  compiler_switches = switch_words{};
  enum_min_size = 0;
  assert_eval = true;
  listing_flag = false;
  make_flag = true;
  build_all = false;
  compile_only = false;
  dialog_flag = false;
  dump_flag = false;
  size_info_flag = false;
  ide_flag = true;
  stack_size = initial_stack_size;
  obj_max = initial_obj_max;
  exe_max = initial_exe_max;
  res_max = initial_res_max;
  dos_stub = "pmwstub.exe";
  os2_stub = "stubos2.exe";
  w32_stub = "stubw32.exe";
  target_code = initial_target;
  primary_file_name.clear();
  forced_uses.clear();
}

}  // namespace orvpc
