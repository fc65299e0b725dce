// Generator of random well-defined programs for the differential test
// against Free Pascal. Every integer location has a value domain that all
// writes respect; expressions carry an interval and the static type the
// compiler gives them, so that no operation overflows, divides by zero or
// leaves its result type, and signed/unsigned mixing never changes a value.
//
//   difftest_gen SEED [-drop ID,ID,...] [-nodes]
//
// prints the program of SEED. The program is built as a tree of numbered
// nodes (test procedures, statements, routines); -drop leaves the given
// nodes out (used by the reducer), -nodes lists the node numbers with
// their parents instead of the program.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using i64 = long long;

// A xorshift generator whose whole state is one 64-bit word. The same seed gives the same run of
// numbers, which is what lets a later run with -drop rebuild the same tree with the same node
// numbers.
struct rng {
  std::uint64_t s;
  // Xorshift cannot leave a zero state, so the added constant gives seed 0 a working start. The
  // odd multiplier spreads neighbouring seeds far apart.
  explicit rng(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ULL + 0x1234567ULL) {}
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  // Gives 0..n-1. For n of 1 or less it gives 0 without drawing, so the length of a list can be
  // passed straight in.
  int below(int n) { return n <= 1 ? 0 : static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  // Both ends are included. An empty or reversed range gives lo and draws nothing; some callers
  // rely on that, for instance with range(32, 10), which is 32.
  i64 range(i64 lo, i64 hi) {
    return hi <= lo ? lo : lo + static_cast<i64>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  bool chance(int percent) { return below(100) < percent; }
};

// ---- integer types as the compiler sees them
enum ity { SI8, SI16, SI32, U8, U16, U32, SI64 };
// The rows of the table below and of domains_of are looked up by the ity value, so all three must
// keep the same order. SI64 has to stay last because random_int_type draws from the six before it.
struct ity_info {
  const char* name;
  int size;
  bool is_unsigned;
  // For int64 these bounds stop at 2^62 on either side, short of the real type, so negating a
  // bound or adding a small number to it still fits i64.
  i64 lo, hi;
};
const ity_info ity_table[] = {
    {"shortint", 1, false, -128, 127},     {"smallint", 2, false, -32768, 32767},
    {"longint", 4, false, -2147483648LL, 2147483647LL}, {"byte", 1, true, 0, 255},
    {"word", 2, true, 0, 65535},           {"dword", 4, true, 0, 4294967295LL},
    {"int64", 8, false, -(1LL << 62), 1LL << 62},
};
// Parameterless functions are also called without "()".
constexpr bool bare_calls = true;

// The 32-bit limits, held as i64 so that comparisons with interval bounds take place in 64 bits.
const i64 S32_LO = -2147483648LL, S32_HI = 2147483647LL, U32_HI = 4294967295LL;

// value domains per integer type: the full range and narrower ones
struct domain {
  i64 lo, hi;
};
// First index is the ity, second is type::dom. Entry 0 is the widest domain of each type. Both
// int64 domains are symmetric around zero, and expr_of depends on that when it reduces a value
// with MOD.
const std::vector<domain> domains_of[] = {
    {{-128, 127}, {-50, 50}},
    {{-32768, 32767}, {-1000, 1000}},
    {{S32_LO, S32_HI}, {-100000, 100000}, {0, 1000}},
    {{0, 255}, {0, 100}},
    {{0, 65535}, {0, 1000}},
    {{0, U32_HI}, {0, 100000}},
    {{-(1LL << 40), 1LL << 40}, {-1000000, 1000000}},
};

// True when text names no variable or routine: the compiler folds it.
bool constant_text(const std::string& s) {
  // Words that leave a text constant when their operands are. A word not listed here, such as
  // int64 or abs, makes the whole text count as not constant even over literals.
  static const std::set<std::string> folded = {"chr", "ord", "mod", "div", "and", "or", "xor", "shl",
                                               "shr", "not", "length", "concat", "longint", "byte"};
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\'') {
      // Jumps past the closing quote. A doubled quote inside a literal simply reads as two
      // literals side by side. The literal must be closed.
      i = s.find('\'', i + 1) + 1;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(s[i]))) {
      size_t e = i;
      while (e < s.size() && std::isalnum(static_cast<unsigned char>(s[e]))) ++e;
      // Generated names are a letter stem plus a number, so a name like v12 is read as one word,
      // is not in the list and ends the scan.
      if (!folded.count(s.substr(i, e - i))) return false;
      i = e;
      continue;
    }
    ++i;
  }
  return true;
}

// ---- types of storage
struct record_type;
// One struct for all kinds; kind says which of the other members mean anything. Objects are held
// by generator::types_ and passed around as plain pointers. REC, ARR and SET types are told apart
// by address.
struct type {
  enum kind_t { INT, CHAR, BOOL, STR, REC, ARR, SET } kind = INT;
  // SET: elements slo..shi, characters when schar
  int slo = 0, shi = 0;
  // A character set is declared over the whole of char, but its elements are drawn and shown only
  // from slo..shi.
  bool schar = false;
  ity it = SI32;
  int dom = 0;      // index into domains_of[it]
  int strmax = 0;   // STR: maximum length, 255 for plain STRING
  // Only changes the printed name from dword to cardinal. same_type ignores it, so the two
  // spellings can stand for each other as VAR arguments.
  bool u32_cardinal = false;
  const record_type* rec = nullptr;
  // ARR
  int alo = 0, ahi = 0;
  // Arrays can hold records and records can hold arrays of integers. Elements and fields are made
  // before the type that uses them, so walking a type ends.
  const type* elem = nullptr;
  std::string name;  // declared name for REC and ARR
};

struct field {
  std::string name;
  const type* t;
};
struct record_type {
  std::vector<field> fields;
};

// For sets, records and arrays this is the stored name. An array declared inside a record has its
// full "array[..] of .." text as its name, so it prints correctly without a declaration of its
// own.
std::string type_text(const type* t) {
  switch (t->kind) {
    case type::INT: return t->u32_cardinal ? "cardinal" : ity_table[t->it].name;
    case type::CHAR: return "char";
    case type::BOOL: return "boolean";
    case type::STR: return t->strmax == 255 ? "string" : "string[" + std::to_string(t->strmax) + "]";
    default: return t->name;
  }
}

// Strict equality, needed for VAR arguments, where the routine writes through the parameter. The
// domain counts too: a byte kept in 0..100 handed to a parameter with domain 0..255 could come
// back as 200.
bool same_type(const type* a, const type* b) {
  if (a == b) return true;
  if (a->kind != b->kind) return false;
  switch (a->kind) {
    case type::INT: return a->it == b->it && a->dom == b->dom;
    case type::CHAR:
    case type::BOOL: return true;
    case type::STR: return a->strmax == b->strmax;
    default: return false;
  }
}

// ---- expressions
struct iexpr {
  // Source text, put in parentheses by the builders wherever an operator is applied, so it can be
  // pasted into a larger expression.
  std::string s;
  // Every value the text can take at run time lies in lo..hi. The bounds may be wider than what
  // really occurs but must not be narrower, since the overflow and division checks rest on them.
  i64 lo = 0, hi = 0;
  ity st = SI32;       // static type
  bool dword_typed() const { return st == U32; }
  // The text is a constant. binary_type treats constants differently from other operands and
  // refuses a pair of them.
  bool cnst = false;
  // The text is a plain reference to a variable, field or element. NOT is applied only to these,
  // and negation and ABS check it as well.
  bool designator = false;
  // the other compiler may compute it unsigned (64 bits wide): it must not
  // meet negative values
  bool fu = false;
};
struct sexpr {
  std::string s;
  // Bounds on the length. The lower one is at least 1 because generated programs keep every string
  // non-empty, and so "mod length(s)" has no zero divisor and s[1] exists.
  int lmin = 1, lmax = 1;
};

// ---- variables and scopes
struct var {
  std::string name;
  const type* t;
  bool readonly = false;  // loop counters
  bool hidden = false;    // loop counters outside their loops
  // Set while a loop runs on the counter, so that a nested loop picks another one. WHILE counters
  // stay hidden even then.
  bool busy = false;      // a loop counter in use
  bool param_const = false;
  // Nesting level of the declaring routine: 1 for a test procedure, 2 for a routine inside it.
  // writable compares it with the current level.
  int level = 0;
};

struct routine;
// Names known in one routine body, linked outwards through up. The objects live on the stack of
// test_proc, make_routine and program, so cur_ must be put back before those return.
struct scope {
  std::vector<var> vars;
  std::vector<const routine*> routines;
  scope* up = nullptr;
  int level = 0;
  bool may_write_outer = true;  // up-level writes allowed from here
  // Makes statement choose an assignment where it would otherwise produce output.
  bool in_function = false;
};

struct param {
  std::string name;
  const type* t;
  int mode;  // 0 value, 1 VAR, 2 CONST
};
// What a caller has to know of a finished routine. Calls are built from params by call_of.
struct routine {
  std::string name;
  std::vector<param> params;
  const type* result = nullptr;  // null: procedure
  bool pure = true;              // callable inside expressions
};

// ---- output tree
struct node {
  // Numbers are handed out in order of creation, from 1 for the root. A statement that is given up
  // after its node was made leaves a gap.
  int id = 0;
  int parent = 0;
  // When false, naming this node in -drop has no effect, though it still goes when a node above it
  // is dropped.
  bool droppable = true;
  // text lines and child positions: a line with child == nullptr is text
  struct part {
    std::string text;
    int indent = 0;
    std::unique_ptr<node> child;
  };
  // Text and children in output order, so a statement's nested parts sit between its opening and
  // closing lines.
  std::vector<part> parts;
  // emit hands it on to every line and child below. finish uses it to tell a variable's own lines
  // from real uses.
  std::string owner;  // declaration or initialisation of this variable
};

// Builds the tree in a single pass. Each random draw moves r_ on, so adding, removing or
// reordering a draw changes the program that a seed stands for.
class generator {
 public:
  explicit generator(std::uint64_t seed) : r_(seed) {}
  std::unique_ptr<node> program();

 private:
  rng r_;
  int next_id_ = 1;
  // One counter serves all stems, so a number occurs only once in the names made by fresh and no
  // two variables, fields or routines share a name. The lookup by name here and in finish relies
  // on it.
  int name_seq_ = 0;
  // Held through unique_ptr so that the plain pointers given out stay valid while the vector
  // grows.
  std::vector<std::unique_ptr<type>> types_;
  std::vector<std::unique_ptr<record_type>> records_;
  // Declared types to choose from. These lists do not own the objects; types_ does.
  std::vector<const type*> rec_types_, arr_types_, set_types_;
  std::vector<std::unique_ptr<routine>> routines_;
  scope* cur_ = nullptr;
  // Loops around the current statement. for_stmt and while_stmt give up at 2, which bounds the
  // running time of the generated program.
  int loop_depth_ = 0;
  // Statements left before only simple kinds are chosen. It is lowered for each finished statement
  // and may go below zero.
  int stmt_budget_ = 0;
  // with-bound records: fields visible by name
  struct with_frame {
    const record_type* rec;
    bool writable;
  };
  // Holds one frame at most, because with_stmt declines while it is not empty.
  std::vector<with_frame> withs_;

