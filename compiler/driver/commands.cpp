/*
 * Reads compiler driver commands from a stack of streams, splits each line into a word and an
 * argument, and carries it out by changing global settings or by starting a make. The loop is
 * next_command, which fills command_line, command_word and command_argument, followed by
 * execute_command, which acts on the last two. An @ command pushes another file on the stack, and
 * reading falls back to the stream below when that file ends. The PR command with an argument goes
 * through make_setup, which resets the settings and runs the configuration files through the same
 * loop on a temporary, empty stack. Those nested runs overwrite the three global strings.
 */
#include "driver/commands.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "driver/driver.h"
#include "driver/file_table.h"
#include "driver/make_entry.h"
#include "driver/memory.h"
#include "driver/messages.h"
#include "driver/switches.h"
#include "driver/symbols.h"
#include "host/host.h"

namespace orvpc {

std::string command_word;
std::string command_argument;
std::string command_line;
bool primary_defined = false;

namespace {

// The current stream and the streams below it. The bottom stream (standard
// input or one set by set_command_input) is never closed.
struct command_input {
  std::FILE* current = nullptr;
  bool current_owned = false;
  struct saved {
    std::FILE* stream;
    bool owned;
  };
  std::vector<saved> below;
};
command_input input;

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

void close_current() {
  if (input.current && input.current_owned) std::fclose(input.current);
  input.current = nullptr;
  input.current_owned = false;
}

// Drops the current stream and resumes the one saved below it. With nothing saved it returns false
// and leaves the current stream alone, so callers decide what happens to the bottom one.
bool pop_saved() {
  if (input.below.empty()) return false;
  close_current();
  input.current = input.below.back().stream;
  input.current_owned = input.below.back().owned;
  input.below.pop_back();
  return true;
}

enum class line_read { ok, end };

// One line without its newline (and without a CR before it). A line longer
// than command_line_max is read in pieces of that many characters, each
// taken as a line of its own.
line_read read_raw_line(std::FILE* f, std::string& line) {
  line.clear();
  bool any = false;
  // Held as int so that EOF stays distinct from a byte of value 0xFF.
  int c;
  // The size test comes before getc, so no character is lost when a line is cut. A line of exactly
  // command_line_max characters leaves its newline unread; the next call then returns an empty
  // line, which split_command skips.
  while (line.size() < command_line_max && (c = std::getc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    line += char(c);
  }
  // A last line without a newline still counts as a line, and so does an empty one; only a read
  // that got nothing at all reports the end.
  if (!any) return line_read::end;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line_read::ok;
}

bool read_number(const char* word, uint32_t& value) {
  uint32_t v = 0;
  if (!parse_size_value(command_argument, false, v)) {
    std::fprintf(stderr, "Invalid number for %s: %s\n", word, command_argument.c_str());
    return false;
  }
  value = v;
  return true;
}

// Without an argument it shows the value, otherwise it stores it, raised to the minimum if needed.
// With a minimum of 0x10000, a value of 4096 is stored as 65536. A number that does not parse
// leaves the variable unchanged.
void size_command(const char* word, uint32_t& variable, uint32_t minimum) {
  if (command_argument.empty()) {
    std::fprintf(stderr, "%s = %u\n", word, variable);
    return;
  }
  uint32_t v = 0;
  if (!read_number(word, v)) return;
  variable = v < minimum ? minimum : v;
}

void path_command(const char* word, std::string& variable) {
  if (command_argument.empty())
    std::fprintf(stderr, "%s = %s\n", word, variable.c_str());
  else
    variable = command_argument;
}

struct word_bit {
  const char* word;
  uint32_t bit;
  bool bare;  // also the forms WORD and NOWORD
};

// Switch words of the default word, in the order they are tested.
constexpr word_bit command_switches[] = {
    {"PROC:BASED", sw::PROC_BASED, false}, {"W", sw::W, false},    {"XW", sw::XW, false},
    {"D", sw::D, false},   {"R", sw::R, false},   {"Q", sw::Q, false},   {"A", sw::A, false},
    {"OA", sw::OA, false}, {"B", sw::B, false},   {"I", sw::I, false},   {"CC", sw::CC, false},
    {"AC", sw::AC, false}, {"T", sw::T, false},   {"L", sw::L, false},   {"P", sw::P, false},
    {"V", sw::V, false},   {"X", sw::X, false},   {"TR", sw::TR, false}, {"AMD", sw::AMD, false},
    {"MMX", sw::MMX, false}, {"TPO", sw::TPO, false}, {"OPTFRM", sw::OPTFRM, true},
    {"OPTREG", sw::OPTREG, true}, {"OPT", sw::OPT, true}, {"DEBUG", sw::D, true},
    {"MAP", sw::MAP, true}, {"LOGO", sw::LOGO, true}, {"ERRMW", sw::ERRMW, true},
};

// Returns false when the word is no switch, so execute_command can go on to its other commands.
// Matching is on the whole word: MAP+ and MAP set the MAP bit, MAP- and NOMAP clear it, while a
// plain W matches nothing because its entry is not bare.
bool switch_command(const std::string& w) {
  uint32_t& word = compiler_switches.default_word;
  for (const word_bit& s : command_switches) {
    const std::string name = s.word;
    if (w == name + "+" || (s.bare && w == name)) {
      word |= s.bit;
      return true;
    }
    if (w == name + "-" || (s.bare && w == "NO" + name)) {
      word &= ~s.bit;
      return true;
    }
  }
  if (w == "Z1" || w == "Z-") enum_min_size = 1;
  else if (w == "Z2") enum_min_size = 2;
  else if (w == "Z4" || w == "Z+") enum_min_size = 4;
  else if (w == "C+") assert_eval = true;
  else if (w == "C-") assert_eval = false;
  else return false;
  return true;
}

void command_file_command() {
  // In the form @name the file name comes from the word, which split_command has put in upper
  // case, and any argument is ignored. In the form "@ name" it comes from the argument and keeps
  // its case.
  std::string name = command_word == "@" ? command_argument : command_word.substr(1);
  name = apply_default_name(name, ".CMD");
  // Only 0 is reported here, since open_command_file has already printed its own message when it
  // returns -1.
  if (open_command_file(name) == 0)
    std::fprintf(stderr, "ORVPC -- Failed to open file \"%s\"\n", name.c_str());
}

void make_command(int force, bool build) {
  const char* unit = nullptr;
  // Declared outside the block because unit points into it and must stay valid through the
  // make_entry call.
  std::string name;
  if (!command_argument.empty()) {
    name = upper_copy(command_argument);
    unit = name.c_str();
  }
  if (!unit && !primary_defined) {
    std::fputs("ORVPC -- no primary file defined\n", stderr);
    raise_compile_status(3);
  } else {
    // BUILD turns build_all on for this one run; the earlier value comes back afterwards, so a
    // later MAKE is not affected.
    const bool saved_build_all = build_all;
    if (build) build_all = true;
    make_entry(make_op::make_unit, unit, force);
    build_all = saved_build_all;
    print_messages();
  }
  // After a failure the rest of a command file is dropped, and input returns to the nearest
  // terminal on the stack, if there is one.
  if (compile_status >= 3) close_command_files();
}

void def_command() {
  if (command_argument.empty()) {
    bool any = false;
    // A symbol can stay in the list with value 0 and then counts as undefined, so a non-empty list
    // alone does not prove there is something to print.
    for (const cond_symbol* s = global_symbols; s; s = s->next) any = any || s->value != 0;
    if (!any) {
      std::fputs("No symbols defined\n", stderr);
      return;
    }
    std::fputs("Symbols defined:\n", stderr);
    for (const cond_symbol* s = global_symbols; s; s = s->next)
      if (s->value) std::fprintf(stderr, "%s\n", s->name());
    return;
  }
  const std::string name = upper_copy(command_argument);
  if (symbol_value(name) != 0)
    std::fprintf(stderr, "Symbol %s already defined\n", name.c_str());
  else
    define_symbol(name, 1, 1, 0);
}

void undef_command() {
  const std::string name = upper_copy(command_argument);
  if (undefine_symbol(name, true) == 0) std::fprintf(stderr, "Symbol %s not defined\n", name.c_str());
}

// Runs every command of the current stream to its end.
void run_stream_to_end() {
  while (next_command()) execute_command();
}

}  // namespace

void command_input_init() {
  set_command_input(stdin);
  close_all_files_hook = close_all_command_files;
}

void set_command_input(std::FILE* f) {
  while (!input.below.empty()) pop_saved();
  close_current();
  input.current = f;
  input.current_owned = false;
}

// Unlike close_command_files, this does not stop at a terminal. No current stream remains, so
// read_command_line returns 0 until another one is set or opened.
void close_all_command_files() {
  while (pop_saved()) {
  }
  close_current();
}

int open_command_file(const std::string& name) {
  if (input.below.size() >= command_file_depth_max) {
    std::fprintf(stderr, "ORVPC -- Command files nested too deeply, \"%s\" not opened\n", name.c_str());
    return -1;
  }
  std::FILE* f = open_on_path(&src_path, name, "rt");
  if (!f) return 0;
  // The push comes after the open succeeded, so a failure leaves the input as it was. With no
  // current stream nothing is saved, and the new file becomes the bottom of the stack.
  if (input.current) input.below.push_back({input.current, input.current_owned});
  input.current = f;
  input.current_owned = true;
  return 1;
}

// Returns 0 only when the bottom stream has ended or there is no stream; the end of a nested file
// just resumes the one below. The prompt is printed again for each read from a terminal.
int read_command_line() {
  command_line.clear();
  while (input.current) {
    if (host::is_terminal(input.current)) {
      std::fputs("KWX>", stderr);
      std::fflush(stderr);
    }
    switch (read_raw_line(input.current, command_line)) {
      case line_read::ok:
        return 1;
      case line_read::end:
        break;
    }
    if (!pop_saved()) break;
  }
  command_line.clear();
  return 0;
}

// Returns 0 for a blank line or one whose first visible character is a semicolon; a later
// semicolon belongs to the argument. For example, "  srcpath  Lib ; x" gives the word SRCPATH and
// the argument "Lib ; x", with its case kept.
int split_command() {
  command_word.clear();
  command_argument.clear();
  size_t i = 0;
  const std::string& l = command_line;
  while (i < l.size() && is_space(l[i])) ++i;
  if (i == l.size() || l[i] == ';') return 0;
  size_t w = i;
  while (i < l.size() && !is_space(l[i])) ++i;
  command_word = upper_copy(std::string_view(l).substr(w, i - w));
  while (i < l.size() && is_space(l[i])) ++i;
  command_argument = l.substr(i);
  str_trim_right(command_argument);
  return 1;
}

int next_command() {
  while (read_command_line())
    if (split_command()) return 1;
  return 0;
}

// Unwinds to the nearest terminal. If there is none, the bottom stream is given up as well, which
// ends the command loop.
void close_command_files() {
  while (input.current && !host::is_terminal(input.current)) {
    if (!pop_saved()) {
      close_current();
      return;
    }
  }
}

void execute_command() {
  const std::string& w = command_word;
  const bool has_arg = !command_argument.empty();
  if (!w.empty() && w[0] == '@') {
    command_file_command();
  } else if (w == "PR") {
    if (has_arg) {
      make_setup(upper_copy(command_argument));
    } else {
      if (!make_entry(make_op::finish, nullptr, 0)) raise_compile_status(3);
      primary_defined = false;
    }
  } else if (w == "COMPILE") {
    make_command(1, false);
  } else if (w == "MAKE") {
    make_command(0, false);
  } else if (w == "BUILD") {
    make_command(0, true);
  } else if (switch_command(w)) {
  } else if (w == "SRCPATH") {
    path_command("SRCPATH", src_path);
  } else if (w == "OBJPATH") {
    // OBJPATH sets unit_path, while obj_path belongs to OBJIMPPATH.
    path_command("OBJPATH", unit_path);
  } else if (w == "OBJIMPPATH") {
    path_command("OBJIMPPATH", obj_path);
  } else if (w == "OUTPATH") {
    path_command("OUTPATH", out_path);
  } else if (w == "OBJMAX") {
    size_command("OBJMAX", obj_max, 0x10000);
  } else if (w == "EXEMAX") {
    size_command("EXEMAX", exe_max, 0x10000);
  } else if (w == "STACK") {
    size_command("STACK", stack_size, 0);
  } else if (w == "RESMAX") {
    size_command("RESMAX", res_max, 0x1000);
  } else if (w == "DOSSTUB" || w == "STUB") {
    // The stub commands assign even an empty argument, so the bare word clears the name instead of
    // showing it as the path commands do.
    dos_stub = command_argument;
  } else if (w == "OS2STUB") {
    os2_stub = command_argument;
  } else if (w == "W32STUB") {
    w32_stub = command_argument;
  } else if (w == "TARGET") {
    if (has_arg)
      set_target(command_argument);
    else
      std::fprintf(stderr, "TARGET: %s\n", target_name(target_code));
  } else if (w == "DEF") {
    def_command();
  } else if (w == "UNDEF") {
    undef_command();
  } else if (w == "USES") {
    add_uses_unit(upper_copy(command_argument));
  } else {
    std::fprintf(stderr, "Unknown command: %s\n", w.c_str());
  }
}

int make_setup(const std::string& file_name) {
  // PR inside a configuration file sets up another primary file from there.
  static int depth = 0;
  if (depth >= make_setup_depth_max) {
    std::fputs("ORVPC -- PR nested too deeply in configuration files\n", stderr);
    raise_compile_status(3);
    return 0;
  }
  // Lowers depth on every return below. The refusal above returns before the guard exists, so the
  // count stays balanced.
  struct depth_guard {
    depth_guard() { ++depth; }
    ~depth_guard() { --depth; }
  } guard;
  if (!make_entry(make_op::finish, nullptr, 0)) raise_compile_status(3);
  primary_defined = false;
  // These resets, and the clearing of the uses list, must come before the configuration files run,
  // or they would wipe out what those files set.
  compiler_switches.default_word = default_switch_word;
  stack_size = initial_stack_size;
  obj_max = initial_obj_max;
  exe_max = initial_exe_max;
  os2_stub = "stubos2.exe";
  w32_stub = "stubw32.exe";
  dos_stub = "pmwstub.exe";
  const host::path_parts parts = host::split_path(file_name);
  primary_directory = parts.drive + parts.dir;
  make_entry(make_op::setup_primary, file_name.c_str(), 0);
  primary_defined = true;
  clear_uses_list();

  // Configuration files run with the command input put aside.
  command_input saved = std::move(input);
  // Moving copies the plain stream pointer and leaves it in input, so input must be reset.
  // Otherwise the calls below would push or close a stream that saved still holds.
  input = command_input{};
  if (open_command_file("orvp.cfg") > 0) run_stream_to_end();
  close_all_command_files();
  if (open_command_file(apply_default_name(upper_copy(parts.name), ".cfg")) > 0) run_stream_to_end();
  close_all_command_files();

  parse_switches();
  int result = 1;
  // Tested only after both configuration files and parse_switches, as a TARGET command in those
  // files can still choose the target.
  if (target_code == 0) {
    std::fputs("ORVPC -- target NONE cannot build a program\n", stderr);
    raise_compile_status(3);
    result = 0;
  } else {
    define_target_symbols();
  }
  input = std::move(saved);
  return result;
}

}  // namespace orvpc
