// Make: the up-to-date check, the compile order with interfaces compiled on
// the spot and implementations afterwards, nested unit compiles under one
// saved compiler state, the interface comparison and the unit-file writer.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "driver/file_table.h"
#include "driver/messages.h"
#include "driver/switches.h"
#include "driver/symbols.h"
#include "host/host.h"
#include "ident.h"
#include "link/omf_import.h"
#include "codegen/code_gen.h"
#include "decl.h"
#include "expr_parse.h"
#include "type_parser.h"
#include "objects.h"
#include "report.h"
#include "statements.h"
#include "types.h"
#include "unit_file.h"
#include "units.h"

namespace orvpc {

std::vector<SourceContext>& source_contexts();
void clear_closed_includes();
std::string upper_name(const std::string& s);

namespace {

// Points at the global symbol list while a make runs. An interface compile copies it, so
// conditional symbols set inside one unit stay in that unit's own list.
cond_symbol* g_base_symbols = nullptr;
uint32_t g_work_used = 0;  // bytes of the images being compiled below this one

// Phase 1 is the interface, 2 the implementation and 4 the up-to-date check. Step 1 opens a phase,
// step 2 follows its uses clause and step 0 closes it.
void progress(unit_record* u, int phase, int step) {
  if (progress_callback) progress_callback(u, u->source, phase, step);
}

// Everything a nested unit compile must leave as it found it.
struct CompileSnapshot {
  // Member initialisers take the copies in declaration order, before the constructor body runs,
  // and the destructor writes them back on normal exit and during exception unwinding alike.
  ScanState scan_state = scan();
  CurrentImage image = cur_image();
  ScopeState scope_state = scope();
  LastLookup lookup = last_lookup();
  // Moved rather than copied, so the nested compile cannot touch the outer contexts. The
  // constructor then clears the source, because a moved-from vector has no guaranteed content.
  std::vector<SourceContext> contexts = std::move(source_contexts());
  unit_record* unit = current_unit;
  CharClassSave classes = save_char_classes();
  uint32_t work_used = g_work_used;
  cond_symbol** symbols = current_symbols;
  bool compiling = compiling_flag;
  // parser state of the unit whose USES clause names the nested one
  DeclState decl = decl_state();
  FrameState frame = frame_state();
  ConstBlockBuffer const_block = std::move(const_block_buffer());
  TypeParserState types = type_parser_state();
  uint32_t forward_interfaces = pending_forward_interfaces();
  ExprParseState expressions = expr_state();