  std::vector<const type*> arr_by_index_;
  // Gives an array type a small number that fits into the candidate text. Entries are not removed,
  // so a number stays valid once it has been used.
  size_t arr_index(const type* t) {
    for (size_t i = 0; i < arr_by_index_.size(); ++i)
      if (arr_by_index_[i] == t) return i;
    arr_by_index_.push_back(t);
    return arr_by_index_.size() - 1;
  }
  std::string fresh(const char* stem) { return std::string(stem) + std::to_string(++name_seq_); }
  // The parent is used for its number only. The caller attaches the result with child, or throws
  // it away to give the statement up.
  std::unique_ptr<node> new_node(node* parent, bool droppable = true) {
    auto n = std::make_unique<node>();
    n->id = next_id_++;
    n->parent = parent ? parent->id : 0;
    n->droppable = droppable;
    return n;
  }
  static void line(node& n, int indent, std::string text) { n.parts.push_back({std::move(text), indent, nullptr}); }
  static void child(node& n, std::unique_ptr<node> c) { n.parts.push_back({"", 0, std::move(c)}); }

  const type* int_type(ity it, int dom) {
    auto t = std::make_unique<type>();
    t->kind = type::INT;
    t->it = it;
    t->dom = dom;
    // The draw happens only for U32, since the other types have a single spelling.
    t->u32_cardinal = it == U32 && r_.chance(30);
    types_.push_back(std::move(t));
    return types_.back().get();
  }
  // Also used to make throwaway patterns for collect, where only the kind matters. Each call adds
  // an object to types_.
  const type* simple_type(type::kind_t k, int strmax = 0) {
    auto t = std::make_unique<type>();
    t->kind = k;
    t->strmax = strmax;
    types_.push_back(std::move(t));
    return types_.back().get();
  }
  const type* random_int_type() {
    // Six leaves out SI64, which is handled by i64_expr and needs its own path everywhere.
    ity it = static_cast<ity>(r_.below(6));
    return int_type(it, r_.below(static_cast<int>(domains_of[it].size())));
  }
  const type* random_str_type() { return simple_type(type::STR, r_.chance(40) ? 255 : static_cast<int>(r_.range(1, 12))); }
  const type* random_scalar_type();
  const type* random_var_type();
  void declare_types(node& root);

  // expressions
  iexpr int_leaf(int depth);
  iexpr int_expr(int depth);
  iexpr i64_expr(int depth);
  iexpr int_binary(int depth);
  iexpr fit(iexpr e, i64 lo, i64 hi);
  iexpr int_const(i64 lo, i64 hi);
  std::string char_expr(int depth);
  std::string bool_expr(int depth);
  std::string set_expr(const type* t, int depth);
  std::string set_element(const type* t, int depth);
  std::string set_test(int depth);
  sexpr str_expr(int depth);
  std::string expr_of(const type* t, int depth);
  bool designator_of(const type* t, bool for_write, std::string& out, int depth);
  using cands = std::vector<std::pair<std::string, const type*>>;
  void collect(const type* t, bool for_write, cands& out, int depth);
  void collect_from(const std::string& base, const type* vt, const type* want, cands& out, int depth);
  std::pair<std::string, const type*> pick(cands& c, int depth);
  std::string index_for(const type* arr, int depth);
  std::string call_of(const routine* rt, int depth, std::set<std::string>* var_roots);

  // statements
  void statements(node& parent, int indent, int count, int depth);
  std::unique_ptr<node> statement(node& parent, int indent, int depth);
  std::unique_ptr<node> assignment(node& parent, int indent);
  std::unique_ptr<node> write_stmt(node& parent, int indent);
  std::unique_ptr<node> if_stmt(node& parent, int indent, int depth);
  std::unique_ptr<node> case_stmt(node& parent, int indent, int depth);
  var* free_counter(char kind);
  std::unique_ptr<node> for_stmt(node& parent, int indent, int depth);
  std::unique_ptr<node> while_stmt(node& parent, int indent, int depth);
  std::unique_ptr<node> with_stmt(node& parent, int indent, int depth);
  std::unique_ptr<node> call_stmt(node& parent, int indent);
  std::unique_ptr<node> incdec_stmt(node& parent, int indent);
  std::unique_ptr<node> include_stmt(node& parent, int indent);

  // declarations
  void declare_locals(node& owner, int indent, int count, std::vector<std::string>& inits);
  void init_var(const std::string& name, const type* t, std::vector<std::string>& out);
  std::unique_ptr<node> make_routine(node& parent, int indent, bool pure);
  std::unique_ptr<node> test_proc(node& parent, int k);
  void show_procs(node& root);
  void print_var(const std::string& name, const type* t, std::vector<std::string>& out, const std::string& tag);

  std::vector<var*> visible_vars();
  bool writable(const var& v) const;
};

// ------------------------------------------------------------ types

const type* generator::random_scalar_type() {
  // Sets count as scalars here, so they also turn up as record fields, array elements and
  // parameters.
  if (!set_types_.empty() && r_.chance(8)) return set_types_[r_.below(static_cast<int>(set_types_.size()))];
  if (r_.chance(6)) return int_type(SI64, r_.below(2));
  switch (r_.below(8)) {
    case 0: return simple_type(type::CHAR);
    case 1: return simple_type(type::BOOL);
    case 2: return random_str_type();
    default: return random_int_type();
  }
}

const type* generator::random_var_type() {
  int k = r_.below(10);
  if (k == 0 && !rec_types_.empty()) return rec_types_[r_.below(static_cast<int>(rec_types_.size()))];
  if (k == 1 && !arr_types_.empty()) return arr_types_[r_.below(static_cast<int>(arr_types_.size()))];
  return random_scalar_type();
}

// Sets come first, then records, then arrays, so that each type mentions only types already
// declared above it. It has to run before any variable is drawn, since the lists it fills are the
// source of structured types.
void generator::declare_types(node& root) {
  line(root, 0, "type");
  int nset = static_cast<int>(r_.range(1, 2));
  for (int i = 0; i < nset; ++i) {
    auto t = std::make_unique<type>();
    t->kind = type::SET;
    t->name = "TS" + std::to_string(i + 1);
    t->schar = r_.chance(40);
    static const int highs[] = {7, 31, 63, 200};
    // Characters run over 32..126, the same printable range that char_expr produces and that ord
    // is assumed to give.
    t->slo = t->schar ? 32 : 0;
    t->shi = t->schar ? 126 : highs[r_.below(4)];
    line(root, 2, t->name + (t->schar ? " = set of char;" : " = set of 0.." + std::to_string(t->shi) + ";"));
    // The plain pointer is taken before the move on the next line empties t.
    set_types_.push_back(t.get());
    types_.push_back(std::move(t));
  }
  int nrec = static_cast<int>(r_.range(1, 3));
  for (int i = 0; i < nrec; ++i) {
    auto rec = std::make_unique<record_type>();
    int nf = static_cast<int>(r_.range(2, 5));
    for (int f = 0; f < nf; ++f) rec->fields.push_back({fresh("f"), random_scalar_type()});
    if (r_.chance(40)) {
      auto at = std::make_unique<type>();
      at->kind = type::ARR;
      at->alo = static_cast<int>(r_.range(-2, 2));
      // From one to five elements. A bound may be negative, and a single element makes fit return
      // a constant index.
      at->ahi = at->alo + static_cast<int>(r_.range(0, 4));
      at->elem = random_int_type();
      // This array type has no name of its own, so its text is stored in its place and type_text
      // prints it in the field declaration.
      at->name = "array[" + std::to_string(at->alo) + ".." + std::to_string(at->ahi) + "] of " + type_text(at->elem);
      types_.push_back(std::move(at));
      rec->fields.push_back({fresh("f"), types_.back().get()});
    }
    auto t = std::make_unique<type>();
    t->kind = type::REC;
    t->rec = rec.get();
    t->name = "TR" + std::to_string(i + 1);
    std::string text = "  " + t->name + " = record";
    line(root, 0, text);
    for (const field& f : rec->fields) line(root, 4, f.name + ": " + type_text(f.t) + ";");
    line(root, 2, "end;");
    records_.push_back(std::move(rec));
    rec_types_.push_back(t.get());
    types_.push_back(std::move(t));
  }
  int narr = static_cast<int>(r_.range(1, 3));
  for (int i = 0; i < narr; ++i) {
    auto t = std::make_unique<type>();
    t->kind = type::ARR;
    t->alo = static_cast<int>(r_.range(-3, 3));
    t->ahi = t->alo + static_cast<int>(r_.range(0, 6));
    // At least one record type exists by now, so the index is valid.
    t->elem = r_.chance(30) ? rec_types_[r_.below(static_cast<int>(rec_types_.size()))] : random_scalar_type();
    t->name = "TA" + std::to_string(i + 1);
    line(root, 2, t->name + " = array[" + std::to_string(t->alo) + ".." + std::to_string(t->ahi) + "] of " +
                      type_text(t->elem) + ";");
    arr_types_.push_back(t.get());
    types_.push_back(std::move(t));
  }
}

// ------------------------------------------------------------ scopes

std::vector<var*> generator::visible_vars() {
  // Innermost scope first, and the first holder of a name wins, as in Pascal. The pointers refer
  // into the scopes' vectors and are valid until a variable is added there.
  std::vector<var*> out;
  std::set<std::string> seen;
  for (scope* s = cur_; s; s = s->up)
    for (var& v : s->vars)
      if (seen.insert(v.name).second) out.push_back(&v);
  return out;
}

bool generator::writable(const var& v) const {
  if (v.readonly || v.param_const) return false;
  if (v.level == cur_->level) return true;
  // an up-level write: every scope between must allow it
  for (scope* s = cur_; s && s->level > v.level; s = s->up)
    if (!s->may_write_outer) return false;
  return true;
}

// Wildcards for collect: any integer location, or any location at all.
const type any_int_marker{};
// The three wildcards have equal contents, so only their addresses tell them apart. Pass the
// object itself, not a copy.
const type any_marker{};
const type any_i64_marker{};

// A loose match for reading. Integers of up to 32 bits match whatever their width or domain, and
// strings match whatever their length; a caller that needs more must use the interval or
// same_type.
bool matches(const type* want, const type* vt) {
  if (want == &any_marker) return true;
  if (want == &any_int_marker) return vt->kind == type::INT && vt->it != SI64;
  if (want == &any_i64_marker) return vt->kind == type::INT && vt->it == SI64;
  // INT64 and the narrower integers do not stand in for each other, because int_expr assumes
  // 32-bit operands.
  if (want->kind == type::INT && vt->kind == type::INT && (want->it == SI64) != (vt->it == SI64)) return false;
  if (want->kind != vt->kind) return false;
  // Structured types must be the very same object, as Pascal assigns them by type name.
  return want->kind != type::REC && want->kind != type::ARR && want->kind != type::SET ? true : same_type(want, vt);
}

// Candidates keep a mark (\x01) where an index is still to be chosen.
void generator::collect_from(const std::string& base, const type* vt, const type* want, cands& out, int depth) {
  // A record or array is a candidate itself and is also searched for matching parts, so one
  // variable can give many entries.
  if (matches(want, vt)) out.emplace_back(base, vt);
  if (vt->kind == type::REC) {
    for (const field& f : vt->rec->fields) collect_from(base + "." + f.name, f.t, want, out, depth);
  } else if (vt->kind == type::ARR && depth < 3) {
    // Only a mark is placed, as in "v3[<mark>].f2", so that no random index is built for the many
    // candidates that are not picked. Elements are skipped from depth 3 on, which stops indices
    // from nesting without end.
    collect_from(base + "[\x01" + std::to_string(arr_index(vt)) + "\x02]", vt->elem, want, out, depth + 1);
  }
}

