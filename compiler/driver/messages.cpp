/*
 * Collects compiler messages, prints them, and ends or unwinds a compilation that cannot go on.
 * The reporting functions lead to add_unit_message, which turns a position into a file and offset
 * and appends a copy of the text to a list; line and column are worked out from the file's buffer
 * when the message is printed. Units are reached through a shared hook table whose entries are
 * tested for null before they are called. Recoverable failures leave by a compile_abort exception,
 * fatal ones by _Exit.
 */
#include "driver/messages.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "driver/file_table.h"
#include "driver/make_entry.h"
#include "driver/memory.h"
#include "driver/switches.h"
#include "host/host.h"

namespace orvpc {

unit_record* current_unit = nullptr;
unit_record* primary_unit = nullptr;
bool compiling_flag = false;
uint8_t compile_status = 1;
void (*close_all_files_hook)() = nullptr;
bool quiet_flag = false;
progress_fn progress_callback = progress_none;

void progress_none(unit_record*, fil_tab_entry*, int, int) {}

namespace {

unit_hooks hooks;
// Messages that belong to no unit.
message_list loose_messages;

uint32_t token_position() { return hooks.token_position ? hooks.token_position() : 0; }

unit_record* target_unit(unit_record* unit) {
  if (unit) return unit;
  return current_unit ? current_unit : primary_unit;
}

// The loose list also serves when the hook returns null, so the message still has a place to go.
message_list& list_of(unit_record* unit) {
  if (unit && hooks.messages_of) {
    if (message_list* l = hooks.messages_of(unit)) return *l;
  }
  return loose_messages;
}

void mark_failed(unit_record* unit) {
  if (unit && hooks.mark_failed) hooks.mark_failed(unit);
}

void vformat(char (&buf)[message_buffer_size], const char* format, va_list ap) {
  std::vsnprintf(buf, sizeof buf, format, ap);
}

const char* file_name_of(const fil_tab_entry* f) { return f ? f->name.c_str() : ""; }

void print_without_position(std::FILE* out, bool compact, const unit_message& m) {
  if (compact)
    std::fprintf(out, "%c \"%s\" L0/C0", m.severity ? 'E' : 'W', file_name_of(m.file));
  else
    std::fprintf(out, "%s: %s", m.severity ? "Error" : "Warning", file_name_of(m.file));
  std::fprintf(out, ": %s\n", m.text);
}

void print_list(std::FILE* out, const message_list& list, uint32_t switches) {
  for (const unit_message* m = list.first; m; m = m->next) {
    // Warnings are tested twice: print_warning looks at the current switch word, this line at the
    // effective one. A warning dropped here has already raised the status to 2.
    if (m->severity == 0 && !(switches & sw::W)) continue;
    print_message(out, *m);
  }
}

}  // namespace

void install_unit_hooks(const unit_hooks& h) { hooks = h; }
const unit_hooks& installed_unit_hooks() { return hooks; }

void raise_compile_status(uint8_t level) {
  if (compile_status < level) compile_status = level;
}

void add_unit_message(unit_record* unit, uint32_t severity, uint32_t position, const char* text) {
  // From here on null is replaced by the current or primary unit, so the position lookup, the list
  // and the failure mark agree on the unit.
  unit = target_unit(unit);
  auto* m = static_cast<unit_message*>(xmalloc(sizeof(unit_message)));
  m->severity = severity;
  m->text = str_dup(text ? text : "");
  m->next = nullptr;
  fil_tab_entry* file = nullptr;
  int32_t offset = -1;
  // A position in no loaded buffer cannot be shown; reporting it as an error
  // would map the same position again, so the run ends here.
  if (!position_to_file(unit, position, file, offset)) abnormal_termination("ERR", __LINE__);
  m->offset = offset;
  m->file = file;
  if (file) file->ref_count++;
  message_list& l = list_of(unit);
  if (l.last)
    l.last->next = m;
  else
    l.first = m;
  l.last = m;
  if (severity) mark_failed(unit);
}

void report_error(uint32_t position, const char* format, ...) {
  char buf[message_buffer_size];
  va_list ap;
  va_start(ap, format);
  vformat(buf, format, ap);
  va_end(ap);
  add_unit_message(nullptr, 1, position, buf);
  raise_compile_status(3);
}

void print_warning(uint32_t position, const char* format, ...) {
  // With warnings off, nothing is stored and the status stays as it was.
  if (!(compiler_switches.current & sw::W)) return;
  char buf[message_buffer_size];
  va_list ap;
  va_start(ap, format);
  vformat(buf, format, ap);
  va_end(ap);
  add_unit_message(nullptr, 0, position, buf);
  raise_compile_status(2);
}

void unit_error(unit_record* unit, const char* format, ...) {
  char buf[message_buffer_size];
  va_list ap;
  va_start(ap, format);
  vformat(buf, format, ap);
  va_end(ap);
  unit_error_text(unit, buf);
}

void unit_error_text(unit_record* unit, const char* text) {
  add_unit_message(unit, 1, 0, text);
  raise_compile_status(3);
}

void make_error(unit_record* unit, const char* format, const char* argument) {
  char buf[message_buffer_size];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(buf, sizeof buf, format, argument ? argument : "");
#pragma GCC diagnostic pop
  // During a compilation report_error picks the unit itself, and the unit argument is not used.
  // The finished text goes in through "%s", because a percent sign in it must not be read as a
  // format again.
  if (compiling_flag)
    report_error(token_position(), "%s", buf);
  else
    unit_error_text(unit, buf);
}

void expected_text_error(const char* text) {
  report_error(token_position(), "Syntax error: expected %s", text);
  abort_compile();
}

// The hook runs before the throw, while the interrupted callers are still on the call stack. Heap
// blocks that those callers hold through plain pointers are not freed by the unwinding.
void abort_compile() {
  if (hooks.on_abort) hooks.on_abort();
  throw compile_abort();
}

void free_message_list(message_list& list) {
  unit_message* m = list.first;
  while (m) {
    unit_message* next = m->next;
    if (m->file) fil_tab_release(m->file);
    mem_free(m->text);
    mem_free(m);
    m = next;
  }
  list.first = list.last = nullptr;
}

void free_loose_messages() { free_message_list(loose_messages); }

// A failed ORVPC_ASSERT can therefore throw: during a compilation it becomes an ordinary error and
// an abort, unless dump_flag is set, which makes the process end on the spot.
void assert_failed(const char* module, int line) {
  if (compiling_flag && !dump_flag) {
    report_error(token_position(), "Assertion error in line #%d of module %s", line, module);
    abort_compile();
  }
  abnormal_termination(module, line);
}

void abnormal_termination(const char* module, int line) {
  std::fprintf(stdout, "\nAssertion error in line #%d of module %s\n", line, module);
  // _Exit is not bound to flush open streams, so the output is flushed by hand.
  std::fflush(stdout);
  std::fputs("ABNORMAL TERMINATION\n", stderr);
  std::fflush(stderr);
  std::_Exit(255);
}

void fatal_error(const char* format, ...) {
  char buf[message_buffer_size];
  va_list ap;
  va_start(ap, format);
  vformat(buf, format, ap);
  va_end(ap);
  std::fputs(buf, stderr);
  std::fputs("\n", stderr);
  std::fflush(stderr);
  std::fputs("\n", stdout);
  std::fflush(stdout);
  if (close_all_files_hook) close_all_files_hook();
  std::_Exit(255);
}

void print_error(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
}

void report_write_failure(const char* file_name) {
  std::fprintf(stderr, "ORVPC -- Failed to write file \"%s\"\n", file_name);
  raise_compile_status(3);
}

void print_message(std::FILE* out, const unit_message& m) {
  const bool compact = effective_switches() & sw::ERRMW;
  const fil_tab_entry* f = m.file;
  // Without a loaded buffer there is no text to count lines in, so the message is printed without
  // line and column.
  if (m.offset < 0 || !f || !f->buffer) {
    print_without_position(out, compact, m);
    return;
  }
  const unsigned char* buf = f->buffer;
  const uint32_t off = uint32_t(m.offset) <= f->size ? uint32_t(m.offset) : f->size;
  int line = 1, col = 1, vcol = 0;
  uint32_t line_start = 0;
  // col counts bytes from 1, vcol counts screen cells from 0. For a line of a, b, tab, c and
  // offset 3, the tab moves vcol from 2 to 8, giving col 4 and vcol 8.
  for (uint32_t i = 0; i < off; ++i) {
    const unsigned char c = buf[i];
    // A NUL ahead of the offset counts as an internal error. The message is printed first because
    // assert_failed does not return.
    if (c == 0) {
      print_without_position(out, compact, m);
      assert_failed("MAKE", __LINE__);
    }
    if (c == '\n') {
      ++line;
      col = 1;
      vcol = 0;
      line_start = i + 1;
    } else {
      ++col;
      vcol = c == '\t' ? (vcol / 8 + 1) * 8 : vcol + 1;
    }
  }
  if (compact) {
    std::fprintf(out, "%c \"%s\" L%d/C%d", m.severity ? 'E' : 'W', f->name.c_str(), line, col);
  } else {
    uint32_t end = line_start;
    while (end < f->size && buf[end] != '\n') ++end;
    std::fwrite(buf + line_start, 1, end - line_start, out);
    // The field width vcol + 1 right-aligns the marker: a vcol of 8 prints eight spaces and then
    // the marker.
    std::fprintf(out, "\n%*c\n%s: %s (line %d, col %d)", vcol + 1, host::message_marker,
                 m.severity ? "Error" : "Warning", f->name.c_str(), line, col);
  }
  std::fprintf(out, ": %s\n", m.text);
}

void print_messages() { print_messages_to(quiet_flag ? stdout : stderr); }

void print_messages_to(std::FILE* out) {
  std::fputs("\n", out);
  const uint32_t switches = effective_switches();
  print_list(out, loose_messages, switches);
  if (hooks.first_unit && hooks.next_unit && hooks.messages_of) {
    for (unit_record* u = hooks.first_unit(); u; u = hooks.next_unit(u))
      if (message_list* l = hooks.messages_of(u)) print_list(out, *l, switches);
  }
  std::fflush(out);
}

int position_to_file(unit_record* unit, uint32_t position, fil_tab_entry*& file, int32_t& offset) {
  if (position == 0) {
    offset = -1;
    unit_record* u = target_unit(unit);
    file = (u && hooks.current_source_of) ? hooks.current_source_of(u) : nullptr;
    return 1;
  }
  // Positions are one more than an address in a range shared by the loaded files, which leaves 0
  // free to mean none. With coor_base 1000, size 50 and position 1011, addr is 1010 and the offset
  // is 10.
  const uint32_t addr = position - 1;
  for (fil_tab_entry* e = fil_tab; e; e = e->next) {
    if (!e->buffer) continue;
    // The upper bound is inclusive, so the end of a file can be reported; where two ranges touch,
    // the first entry in the list wins. The first comparison keeps the subtraction from wrapping.
    if (e->coor_base <= addr && addr - e->coor_base <= e->size) {
      file = e;
      offset = int32_t(addr - e->coor_base);
      return 1;
    }
  }
  file = nullptr;
  offset = -1;
  return 0;
}

int text_line_col(int32_t offset, const fil_tab_entry* file, int* visual_column) {
  int line = 1, vcol = 0;
  if (file && file->buffer && offset > 0) {
    const uint32_t end = uint32_t(offset) <= file->size ? uint32_t(offset) : file->size;
    for (uint32_t i = 0; i < end; ++i) {
      const unsigned char c = file->buffer[i];
      if (c == 0) break;
      if (c == '\n') {
        ++line;
        vcol = 0;
      } else {
        vcol = c == '\t' ? (vcol / 8 + 1) * 8 : vcol + 1;
      }
    }
  }
  if (visual_column) *visual_column = vcol;
  return line;
}

}  // namespace orvpc
