/*
 * Keeps the list of unit records and the stack of saved scanner contexts that lets the scanner
 * move between a unit's source and its include files. Entering an include pushes the scanner state
 * and swaps the unit's source; leaving it restores both and remembers the closed file, so that
 * rewinding to an earlier scanner mark can enter it again. These lists are shared by the functions
 * here, so pushes and pops must pair up. The hook installer hands the operations to the message
 * layer and the directives.
 */
#include "units.h"

#include <cstring>

#include "driver/file_table.h"
#include "driver/messages.h"
#include "driver/switches.h"
#include "driver/symbols.h"
#include "host/host.h"
#include "ident.h"
#include "link/omf_import.h"
#include "link/res_import.h"
#include "report.h"
#include "unit_file.h"

namespace orvpc {

unit_record* unit_list = nullptr;

namespace {

std::vector<SourceContext> g_contexts;

// Include files left since the phase started, newest last: a scanner mark
// taken inside one may be restored after its end was passed.
struct ClosedInclude {
  SourceContext context;  // the context that was popped
  fil_tab_entry* entry;   // the include file
  const uint8_t* buf_start;
  const uint8_t* buf_end;
  uint32_t pos_base;
  uint32_t source_file;
};
std::vector<ClosedInclude> g_closed;
// When the list is full, close_include_file drops the oldest entry, so a rewind can re-enter at
// most the 16 includes closed last.
constexpr size_t MAX_CLOSED = 16;
constexpr size_t MAX_INCLUDE_DEPTH = 32;

SourceContext capture(bool for_unit) {
  ScanState& s = scan();
  SourceContext c;
  c.buf_start = s.buf_start;
  c.cursor = s.cursor;
  c.buf_end = s.buf_end;
  c.pos_base = s.pos_base;
  c.token_position = s.token_position;
  c.token_start = s.token_start;
  c.if_depth = s.if_depth;
  c.nested_skip = s.nested_skip;
  c.skip = s.skip;
  // Only unit contexts carry the image's system_entry; others store 0. A context must therefore be
  // applied with the for_unit value it was captured with, or that 0 would overwrite the image's
  // entry.
  c.system_entry = for_unit ? cur_image().system_entry : 0;
  c.source_file = scope().source_file;
  c.token_line = s.token_line;
  c.line = s.line;
  c.kind = s.kind;
  return c;
}

void apply(const SourceContext& c, bool for_unit) {
  ScanState& s = scan();
  s.buf_start = c.buf_start;
  s.cursor = c.cursor;
  s.buf_end = c.buf_end;
  s.pos_base = c.pos_base;
  s.token_position = c.token_position;
  s.token_start = c.token_start;
  s.if_depth = c.if_depth;
  s.nested_skip = c.nested_skip;
  s.skip = c.skip;
  if (for_unit) cur_image().system_entry = c.system_entry;
  scope().source_file = c.source_file;
  s.token_line = c.token_line;
  s.line = c.line;
  s.kind = c.kind;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// Brings the include stack back to the depth of the mark: contexts opened since are popped, then
// closed ones are pushed again. For a mark in include A at depth 1, with A closed and B now open,
// B is popped because its buffer differs, and A comes back from g_closed. For A only the unit's
// source and the source-file record are set; the second loop leaves the scanner's buffer and
// cursor alone.
void rewind_contexts(const ScannerMark& m) {
  unit_record* u = compiling_unit();
  // include files entered since the mark (also one at the mark's depth
  // that replaced the mark's file): leave them
  while (g_contexts.size() > m.context_depth ||
         (!g_contexts.empty() && g_contexts.size() == m.context_depth &&
          scan().buf_start != m.buf_start)) {
    SourceContext& top = g_contexts.back();
    // A set prev_source marks an include: the entry in u->source gives up its reference and the
    // includer's entry returns.
    if (top.prev_source && u) {
      fil_tab_release(u->source);
      u->source = top.prev_source;
    }
    apply(top, false);
    g_contexts.pop_back();
  }
  // include files left since the mark: enter them again
  while (g_contexts.size() < m.context_depth && !g_closed.empty()) {
    ClosedInclude ci = g_closed.back();
    g_closed.pop_back();
    g_contexts.push_back(ci.context);
    if (u) {
      // Closing the file released the reference that u->source held, so re-entering must take a
      // new one.
      ci.entry->ref_count++;
      u->source = ci.entry;
    }
    scope().source_file = ci.source_file;
  }
}

}  // namespace

const char* unit_file_extension() {
  switch (target_code) {
    case 1:
      return ".FPD";
    case 2:
    case 3:
    case 4:
    case 5:
      return ".FPO";
    case 6:
    case 7:
    case 8:
    case 9:
      return ".FPW";
    default:
      return ".???";
  }
}

Image* unit_image(const unit_record* u) { return u ? image_table().get(u->handle) : nullptr; }

// Units match on their first 8 characters, case included: CALCULATOR and CALCULATE name the same
// unit, while CALC and CALCUL do not.
unit_record* find_unit(const std::string& name) {
  for (unit_record* u = unit_list; u; u = u->next)
    if (u->uname.compare(0, 8, name, 0, 8) == 0 &&
        std::min<size_t>(u->uname.size(), 8) == std::min<size_t>(name.size(), 8))
      return u;
  return nullptr;
}

// Must run again after source_name changes. The unit file takes just the base name, without the
// directory, and is opened along unit_path: SRC/FOO gives FOO.FPO for target 2.
void refresh_unit_paths(unit_record* u) {
  if (u->source) fil_tab_release(u->source);
  if (u->unit_file) fil_tab_release(u->unit_file);
  host::path_parts p = host::split_path(u->source_name);
  u->source = fil_tab_open(&src_path, apply_default_name(u->source_name, ".PAS"));
  u->unit_file = fil_tab_open(&unit_path, p.name + unit_file_extension());
}

unit_record* new_unit(const std::string& name) {
  auto* u = new unit_record;
  u->uname = name;
  u->source_name = name;
  u->handle = image_table().add(nullptr);
  refresh_unit_paths(u);
  u->next = unit_list;
  unit_list = u;
  return u;
}

unit_record* get_unit(const std::string& name) {
  unit_record* u = find_unit(name);
  return u ? u : new_unit(name);
}

// The caller must first drop the interface context and the symbols, as the assertion demands.
// Clearing current_unit and primary_unit keeps those globals from pointing at the deleted record.
void free_unit(unit_record* u) {
  ORVPC_ASSERT("UNIT", !u->has_iface_context && !u->has_symbols);
  for (fil_tab_entry* e : u->includes) fil_tab_release(e);
  u->includes.clear();
  free_message_list(u->messages);
  if (u->source) fil_tab_release(u->source);
  if (u->unit_file) fil_tab_release(u->unit_file);
  unit_record** link = &unit_list;
  while (*link && *link != u) link = &(*link)->next;
  ORVPC_ASSERT("UNIT", *link == u);
  *link = u->next;
  image_table().remove(u->handle);
  if (current_unit == u) current_unit = nullptr;
  if (primary_unit == u) primary_unit = nullptr;
  delete u;
}

void free_all_units() {
  while (unit_list) {
    unit_record* u = unit_list;
    // The two flags are cleared before the call because free_unit asserts them; it also unlinks
    // the head, which ends the loop.
    if (u->has_symbols) {
      free_symbol_list(u->symbols);
      u->has_symbols = false;
    }
    u->has_iface_context = false;
    free_unit(u);
  }
}

unit_record* compiling_unit() { return current_unit; }

void push_source_context(bool for_unit) { g_contexts.push_back(capture(for_unit)); }

void pop_source_context(bool for_unit) {
  ORVPC_ASSERT("UNIT", !g_contexts.empty());
  apply(g_contexts.back(), for_unit);
  g_contexts.pop_back();
}

uint32_t source_context_depth() { return static_cast<uint32_t>(g_contexts.size()); }

std::vector<SourceContext>& source_contexts() { return g_contexts; }
void clear_closed_includes() { g_closed.clear(); }
void reset_source_contexts() {
  g_contexts.clear();
  g_closed.clear();
}

bool open_include_file(const std::string& name) {
  unit_record* u = compiling_unit();
  ORVPC_ASSERT("UNIT", u != nullptr);
  host::path_parts unit_parts = host::split_path(u->source_name);
  host::path_parts inc = host::split_path(name);
  std::string dir = inc.dir;
  // A directory that does not start with a separator is taken relative to the unit's own, even
  // when another include names it: for SRC/MAIN.PAS, the name INC/DEFS becomes SRC/INC/DEFS.PAS.
  if (dir.empty() || !host::is_separator(dir[0])) dir = unit_parts.dir + dir;
  std::string composed = host::make_path(inc.drive, dir, inc.name.empty() ? "" : inc.name,
                                         inc.ext.empty() ? ".PAS" : inc.ext);
  fil_tab_entry* e = fil_tab_open(&src_path, composed);
  int r = fil_tab_load(e);
  if (r != load_loaded && r != load_unchanged) {
    fil_tab_release(e);
    return false;
  }
  if (g_contexts.size() >= MAX_INCLUDE_DEPTH) {
    fil_tab_release(e);
    fe_fail(scan().token_position, "include files nested too deeply (%zu levels)", MAX_INCLUDE_DEPTH);
  }
  e->ref_count++;  // the include list's reference
  u->includes.push_back(e);
  push_source_context();
  // The includer's reference moves from u->source to the context without a count change; closing
  // or rewinding moves it back.
  g_contexts.back().prev_source = u->source;
  u->source = e;
  scanner_set_buffer(e->buffer, e->buffer + e->size, e->coor_base);
  scope().source_file = register_source_file(e->name, e->stamp, srcfile_rec::KIND_INCLUDE);
  scan().line = 0;
  // Checked after the switch, because current_source_of reports u->source and the message concerns
  // the include file.
  if (const void* z = std::memchr(e->buffer, 0, e->size)) {
    uint32_t off = static_cast<uint32_t>(static_cast<const unsigned char*>(z) - e->buffer);
    fe_fail(fil_tab_position(e, off), "invalid char (EOS) in input file");
  }
  return true;
}

bool close_include_file() {
  if (g_contexts.empty()) return false;
  unit_record* u = compiling_unit();
  SourceContext top = g_contexts.back();
  if (top.prev_source && u) {
    ScanState& s = scan();
    if (g_closed.size() >= MAX_CLOSED) g_closed.erase(g_closed.begin());
    // Must be recorded before the pop, while the scanner and scope still describe the include
    // file. The entry pointer outlives the release below because u->includes holds a second
    // reference.
    g_closed.push_back({top, u->source, s.buf_start, s.buf_end, s.pos_base, scope().source_file});
    fil_tab_release(u->source);
    u->source = top.prev_source;
  }
  pop_source_context();
  return true;
}

namespace {

// Forwards the front end's reports to the unit message list.
class MessageSink : public ReportSink {
 public:
  // Passing the text through "%s" keeps percent signs in it from being read as format directives.
  void error(uint32_t pos, const std::string& text) override { report_error(pos, "%s", text.c_str()); }
  void warning(uint32_t pos, const std::string& text) override {
    uint32_t saved = compiler_switches.current;
    compiler_switches.current = scan().switches;
    print_warning(pos, "%s", text.c_str());
    compiler_switches.current = saved;
  }
  [[noreturn]] void abort() override { abort_compile(); }
};
MessageSink g_message_sink;

int hook_symbol_test(const char* name) { return static_cast<int>(reference_symbol(name)); }
void hook_define(const char* name) { define_symbol(name, 0, 1, 0); }
int hook_undefine(const char* name) { return static_cast<int>(undefine_symbol(name, false)); }
void hook_object(const std::string& name) { obj_add_link_file(name); }
void hook_resource(const std::string& name) { res_add_resource_file(name); }

message_list* messages_of(unit_record* u) { return &u->messages; }
fil_tab_entry* current_source_of(unit_record* u) { return u->source; }
void mark_unit_failed(unit_record* u) {
  u->state |= ust::FAILED;
  Image* img = unit_image(u);
  // An image shorter than its header has no flags byte to set; the state bit alone then records
  // the failure.
  if (img && img->top() >= hdr::SIZE) img->put_u8(hdr::FLAGS, img->u8(hdr::FLAGS) | hdr::FLAG_ERROR);
}
unit_record* first_unit() { return unit_list; }
unit_record* next_unit(unit_record* u) { return u->next; }
uint32_t token_position() { return scan().token_position; }
const char* unit_name_of(unit_record* u) { return u->uname.c_str(); }

}  // namespace

void install_frontend_hooks() {
  // Starts from the installed hooks so that those not set here keep their values.
  unit_hooks h = installed_unit_hooks();
  h.messages_of = messages_of;
  h.current_source_of = current_source_of;
  h.mark_failed = mark_unit_failed;
  h.first_unit = first_unit;
  h.next_unit = next_unit;
  h.token_position = token_position;
  h.unit_name_of = unit_name_of;
  install_unit_hooks(h);
  DirectiveHooks& d = directive_hooks();
  d.symbol_test = hook_symbol_test;
  d.symbol_define = hook_define;
  d.symbol_undefine = hook_undefine;
  d.open_include = open_include_file;
  d.close_include = close_include_file;
  d.add_object_file = hook_object;
  d.add_resource_file = hook_resource;
  d.context_depth = source_context_depth;
  d.rewind_contexts = rewind_contexts;
  set_report_sink(&g_message_sink);
  static bool tables = false;
  if (!tables) {
    scanner_init();
    tables = true;
  }
}

std::string upper_name(const std::string& s) { return upper(s); }

}  // namespace orvpc