void generator::collect(const type* t, bool for_write, cands& out, int depth) {
  for (var* v : visible_vars()) {
    // A FOR counter is unhidden only inside its loop, so it can be read there, while writable
    // still refuses it.
    if (v->hidden || (for_write && !writable(*v))) continue;
    collect_from(v->name, v->t, t, out, depth);
  }
  // Fields opened by WITH are offered under their bare names, in addition to the full path found
  // above.
  for (const with_frame& w : withs_) {
    if (for_write && !w.writable) continue;
    for (const field& f : w.rec->fields) collect_from(f.name, f.t, t, out, depth);
  }
}

// Chooses one candidate and fills in its indices.
std::pair<std::string, const type*> generator::pick(cands& c, int depth) {
  // The list must not be empty; callers test that first.
  auto p = c[r_.below(static_cast<int>(c.size()))];
  std::string s;
  for (size_t i = 0; i < p.first.size(); ++i) {
    if (p.first[i] != '\x01') {
      s += p.first[i];
      continue;
    }
    size_t e = p.first.find('\x02', i);
    // The digits between the two marks are the number given by arr_index.
    const type* arr = arr_by_index_[std::stoul(p.first.substr(i + 1, e - i - 1))];
    s += index_for(arr, depth);
    // Continues at the closing mark, which the loop's own step then passes over. Text from
    // index_for is complete and is not scanned again.
    i = e;
  }
  p.first = s;
  return p;
}

// Returns false and leaves out untouched when nothing of the type is visible. With for_write, only
// locations that may be assigned are considered.
bool generator::designator_of(const type* t, bool for_write, std::string& out, int depth) {
  cands c;
  collect(t, for_write, c, depth);
  if (c.empty()) return false;
  out = pick(c, depth).first;
  return true;
}

// ------------------------------------------------------------ integer expressions

iexpr generator::int_const(i64 lo, i64 hi) {
  iexpr e;
  i64 v;
  // A quarter of the draws are small numbers, a quarter are the upper bound itself and half are
  // spread evenly, so that limits turn up often.
  switch (r_.below(4)) {
    case 0: v = r_.range(std::max<i64>(lo, 0), std::min<i64>(hi, 10)); break;
    case 1: v = hi; break;
    default: v = r_.range(lo, hi); break;
  }
  // The small-number case can leave the range when hi is negative: for -50..-5 it gives 0, which
  // is brought back to -50.
  if (v < lo || v > hi) v = lo;
  // A negative number needs parentheses to follow an operator, as in (a - (-5)).
  e.s = v < 0 ? "(" + std::to_string(v) + ")" : std::to_string(v);
  e.lo = e.hi = v;
  e.cnst = true;
  // Above 2147483647 the constant is typed as dword and counts as unsigned for the other compiler.
  e.st = v > S32_HI ? U32 : SI32;
  e.fu = v > S32_HI;
  return e;
}

std::string generator::index_for(const type* arr, int depth) {
  // A computed index is used only above depth 3, so index expressions inside index expressions
  // come to an end. fit then brings whatever was built within the bounds of the array.
  iexpr e = depth < 3 && r_.chance(60) ? int_expr(depth + 1) : int_const(arr->alo, arr->ahi);
  return fit(e, arr->alo, arr->ahi).s;
}

iexpr generator::int_leaf(int depth) {
  iexpr e;
  int k = r_.below(10);
  // Each source that turns out to be unavailable falls through to the next tests and finally to a
  // constant, so a leaf is always produced.
  if (k < 6) {
    cands c;
    collect(&any_int_marker, false, c, depth);
    if (!c.empty()) {
      auto p = pick(c, depth);
      e.s = p.first;
      // Since all writes keep to the domain, the declared domain can serve as the interval of a
      // variable.
      const domain& d = domains_of[p.second->it][p.second->dom];
      e.lo = d.lo;
      e.hi = d.hi;
      e.st = p.second->it;
      e.designator = true;
      e.fu = ity_table[e.st].is_unsigned;
      return e;
    }
  }
  if (k == 6 && depth < 4) {
    e.s = "ord(" + char_expr(depth + 1) + ")";
    // Holds because every character made by the generator is printable: literals, chr over 32..126
    // and the contents of strings.
    e.lo = 32;
    e.hi = 126;
    e.st = U8;
    e.fu = true;
    // ord of a literal is folded by the compiler and so has to count as a constant for
    // binary_type.
    e.cnst = constant_text(e.s);
    return e;
  }
  if (k == 7 && depth < 4) {
    sexpr s = str_expr(depth + 1);
    e.s = "length(" + s.s + ")";
    e.lo = s.lmin;
    e.hi = s.lmax;
    e.st = U8;
    e.fu = true;
    e.cnst = constant_text(e.s);
    return e;
  }
  if (k == 9 && depth < 3 && r_.chance(40)) {
    // a one-character literal is a character to the other compiler's POS
    sexpr a = str_expr(depth + 1), b = str_expr(depth + 1);
    if (a.lmax == 1 && constant_text(a.s)) a.s += " + 'q'";
    if (b.lmax == 1 && constant_text(b.s)) b.s += " + 'q'";
    e.s = "pos(" + a.s + ", " + b.s + ")";
    // 0 when the text is not found, and otherwise a position within a string of at most 255
    // characters.
    e.lo = 0;
    e.hi = 255;
    e.st = SI32;
    return e;
  }
  if (k == 8 && depth < 3) {
    std::vector<const routine*> fs;
    // Functions of all enclosing scopes are looked at. The one being built is not yet in any list,
    // so no function calls itself.
    for (scope* s = cur_; s; s = s->up)
      for (const routine* rt : s->routines)
        if (rt->pure && rt->result && rt->result->kind == type::INT) fs.push_back(rt);
    if (!fs.empty()) {
      const routine* rt = fs[r_.below(static_cast<int>(fs.size()))];
      e.s = call_of(rt, depth + 1, nullptr);
      // call_of gives an empty text when an argument could not be built; a constant takes its
      // place.
      if (e.s.empty()) return int_const(0, 20);
      const domain& d = domains_of[rt->result->it][rt->result->dom];
      e.lo = d.lo;
      e.hi = d.hi;
      e.st = rt->result->it;
      e.fu = ity_table[e.st].is_unsigned;
      return e;
    }
  }
  // Upper limits fitted to byte, word, longint and dword, so that constants of each width occur.
  switch (r_.below(5)) {
    case 0: return int_const(0, 255);
    case 1: return int_const(0, 65535);
    case 2: return int_const(0, S32_HI);
    case 3: return int_const(0, U32_HI);
    default: return int_const(0, 20);
  }
}

// The smallest number of the form 2^k - 1 that is not below v: 100 gives 127, 128 gives 255 and 0
// gives 0. It bounds OR and XOR, which cannot set a bit above the highest one of their operands.
i64 ceil_pow2_mask(i64 v) {
  i64 m = 0;
  while (m < v) m = m * 2 + 1;
  return m;
}

// The type the compiler gives a binary integer operation, or false when
// the operation is not safe to use.
bool binary_type(const std::string& op, const iexpr& a, const iexpr& b, ity& out) {
  bool bitwise = op == "and" || op == "or" || op == "xor";
  // Two constants would be folded at compile time under other rules than those modelled here.
  if (a.cnst && b.cnst) return false;
  if (a.cnst || b.cnst) {
    const iexpr& c = a.cnst ? a : b;
    const iexpr& x = a.cnst ? b : a;
    if (c.lo < 0) return false;
    // a constant above the LONGINT range reads as a small negative one when
    // it is sized to the other operand
    if (bitwise && c.lo > S32_HI) return false;
    if (bitwise) {
      const ity_info& xi = ity_table[x.st];
      i64 v = c.hi;
      // In a bitwise operation a small constant takes the size of the other operand. A byte with
      // 200 is computed as byte; a shortint with 200 comes out as SI8, whose limit is 127, and is
      // refused by the check at the end.
      if (xi.size == 1 && v <= 255)
        out = xi.is_unsigned ? U8 : SI8;
      else if (xi.size == 2 && v <= 65535)
        out = xi.is_unsigned ? U16 : SI16;
      else
        out = xi.is_unsigned ? U32 : SI32;
      return c.hi <= ity_table[out].hi;
    }
    // With a constant beside it, the other operand alone decides between dword and longint.
    out = x.dword_typed() ? U32 : SI32;
    return true;
  }
  // A dword with a longint is computed as longint. The caller then checks that the dword fits: one
  // kept in 0..100000 passes, one with the full range does not.
  out = a.dword_typed() && b.dword_typed() ? U32 : SI32;
  return true;
}

// Types below 32 bits are tested against the longint range, since arithmetic on them is done in
// longint.
bool in_type(const iexpr& e, ity t) {
  if (t == SI64) return e.lo >= ity_table[SI64].lo && e.hi <= ity_table[SI64].hi;
  if (t == U32) return e.lo >= 0 && e.hi <= U32_HI;
  return e.lo >= S32_LO && e.hi <= S32_HI;
}

