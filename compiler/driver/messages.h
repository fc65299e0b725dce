// Messages, assertions and compile recovery: unit_message records collected
// per unit and printed by print_messages in the normal layout (source line,
// column marker 0x18, "Error: name (line L, col C): text") or the compact
// one (switch ERRMW: 'E "name" L1/C2: text'); the compile status; report_error,
// print_warning, unit_error, make_error, expected_text_error;
// abort_compile (throws compile_abort, caught at make's recovery points);
// internal assertions (ORVPC_ASSERT) and fatal_error (exit code 255).
//
// Unit records belong to the front end. It tells this module how to reach a
// unit's message list and the list of all units through unit_hooks
// (install_unit_hooks). Without hooks, or for a null unit with no current
// and no primary unit, messages go to a list of their own, printed first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>

namespace orvpc {

struct fil_tab_entry;
struct unit_record;  // defined by the front end

struct unit_message {
  uint32_t severity;     // 1 error, 0 warning
  char* text;            // owned (heap)
  int32_t offset;        // offset in file's buffer, -1 when no position
  fil_tab_entry* file;   // holds one reference; may be null
  unit_message* next;
};

// Messages of one unit in the order of reporting.
struct message_list {
  unit_message* first = nullptr;
  unit_message* last = nullptr;
};

// What this module needs of unit records. Every pointer may be null.
struct unit_hooks {
  message_list* (*messages_of)(unit_record* u) = nullptr;
  // The file a message without position refers to (the unit's current source).
  fil_tab_entry* (*current_source_of)(unit_record* u) = nullptr;
  // Marks the unit failed and sets the error flag of its image header.
  void (*mark_failed)(unit_record* u) = nullptr;
  // Unit list in list order, for print_messages.
  unit_record* (*first_unit)() = nullptr;
  unit_record* (*next_unit)(unit_record* u) = nullptr;
  // Position of the current token (0 when none).
  uint32_t (*token_position)() = nullptr;
  // Run by abort_compile before unwinding (frees per-construct state).
  void (*on_abort)() = nullptr;
  // The unit's name (uname), for the dialog progress lines.
  const char* (*unit_name_of)(unit_record* u) = nullptr;
};
void install_unit_hooks(const unit_hooks& hooks);
const unit_hooks& installed_unit_hooks();

// Unit being compiled (null when none) and the primary unit; set by make.
extern unit_record* current_unit;
extern unit_record* primary_unit;
// Set while a phase of a unit is being compiled: assertions become errors.
extern bool compiling_flag;

// Compile status: 1 nothing, 2 warning, 3 error. Only rises.
extern uint8_t compile_status;
void raise_compile_status(uint8_t level);

// Thrown by abort_compile; make catches it at its recovery point.
struct compile_abort : std::exception {
  const char* what() const noexcept override { return "compile aborted"; }
};

constexpr size_t message_buffer_size = 1024;

void add_unit_message(unit_record* unit, uint32_t severity, uint32_t position,
                      const char* text);
void report_error(uint32_t position, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void print_warning(uint32_t position, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void unit_error(unit_record* unit, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void unit_error_text(unit_record* unit, const char* text);
void make_error(unit_record* unit, const char* format, const char* argument);
[[noreturn]] void expected_text_error(const char* text);
[[noreturn]] void abort_compile();

// Frees a message list, releasing the file references.
void free_message_list(message_list& list);
// Frees the messages that have no unit.
void free_loose_messages();

[[noreturn]] void assert_failed(const char* module, int line);
// Prints the assertion text and ends the process (exit code 255) even while
// a unit is being compiled.
[[noreturn]] void abnormal_termination(const char* module, int line);
[[noreturn]] void fatal_error(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
void print_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints "ORVPC -- Failed to write file \"%s\"\n" on standard error and
// raises the compile status to 3 (for writes after print_messages).
void report_write_failure(const char* file_name);
void print_messages();
// print_messages on a given stream.
void print_messages_to(std::FILE* out);
// Prints one message in the layout given by the switch word (ERRMW).
void print_message(std::FILE* out, const unit_message& m);

// Maps a position to its file entry and offset; 0 when in no loaded buffer.
int position_to_file(unit_record* unit, uint32_t position, fil_tab_entry*& file,
                     int32_t& offset);
// Line (from 1) of an offset in an entry's buffer; the visual column (from 0,
// tabs to the next multiple of 8) is stored when asked for.
int text_line_col(int32_t offset, const fil_tab_entry* file, int* visual_column);

// Closes open command files and other streams before a fatal exit; set by
// the command reader.
extern void (*close_all_files_hook)();

}  // namespace orvpc

// Internal assertion naming the module (upper-case name) and source line.
#define ORVPC_ASSERT(module, cond) \
  do {                             \
    if (!(cond)) ::orvpc::assert_failed(module, __LINE__); \
  } while (0)