  CompileSnapshot() {
    source_contexts().clear();
    const_block_buffer() = ConstBlockBuffer{};
  }
  ~CompileSnapshot() {
    scan() = scan_state;
    cur_image() = image;
    scope() = scope_state;
    last_lookup() = lookup;
    source_contexts() = std::move(contexts);
    current_unit = unit;
    restore_char_classes(classes);
    g_work_used = work_used;
    current_symbols = symbols;
    compiling_flag = compiling;
    decl_state() = decl;
    frame_state() = frame;
    const_block_buffer() = std::move(const_block);
    type_parser_state() = types;
    pending_forward_interfaces() = forward_interfaces;
    expr_state() = expressions;
  }
  // A copy would restore the state a second time, from buffers the first destructor has already
  // moved away.
  CompileSnapshot(const CompileSnapshot&) = delete;
  CompileSnapshot& operator=(const CompileSnapshot&) = delete;
};

// Checks the current token without consuming it, so callers advance with next_token themselves.
void expect(uint8_t kind) {
  if (scan().kind != kind) expected_text_error(token_name(kind));
}

// Precise modification time of a file found along a path (0 when missing).
int64_t file_mtime_ns(const std::string* path, const std::string& name) {
  // A null path means the name is opened through the prefix rules instead of being searched for
  // along a directory list.
  std::FILE* f = path ? open_on_path(path, name, "rb") : open_with_prefix(name, "rb");
  if (!f) return 0;
  struct stat st{};
  // Zero also stands for a failed fstat. In source_matches a zero source time counts as older than
  // a unit file with a positive time, while a zero unit time makes a source with a normal time
  // count as newer.
  int64_t t = 0;
  if (fstat(fileno(f), &st) == 0)
    t = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  std::fclose(f);
  return t;
}

// Unit names count to eight characters, so GRAPHICS1 and GRAPHICS2 both come out as GRAPHICS and
// mean the same unit.
std::string trimmed_name8(const Image& img, uint32_t entry) {
  std::string n = img.cstr(entry + idf::NAME);
  return n.substr(0, 8);
}

// Image-base words of an image's unit entries from the units of those names.
void attach_used_images(Image& img, unit_record* self) {
  // The step limit ends the walk when the links of an image read from disk run in a circle.
  uint32_t steps = 0;
  for (uint32_t e = img.u32(hdr::FIRST_UNIT_ENTRY); e && ++steps < 65536;
       e = img.u32(e + idf::NEXT_UNIT)) {
    // The chain starts with the image's own unit, so that entry takes the handle of self and the
    // later ones are looked up by name. Insertions elsewhere go behind the first entry to keep
    // this true.
    unit_record* u = (e == img.u32(hdr::FIRST_UNIT_ENTRY)) ? self : get_unit(trimmed_name8(img, e));
    img.put_u32(e + idf::TYPE, u->handle);
  }
}

// Yields 0 when there is no image or one shorter than a header, so the stamp field is not read out
// of range.
uint32_t unit_stamp_of(const unit_record* u) {
  Image* img = unit_image(u);
  return img && img->top() >= hdr::SIZE ? img->u32(hdr::UNIT_STAMP) : 0;
}

uint16_t make_check_unit(unit_record* u, int force);
void compile_unit_interface(unit_record* u);
void compile_unit_implementation(unit_record* u);

// ---- uses clauses ----

bool make_compile_used_unit(const std::string& name, uint32_t& handle, uint32_t& stamp) {
  // Brings the interface of the named unit up to date, then passes back its handle and stamp for
  // the caller's uses record. A false return leaves both outputs untouched.
  unit_record* u = get_unit(name);
  uint16_t st;
  {
    // The inner block matters: the snapshot must be destroyed before cimg() is used again below,
    // since only then is the using unit's image current once more.
    CompileSnapshot snap;
    // Charges the unfinished outer image against the nested one's capacity. With 10000 bytes
    // already counted and 40000 in this image, the nested compile sees 50000; the snapshot puts
    // back 10000.
    g_work_used += cimg().top();
    st = make_check_unit(u, 0);
  }
  if (!(st & ust::IMAGE_VALID) || !unit_image(u)) return false;
  Image& used = *unit_image(u);
  handle = u->handle;
  stamp = used.u32(hdr::UNIT_STAMP);
  // hidden entries for the units the used interface names
  Image& img = cimg();
  uint32_t own = img.u32(hdr::FIRST_UNIT_ENTRY);
  // End of the used unit's interface. Entries at or past this offset were made by its
  // implementation and are not passed on to its users.
  uint32_t limit = hdr::SIZE + used.u32(hdr::IFACE_SIZE);
  uint32_t steps = 0;
  for (uint32_t ue = used.u32(hdr::FIRST_UNIT_ENTRY); ue && ++steps < 65536;
       ue = used.u32(ue + idf::NEXT_UNIT)) {
    // Skips rather than stops, because new entries are linked in right behind the first one and
    // the chain is therefore not in offset order.
    if (ue >= limit) continue;
    std::string n = trimmed_name8(used, ue);
    bool named = false;
    // The walk covers this unit's own entry, the units it names itself and hidden entries added
    // earlier, so no name is entered twice.
    for (uint32_t e = own; e; e = img.u32(e + idf::NEXT_UNIT))
      if (trimmed_name8(img, e) == n) named = true;
    if (named) continue;
    uint32_t len = static_cast<uint32_t>(n.size());
    // a used interface that names one more unit leaves this interface's
    // compared bytes as they were
    uint32_t h = image_alloc_unit_entry(idf::size_for(len));
    img.put_u32(h + idf::FLAGS, 1);
    img.put_bytes(h + idf::NAME, n.data(), len);
    img.put_u32(h + idf::TYPE, used.u32(ue + idf::TYPE));
    // The new entry takes over the old successor before the own entry is pointed at it, so the
    // rest of the chain is not lost and the own entry stays first.
    img.put_u32(h + idf::NEXT_UNIT, img.u32(own + idf::NEXT_UNIT));
    img.put_u32(own + idf::NEXT_UNIT, h);
  }
  return true;
}

// Adds the uses record and the identifier for the current token, then compiles or loads the unit.
// The handle and stamp are filled in last, because they are known only after the nested check.
uint32_t make_use_unit(uint32_t list_field, bool& failed) {
  ScanState& s = scan();
  std::string name(s.ident, std::min<uint32_t>(s.ident_len, 8));
  // The zero-filled buffer makes a name exactly eight characters long: LIST is declared as LIST
  // plus four zero bytes. The scanner's identifier points here only for the declaration.
  alignas(4) char padded[12] = {};
  std::memcpy(padded, name.data(), name.size());
  const char* saved_ident = s.ident;
  uint32_t saved_len = s.ident_len, saved_hash = s.hash;
  s.ident = padded;
  s.ident_len = 8;
  uint32_t rec = add_uses_record(list_field, padded);
  uint32_t e = declare_identifier();
  // Must come before the nested compile: its snapshot saves the scanner state, and that should
  // hold the real token, not a pointer to this function's buffer.
  s.ident = saved_ident;
  s.ident_len = saved_len;
  s.hash = saved_hash;
  Image& img = cimg();
  img.put_u32(e + idf::FLAGS, 0x81);
  // Placeholder until the unit has been made. It stays in place if that fails, and the callers
  // then abort.
  img.put_u32(e + idf::TYPE, UNKNOWN_IMAGE);
  uint32_t own = img.u32(hdr::FIRST_UNIT_ENTRY);
  img.put_u32(e + idf::NEXT_UNIT, img.u32(own + idf::NEXT_UNIT));
  img.put_u32(own + idf::NEXT_UNIT, e);
  uint32_t handle = 0, stamp = 0;
  if (!make_compile_used_unit(name, handle, stamp)) {
    // Failure is only noted here, so that the remaining names of the clause are still checked and
    // report their own errors.
    failed = true;
  } else {
    Image& cur = cimg();
    cur.put_u32(e + idf::TYPE, handle);
    cur.put_u32(rec + uses_rec::STAMP, stamp);
  }
  return e;
}

// Accepts a missing uses clause: the loop is skipped, but the unit entries made so far are still
// bound at the end.
void make_parse_uses(uint32_t list_field) {
  ScanState& s = scan();
  // The pool flag is off while uses records and entries are added, and is put back before a
  // possible abort.
  bool saved_pool = cur_image().pool_flag;
  cur_image().pool_flag = false;
  bool failed = false;
  if (s.kind == TK_USES) {
    do {
      next_token();
      expect(TK_IDENT);
      make_use_unit(list_field, failed);
      next_token();
    } while (s.kind == TK_COMMA);
    expect(TK_SEMI);
    next_token();
  }
  cur_image().pool_flag = saved_pool;
  // Comes before binding, since a unit that failed still has the unknown-image placeholder in its
  // entry.
  if (failed) abort_compile();
  bind_unit_entries();
}

// SYSTEM installs its own built-in block. Any other unit or program uses SYSTEM first and then the
// forced units, as if they headed its interface uses clause.
void make_implicit_uses(unit_record* u) {
  Image& img = cimg();
  if (u->uname == "SYSTEM") {
    cur_image().system_entry = install_system_block();
  } else {
    ScanState& s = scan();
    const char* saved_ident = s.ident;
    uint32_t saved_len = s.ident_len, saved_hash = s.hash;
    bool failed = false;
    set_current_identifier("SYSTEM");
    cur_image().system_entry = make_use_unit(hdr::IFACE_USES, failed);
    for (const std::string& f : forced_uses) {
      std::string n = upper_name(f);
      set_current_identifier(n.c_str());
      make_use_unit(hdr::IFACE_USES, failed);
    }
    // The implicit names went through the scanner's identifier fields, so the token read from the
    // source is put back before parsing goes on.
    s.ident = saved_ident;
    s.ident_len = saved_len;
    s.hash = saved_hash;
    if (failed) abort_compile();
  }
  // Registers the main source with its stamp; check_unit_files later compares the list of source
  // records with the files on disk.
  uint32_t rec = register_source_file(u->source->name, u->source->stamp, srcfile_rec::KIND_MAIN);
  img.put_u32(hdr::MAIN_SOURCE, rec);
  scope().source_file = rec;
}

// ---- heading and interface ----

void check_name(unit_record* u, const char* what) {
  ScanState& s = scan();
  std::string name(s.ident, s.ident_len);
  // Compares at most eight characters of each name. A mismatch is only a warning, and only with
  // the XW switch on; the entry is then made under the file's name.
  if (name.compare(0, 8, u->uname, 0, 8) != 0) {
    if (s.switches & scan_sw::XW)
      fe_warning(s.token_position, "name of %s %s must be equal name of source file (%s)", what,
                 name.c_str(), u->uname.c_str());
  }
}

// Creates the entry that heads the unit chain. With use_uname it is entered under the name derived
// from the source file, and the scanner's identifier is borrowed for that and put back.
void declare_own_entry(unit_record* u, uint32_t flags, bool use_uname) {
  Image& img = cimg();
  uint32_t e;
  if (use_uname) {
    ScanState& s = scan();
    const char* si = s.ident;
    uint32_t sl = s.ident_len, sh = s.hash;
    set_current_identifier(u->uname.c_str());
    e = insert_identifier();
    s.ident = si;
    s.ident_len = sl;
    s.hash = sh;
  } else {
    e = insert_identifier();
  }
  img.put_u32(e + idf::FLAGS, flags);
  img.put_u32(e + idf::TYPE, u->handle);
  img.put_u32(hdr::FIRST_UNIT_ENTRY, e);
  img.put_u32(hdr::REBASE_KEY, e);
}

// Recognises a unit, a library, a program or a source without heading, then parses up to and
// including IMPLEMENTATION. Programs without an interface stop after the implicit uses and leave
// everything else to the body phase.
void make_parse_heading(unit_record* u) {
  ScanState& s = scan();
  // Set before the first next_token, so that directives ahead of the heading change the starting
  // switches instead of being overwritten by them.
  s.switches = unit_start_switches();
  FE_ASSERT(cimg().top() == 0, "MAKE");
  image_start_header();
  Image& img = cimg();
  cur_image().chunks_on = true;
  // Searches the whole buffer before the first token is read, so a zero byte is reported at its
  // own position wherever it stands.
  if (const void* z = std::memchr(u->source->buffer, 0, u->source->size)) {
    uint32_t off = static_cast<uint32_t>(static_cast<const unsigned char*>(z) - u->source->buffer);
    fe_fail(fil_tab_position(u->source, off), "invalid char (EOS) in input file");
  }
  bool is_system = u->uname == "SYSTEM";
  bool program = true;
  next_token();
  if (s.kind == TK_UNIT) {
    next_token();
    expect(TK_IDENT);
    check_name(u, "unit");
    if (is_system)
      make_implicit_uses(u);
    else
      declare_own_entry(u, 0x81, std::string(s.ident, s.ident_len).compare(0, 8, u->uname, 0, 8) != 0);
    next_token();
    expect(TK_SEMI);
    next_token();
    expect(TK_INTERFACE);
    next_token();
    program = false;
  } else if (s.kind == TK_LIBRARY && (target_code == 5 || target_code == 9)) {
    next_token();
    expect(TK_IDENT);
    // Compares the complete name, unlike units and programs, where eight characters are enough,
    // and a mismatch is a failure, not a warning.
    if (std::string(s.ident, s.ident_len) != u->uname)
      fe_fail(s.token_position, "name of dynamic library %s must be equal name of source file (%s)",
              std::string(s.ident, s.ident_len).c_str(), u->uname.c_str());
    img.put_u8(hdr::FLAGS, img.u8(hdr::FLAGS) | hdr::FLAG_LIBRARY | hdr::FLAG_PROGRAM);
    declare_own_entry(u, 0x181, false);
    next_token();
    expect(TK_SEMI);
    next_token();
  } else if (s.kind == TK_PROGRAM) {
    next_token();
    expect(TK_IDENT);
    check_name(u, "program");
    bool right_name = std::string(s.ident, s.ident_len).compare(0, 8, u->uname, 0, 8) == 0;
    declare_own_entry(u, 0x181, !right_name);
    // The names in a program's parameter list are checked to be identifiers and otherwise dropped.
    if (next_token() == TK_LPAREN) {
      do {
        next_token();
        expect(TK_IDENT);
        next_token();
      } while (s.kind == TK_COMMA);
      expect(TK_RPAREN);
      next_token();
    }
    expect(TK_SEMI);
    next_token();
    if (s.kind == TK_INTERFACE) {
      // With a wrong name the entry was made under the file's name, which is tolerated for a plain
      // program but not for one that other units can use.
      if (!right_name)
        fe_fail(s.token_position,
                "if main program used as unit, correct program name must be specified");
      // Replaces the program's 0x181 with the 0x81 that a unit's own entry gets. From here the
      // source is handled as a unit with an interface.
      img.put_u32(img.u32(hdr::FIRST_UNIT_ENTRY) + idf::FLAGS, 0x81);
      next_token();
      program = false;
    } else {
      img.put_u8(hdr::FLAGS, img.u8(hdr::FLAGS) | hdr::FLAG_PROGRAM);
    }
  } else {
    // No heading at all: the source is a program named after its file, and the token just read
    // already belongs to the body.
    img.put_u8(hdr::FLAGS, img.u8(hdr::FLAGS) | hdr::FLAG_PROGRAM);
    declare_own_entry(u, 0x181, true);
  }
  if (program) {
    make_implicit_uses(u);
    bind_unit_entries();
    // Everything written so far, which is the own entry and the implicit uses, counts as the
    // program's interface.
    img.put_u32(hdr::IFACE_SIZE, img.top() - hdr::SIZE);
    return;
  }
  image_open_unit_entry_chunk();
  if (!is_system) make_implicit_uses(u);
  make_parse_uses(hdr::IFACE_USES);
  progress(u, 1, 2);
  // interface declarations: routine headings only, their bodies follow in the implementation
  decl_section_loop();
  // Fixes the end of the interface. Users and the comparison with the old image take bytes from
  // here on as implementation.
  img.put_u32(hdr::IFACE_SIZE, img.top() - hdr::SIZE);
  expect(TK_IMPLEMENTATION);
  next_token();
}

// Runs one phase body under make's recovery point; false when abandoned.
template <class F>
bool recover(unit_record* u, F&& body) {
  try {
    body();
    return true;
  } catch (const compile_abort&) {
  } catch (const FrontendAbort&) {
  } catch (const ImageRangeError&) {
    report_error(scan().token_position, "unit image of %s is damaged", u->uname.c_str());
  }
  // an abandoned phase may leave values and registers held
  code_generator().reset_codegen();
  u->state |= ust::FAILED;
  return false;
}

void start_phase_state() {
  scope() = ScopeState{};
  last_lookup() = LastLookup{};
  reset_phase_char_classes();
  clear_closed_includes();
}

// Compiles the heading and interface into a fresh image. The image enters the table before parsing
// starts, so lookups by handle find it during the compile.
void make_compile_interface(unit_record* u) {
  bool saved_compiling = compiling_flag;
  compiling_flag = true;
  CharClassSave classes = save_char_classes();
  auto img = std::make_shared<Image>();
  // What is left of obj_max after the outer images: with a limit of 1000000 and 300000 in use it
  // is 700000. If more is in use than the limit, the result is 0 instead of a wrapped unsigned
  // value.
  uint32_t cap = obj_max > g_work_used ? obj_max - g_work_used : 0;
  img->set_capacity(cap);
  image_table().replace(u->handle, img);
  CurrentImage& c = cur_image();
  c = CurrentImage{};
  c.img = img.get();
  c.handle = u->handle;
  start_phase_state();
  progress(u, 1, 1);
  u->state &= ~ust::FAILED;
  recover(u, [&] { make_parse_heading(u); });
  // Set after a failure too, so that the next user of this unit gets the recorded state back
  // instead of compiling it again.
  u->state |= ust::CHECKED;
  progress(u, 1, 0);
  restore_char_classes(classes);
  c.chunks_on = false;
  compiling_flag = saved_compiling;
}

// Interface bytes of both images equal, interface chunks skipped and the
// run-time words cleared.
bool unit_interface_unchanged(const Image& now, const Image* old) {
  if (!old || old->top() < hdr::SIZE) return false;
  uint32_t size = now.u32(hdr::IFACE_SIZE);
  if (old->u32(hdr::IFACE_SIZE) != size || old->top() < hdr::SIZE + size) return false;
  // Works on copies, because the link and position fields are cleared below and the live images
  // must keep them.
  Image a(unit_file_bytes(now)), b(unit_file_bytes(*old));
  for (Image* x : {&a, &b}) {
    uint32_t own = x->u32(hdr::FIRST_UNIT_ENTRY);
    // The own entry's link changes whenever a unit entry is inserted behind it, also by the
    // implementation, so it says nothing about the interface.
    if (own) x->put_u32(own + idf::NEXT_UNIT, 0);
    // name positions move with comments and spacing; users never copy them
    for (uint32_t f : now.position_fields())
      if (f < hdr::SIZE + size && x->in_range(f, 4)) x->put_u32(f, 0);
  }
  uint32_t end = hdr::SIZE + size;
  uint32_t pos = hdr::SIZE;
  uint32_t chunk = a.u32(hdr::FIRST_CHUNK);
  uint32_t chunk_b = b.u32(hdr::FIRST_CHUNK);
  uint32_t steps = 0;
  while (pos < end && ++steps < 1000000) {
    // Compares up to the next chunk, then jumps over it. With pos 1100, a chunk at 1300 taking 260
    // bytes and end 2000, the ranges compared are 1100 to 1299 and 1560 to 1999.
    uint32_t stop = (chunk && chunk < end) ? chunk : end;
    if (stop > pos && !a.bytes_equal(pos, b, pos, stop - pos)) return false;
    if (stop == end) break;
    // Chunks must start at the same offset in both images, or the bytes after them would not line
    // up.
    if (chunk != chunk_b) return false;
    uint32_t skip = chunk_rec::DATA + a.u32(chunk + chunk_rec::CAPACITY);
    pos = chunk + skip;
    chunk = a.u32(chunk);
    // The old image's chunk offset is range-checked before the link is read; an offset outside it
    // becomes 0 and ends that chain.
    chunk_b = b.in_range(chunk_b, 4) ? b.u32(chunk_b) : 0;
  }
  return true;
}

// Keeps the previous image for comparison, compiles the interface, chooses the stamp and stores
// the scanner position. The implementation is only marked pending and is compiled later from make.
void compile_unit_interface(unit_record* u) {
  // While this bit is set, a uses clause leading back here is reported as a cycle by
  // check_unit_files.
  u->state |= ust::IFACE_IN_PROGRESS;
  // The unit shares ownership of the old image until its implementation is done. The table slot is
  // emptied so that a failed compile does not leave the old image looking current.
  u->old_image = image_table().share(u->handle);
  image_table().replace(u->handle, nullptr);
  free_message_list(u->messages);
  if (u->damaged_file) {
    std::string text = "unit image of " + u->uname + " is damaged";
    add_unit_message(u, 0, 0, text.c_str());
    raise_compile_status(2);
    u->damaged_file = false;
  }
  unit_record* prev = current_unit;
  current_unit = u;
  u->object_files.clear();
  u->resource_files.clear();
  ORVPC_ASSERT("MAKE", !u->name_buffer && !u->has_symbols);
  u->name_buffer = true;
  uint32_t saved_source_file = scope().source_file;
  cur_image() = CurrentImage{};
  scanner_reset_state();
  // The unit's private copy lives on until its implementation is finished, as both phases must see
  // the same symbols.
  u->symbols = copy_symbol_list(g_base_symbols);
  u->has_symbols = true;
  current_symbols = &u->symbols;
  source_contexts().clear();
  // A buffer loaded earlier by the check is used as it is, so the source is not read twice.
  int r = u->source->buffer ? load_unchanged : fil_tab_load(u->source);
  if (r == load_loaded || r == load_unchanged) {
    scanner_set_buffer(u->source->buffer, u->source->buffer + u->source->size, u->source->coor_base);
    make_compile_interface(u);
  } else {
    scan().token_position = 0;
    u->state &= ~ust::IMAGE_VALID;
    make_error(u, "can't make %s: source file not found", u->unit_file->name.c_str());
    u->state |= ust::FAILED;
  }
  current_symbols = &global_symbols;
  // Saves where scanning stopped, just behind IMPLEMENTATION, and hands the contexts to the unit.
  // compile_unit_implementation pops them to resume there after other units have been compiled.
  push_source_context(true);
  u->iface_context = std::move(source_contexts());
  source_contexts().clear();
  u->has_iface_context = true;
  Image* img = unit_image(u);
  u->iface_top = img ? img->top() : 0;
  u->iface_switches = scan().switches;
  u->state |= ust::IFACE_COMPILED;
  if (!(u->state & ust::FAILED) && img) u->state |= ust::IMAGE_VALID;
  if (u->state & ust::IMAGE_VALID) {
    img->put_u32(hdr::SOURCE_STAMP, u->source->stamp);
    Image* old = u->old_image.get();
    uint32_t old_stamp = old && old->top() >= hdr::SIZE ? old->u32(hdr::UNIT_STAMP) : 0;
    // Keeping the old stamp is what spares the users: their uses records still match it, so they
    // need no recompile on this unit's account. build_all gives a new stamp regardless.
    if (!build_all && unit_interface_unchanged(*img, old)) {
      img->put_u32(hdr::UNIT_STAMP, old_stamp);
    } else {
      // a new stamp always differs from the previous one, also within a second
      uint32_t now = static_cast<uint32_t>(host::now());
      // With an old stamp of 1000 and a clock of 1000 the result is 1001; with a clock of 1005 it
      // is 1005.
      img->put_u32(hdr::UNIT_STAMP, std::max(now, old_stamp + 1));
      u->state |= ust::IFACE_CHANGED;
    }
  }
  cur_image() = CurrentImage{};
  scope().source_file = saved_source_file;
  current_unit = prev;
  // Set after a failure as well, because the implementation step also frees the symbols and
  // contexts kept here.
  u->state |= ust::IMPL_PENDING;
  u->state &= ~ust::IFACE_IN_PROGRESS;
}

// ---- implementation ----

// Declarations and a main block (BEGIN ... END) or a bare END, compiled
// into the header's routine record; a block sets the header flag.
void parse_routine_body(uint8_t block_flag, uint32_t record) {
  ScanState& s = scan();
  CodeGen& g = code_generator();
  CodeGenState saved = g.save();
  g.begin_routine(record, CodeGen::new_block_record(cb::F_CODE, 4));
  frame_state() = FrameState{};
  // Marks the newest identifier before the body, so that label fixups are resolved only for what
  // the body declares.
  uint32_t scope_start = cimg().u32(hdr::NEWEST_ID);
  compile_routine_body(s.token_position, EntryRef{}, 0, EntryRef{}, system_ref(sys::PROC), 0);
  resolve_label_fixups(scope_start);
  // Jumps are resolved before the listing is printed and the code is finished.
  g.jumps.jumps_resolve();
  print_routine_listing_if_asked();
  g.finish_routine_code();
  g.restore(saved);
  // Without statements the source must have a bare END here, and the header flag stays clear,
  // marking that there is no such block.
  if (last_routine_body().has_statement_part) {
    cimg().put_u8(hdr::FLAGS, cimg().u8(hdr::FLAGS) | block_flag);
  } else {
    expect(TK_END);
    next_token();
  }
}

// Parses the implementation uses, the declarations with the main block and an optional POSTLUDE
// block, then requires a dot and the end of the source.
void make_parse_body(unit_record* u) {
  ScanState& s = scan();
  Image& img = cimg();
  cur_image().chunks_on = false;
  uint32_t decl_head = img.u32(hdr::NEWEST_ID);
  uint32_t before = img.top();
  make_parse_uses(hdr::IMPL_USES);
  // Records how many bytes the implementation's uses clause added to the image.
  cimg().put_u32(hdr::IMPL_USES_BYTES, cimg().top() - before);
  progress(u, 2, 2);
  parse_routine_body(hdr::FLAG_INIT, hdr::INIT_ROUTINE);
  if (s.kind == TK_IDENT && current_identifier() == "POSTLUDE") {
    next_token();
    parse_routine_body(hdr::FLAG_FINAL, hdr::FINAL_ROUTINE);
  }
  // Cuts the implementation's declarations off the identifier chain. An abort skips this line, so
  // make_compile_implementation repeats it from its own saved copy.
  cimg().put_u32(hdr::NEWEST_ID, decl_head);
  expect(TK_DOT);
  next_token();
  expect(TK_EOF);
  obj_check_externals();
}

// Continues in the image the interface compile filled. Names declared here must be invisible to
// users afterwards, so the lookup tables are saved first and put back on success and failure
// alike.
void make_compile_implementation(unit_record* u) {
  bool saved_compiling = compiling_flag;
  compiling_flag = true;
  CharClassSave classes = save_char_classes();
  Image* img = unit_image(u);
  // The full limit applies because implementations are started from make and never inside another
  // unit's compile.
  img->set_capacity(obj_max);
  CurrentImage& c = cur_image();
  uint32_t sys_entry = c.system_entry;
  c = CurrentImage{};
  c.img = img;
  c.handle = u->handle;
  c.system_entry = sys_entry;
  uint32_t decl_head = img->u32(hdr::NEWEST_ID);
  // A copy of the 256 four-byte hash buckets as the interface left them.
  std::vector<uint8_t> buckets(256 * 4);
  img->get_bytes(hdr::BUCKETS, buckets.data(), 256 * 4);
  c.pool_flag = !(scan().switches & scan_sw::D);
  ScopeState saved_scope = scope();
  scope().scope_start = 0;
  scope().with_scope = 0;
  reset_phase_char_classes();
  clear_closed_includes();
  progress(u, 2, 1);
  u->state &= ~ust::FAILED;
  recover(u, [&] { make_parse_body(u); });
  u->state |= ust::IMPL_RUN;
  progress(u, 2, 0);
  img->put_bytes(hdr::BUCKETS, buckets.data(), 256 * 4);
  img->put_u32(hdr::NEWEST_ID, decl_head);
  // The unit entries of the implementation stay linked: its fixups name
  // them, so loading the file must give them their images, and writing it
  // must clear their image-base words. Lookups never walk a used image's
  // unit chain, so the interface scope is unchanged.
  img->put_u32(hdr::FIRST_ROUTINE_TOP, 0xFFFFFFFFu);
  if (!(u->state & ust::FAILED)) {
    // Records the conditional symbols the source tested, with the value last seen, so that a later
    // make can tell when a different setting calls for a rebuild. A failed unit gets no such
    // records.
    c.pool_flag = false;
    for (const cond_symbol* sym = u->symbols; sym; sym = sym->next)
      if (sym->tested_mask) add_symbol_dependency(sym->name(), sym->last_tested_value);
  }
  // Comes after the dependency records, so the image is cut to its final size.
  img->shrink_to_top();
  scope() = saved_scope;
  restore_char_classes(classes);
  compiling_flag = saved_compiling;
}

// Resumes the source behind IMPLEMENTATION, compiles the rest and decides whether the unit file
// must be written. The clean-up below runs even when the interface failed and nothing is compiled.
void compile_unit_implementation(unit_record* u) {
  ORVPC_ASSERT("MAKE", u->state & ust::IMPL_PENDING);
  // Needed for a unit loaded from its file whose implementation turned out stale: it was never
  // scanned in this make, so there is no source context to resume.
  if (!(u->state & ust::IFACE_COMPILED)) compile_unit_interface(u);
  unit_record* prev = current_unit;
  current_unit = u;
  source_contexts() = std::move(u->iface_context);
  u->iface_context.clear();
  u->has_iface_context = false;
  if (!source_contexts().empty()) pop_source_context(true);
  // Other units may have been compiled since the interface ended and left their own switches in
  // the scanner.
  scan().switches = u->iface_switches;
  current_symbols = &u->symbols;
  if (!(u->state & ust::FAILED) && unit_image(u)) make_compile_implementation(u);
  free_symbol_list(u->symbols);
  u->has_symbols = false;
  current_symbols = &global_symbols;
  // An aborted phase can leave include files open.
  while (close_include_file()) {
  }
  source_contexts().clear();
  if (!(u->state & ust::FAILED)) u->state |= ust::BUILT;
  Image* img = unit_image(u);
  if ((u->state & ust::BUILT) && img) {
    img->put_u32(hdr::SOURCE_STAMP, u->source->stamp);
    Image* old = u->old_image.get();
    // Byte-for-byte comparison with the previous unit file image; an identical result is neither
    // marked changed nor written.
    bool same = !build_all && old && unit_file_bytes(*old) == unit_file_bytes(*img);
    if (!same) u->state |= ust::CHANGED | ust::WRITE;
    // Writes even identical bytes when a source was not older than the unit file. Otherwise the
    // file would keep its old time and the next make would compile the unit again.
    if (u->rewrite_file) u->state |= ust::WRITE;
  }
  cur_image() = CurrentImage{};
  u->old_image.reset();
  u->rewrite_file = false;
  u->name_buffer = false;
  // Cleared whatever the outcome, or the loop in make would pick this unit again for ever.
  u->state &= ~ust::IMPL_PENDING;
  current_unit = prev;
}

// ---- the up-to-date check ----

bool load_unit_file(unit_record* u, bool present, bool& version_changed) {
  // A false return sends the caller to rebuild. version_changed only selects the message for the
  // case where no source exists.
  int r = fil_tab_load(u->unit_file);
  if (r != load_loaded && r != load_unchanged) return false;
  UnitFileCheck c = validate_unit_file(u->unit_file->buffer, u->unit_file->size, exe_max);
  if (c.status == UnitFileStatus::wrong_version) {
    version_changed = true;
    return false;
  }
  if (c.status == UnitFileStatus::damaged) {
    // reported when the unit is compiled again (its messages start afresh
    // there), or at once as an error when there is no source
    if (present)
      u->damaged_file = true;
    else
      make_error(u, "unit image of %s is damaged", u->uname.c_str());
    return false;
  }
  // Kept for later, because these references can be checked only once the units they point into
  // are loaded.
  u->foreign_refs = std::move(c.foreign);
  u->foreign_blocks = std::move(c.foreign_blocks);
  // The image owns its copy of the bytes, so filling in handles does not alter the file buffer.
  auto img = std::make_shared<Image>(
      std::vector<uint8_t>(u->unit_file->buffer, u->unit_file->buffer + u->unit_file->size));
  image_table().replace(u->handle, img);
  return true;
}

// Whether a source file record still matches its file: the DOS stamp, and
// within one stamp the precise time against the unit file's. A source no
// older than its unit file may have changed after the compile.
bool source_matches(unit_record* u, const std::string& name, uint32_t stamp, int64_t unit_mtime) {
  fil_tab_entry* e = fil_tab_open(&src_path, name);
  int found = fil_tab_stat(e);
  uint32_t now = e->stamp;
  fil_tab_release(e);
  if (!found || now != stamp) return false;
  // Strictly older is required: with a unit file time of 5000 a source at 4999 matches, and one at
  // 5000 causes a rebuild that also rewrites the file.
  if (file_mtime_ns(&src_path, name) < unit_mtime) return true;
  u->rewrite_file = true;
  return false;
}

// Fixup targets in the used units that are loaded by now must be records
// of the kind the fixup names; `all` once every used unit was checked.
bool foreign_refs_ok(unit_record* u, const Image& img, bool all) {
  for (const ForeignRef& r : u->foreign_refs) {
    unit_record* t = find_unit(trimmed_name8(img, r.unit_entry));
    Image* ti = t ? unit_image(t) : nullptr;
    // not loaded yet, or compiled in this make (then from a source whose
    // interface compared equal): nothing to check against
    if (!ti || (t->state & ust::IFACE_COMPILED)) continue;
    if (!foreign_record_plausible(*ti, r.kind, r.offs)) return false;
  }
  for (const ForeignVarBlock& b : u->foreign_blocks) {
    // The highest end of the block's own variables and of those whose type lies in another unit.
    // With own_end 100 and a variable at 96 of size 20, the end is 116 and the block must hold
    // that. 64 bits keep the sum from wrapping.
    uint64_t end = b.own_end;
    bool known = true;
    for (const auto& [at, type] : b.vars) {
      unit_record* t = find_unit(trimmed_name8(img, type.unit_entry));
      Image* ti = t ? unit_image(t) : nullptr;
      if (!ti) {
        // One type from a unit not loaded yet leaves the end unknown, so the block's size is not
        // judged in this call.
        known = false;
        continue;
      }
      if (!ti->in_range(type.offs, 5)) return false;
      end = std::max<uint64_t>(end, uint64_t(at) + ti->u32(type.offs + td::SIZE));
    }
    if (known && !variable_block_fits(b.size, end)) return false;
  }
  // The check after the interface uses passes false and keeps the lists, because units used by the
  // implementation may still be missing.
  if (all) {
    u->foreign_refs.clear();
    u->foreign_blocks.clear();
  }
  return true;
}

// A loaded unit file that fails a later check: compiled again from its
// source, which reports the damage, or an error without one. True with a
// source.
bool unit_file_damaged(unit_record* u, bool present) {
  u->foreign_refs.clear();
  u->foreign_blocks.clear();
  if (present) u->damaged_file = true;
  else make_error(u, "unit image of %s is damaged", u->uname.c_str());
  return present;
}
uint16_t damaged_later(unit_record* u, bool present);

// With a source, compiles the interface and leaves the implementation pending; without one, the
// unit fails. Either way it counts as checked.
uint16_t rebuild(unit_record* u, bool present, bool version_changed) {
  if (present) {
    compile_unit_interface(u);
  } else {
    make_error(u, version_changed ? "can't make %s: version changed" : "can't make %s: source file not found",
               u->unit_file->name.c_str());
    u->state |= ust::FAILED;
  }
  u->state |= ust::CHECKED;
  return u->state;
}

uint16_t check_unit_files(unit_record* u, int force);

// Nesting of checks and interface compiles follows the uses clauses of
// sources and unit files, so it is bounded.
constexpr int MAX_UNIT_NESTING = 128;
// Number of make_check_unit calls now active. At 128 the next nested call is refused with an
// error.
int g_check_depth = 0;

uint16_t make_check_unit(unit_record* u, int force) {
  ORVPC_ASSERT("MAKE", u != nullptr);
  // a unit file whose interface uses lead back to it (only a damaged or
  // foreign file can say so: compiles refuse such cycles)
  if (u->checking && !(u->state & ust::IFACE_IN_PROGRESS)) {
    make_error(u, "cyclic uses list in interface part of UNIT %s", u->uname.c_str());
    return ust::FAILED;
  }
  if (g_check_depth >= MAX_UNIT_NESTING) {
    // The message repeats the limit as text, so it has to change together with MAX_UNIT_NESTING.
    make_error(u, "units nested too deeply (more than %s levels)", "128");
    return ust::FAILED;
  }
  // A call for a unit whose interface is being compiled finds the flag already set, so the old
  // value is put back rather than false.
  bool was_checking = u->checking;
  u->checking = true;
  ++g_check_depth;
  uint16_t st;
  try {
    st = check_unit_files(u, force);
  } catch (...) {
    --g_check_depth;
    u->checking = was_checking;
    throw;
  }
  --g_check_depth;
  u->checking = was_checking;
  return st;
}

// Tests run from cheap to costly: earlier results, then the unit file, the stamps of the used
// units, the source files and the conditional symbols. The first mismatch leads to rebuild.
uint16_t check_unit_files(unit_record* u, int force) {
  if (u->state & ust::IFACE_IN_PROGRESS) {
    make_error(u, "cyclic uses list in interface part of UNIT %s", u->uname.c_str());
    return ust::FAILED;
  }
  Image* img = unit_image(u);
  if (img && img->top() >= hdr::SIZE && (img->u8(hdr::FLAGS) & hdr::FLAG_ERROR)) {
    u->state = static_cast<uint16_t>((u->state | ust::FAILED | ust::CHECKED) & ~ust::IMAGE_VALID);
    raise_compile_status(3);
    return u->state;
  }
  // Answers repeated requests within one make without looking at the files again; make clears the
  // bit at its start.
  if (u->state & ust::CHECKED) return u->state;
  refresh_unit_paths(u);
  int r = fil_tab_load(u->source);
  bool present = r == load_loaded || r == load_unchanged;
  u->source_present = present ? 1 : 0;
  bool version_changed = false;
  if (force || (build_all && present)) return rebuild(u, present, false);
  // An image still waiting to be written is newer than the file on disk, so the file is not loaded
  // over it.
  if (!(u->state & (ust::FAILED | ust::WRITE))) {
    if (!load_unit_file(u, present, version_changed)) return rebuild(u, present, version_changed);
  }
  // Shared ownership keeps the image alive through the nested checks below, even if its table slot
  // is replaced.
  std::shared_ptr<Image> keep = image_table().share(u->handle);
  // a unit that failed earlier has no image: build it again
  if (!keep) return rebuild(u, present, false);
  progress(u, 4, 1);
  bool invalid_used = false;
  for (uint32_t rec = keep->u32(hdr::IFACE_USES), steps = 0; rec && ++steps < 65536;
       rec = keep->u32(rec + uses_rec::NEXT)) {
    std::string n = keep->cstr(rec + uses_rec::NAME);
    unit_record* used = get_unit(n);
    uint16_t st = make_check_unit(used, 0);
    if (!(st & ust::IMAGE_VALID)) {
      invalid_used = true;
      // Goes on with the other used units, so that their errors are found in the same run.
      continue;
    }
    // The used interface was given a new stamp since this unit was compiled, so this unit has to
    // be compiled against it again.
    if (unit_stamp_of(used) != keep->u32(rec + uses_rec::STAMP)) return rebuild(u, present, false);
  }
  if (!invalid_used && !foreign_refs_ok(u, *keep, false)) return damaged_later(u, present);
  if (present) {
    if (build_all || keep->u32(hdr::SOURCE_STAMP) != u->source->stamp) return rebuild(u, present, false);
    int64_t unit_mtime = file_mtime_ns(&unit_path, u->unit_file->name);
    for (uint32_t rec = keep->u32(hdr::SOURCE_FILES), steps = 0; rec && ++steps < 65536;
         rec = keep->u32(rec + srcfile_rec::NEXT)) {
      // For an image not yet written the time of the file on disk means nothing. INT64_MAX makes
      // the time test pass, so only the recorded stamps decide.
      if (!source_matches(u, keep->cstr(rec + srcfile_rec::NAME), keep->u32(rec + srcfile_rec::STAMP),
                          (u->state & ust::WRITE) ? INT64_MAX : unit_mtime))
        return rebuild(u, present, false);
    }
    for (uint32_t rec = keep->u32(hdr::SYMBOL_DEPS), steps = 0; rec && ++steps < 65536;
         rec = keep->u32(rec + symdep_rec::NEXT)) {
      std::string n = keep->cstr(rec + symdep_rec::NAME);
      // Compared with the global symbols, not with a unit's list, since compiles start from a copy
      // of the global ones.
      if (symbol_value_in(global_symbols, n) != keep->u32(rec + symdep_rec::VALUE))
        return rebuild(u, present, false);
    }
    u->state |= ust::CHECKED;
    if (invalid_used) return u->state;
  }
  attach_used_images(*keep, u);
  // Drops all earlier bits except WRITE, so that an image not yet on disk is still written.
  u->state = static_cast<uint16_t>((u->state & ust::WRITE) | 0x4041);
  if (!present) u->state |= ust::NO_SOURCE;
  return u->state;
}

uint16_t damaged_later(unit_record* u, bool present) {
  // Dropped before the rebuild, so compile_unit_interface finds no old image to compare with and
  // gives the unit a new stamp.
  image_table().replace(u->handle, nullptr);
  if (unit_file_damaged(u, present)) return rebuild(u, present, false);
  u->state |= ust::FAILED | ust::CHECKED;
  return u->state;
}

// Completes a unit whose interface is already checked: it either confirms that the implementation
// is current or compiles it.
uint16_t make_build_unit(unit_record* u) {
  // A unit that is finished or already being built only loses its NEEDS_BUILD bit.
  if (!(u->state & (ust::BUILT | ust::BUILD_IN_PROGRESS))) {
    u->state |= ust::BUILD_IN_PROGRESS;
    bool recompile = (u->state & ust::IMPL_PENDING) != 0;
    std::shared_ptr<Image> img = image_table().share(u->handle);
    if (!recompile && img) {
      bool invalid = false;
      for (uint32_t rec = img->u32(hdr::IMPL_USES), steps = 0; rec && ++steps < 65536;
           rec = img->u32(rec + uses_rec::NEXT)) {
        unit_record* used = get_unit(img->cstr(rec + uses_rec::NAME));
        uint16_t st = make_check_unit(used, 0);
        if (!(st & ust::IMAGE_VALID)) {
          // An unusable used unit does not cause a recompile, since this unit would fail on it as
          // well; the unit is returned without BUILT.
          invalid = true;
        } else if (unit_stamp_of(used) != img->u32(rec + uses_rec::STAMP)) {
          recompile = true;
          break;
        }
      }
      if (!recompile && !invalid && !foreign_refs_ok(u, *img, true)) {
        recompile = unit_file_damaged(u, u->source_present);
        invalid = !recompile;
      }
      if (!recompile) {
        u->state &= ~(ust::BUILD_IN_PROGRESS | ust::NEEDS_BUILD);
        if (invalid) return u->state;
        attach_used_images(*img, u);
        u->state |= ust::BUILT;
        return u->state;
      }
    }
    // compile_unit_implementation asserts this bit, which is not set yet for a unit that came from
    // its file.
    u->state |= ust::IMPL_PENDING;
    if (u->source_present)
      compile_unit_implementation(u);
    else
      make_error(u, "can't make %s", u->unit_file->name.c_str());
    u->state &= ~ust::BUILD_IN_PROGRESS;
  }
  u->state &= ~ust::NEEDS_BUILD;
  return u->state;
}

}  // namespace

// Resets the units, checks the requested one, which pulls in what it uses, and then works off
// pending builds and implementations until none is left.
int make(unit_record* u, int force) {
  install_frontend_hooks();
  cond_symbol* prev_base = g_base_symbols;
  g_base_symbols = global_symbols;
  for (unit_record* x = unit_list; x; x = x->next) {
    // FAILED and WRITE outlive a make. Images due for writing stay in memory, as the disk does not
    // have them yet; the others are dropped and loaded again on demand.
    x->state &= (ust::FAILED | ust::WRITE);
    if (!(x->state & ust::WRITE)) image_table().replace(x->handle, nullptr);
    x->name_buffer = false;
    for (fil_tab_entry* e : x->includes) fil_tab_release(e);
    x->includes.clear();
  }
  compile_status = 1;
  g_work_used = 0;
  g_check_depth = 0;
  try {
    uint16_t st = make_check_unit(u, force);
    if (st & ust::IMAGE_VALID) make_build_unit(u);
    // Searches from the head of the list each time, because building one unit can add units or
    // mark others as pending.
    for (;;) {
      unit_record* next = nullptr;
      for (unit_record* x = unit_list; x; x = x->next)
        if (x->state & (ust::NEEDS_BUILD | ust::IMPL_PENDING)) {
          next = x;
          break;
        }
      if (!next) break;
      if (next->state & ust::NEEDS_BUILD)
        make_build_unit(next);
      else
        compile_unit_implementation(next);
    }
  } catch (const ImageRangeError&) {
    // outside every phase's recovery point: only a damaged image gets here
    unit_error(u, "unit image damaged while making %s", u->uname.c_str());
    // Drops the remaining work, so that no bit of this abandoned make is left pending.
    for (unit_record* x = unit_list; x; x = x->next) x->state &= ~(ust::NEEDS_BUILD | ust::IMPL_PENDING);
  }
  // Frees units this make did not touch. The scan restarts after each one because the freed
  // record's next link is gone.
  for (bool again = true; again;) {
    again = false;
    for (unit_record* x = unit_list; x; x = x->next)
      if (x != u && x != primary_unit && x->state == 0) {
        free_unit(x);
        again = true;
        break;
      }
  }
  g_base_symbols = prev_base;
  return compile_status;
}

bool write_unit_files() {
  bool ok = true;
  for (unit_record* u = unit_list; u; u = u->next) {
    if (!(u->state & ust::WRITE)) continue;
    // Cleared before the image is tested, so a unit that cannot be written is not tried again by a
    // later call.
    u->state &= ~ust::WRITE;
    Image* img = unit_image(u);
    if (!img || img->top() < hdr::SIZE || (img->u8(hdr::FLAGS) & hdr::FLAG_ERROR)) continue;
    std::vector<uint8_t> bytes = unit_file_bytes(*img);
    host::path_parts p = host::split_path(u->source_name);
    std::string name = make_output_name("", p.name + unit_file_extension());
    fil_tab_entry* e = fil_tab_open(nullptr, name);
    // Sizes the entry's buffer before the copy below fills it.
    fil_tab_reset_buffer(e, static_cast<uint32_t>(bytes.size()), false);
    std::memcpy(e->buffer, bytes.data(), bytes.size());
    if (!fil_tab_write(e)) {
      // Reported at once: at the end of a run the messages are printed already.
      report_write_failure(name.c_str());
      // The remaining unit files are still written; the failure only shows in the result.
      ok = false;
    }
    fil_tab_release(e);
  }
  return ok;
}

void make_finish() {
  // Must come first, because the images are released with the units and the table below.
  write_unit_files();
  primary_unit = nullptr;
  current_unit = nullptr;
  free_all_units();
  current_symbols = &global_symbols;
  undefine_all_symbols();
  fil_tab_purge();
  image_table().clear();
}

int frontend_make_entry(make_op op, const char* name, int force) {
  install_frontend_hooks();
  switch (op) {
    case make_op::finish: {
      // Called here for its result. The call inside make_finish then finds the WRITE bits cleared
      // and writes nothing.
      bool ok = write_unit_files();
      make_finish();
      return ok ? 1 : 0;
    }
    case make_op::setup_primary: {
      std::string n = name ? name : "";
      host::path_parts p = host::split_path(n);
      // The unit is known by the upper-case base name, while source_name keeps the path as given.
      unit_record* u = get_unit(upper_name(p.name));
      u->source_name = n;
      refresh_unit_paths(u);
      primary_unit = u;
      return 1;
    }
    case make_op::make_unit: {
      // No name means the primary unit. If none was set up, the last compile status is returned.
      unit_record* u = name ? get_unit(upper_name(name)) : primary_unit;
      if (!u) return compile_status;
      return make(u, force);
    }
  }
  return compile_status;
}

// Stores an identifier's offset in slot n of the SYSTEM block, which the size test requires to be
// complete already.
void bind_builtin_slot(int32_t n, uint32_t id_offset) {
  ScanState& s = scan();
  unit_record* u = compiling_unit();
  if (!u || u->uname != "SYSTEM" || cimg().top() < sys::BLOCK_END) {
    fe_error(s.token_position, "%%BUILTIN is allowed only in unit SYSTEM");
    return;
  }
  // Slot numbers count from 1, so both 0 and SLOT_COUNT + 1 are refused.
  if (n < 1 || n > static_cast<int32_t>(sys::SLOT_COUNT)) {
    fe_error(s.token_position, "Illegal built-in const #%d", n);
    return;
  }
  uint32_t slot = sys::slot(static_cast<uint32_t>(n));
  // Zero marks a free slot, and a slot can be filled only once.
  if (cimg().u32(slot)) {
    fe_error(s.token_position, "built_in const #%d already defined", n);
    return;
  }
  cimg().put_u32(slot, id_offset);
}

}  // namespace orvpc