iexpr generator::int_binary(int depth) {
  static const char* ops[] = {"+", "-", "*", "div", "mod", "and", "or", "xor", "shl", "shr"};
  // Operands and operator are drawn blindly and rejected when a rule is broken, then drawn afresh.
  // After six failures a plain leaf is returned.
  for (int attempt = 0; attempt < 6; ++attempt) {
    std::string op = ops[r_.below(10)];
    iexpr a = int_expr(depth + 1);
    iexpr b = int_expr(depth + 1);
    if (op == "shl" || op == "shr") {
      // A shifted value must not be negative, since shifting one would give different bits in
      // different widths.
      if (a.cnst || a.lo < 0) continue;
      // The count drawn before is replaced by one in a fixed range, either a constant or, now and
      // then, an expression fitted to it.
      b = int_const(0, op == "shl" ? 12 : 31);
      if (r_.chance(30) && depth < 3) b = fit(int_expr(depth + 1), 0, op == "shl" ? 8 : 31);
      iexpr e;
      e.st = ity_table[a.st].is_unsigned ? U32 : SI32;
      e.fu = a.fu;
      if (op == "shl") {
        e.lo = a.lo << b.lo;
        // Tests the largest value with the largest count by shifting the limit instead of the
        // value. With counts up to 8, a.hi may be at most 8388607.
        if (a.hi > (S32_HI >> b.hi)) continue;
        e.hi = a.hi << b.hi;
      } else {
        // Shifting right makes numbers smaller, so the lowest result comes from the largest count
        // and the highest from the smallest.
        e.lo = a.lo >> b.hi;
        e.hi = a.hi >> b.lo;
      }
      e.s = "(" + a.s + " " + op + " " + b.s + ")";
      return e;
    }
    // A divisor whose interval contains zero, for example -50..50, or that is exactly 1 is
    // replaced by a constant of at least 2. A range such as -10..-1 is kept.
    if ((op == "div" || op == "mod") && ((b.lo <= 0 && b.hi >= 0) || (b.lo == 1 && b.hi == 1))) {
      b = int_const(2, r_.chance(50) ? 10 : 100000);
      // The new divisor is a constant, and two constants are not allowed together.
      if (a.cnst) continue;
    }
    ity t;
    if (!binary_type(op, a, b, t)) continue;
    // Both operands must keep their value when converted to the type the operation is done in.
    if (!in_type(a, t) || !in_type(b, t)) continue;
    iexpr e;
    e.st = t;
    if (op == "+") {
      e.lo = a.lo + b.lo;
      e.hi = a.hi + b.hi;
    } else if (op == "-") {
      e.lo = a.lo - b.hi;
      e.hi = a.hi - b.lo;
    } else if (op == "*") {
      // A product of two dword values can reach almost 2^64, too much for i64, so the corners are
      // computed in 128 bits. Extremes of a product lie at corners of the two intervals.
      __int128 c[4] = {(__int128)a.lo * b.lo, (__int128)a.lo * b.hi, (__int128)a.hi * b.lo, (__int128)a.hi * b.hi};
      __int128 lo = c[0], hi = c[0];
      for (auto v : c) lo = std::min(lo, v), hi = std::max(hi, v);
      // A coarse limit that makes the casts below lossless; in_type applies the exact one later.
      if (lo < -((__int128)1 << 40) || hi > ((__int128)1 << 40)) continue;
      e.lo = static_cast<i64>(lo);
      e.hi = static_cast<i64>(hi);
    } else if (op == "div") {
      // -2147483648 div -1 has no 32-bit result.
      if (a.lo == S32_LO && b.lo <= -1 && b.hi >= -1) continue;
      // The divisor does not cross zero, so the corners bound the quotient. For -100..50 div 3..7
      // they are -33, -14, 16 and 7, giving -33..16.
      i64 c[4] = {a.lo / b.lo, a.lo / b.hi, a.hi / b.lo, a.hi / b.hi};
      e.lo = *std::min_element(c, c + 4);
      e.hi = *std::max_element(c, c + 4);
    } else if (op == "mod") {
      if (a.lo == S32_LO && b.lo <= -1 && b.hi >= -1) continue;
      // The remainder is smaller than the divisor and takes the sign of the dividend. For -5..100
      // mod 10, m is 9 and the result is -5..9.
      i64 m = std::max(std::llabs(b.lo), std::llabs(b.hi)) - 1;
      e.lo = a.lo >= 0 ? 0 : std::max(a.lo, -m);
      e.hi = a.hi <= 0 ? 0 : std::min(a.hi, m);
    } else {
      if (a.lo >= 0 && b.lo >= 0) {
        e.lo = 0;
        // AND cannot exceed the smaller operand. OR and XOR are bounded by the mask: 0..100 with
        // 0..1000 gives 0..1023.
        e.hi = op == "and" ? std::min(a.hi, b.hi) : ceil_pow2_mask(std::max(a.hi, b.hi));
      } else {
        // With a negative operand the result is bounded by two's complement numbers just wide
        // enough for both. For -128..127 with -50..50 the mask is 255 and the result -256..255.
        i64 m = ceil_pow2_mask(std::max({std::llabs(a.lo), std::llabs(a.hi), std::llabs(b.lo), std::llabs(b.hi)}));
        e.lo = -m - 1;
        e.hi = m;
      }
    }
    // This is where additions, subtractions and products that could overflow their type are
    // rejected.
    if (!in_type(e, t)) continue;
    // the other compiler computes with a DWORD operand unsigned (in 64 bits)
    if ((a.st == U32 || b.st == U32) && e.lo < 0) continue;
    // This rejects byte - byte over full domains, for example, because the lower bound is -255 and
    // the other compiler may compute the difference unsigned.
    if ((a.fu || b.fu) && (a.lo < 0 || b.lo < 0 || e.lo < 0)) continue;
    e.fu = a.fu || b.fu;
    e.s = "(" + a.s + " " + op + " " + b.s + ")";
    return e;
  }
  return int_leaf(depth + 1);
}

iexpr generator::int_expr(int depth) {
  // Depth 4 is the floor of the recursion, and above it about a third of the expressions end early
  // to keep the text short.
  if (depth >= 4 || r_.chance(35)) return int_leaf(depth);
  int k = r_.below(10);
  if (k < 7) return int_binary(depth);
  // The rest are unary forms of a. A break from the switch means the form is not allowed for this
  // operand, and a is returned unchanged.
  iexpr a = int_expr(depth + 1);
  iexpr e;
  switch (k) {
    case 7:  // negation
      // The negated value must fit longint, so a range that starts at -2147483648 is refused, as
      // are dwords above the longint limit.
      if (a.cnst || !in_type(a, SI32) || a.lo == S32_LO || (a.fu && !a.designator)) break;
      e.s = "(-" + a.s + ")";
      // Negation swaps the ends: -5..20 becomes -20..5.
      e.lo = -a.hi;
      e.hi = -a.lo;
      e.st = SI32;
      return e;
    case 8:  // NOT of a designator: the two compilers type other operands differently
      if (!a.designator) break;
      e.s = "(not " + a.s + ")";
      e.st = a.st;
      e.fu = a.fu;
      // For an unsigned operand NOT is the type's maximum minus the value, so a byte in 0..100
      // gives 155..255. For a signed one it is -x - 1.
      if (ity_table[a.st].is_unsigned) {
        i64 m = ity_table[a.st].hi;
        e.lo = m - a.hi;
        e.hi = m - a.lo;
      } else {
        e.lo = -a.hi - 1;
        e.hi = -a.lo - 1;
      }
      return e;
    default:
      if (a.cnst) break;
      if (r_.chance(50)) {
        if (ity_table[a.st].is_unsigned || a.lo == S32_LO) break;
        // the other compiler refuses ABS of unsigned-looking operands
        e.s = a.designator && !ity_table[a.st].is_unsigned ? "abs(" + a.s + ")" : "abs(longint(" + a.s + "))";
        // When the interval crosses zero the smallest result is 0, so -50..20 gives 0..50.
        e.lo = a.lo >= 0 ? a.lo : (a.hi <= 0 ? -a.hi : 0);
        e.hi = std::max(std::llabs(a.lo), std::llabs(a.hi));
        e.st = SI32;
        return e;
      }
      {
        i64 m = std::max(std::llabs(a.lo), std::llabs(a.hi));
        // 46340 squared is 2147395600 and still fits longint; 46341 squared is 2147488281 and does
        // not.
        if (m > 46340) break;
        e.s = "sqr(" + a.s + ")";
        e.lo = a.lo >= 0 ? a.lo * a.lo : (a.hi <= 0 ? a.hi * a.hi : 0);
        e.hi = m * m;
        e.st = ity_table[a.st].is_unsigned ? U32 : SI32;
        e.fu = a.fu;
        return e;
      }
  }
  return a;
}

// INT64 arithmetic: at least one operand of each operation is INT64, so
// that neither compiler computes it in 32 bits.
iexpr generator::i64_expr(int depth) {
  // Leaves may come back typed narrower than INT64. The caller has to look at st, as the operator
  // part below does.
  if (depth >= 4 || r_.chance(35)) {
    cands c;
    collect(&any_i64_marker, false, c, depth);
    if (!c.empty() && r_.chance(60)) {
      auto p = pick(c, depth);
      iexpr e;
      e.s = p.first;
      e.lo = domains_of[SI64][p.second->dom].lo;
      e.hi = domains_of[SI64][p.second->dom].hi;
      e.st = SI64;
      e.designator = true;
      return e;
    }
    if (r_.chance(30)) {
      iexpr e;
      i64 v = r_.range(0, 1LL << 40);
      e.s = std::to_string(v);
      e.lo = e.hi = v;
      // A constant that would fit 32 bits is not counted as INT64, so an operation that has only
      // this and a 32-bit operand still gets an int64 cast.
      e.st = v > U32_HI ? SI64 : SI32;
      e.cnst = true;
      return e;
    }
    iexpr e = int_expr(depth + 1);
    if (r_.chance(50)) {
      e.s = "int64(" + e.s + ")";
      e.st = SI64;
      e.cnst = false;
      e.designator = false;
      e.fu = false;
    }
    return e;
  }
  static const char* ops[] = {"+", "-", "*", "div", "mod"};
  for (int attempt = 0; attempt < 6; ++attempt) {
    std::string op = ops[r_.below(5)];
    iexpr a = i64_expr(depth + 1), b = i64_expr(depth + 1);
    if (a.cnst && b.cnst) continue;
    // Casting one operand is enough to make the whole operation 64 bits wide.
    if (a.st != SI64 && b.st != SI64) {
      a.s = "int64(" + a.s + ")";
      a.st = SI64;
    }
    // Refuses every divisor interval that touches -1, 0 or 1. Unlike int_binary, no other divisor
    // is put in; the attempt is simply repeated.
    if ((op == "div" || op == "mod") && b.lo <= 1 && b.hi >= -1) continue;
    // Bounds of operands may lie near 2^62, so sums and products are formed in 128 bits and tested
    // before being narrowed.
    __int128 lo, hi;
    if (op == "+") lo = (__int128)a.lo + b.lo, hi = (__int128)a.hi + b.hi;
    else if (op == "-") lo = (__int128)a.lo - b.hi, hi = (__int128)a.hi - b.lo;
    else if (op == "*") {
      __int128 c[4] = {(__int128)a.lo * b.lo, (__int128)a.lo * b.hi, (__int128)a.hi * b.lo, (__int128)a.hi * b.hi};
      lo = hi = c[0];
      for (auto v : c) lo = std::min(lo, v), hi = std::max(hi, v);
    } else if (op == "div") {
      i64 c[4] = {a.lo / b.lo, a.lo / b.hi, a.hi / b.lo, a.hi / b.hi};
      lo = *std::min_element(c, c + 4);
      hi = *std::max_element(c, c + 4);
    } else {
      i64 m = std::max(std::llabs(b.lo), std::llabs(b.hi)) - 1;
      lo = a.lo >= 0 ? 0 : std::max(a.lo, -m);
      hi = a.hi <= 0 ? 0 : std::min(a.hi, m);
    }
    if (lo < ity_table[SI64].lo || hi > ity_table[SI64].hi) continue;
    iexpr e;
    e.s = "(" + a.s + " " + op + " " + b.s + ")";
    e.lo = static_cast<i64>(lo);
    e.hi = static_cast<i64>(hi);
    e.st = SI64;
    return e;
  }
  // All attempts failed: a 32-bit expression is widened, which keeps the promise of an INT64
  // result for this path.
  iexpr e = int_expr(depth + 1);
  e.s = "int64(" + e.s + ")";
  e.st = SI64;
  e.cnst = e.designator = e.fu = false;
  return e;
}

// Maps e into lo..hi without changing it when it already fits.
iexpr generator::fit(iexpr e, i64 lo, i64 hi) {
  if (e.lo >= lo && e.hi <= hi) return e;
  // the other compiler mishandles X MOD 1 (it may drop X or clobber a register)
  if (lo == hi) return int_const(lo, hi);
  iexpr x = e;
  // The mask keeps the low 30 bits, which turns negative values into non-negative ones. After that
  // MOD gives a remainder that is not negative either.
  if (x.lo < 0) {
    // not 2147483647: the other compiler mis-stores (a XOR b) AND $7FFFFFFF
    x.s = "(" + e.s + " and 1073741823)";
    x.lo = 0;
    x.hi = 1073741823;
    x.st = SI32;
    x.fu = false;
    x.cnst = x.designator = false;
  }
  // Enough for targets such as 0..2147483647, which need no MOD after the mask.
  if (x.lo >= lo && x.hi <= hi) return x;
  // The number of values in the target. For 0..1000 into 32..126 it is 95, and the text becomes
  // ((x mod 95) + 32).
  i64 n = hi - lo + 1;
  // The modulus is capped at 2^31. Fitting a full dword to the full longint range then yields only
  // the lower half of the target, which still keeps to it.
  if (n > 2147483648LL) n = 2147483648LL;
  iexpr y;
  y.s = "(" + x.s + " mod " + std::to_string(n) + ")";
  y.st = x.dword_typed() ? U32 : SI32;
  y.fu = x.fu;
  y.lo = 0;
  y.hi = std::min(x.hi, n - 1);
  // Subtracting from an unsigned remainder could go below zero in unsigned arithmetic, so it is
  // made a longint first. A full dword into -50..50 becomes (longint(x mod 101) - 50).
  if (lo < 0 && (y.st == U32 || y.fu)) {
    // y.s already starts with a parenthesis, so the prefix turns it into a cast.
    y.s = "longint" + y.s;
    y.st = SI32;
    y.fu = false;
  }
  if (lo > 0) y.s = "(" + y.s + " + " + std::to_string(lo) + ")";
  if (lo < 0) y.s = "(" + y.s + " - " + std::to_string(-lo) + ")";
  y.lo += lo;
  y.hi += lo;
  return y;
}

// ------------------------------------------------------------ other expressions

// A character literal of c.
std::string char_text(char c) { return c == '\'' ? std::string("''''") : "'" + std::string(1, c) + "'"; }

// Seventy characters, a number repeated at the calls of below(70). The first 62 are letters and
// digits, which init_var relies on. There is no quote here, so no doubling is needed.
const char* const str_chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,-+*/#";

std::string char_literal(rng& r) {
  char c = str_chars[r.below(70)];
  return std::string("'") + c + "'";
}

std::string generator::char_expr(int depth) {
  int k = r_.below(6);
  std::string d;
  if (k < 2 && designator_of(simple_type(type::CHAR), false, d, depth)) return d;
  if (k == 2 && depth < 4) {
    // Kept to the printable range that int_leaf assumes for ord.
    iexpr e = fit(int_expr(depth + 1), 32, 126);
    return "chr(" + e.s + ")";
  }
  if (k == 3 && depth < 4) {
    cands c;
    // The length of 255 in the pattern does not limit the search, as matches accepts strings of
    // any maximum.
    collect(simple_type(type::STR, 255), false, c, depth);
    if (!c.empty()) {
      auto p = pick(c, depth);
      if (r_.chance(40)) return p.first + "[1]";
      // A non-negative number modulo the length lies in 0..length-1, so the index is in 1..length
      // whatever the current length is.
      iexpr ix = fit(int_expr(depth + 1), 0, S32_HI);
      return p.first + "[1 + (" + ix.s + " mod length(" + p.first + "))]";
    }
  }
  if (k == 4 && depth < 3) {
    for (scope* s = cur_; s; s = s->up)
      for (const routine* rt : s->routines)
        if (rt->pure && rt->result && rt->result->kind == type::CHAR && r_.chance(60)) {
          std::string c = call_of(rt, depth + 1, nullptr);
          if (!c.empty()) return c;
        }
  }
  return char_literal(r_);
}

std::string generator::bool_expr(int depth) {
  // From depth 4 on only a variable, a boolean constant or a comparison of integer leaves is
  // possible, which ends the recursion.
  int k = depth >= 4 ? r_.below(2) : r_.below(9);
  std::string d;
  switch (k) {
    case 0:
      if (designator_of(simple_type(type::BOOL), false, d, depth)) return d;
      return r_.chance(50) ? "true" : "false";
    case 1:
    case 2:
    case 3: {
      static const char* rel[] = {"=", "<>", "<", "<=", ">", ">="};
      iexpr a = int_expr(depth + 1), b = int_expr(depth + 1);
      // A comparison of two constants would be folded, so the right side is drawn again as a leaf,
      // which is a variable more often than not.
      if (a.cnst && b.cnst) b = int_leaf(4);
      // An operand the other compiler may treat as unsigned must not meet a negative one, so the
      // partner is mapped into 0..2147483647.
      if (a.fu && b.lo < 0) b = fit(b, 0, S32_HI);
      if (b.fu && a.lo < 0) a = fit(a, 0, S32_HI);
      // a constant above the LONGINT range makes the other side unsigned
      if ((a.cnst && a.lo > S32_HI && b.lo < 0) || (b.cnst && b.lo > S32_HI && a.lo < 0)) return "(" + a.s + " = " + a.s + ")";
      return "(" + a.s + " " + rel[r_.below(6)] + " " + b.s + ")";
    }
    case 4: {
      static const char* rel[] = {"=", "<>", "<", "<=", ">", ">="};
      return "(" + char_expr(depth + 1) + " " + rel[r_.below(6)] + " " + char_expr(depth + 1) + ")";
    }
    case 5:
      if (r_.chance(20)) {
        static const char* rel[] = {"=", "<>", "<", "<=", ">", ">="};
        return "(" + i64_expr(depth + 1).s + " " + rel[r_.below(6)] + " " + i64_expr(depth + 1).s + ")";
      }
      // Only when there is a set type, because set_test picks one without checking.
      if (!set_types_.empty() && r_.chance(50)) return set_test(depth);
      if (r_.chance(40)) {
        static const char* rel[] = {"=", "<>", "<", "<=", ">", ">="};
        return "(" + str_expr(depth + 1).s + " " + rel[r_.below(6)] + " " + str_expr(depth + 1).s + ")";
      }
      return "(not " + bool_expr(depth + 1) + ")";
    case 6:
      for (scope* s = cur_; s; s = s->up)
        for (const routine* rt : s->routines)
          if (rt->pure && rt->result && rt->result->kind == type::BOOL && r_.chance(60)) {
            std::string c = call_of(rt, depth + 1, nullptr);
            if (!c.empty()) return c;
          }
      [[fallthrough]];
    default: {
      static const char* ops[] = {"and", "or", "xor", "="};
      return "(" + bool_expr(depth + 1) + " " + ops[r_.below(4)] + " " + bool_expr(depth + 1) + ")";
    }
  }
}

sexpr generator::str_expr(int depth) {
  sexpr e;
  // From depth 3 on only a literal or a variable is left.
  int k = depth >= 3 ? r_.below(2) : r_.below(5);
  if (k == 1) {
    cands c;
    collect(simple_type(type::STR, 255), false, c, depth);
    if (!c.empty()) {
      auto p = pick(c, depth);
      e.s = p.first;
      e.lmin = 1;
      e.lmax = p.second->strmax;
      return e;
    }
  }
  if (k == 4 && r_.chance(50)) {
    cands c;
    collect(simple_type(type::STR, 255), false, c, depth);
    if (!c.empty()) {
      auto p = pick(c, depth);
      // At least one character is copied, from a start inside the string, so the copy is not
      // empty.
      iexpr n = fit(int_expr(depth + 1), 1, 20);
      e.s = "copy(" + p.first + ", 1 + (" + fit(int_expr(depth + 1), 0, S32_HI).s + " mod length(" + p.first +
            ")), " + n.s + ")";
      e.lmin = 1;
      // Neither the source's maximum nor the largest count can be exceeded.
      e.lmax = std::min<int>(p.second->strmax, 20);
      return e;
    }
  }
  if (k == 2 && r_.chance(25)) {
    e.s = char_expr(depth + 1) + " + " + (r_.chance(50) ? char_expr(depth + 1) : str_expr(depth + 1).s);
    // Both parts have at least one character. The upper bound is simply the longest string there
    // is.
    e.lmin = 2;
    e.lmax = 255;
    return e;
  }
  if (k == 2) {
    sexpr a = str_expr(depth + 1), b = str_expr(depth + 1);
    e.s = a.s + " + " + b.s;
    // A string holds at most 255 characters and a longer concatenation is cut off, so both bounds
    // are capped.
    e.lmin = std::min(255, a.lmin + b.lmin);
    e.lmax = std::min(255, a.lmax + b.lmax);
    if (r_.chance(30)) {
      sexpr c = str_expr(depth + 1);
      e.s = "concat(" + a.s + ", " + b.s + ", " + c.s + ")";
      // e already covers the first two parts, so only the third is added.
      e.lmin = std::min(255, e.lmin + c.lmin);
      e.lmax = std::min(255, e.lmax + c.lmax);
    }
    return e;
  }
  if (k == 3) {
    for (scope* s = cur_; s; s = s->up)
      for (const routine* rt : s->routines)
        if (rt->pure && rt->result && rt->result->kind == type::STR && r_.chance(60)) {
          e.s = call_of(rt, depth + 1, nullptr);
          // The call could not be built; e.s is empty again and the search goes on.
          if (e.s.empty()) continue;
          e.lmin = 1;
          e.lmax = rt->result->strmax;
          return e;
        }
  }
  int n = static_cast<int>(r_.range(1, 8));
  std::string lit = "'";
  for (int i = 0; i < n; ++i) {
    // A doubled quote is written as two characters but is one in the string, so n remains the
    // length.
    if (r_.chance(4))
      lit += "''";
    else
      lit += str_chars[r_.below(70)];
  }
  e.s = lit + "'";
  e.lmin = e.lmax = n;
  return e;
}

// Gives a text whose value can be stored in a location of type t. It is empty only when t is a
// record or array and no source is visible, so callers that may ask for those must test it.
std::string generator::expr_of(const type* t, int depth) {
  switch (t->kind) {
    case type::INT: {
      const domain& d = domains_of[t->it][t->dom];
      if (t->it == SI64) {
        iexpr e = i64_expr(depth);
        if (e.lo >= d.lo && e.hi <= d.hi) return e.s;
        // MOD keeps the sign of the dividend, so a modulus of d.hi + 1 gives -d.hi..d.hi, which is
        // the whole symmetric domain. For 1000000 the modulus is 1000001.
        return "(" + e.s + " mod " + std::to_string(d.hi + 1) + ")";
      }
      // Now and then a plain constant from the whole domain is used, so that its limits are stored
      // too.
      return fit(r_.chance(15) ? int_const(d.lo, d.hi) : int_expr(depth), d.lo, d.hi).s;
    }
    case type::CHAR: return char_expr(depth);
    case type::BOOL: return bool_expr(depth);
    case type::STR: return str_expr(depth).s;
    case type::SET: return set_expr(t, depth);
    default: {
      std::string d;
      if (t->kind == type::REC && r_.chance(50))
        for (scope* s = cur_; s; s = s->up)
          for (const routine* rt : s->routines)
            if (rt->pure && rt->result == t) {
              std::string c = call_of(rt, depth + 1, nullptr);
              if (!c.empty()) return c;
            }
      if (designator_of(t, false, d, depth)) return d;
      return "";
    }
  }
}

std::string generator::set_element(const type* t, int depth) {
  if (t->schar) return char_expr(depth + 1);
  // one element type for the other compiler, whatever the operands
  return "byte(" + fit(int_expr(depth + 1), t->slo, t->shi).s + ")";
}

std::string generator::set_expr(const type* t, int depth) {
  // From depth 3 on only a variable or a set constructor is built.
  int k = depth >= 3 ? r_.below(2) : r_.below(5);
  std::string d;
  if (k == 0 && designator_of(t, false, d, depth)) return d;
  if (k <= 1) {
    // at most one constant element: the other compiler refuses duplicates
    int n = r_.below(4);
    std::string c;
    bool had_const = false;
    for (int i = 0; i < n; ++i) {
      std::string e = set_element(t, depth);
      if (r_.chance(25)) e += ".." + set_element(t, depth);
      // byte(7) counts as constant because byte is one of the words constant_text accepts. A
      // second constant element is left out.
      if (constant_text(e)) {
        if (had_const) continue;
        had_const = true;
      }
      c += (c.empty() ? "" : ", ") + e;
    }
    return "[" + c + "]";
  }
  static const char* ops[] = {"+", "-", "*"};
  return "(" + set_expr(t, depth + 1) + " " + ops[r_.below(3)] + " " + set_expr(t, depth + 1) + ")";
}

// Needs at least one declared set type. Both sides use the same one.
std::string generator::set_test(int depth) {
  const type* t = set_types_[r_.below(static_cast<int>(set_types_.size()))];
  if (r_.chance(60)) return "(" + set_element(t, depth) + " in " + set_expr(t, depth + 1) + ")";
  static const char* rel[] = {"=", "<>", "<=", ">="};
  return "(" + set_expr(t, depth + 1) + " " + rel[r_.below(4)] + " " + set_expr(t, depth + 1) + ")";
}

// Argument list of a call. VAR arguments take writable designators of the
// very type; their roots are collected so that CONST arguments avoid them.
std::string generator::call_of(const routine* rt, int depth, std::set<std::string>* var_roots) {
  // The result is empty when some argument cannot be supplied, and the caller then does without
  // the call.
  std::string s = rt->name;
  if (rt->params.empty()) return s + (bare_calls ? (r_.chance(50) ? "" : "()") : "()");
  s += "(";
  std::set<std::string> roots;
  std::vector<std::string> args(rt->params.size());
  // VAR arguments first so that CONST ones can avoid their variables
  for (size_t i = 0; i < rt->params.size(); ++i) {
    const param& p = rt->params[i];
    if (p.mode != 1) continue;
    cands c;
    collect(p.t, true, c, depth);
    cands exact;
    // collect matches integers and strings loosely, while a VAR argument needs the same width,
    // domain and maximum length.
    for (auto& x : c)
      if (same_type(x.second, p.t)) exact.push_back(x);
    if (exact.empty()) return "";
    args[i] = pick(exact, depth).first;
    // The root is the leading name: "v7[2].f3" gives "v7". Any other part of v7 could overlap the
    // VAR argument.
    roots.insert(args[i].substr(0, args[i].find_first_of(".[")));
  }
  for (size_t i = 0; i < rt->params.size(); ++i) {
    const param& p = rt->params[i];
    if (p.mode == 1) continue;
    // Up to eight tries to find an argument that mentions none of the VAR roots. Value arguments
    // are held to this as well.
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::string a = expr_of(p.t, depth + 1);
      if (a.empty()) return "";
      bool clash = false;
      for (const std::string& rname : roots)
        if (a.find(rname) != std::string::npos) clash = true;
      if (!clash) {
        args[i] = a;
        break;
      }
    }
    // Every attempt clashed, so the call is given up.
    if (args[i].empty()) return "";
  }
  for (size_t i = 0; i < args.size(); ++i) s += (i ? ", " : "") + args[i];
  if (var_roots) *var_roots = roots;
  return s + ")";
}

// ------------------------------------------------------------ statements

std::unique_ptr<node> generator::assignment(node& parent, int indent) {
  auto n = new_node(&parent);
  cands c;
  collect(&any_marker, true, c, 1);
  if (c.empty()) return nullptr;
  auto p = pick(c, 1);
  // Replaces one existing character, so the length stays as it is.
  if (p.second->kind == type::STR && r_.chance(25)) {
    line(*n, indent, p.first + "[1 + (" + fit(int_expr(2), 0, S32_HI).s + " mod length(" + p.first + "))] := " +
                         char_expr(2) + ";");
    return n;
  }
  if (p.second->kind == type::STR && r_.chance(10)) {
    line(*n, indent, p.first + " := " + char_expr(2) + ";");
    return n;
  }
  // Only for plain STRING variables, the kind these routines take as VAR argument here.
  if (p.second->kind == type::STR && p.second->strmax == 255 && r_.chance(30)) {
    switch (r_.below(3)) {
      case 0:
        // The start lies in 2..length: with length 5 it is 2 + (x mod 4), that is 2..5. The first
        // character survives, so the string does not become empty, and the IF avoids a zero
        // divisor at length 1.
        line(*n, indent, "if length(" + p.first + ") > 1 then delete(" + p.first + ", 2 + (" +
                             fit(int_expr(2), 0, S32_HI).s + " mod (length(" + p.first + ") - 1)), " +
                             fit(int_expr(2), 1, 10).s + ");");
        break;
      case 1:
        line(*n, indent, "insert(" + str_expr(2).s + ", " + p.first + ", 1 + (" + fit(int_expr(2), 0, S32_HI).s +
                             " mod length(" + p.first + ")));");
        break;
      default: {
        iexpr v = int_expr(2);
        line(*n, indent, "str(" + v.s + (r_.chance(40) ? ":" + std::to_string(r_.range(1, 12)) : "") + ", " + p.first + ");");
        break;
      }
    }
    return n;
  }
  // expr_of has already brought the value into the domain of the target, so it can be stored as it
  // is.
  std::string e = expr_of(p.second, 1);
  if (e.empty()) return nullptr;
  line(*n, indent, p.first + " := " + e + ";");
  return n;
}

std::unique_ptr<node> generator::incdec_stmt(node& parent, int indent) {
  cands c;
  collect(&any_int_marker, true, c, 1);
  if (c.empty()) return nullptr;
  auto p = pick(c, 1);
  const domain& d = domains_of[p.second->it][p.second->dom];
  i64 k = r_.range(1, 5);
  auto n = new_node(&parent);
  if (r_.chance(50))
    line(*n, indent, "if " + p.first + " <= " + std::to_string(d.hi - k) + " then inc(" + p.first +
                         (k == 1 && r_.chance(50) ? "" : ", " + std::to_string(k)) + ");");
  else
    line(*n, indent, "if " + p.first + " >= " + (d.lo + k < 0 ? "(" + std::to_string(d.lo + k) + ")" : std::to_string(d.lo + k)) +
                         " then dec(" + p.first + (k == 1 && r_.chance(50) ? "" : ", " + std::to_string(k)) + ");");
  return n;
}

std::unique_ptr<node> generator::include_stmt(node& parent, int indent) {
  if (set_types_.empty()) return nullptr;
  const type* t = set_types_[r_.below(static_cast<int>(set_types_.size()))];
  std::string d;
  // Needs a writable variable of this very set type; otherwise the statement is given up.
  if (!designator_of(t, true, d, 1)) return nullptr;
  auto n = new_node(&parent);
  line(*n, indent, std::string(r_.chance(50) ? "include(" : "exclude(") + d + ", " + set_element(t, 1) + ");");
  return n;
}

std::unique_ptr<node> generator::write_stmt(node& parent, int indent) {
  auto n = new_node(&parent);
  std::string s = r_.chance(80) ? "writeln(" : "write(";
  int k = static_cast<int>(r_.range(1, 4));
  for (int i = 0; i < k; ++i) {
    if (i) s += ", ' ', ";
    switch (r_.below(5)) {
      case 0: s += char_expr(1); break;
      case 1: s += bool_expr(1); break;
      case 2: s += str_expr(1).s; break;
      case 3:
        if (r_.chance(30)) {
          s += i64_expr(1).s;
          break;
        }
        [[fallthrough]];
      default: s += int_expr(1).s; break;
    }
    // A field width, added to some values so that padding is compared as well.
    if (r_.chance(10)) s += ":" + std::to_string(r_.range(1, 12));
  }
  line(*n, indent, s + ");");
  return n;
}

std::unique_ptr<node> generator::if_stmt(node& parent, int indent, int depth) {
  auto n = new_node(&parent);
  line(*n, indent, "if " + bool_expr(1) + " then begin");
  statements(*n, indent + 2, static_cast<int>(r_.range(1, 3)), depth + 1);
  if (r_.chance(50)) {
    line(*n, indent, "end else begin");
    statements(*n, indent + 2, static_cast<int>(r_.range(1, 3)), depth + 1);
  }
  line(*n, indent, "end;");
  return n;
}

std::unique_ptr<node> generator::case_stmt(node& parent, int indent, int depth) {
  auto n = new_node(&parent);
  bool on_char = r_.chance(30);
  std::vector<std::pair<i64, i64>> labels;
  std::string sel;
  i64 lo, hi;
  if (on_char) {
    sel = char_expr(1);
    lo = 32;
    hi = 126;
  } else {
    iexpr e = int_expr(1);
    // Labels are taken from near the lower end of the selector's range, so a very wide selector
    // would hardly hit one. It is narrowed to 0..20 or 0..300.
    if (e.lo < -100000 || e.hi > 100000) e = fit(e, 0, r_.chance(50) ? 20 : 300);
    sel = e.s;
    // labels within the selector's own type: the compiler converts them to it
    lo = std::max(e.lo, ity_table[e.st].lo);
    hi = std::min(e.hi, ity_table[e.st].hi);
  }
  line(*n, indent, "case " + sel + " of");
  int arms = static_cast<int>(r_.range(1, 4));
  // Shared by all arms, since a value may label only one of them.
  std::set<i64> used;
  auto lit = [&](i64 v) {
    if (on_char) {
      char c = static_cast<char>(v);
      return c == '\'' ? std::string("''''") : std::string("'") + c + "'";
    }
    return std::to_string(v);
  };
  for (int a = 0; a < arms; ++a) {
    std::string lab;
    int nl = static_cast<int>(r_.range(1, 3));
    for (int l = 0; l < nl; ++l) {
      // Starts within the first 41 values of the range; a label range may reach up to five
      // further, but not past hi.
      i64 v = r_.range(lo, std::min(hi, lo + 40));
      i64 w = r_.chance(30) ? std::min(hi, v + r_.range(1, 5)) : v;
      bool clash = false;
      // Every value of the range is checked before any is recorded, so a rejected range leaves
      // used unchanged.
      for (i64 x = v; x <= w; ++x)
        if (used.count(x)) clash = true;
      if (clash) continue;
      for (i64 x = v; x <= w; ++x) used.insert(x);
      if (!lab.empty()) lab += ", ";
      lab += lit(v) + (w > v ? ".." + lit(w) : "");
    }
    if (lab.empty()) continue;
    // An arm cannot be dropped by itself, so a reduced CASE still has its arms. The statements
    // inside it can go one by one.
    auto arm = new_node(n.get(), false);
    line(*arm, indent + 2, lab + ": begin");
    statements(*arm, indent + 4, static_cast<int>(r_.range(1, 2)), depth + 1);
    line(*arm, indent + 2, "end;");
    child(*n, std::move(arm));
  }
  if (used.empty()) return nullptr;
  // Without an ELSE, a selector that meets no label just skips the statement.
  if (r_.chance(60)) {
    line(*n, indent, "else begin");
    statements(*n, indent + 2, static_cast<int>(r_.range(1, 2)), depth + 1);
    line(*n, indent, "end;");
  } else {
    line(*n, indent, "end;");
    return n;
  }
  line(*n, indent, "end;");
  return n;
}

// Looks in the current scope only. A routine that used a counter of its caller could disturb the
// loop it is called from.
var* generator::free_counter(char kind) {
  for (var& v : cur_->vars)
    if (v.readonly && v.hidden && !v.busy && v.name[0] == kind) return &v;
  return nullptr;
}

std::unique_ptr<node> generator::for_stmt(node& parent, int indent, int depth) {
  var* counter = loop_depth_ < 2 ? free_counter('i') : nullptr;
  if (!counter) return nullptr;
  auto n = new_node(&parent);
  const domain& d = domains_of[counter->t->it][counter->t->dom];
  // Both ends lie in lo..lo+12, so a loop makes at most 13 passes, and the values fit every
  // counter type: a shortint counter runs in -5..7.
  i64 lo = std::max<i64>(d.lo, -5);
  iexpr a = fit(int_expr(2), lo, lo + 6);
  iexpr b = fit(int_expr(2), lo, lo + 12);
  bool down = r_.chance(30);
  std::string name = counter->name;
  // For DOWNTO the two ends change places, so the end with the wider range remains the far one.
  line(*n, indent, "for " + name + " := " + (down ? b.s : a.s) + (down ? " downto " : " to ") + (down ? a.s : b.s) +
                       " do begin");
  // Marked before the body is built: busy keeps nested loops off the counter, and clearing hidden
  // lets the body read it.
  counter->busy = true;
  counter->hidden = false;
  ++loop_depth_;
  statements(*n, indent + 2, static_cast<int>(r_.range(1, 3)), depth + 1);
  if (r_.chance(20)) {
    // A node of its own, so the reducer can remove the jump and keep the loop.
    auto brk = new_node(n.get());
    line(*brk, indent + 2, "if " + bool_expr(2) + " then " + (r_.chance(50) ? "break;" : "continue;"));
    child(*n, std::move(brk));
  }
  --loop_depth_;
  line(*n, indent, "end;");
  // the loop variable is undefined after the loop: it is not read again
  counter = nullptr;
  for (var& v : cur_->vars)
    if (v.name == name) v.busy = false, v.hidden = true;
  return n;
}

std::unique_ptr<node> generator::while_stmt(node& parent, int indent, int depth) {
  var* counter = loop_depth_ < 2 ? free_counter('w') : nullptr;
  if (!counter) return nullptr;
  std::string name = counter->name;
  counter->busy = true;
  auto n = new_node(&parent);
  // The bound can be 0, in which case a WHILE body does not run, while a REPEAT body still runs
  // once.
  i64 k = r_.range(0, 8);
  line(*n, indent, name + " := 0;");
  std::string cond = name + " < " + std::to_string(k);
  if (r_.chance(50)) cond = "(" + cond + ") and " + bool_expr(2);
  bool rep = r_.chance(30);
  line(*n, indent, rep ? "repeat" : "while " + cond + " do begin");
  // The step is a line of the loop itself and not a child node, so dropping statements cannot take
  // it away and make the loop endless. Being hidden, the counter cannot be reset by the body.
  line(*n, indent + 2, name + " := " + name + " + 1;");
  ++loop_depth_;
  statements(*n, indent + 2, static_cast<int>(r_.range(1, 3)), depth + 1);
  --loop_depth_;
  line(*n, indent, rep ? "until " + name + " >= " + std::to_string(k) + ";" : "end;");
  for (var& v : cur_->vars)
    if (v.name == name) v.busy = false;
  return n;
}

std::unique_ptr<node> generator::with_stmt(node& parent, int indent, int depth) {
  if (rec_types_.empty() || !withs_.empty()) return nullptr;
  const type* t = rec_types_[r_.below(static_cast<int>(rec_types_.size()))];
  cands c;
  collect(t, false, c, 1);
  if (c.empty()) return nullptr;
  auto p = pick(c, depth);
  // Whether the fields may be assigned depends on the variable the record is part of. If that name
  // is not found, they count as read-only.
  std::string root = p.first.substr(0, p.first.find_first_of(".["));
  bool w = false;
  for (var* v : visible_vars())
    if (v->name == root) w = writable(*v);
  auto n = new_node(&parent);
  line(*n, indent, "with " + p.first + " do begin");
  // The frame exists only while the body is built, so bare field names are not used outside the
  // WITH.
  withs_.push_back({t->rec, w});
  statements(*n, indent + 2, static_cast<int>(r_.range(1, 3)), depth + 1);
  withs_.pop_back();
  line(*n, indent, "end;");
  return n;
}

std::unique_ptr<node> generator::call_stmt(node& parent, int indent) {
  std::vector<const routine*> ps;
  for (scope* s = cur_; s; s = s->up)
    for (const routine* rt : s->routines)
      if (!rt->result) ps.push_back(rt);
  if (ps.empty()) return nullptr;
  const routine* rt = ps[r_.below(static_cast<int>(ps.size()))];
  // A procedure may change outer variables, so a body that must not write them may not call one
  // either.
  if (!rt->pure && !cur_->may_write_outer) return nullptr;
  std::string s = call_of(rt, 1, nullptr);
  if (s.empty()) return nullptr;
  auto n = new_node(&parent);
  line(*n, indent, s + ";");
  return n;
}

std::unique_ptr<node> generator::statement(node& parent, int indent, int depth) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::unique_ptr<node> n;
    // Deep down, or once the budget is spent, only the first four kinds remain; they contain no
    // further statements, so the tree stays finite.
    int k = depth > 3 || stmt_budget_ <= 0 ? r_.below(4) : r_.below(12);
    switch (k) {
      case 0:
      case 1: n = assignment(parent, indent); break;
      // a function writes nothing: the other compiler may drop a call whose
      // value it does not need (x MOD 1)
      case 2: n = cur_->in_function ? assignment(parent, indent) : write_stmt(parent, indent); break;
      case 3:
        // About one in five is INCLUDE or EXCLUDE; the rest is shared evenly by INC/DEC and a
        // call.
        n = r_.chance(20)   ? include_stmt(parent, indent)
            : r_.chance(50) ? incdec_stmt(parent, indent)
                            : call_stmt(parent, indent);
        break;
      case 4: n = if_stmt(parent, indent, depth); break;
      case 5: n = case_stmt(parent, indent, depth); break;
      case 6: n = for_stmt(parent, indent, depth); break;
      case 7: n = while_stmt(parent, indent, depth); break;
      case 8: n = with_stmt(parent, indent, depth); break;
      case 9: n = call_stmt(parent, indent); break;
      default: n = assignment(parent, indent); break;
    }
    // Null means the kind is not possible here, for example a loop with no free counter. Another
    // one is drawn, up to ten times.
    if (n) {
      --stmt_budget_;
      return n;
    }
  }
  // The last resort, so that the result is not null and every BEGIN gets its statements.
  auto n = new_node(&parent);
  line(*n, indent, "writeln('-');");
  return n;
}

void generator::statements(node& parent, int indent, int count, int depth) {
  for (int i = 0; i < count; ++i) child(parent, statement(parent, indent, depth));
}

// ------------------------------------------------------------ declarations

void generator::show_procs(node& root) {
  // A set cannot be written directly, so each set type gets a procedure that writes its elements
  // in ascending order. print_var calls it by the name built here.
  for (const type* t : set_types_) {
    line(root, 0, "procedure show" + t->name + "(const s: " + t->name + ");");
    line(root, 2, t->schar ? "var e: char;" : "var e: longint;");
    line(root, 0, "begin");
    line(root, 2, std::string("for e := ") + (t->schar ? "' ' to '~'" : "0 to " + std::to_string(t->shi)) +
                      " do if e in s then write(e, ' ');");
    line(root, 2, "writeln;");
    line(root, 0, "end;");
  }
}

// Breaks records and arrays down to single assignments. Each begins with the variable's name,
// which the callers cut off again to find the owner.
void generator::init_var(const std::string& name, const type* t, std::vector<std::string>& out) {
  switch (t->kind) {
    case type::INT: {
      const domain& d = domains_of[t->it][t->dom];
      // One in five starts at an end of its domain. The others stay within -1000..1000, or the
      // part of it the domain allows.
      i64 v = r_.chance(20) ? (r_.chance(50) ? d.lo : d.hi) : r_.range(std::max<i64>(d.lo, -1000), std::min<i64>(d.hi, 1000));
      out.push_back(name + " := " + std::to_string(v) + ";");
      break;
    }
    case type::CHAR: out.push_back(name + " := " + char_literal(r_) + ";"); break;
    case type::BOOL: out.push_back(name + std::string(r_.chance(50) ? " := true;" : " := false;")); break;
    case type::SET: {
      std::string c;
      int n = r_.below(4);
      std::set<i64> seen;
      for (int i = 0; i < n; ++i) {
        i64 a = r_.range(t->slo, t->shi);
        // A value drawn twice is listed once.
        if (!seen.insert(a).second) continue;
        std::string e = t->schar ? char_text(static_cast<char>(a)) : std::to_string(a);
        c += (c.empty() ? "" : ", ") + e;
      }
      out.push_back(name + " := [" + c + "];");
      break;
    }
    case type::STR: {
      // At least one character, which establishes the rule that strings are not empty, and no more
      // than the type can hold.
      int n = static_cast<int>(r_.range(1, std::min(t->strmax, 10)));
      std::string lit;
      for (int i = 0; i < n; ++i) lit += str_chars[r_.below(62)];
      out.push_back(name + " := '" + lit + "';");
      break;
    }
    case type::REC:
      for (const field& f : t->rec->fields) init_var(name + "." + f.name, f.t, out);
      break;
    case type::ARR:
      for (int i = t->alo; i <= t->ahi; ++i) init_var(name + "[" + std::to_string(i) + "]", t->elem, out);
      break;
  }
}

// Walks a value in the same way as init_var and writes one line per scalar, each with its full
// path, so a difference points to a single location.
void generator::print_var(const std::string& name, const type* t, std::vector<std::string>& out,
                          const std::string& tag) {
  switch (t->kind) {
    case type::REC:
      for (const field& f : t->rec->fields) print_var(name + "." + f.name, f.t, out, tag);
      break;
    case type::ARR:
      for (int i = t->alo; i <= t->ahi; ++i) print_var(name + "[" + std::to_string(i) + "]", t->elem, out, tag);
      break;
    case type::SET:
      out.push_back("write('" + tag + " " + name + " '); show" + t->name + "(" + name + ");");
      break;
    default: out.push_back("writeln('" + tag + " " + name + " ', " + name + ");"); break;
  }
}

// Declares count locals in the current scope with their VAR lines (owned by
// the variable) in owner; their initialisations go to inits.
void generator::declare_locals(node& owner, int indent, int count, std::vector<std::string>& inits) {
  line(owner, indent, "var");
  for (int i = 0; i < count; ++i) {
    var v;
    v.t = random_var_type();
    v.name = fresh("v");
    v.level = cur_->level;
    // Not droppable: declarations are removed by finish, and only when the variable is no longer
    // used.
    auto d = new_node(&owner, false);
    d->owner = v.name;
    line(*d, indent + 2, v.name + ": " + type_text(v.t) + ";");
    child(owner, std::move(d));
    init_var(v.name, v.t, inits);
    cur_->vars.push_back(v);
  }
  // loop counters
  for (int i = 0; i < 4; ++i) {
    var v;
    v.name = fresh(i < 2 ? "i" : "w");
    v.t = int_type(i < 2 ? static_cast<ity>(r_.below(6)) : SI32, 0);
    // The unsigned types are those whose widest domain starts at 0. Half of their counters get the
    // narrower domain.
    if (i < 2 && domains_of[v.t->it][0].lo == 0 && r_.chance(50)) v.t = int_type(v.t->it, 1);
    v.readonly = true;
    v.hidden = true;
    v.level = cur_->level;
    auto d = new_node(&owner, false);
    d->owner = v.name;
    line(*d, indent + 2, v.name + ": " + type_text(v.t) + ";");
    child(owner, std::move(d));
    cur_->vars.push_back(v);
  }
}

std::unique_ptr<node> generator::make_routine(node& parent, int indent, bool pure) {
  auto rt = std::make_unique<routine>();
  rt->name = fresh(pure ? "fn" : "pr");
  rt->pure = pure;
  int np = static_cast<int>(r_.range(0, 3));
  bool has_const = false;
  for (int i = 0; i < np; ++i) {
    param p;
    p.name = fresh("p");
    p.t = r_.chance(20) && !rec_types_.empty() ? rec_types_[r_.below(static_cast<int>(rec_types_.size()))]
                                               : random_scalar_type();
    // Strings are passed as plain STRING, as a length in brackets is not allowed in a parameter
    // list.
    if (p.t->kind == type::STR) p.t = simple_type(type::STR, 255);
    // A function takes no VAR parameters, which belongs to its being free of side effects.
    p.mode = pure ? (r_.chance(30) ? 2 : 0) : r_.below(3);
    has_const |= p.mode == 2;
    rt->params.push_back(p);
  }
  if (pure) {
    int k = r_.below(6);
    rt->result = k == 0 ? simple_type(type::CHAR)
                 : k == 1 ? simple_type(type::BOOL)
                 : k == 2 ? simple_type(type::STR, 255)
                 : k == 3 && !rec_types_.empty() ? rec_types_[r_.below(static_cast<int>(rec_types_.size()))]
                          : random_int_type();
  }
  auto n = new_node(&parent);
  std::string head = std::string(pure ? "function " : "procedure ") + rt->name;
  if (!rt->params.empty()) {
    head += "(";
    for (size_t i = 0; i < rt->params.size(); ++i) {
      const param& p = rt->params[i];
      head += (i ? "; " : "") + std::string(p.mode == 1 ? "var " : p.mode == 2 ? "const " : "") + p.name + ": " +
              type_text(p.t);
    }
    head += ")";
  }
  // Results come from the same type_text as variables, so they are written as a single type name.
  if (rt->result) head += ": " + type_text(rt->result);
  line(*n, indent, head + ";");
  scope s;
  s.up = cur_;
  s.level = cur_->level + 1;
  // A CONST parameter may be passed by reference, so writing the variable behind it would change
  // it during the call. Such procedures and all functions are kept from writing outer variables.
  s.may_write_outer = !pure && !has_const;
  s.in_function = pure || cur_->in_function;
  for (const param& p : rt->params) {
    var v;
    v.name = p.name;
    v.t = p.t;
    v.param_const = p.mode == 2;
    v.level = s.level;
    s.vars.push_back(v);
  }
  scope* saved = cur_;
  cur_ = &s;
  std::vector<std::string> inits;
  std::string resname;
  if (rt->result) {
    // The result is built up in an ordinary local, so the body can read and write it freely
    // without the function name being taken for a call.
    var v;
    v.name = fresh("res");
    v.t = rt->result;
    v.level = s.level;
    s.vars.push_back(v);
    resname = v.name;
  }
  // This writes the VAR line; the declaration of the result variable follows as its last entry.
  declare_locals(*n, indent + 2, static_cast<int>(r_.range(0, 3)), inits);
  if (rt->result) {
    auto d = new_node(n.get(), false);
    d->owner = resname;
    line(*d, indent + 4, resname + ": " + type_text(rt->result) + ";");
    child(*n, std::move(d));
    init_var(resname, rt->result, inits);
  }
  line(*n, indent, "begin");
  for (const std::string& i : inits) {
    auto in = new_node(n.get(), false);
    // "v5[2] := 0;" belongs to v5. All initialisations of a variable thus vanish together with its
    // declaration.
    in->owner = i.substr(0, i.find_first_of(".[ "));
    line(*in, indent + 2, i);
    child(*n, std::move(in));
  }
  int saved_budget = stmt_budget_;
  // A small budget of its own, so that routines stay short. The caller's budget is put back
  // afterwards.
  stmt_budget_ = 4;
  auto saved_withs = std::move(withs_);
  withs_.clear();
  statements(*n, indent + 2, static_cast<int>(r_.range(1, 4)), 2);
  withs_ = std::move(saved_withs);
  stmt_budget_ = saved_budget;
  if (rt->result) {
    auto fin = new_node(n.get(), false);
    // Has no owner, so this line counts as a use and keeps the result variable with its
    // declaration.
    line(*fin, indent + 2, rt->name + " := " + resname + ";");
    child(*n, std::move(fin));
  }
  line(*n, indent, "end;");
  // Has to happen before s goes out of scope, and before the routine is added to the scope that
  // encloses it.
  cur_ = saved;
  // Registered only now, after its body is complete. Routines can therefore call just those
  // declared before them, and there is no recursion.
  cur_->routines.push_back(rt.get());
  routines_.push_back(std::move(rt));
  return n;
}

std::unique_ptr<node> generator::test_proc(node& parent, int k) {
  auto n = new_node(&parent);
  std::string name = "t" + std::to_string(k);
  line(*n, 0, "procedure " + name + ";");
  scope s;
  s.up = cur_;
  s.level = 1;
  cur_ = &s;
  std::vector<std::string> inits;
  declare_locals(*n, 2, static_cast<int>(r_.range(3, 9)), inits);
  int nr = static_cast<int>(r_.range(0, 3));
  // Made after the locals, so routines can read these and, if allowed, write them. Later routines
  // can also call earlier ones.
  for (int i = 0; i < nr; ++i) child(*n, make_routine(*n, 2, r_.chance(55)));
  line(*n, 0, "begin");
  // All variables are set before the first statement, so nothing undefined is read, not even by
  // the nested routines.
  for (const std::string& i : inits) {
    auto in = new_node(n.get(), false);
    in->owner = i.substr(0, i.find_first_of(".[ "));
    line(*in, 2, i);
    child(*n, std::move(in));
  }
  stmt_budget_ = 12;
  statements(*n, 2, static_cast<int>(r_.range(4, 10)), 1);
  std::vector<std::string> prints;
  // The final values are the main thing to compare. Loop counters are left out, since they may be
  // undefined after a loop.
  for (const var& v : s.vars)
    if (!v.readonly) print_var(v.name, v.t, prints, name);
  for (const std::string& p : prints) {
    auto pn = new_node(n.get());
    line(*pn, 2, p);
    child(*n, std::move(pn));
  }
  line(*n, 0, "end;");
  cur_ = s.up;
  return n;
}

std::unique_ptr<node> generator::program() {
  auto root = new_node(nullptr, false);
  line(*root, 0, "program dt;");
  declare_types(*root);
  show_procs(*root);
  // Holds no variables, so test procedures do not influence one another.
  scope global;
  cur_ = &global;
  int nt = static_cast<int>(r_.range(4, 8));
  for (int k = 1; k <= nt; ++k) child(*root, test_proc(*root, k));
  line(*root, 0, "begin");
  for (int k = 1; k <= nt; ++k) {
    // Calls are nodes apart from the procedures. To drop a procedure, its call must be dropped
    // too.
    auto c = new_node(root.get());
    line(*c, 2, "t" + std::to_string(k) + ";");
    child(*root, std::move(c));
  }
  line(*root, 0, "end.");
  // cur_ pointed to a local of this function.
  cur_ = nullptr;
  return root;
}

// ------------------------------------------------------------ emission

struct emitted {
  std::string text;
  std::string owner;
};

void emit(const node& n, const std::set<int>& drop, std::vector<emitted>& out, const std::string& owner) {
  // A dropped node takes its whole subtree with it. The tree was built in full beforehand, so the
  // numbers of the others do not depend on what is dropped.
  if (drop.count(n.id) && n.droppable) return;
  // A node without an owner takes the one of the node around it.
  std::string own = n.owner.empty() ? owner : n.owner;
  for (const node::part& p : n.parts) {
    if (p.child)
      emit(*p.child, drop, out, own);
    else
      out.push_back({std::string(static_cast<size_t>(p.indent), ' ') + p.text, own});
  }
}

// Matches whole words only, so "v1" is not found in "v12". A hit inside a quoted text counts as
// well, which can only keep a variable longer.
bool mentions(const std::string& text, const std::string& name) {
  size_t pos = 0;
  while ((pos = text.find(name, pos)) != std::string::npos) {
    bool left = pos == 0 || !(std::isalnum(static_cast<unsigned char>(text[pos - 1])) || text[pos - 1] == '_');
    size_t e = pos + name.size();
    bool right = e >= text.size() || !(std::isalnum(static_cast<unsigned char>(text[e])) || text[e] == '_');
    if (left && right) return true;
    pos = e;
  }
  return false;
}

// Drops the declarations and initialisations of variables that nothing
// else mentions any more.
std::string finish(std::vector<emitted> lines) {
  // Works on the flat list of lines and repeats until a pass removes nothing.
  for (bool changed = true; changed;) {
    changed = false;
    std::set<std::string> owners;
    for (const emitted& l : lines)
      if (!l.owner.empty()) owners.insert(l.owner);
    for (const std::string& o : owners) {
      bool used = false;
      // The variable's own declaration and initialisations do not count as uses.
      for (const emitted& l : lines)
        if (l.owner != o && mentions(l.text, o)) used = true;
      if (used) continue;
      lines.erase(std::remove_if(lines.begin(), lines.end(), [&](const emitted& l) { return l.owner == o; }),
                  lines.end());
      changed = true;
    }
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    // an empty VAR section is left out
    std::string t = lines[i].text;
    if (t.find_first_not_of(' ') != std::string::npos && t.substr(t.find_first_not_of(' ')) == "var") {
      size_t ind = t.find_first_not_of(' ');
      // The section is kept if the next line is a declaration: indented deeper, owned by a
      // variable and with a colon. A BEGIN or a routine header fails this.
      bool has = i + 1 < lines.size() && lines[i + 1].text.find_first_not_of(' ') > ind &&
                 !lines[i + 1].owner.empty() && lines[i + 1].text.find(':') != std::string::npos;
      if (!has) continue;
    }
    out += t + "\n";
  }
  return out;
}

// Prints "id parent" for every node the reducer may drop, parents first.
void list_nodes(const node& n) {
  // The root and other fixed nodes are not listed, though their numbers can appear as parents.
  if (n.droppable) std::printf("%d %d\n", n.id, n.parent);
  for (const node::part& p : n.parts)
    if (p.child) list_nodes(*p.child);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: difftest_gen SEED [-drop ID,...] [-nodes]\n");
    return 2;
  }
  // Text that is not a number is read as 0.
  std::uint64_t seed = std::strtoull(argv[1], nullptr, 10);
  std::set<int> drop;
  bool nodes = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-nodes") {
      nodes = true;
    } else if (a == "-drop" && i + 1 < argc) {
      std::stringstream ss(argv[++i]);
      std::string item;
      while (std::getline(ss, item, ','))
        if (!item.empty()) drop.insert(std::atoi(item.c_str()));
    } else {
      std::fprintf(stderr, "difftest_gen: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  generator g(seed);
  std::unique_ptr<node> root = g.program();
  // The list covers the full tree; any -drop given with it is ignored.
  if (nodes) {
    list_nodes(*root);
    return 0;
  }
  std::vector<emitted> lines;
  emit(*root, drop, lines, "");
  std::fputs(finish(std::move(lines)).c_str(), stdout);
  return 0;
}
