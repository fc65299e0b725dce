// Type parser, records and procedure types, parsed from source text in an
// image that holds the built-in block of SYSTEM; constant expressions go
// through the expression parser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "frontend/ident.h"
#include "frontend/type_parser.h"
#include "frontend/types.h"
#include "image_fixture.h"
#include "parse_fixture.h"

namespace orvpc {

namespace {

// Parses type definitions from short texts and inspects the descriptors they leave in a SYSTEM
// image, or the message that stopped the parse. type_of() demands a complete parse and
// failure_of() a stopped one; the remaining helpers read descriptor fields, follow references and
// set up identifiers. Identifiers declared by one text stay visible to later texts of the same
// test, so the order of statements inside a test matters. Scanner switches, enumeration size and
// parser state are shared globals, which the fixture saves or resets around each test. A derived
// fixture adds helpers for procedure headings.
class orvpc_frontend_types : public test::ImageFixture {
 protected:
  void SetUp() override {
    ImageFixture::SetUp();
    start_image("SYSTEM");
    saved_switches_ = scan().switches;
    saved_enum_size_ = scan().enum_size;
    // The parser state can hold offsets of unresolved pointers. These refer to one test's image,
    // so the state is cleared here and again in TearDown to keep them out of the next test.
    type_parser_state() = TypeParserState{};
  }
  void TearDown() override {
    scan().switches = saved_switches_;
    scan().enum_size = saved_enum_size_;
    type_parser_state() = TypeParserState{};
    ImageFixture::TearDown();
  }

  // Points the scanner at `text` and reads its first token.
  void source(const std::string& text) { test::scan_source(text_, text); }
  // Checks that the whole text was consumed; a parse that ended early would otherwise pass as a
  // shorter type. The nested form is the entry that accepts open arrays.
  EntryRef type_of(const std::string& text, bool nested = false) {
    source(text);
    EntryRef t = nested ? parse_type_nested() : parse_type();
    EXPECT_EQ(scan().kind, TK_EOF) << text;
    return t;
  }
  // The first message of a parse that is expected to stop.
  std::string failure_of(const std::string& text, bool nested = false) {
    // Reading the first token happens inside the callback too, so an error raised by the scanner
    // is caught in the same way as one from the parser.
    return test::stop_message(sink_, [&] {
      source(text);
      nested ? parse_type_nested() : parse_type();
    });
  }
  std::string messages() const { return test::plain_messages(sink_); }
  const Image& img() const { return cimg(); }
  uint8_t kind(EntryRef t) { return type_kind(t); }
  // Reads from the image the type belongs to, which need not be the one being built.
  uint32_t field(EntryRef t, uint32_t off) { return type_image(t).u32(t.offs + off); }
  EntryRef ref(EntryRef t, uint32_t off) { return load_ref(type_image(t), t.offs + off); }
  // Field offset and type size of the named record field.
  std::pair<uint32_t, uint32_t> record_field(EntryRef rec, const char* name) {
    // The search takes its name from the current identifier, so this must be set first. Names are
    // given in capitals, although the sources write them in small letters.
    set_current_identifier(name);
    uint32_t f = record_find_field(rec);
    EXPECT_NE(f, 0u) << name;
    // A missing field yields values that match no expected offset or size, so the caller's own
    // comparison fails as well.
    if (!f) return {~0u, ~0u};
    return {img().u32(f + rf::OFFSET), type_size(load_ref(img(), f + rf::TYPE))};
  }
  // An empty EntryRef is used for a type whose definition is still open; its flags then say so.
  uint32_t declare_type(const char* name, uint32_t flags, EntryRef t) {
    uint32_t e = declare(name, flags);
    store_ref(cimg(), e + idf::TYPE, t);
    return e;
  }

  // Belongs to the fixture, so the text is still there when the scanner goes on reading after
  // source() has returned.
  std::string text_;
  uint32_t saved_switches_ = 0;
  uint8_t saved_enum_size_ = 1;
};

TEST_F(orvpc_frontend_types, SimpleKindsAndTheirSizes) {
  // Sizes follow from the bounds: STRING[10] adds a length byte, 8..23 has 16 members at one bit
  // each and takes 2 bytes, 3..300 no longer fits a byte, and the two-dimensional array takes 3 *
  // 2 * 2 = 12.
  struct {
    const char* text;
    uint8_t kind;
    uint32_t size;
  } cases[] = {
      {"STRING[10]", TYPE_STRING, 11},
      {"SET OF BYTE", TYPE_SET, 32},
      {"SET OF 8..23", TYPE_SET, 2},
      {"FILE OF LONGINT", TYPE_FILE, 286},
      {"^LONGINT", TYPE_POINTER, 4},
      {"ARRAY [1..3, 0..1] OF WORD", TYPE_ARRAY, 12},
      {"PACKED ARRAY [0..9] OF CHAR", TYPE_ARRAY, 10},
      {"3..300", TYPE_ORDINAL, 2},
      {"'0'..'9'", TYPE_ORDINAL, 1},  // one-character literals are characters
      {"SET OF 'a'..'z'", TYPE_SET, 4},
      {"ARRAY ['a'..'c'] OF BYTE", TYPE_ARRAY, 3},
  };
  for (auto& c : cases) {
    EntryRef t = type_of(c.text);
    EXPECT_EQ(kind(t), c.kind) << c.text;
    EXPECT_EQ(type_size(t), c.size) << c.text;
  }
  EXPECT_EQ(messages(), "");
  // A plain type name must give SYSTEM's own entry and not a new descriptor, so the references
  // themselves are compared.
  EXPECT_EQ(type_of("LONGINT"), system_ref(sys::LONGINT));
  EXPECT_EQ(type_of("STRING"), system_ref(sys::STRING));
  EXPECT_EQ(type_of("FILE"), system_ref(sys::FILE));
  EntryRef p = type_of("^WORD");
  EXPECT_EQ(ref(p, td::TARGET), system_ref(sys::WORD));
  // ARRAY [i1, i2] OF t is ARRAY [i1] OF ARRAY [i2] OF t
  EntryRef a = type_of("ARRAY [1..3, 0..1] OF WORD");
  EntryRef inner = ref(a, td::ELEMENT);
  EXPECT_EQ(kind(inner), TYPE_ARRAY);
  // The inner array has two words, 4 bytes, and three of these make the 12 bytes of the outer one.
  EXPECT_EQ(type_size(inner), 4u);
  EXPECT_EQ(ref(inner, td::ELEMENT), system_ref(sys::WORD));
}

TEST_F(orvpc_frontend_types, EnumerationsDeclareTheirConstants) {
  EntryRef e = type_of("(RED, GREEN, BLUE)");
  EXPECT_EQ(kind(e), TYPE_ORDINAL);
  EXPECT_EQ(type_size(e), 1u);
  EXPECT_EQ(ref(e, td::BASE), e);
  EXPECT_EQ(field(e, td::LOW), 0u);
  EXPECT_EQ(field(e, td::HIGH), 2u);
  // A table of 4-byte offsets to the identifiers, in order of value. The entry at +4 is therefore
  // the constant with value 1, GREEN.
  uint32_t names = field(e, td::ENUM_NAMES);
  EXPECT_EQ(img().cstr(img().u32(names + 4) + idf::NAME), "GREEN");
  // The constants are ordinary identifiers of the surrounding scope, so a normal lookup finds BLUE
  // and leads back to the enumeration.
  source("BLUE");
  ASSERT_TRUE(lookup_identifier());
  EXPECT_EQ(type_of_last_lookup(), e);
  EXPECT_EQ(img().u32(img().u32(last_lookup().offs + idf::VALUE) + 16), 2u);

  // 0..255 fits a byte; one more needs a word
  auto many = [](const char* prefix, int n) {
    // Builds a list such as (E0,E1). The two calls use different prefixes because the names are
    // really declared and would clash if repeated.
    std::string t = "(";
    for (int i = 0; i < n; ++i) t += (i ? "," : "") + std::string(prefix) + std::to_string(i);
    return t + ")";
  };
  EXPECT_EQ(type_size(type_of(many("E", 256))), 1u);
  EXPECT_EQ(type_size(type_of(many("F", 257))), 2u);
  // The setting is a minimum: a single constant would fit a byte but now takes 4.
  scan().enum_size = 4;
  EXPECT_EQ(type_size(type_of("(ONE)")), 4u);
  // (n) .. m is a subrange
  EntryRef r = type_of("(2) .. 5");
  // An opening parenthesis can start an enumeration or an expression, and the parser has to tell
  // them apart; here the bound is computed first, giving 3..5.
  EntryRef sum = type_of("(1 + 2) .. 5");
  EXPECT_EQ(field(sum, td::LOW), 3u);
  EXPECT_EQ(field(r, td::LOW), 2u);
  EXPECT_EQ(field(r, td::HIGH), 5u);
  EXPECT_EQ(messages(), "");
}

TEST_F(orvpc_frontend_types, MessagesOfTypeDefinitions) {
  // open arrays are parameter types only: refused by parse_type, taken by
  // the nested parse that parameter lists use, but not inside another type
  EXPECT_EQ(failure_of("ARRAY OF LONGINT"), "Syntax error: expected '[' or 'OF'");
  EXPECT_EQ(failure_of("ARRAY [1..2] OF ARRAY OF BYTE", true), "Syntax error: expected '[' or 'OF'");
  for (auto [text, size] : {std::pair{"ARRAY OF LONGINT", 8u}, std::pair{"ARRAY (2) OF BYTE", 20u}}) {
    source(text);
    EntryRef t = parse_type_nested();
    EXPECT_EQ(kind(t), TYPE_OPEN_ARRAY) << text;
    EXPECT_EQ(type_size(t), size) << text;
  }
  EXPECT_EQ(failure_of("(A, B"), "Syntax error: expected ','");
  EXPECT_EQ(failure_of("'AB' .. 'C'"), "expression of discrete type required");
  EXPECT_EQ(failure_of("1.5 .. 2"), "expression of discrete type required");
  // The name is known but its definition is still open. An array element needs a finished type,
  // unlike a pointer target, which may wait.
  declare_type("T", idf_state::TYPE_UNDER_DEFINITION, EntryRef{});
  EXPECT_EQ(failure_of("ARRAY [1..2] OF T"), "invalid recursion");
  declare("V", idf::F_LABEL);
  EXPECT_EQ(failure_of("V"), "V is not a type identifier");
  // 2^31 elements of 4 bytes make 2^33 bytes, beyond what a 32-bit size can hold.
  EXPECT_EQ(failure_of("ARRAY [0..$7FFFFFFF] OF LONGINT"), "array type too large");
  // Run for its side effect: it declares RED, which the next text uses as a bound of a different
  // type than 5.
  type_of("(RED, GREEN)");
  EXPECT_EQ(failure_of("RED .. 5"), "types of range bounds must be compatible");
  sink_.messages.clear();

  // These errors are reported without stopping, so type_of() still reaches the end of the text.
  // Bounds are printed as unsigned numbers, which is why -1 appears as 4294967295.
  struct {
    const char* text;
    const char* message;
  } reported[] = {
      {"5..1", "lower bound must not be greater than upper: 5..1"},
      {"-1..-2", "lower bound must not be greater than upper: 4294967295..4294967294"},
      {"SET OF -1..5", "lower bound of range type must be greater than 0"},
      {"SET OF 0..256", "upper bound of range type must be lower than 256"},
  };
  for (auto& c : reported) {
    sink_.messages.clear();
    type_of(c.text);
    EXPECT_EQ(messages(), c.message) << c.text;
  }
}

// XW turns the check on and X lowers its result from an error to a warning. Both bits are cleared
// before each case, while the other switches stay as saved.
TEST_F(orvpc_frontend_types, TypeIdentifierRequiredFollowsXAndXW) {
  // pointer targets ask for a type identifier only under XW
  struct {
    uint32_t switches;
    size_t count;
    bool is_error;
  } cases[] = {{0, 0, false}, {scan_sw::XW, 1, true}, {scan_sw::XW | scan_sw::X, 1, false}};
  for (auto& c : cases) {
    sink_.messages.clear();
    scan().switches = (saved_switches_ & ~(scan_sw::XW | scan_sw::X)) | c.switches;
    source("^ARRAY [0..1] OF BYTE");
    parse_type();
    ASSERT_EQ(sink_.messages.size(), c.count);
    if (c.count) {
      EXPECT_EQ(sink_.messages[0].text, "type identifier required");
      EXPECT_EQ(sink_.messages[0].is_error, c.is_error);
    }
  }
}

TEST_F(orvpc_frontend_types, ForwardPointersTakeTheOuterType) {
  declare_type("T", idf::F_TYPE, system_ref(sys::WORD));
  // Moves the start of the scope past T, so T counts as an outer declaration that the current
  // section might still redefine. That is why ^T is queued and not resolved at once.
  scope().scope_start = img().u32(hdr::NEWEST_ID);
  type_parser_state().forward_pointers = true;
  EntryRef p = type_of("^T");
  EXPECT_EQ(type_parser_state().pending_pointers, p.offs);
  // Q = T inside the section: the placeholder gives way to the outer T
  EXPECT_EQ(type_of("T"), system_ref(sys::WORD));
  // Using T itself settles the question: the waiting pointer gets the outer type, its recorded
  // position is cleared and the queue becomes empty.
  EXPECT_EQ(ref(p, td::TARGET), system_ref(sys::WORD));
  EXPECT_EQ(field(p, td::PENDING_POS), 0u);
  EXPECT_EQ(type_parser_state().pending_pointers, 0u);
  EXPECT_EQ(messages(), "");

  // a record that points to itself: the pointer waits for the end of the section
  uint32_t node = declare_type("NODE", idf_state::TYPE_UNDER_DEFINITION, EntryRef{});
  EntryRef rec = type_of("RECORD next: ^NODE; v: BYTE END");
  EXPECT_EQ(messages(), "");
  set_current_identifier("NEXT");
  EntryRef next = load_ref(img(), record_find_field(rec) + rf::TYPE);
  // Until it is resolved, the pointer's target field holds the offset of the identifier and not a
  // type reference.
  EXPECT_EQ(field(next, td::TARGET), node);
  EXPECT_EQ(type_parser_state().pending_pointers, next.offs);
  // No end of a type section runs in this test, so the queue is emptied by hand before the next
  // pointer is parsed.
  type_parser_state().pending_pointers = 0;

  source("   ^U");
  EntryRef u = parse_type();
  // Three blanks, the caret and U make five characters, so the position recorded is the one just
  // after the name. The later error points there, at the pointer, and not at the place where U is
  // used.
  EXPECT_EQ(field(u, td::PENDING_POS), 5u);
  EXPECT_EQ(failure_of("U"), "undefined forward type reference U");
  EXPECT_EQ(sink_.messages.front().pos, 5u);
}

TEST_F(orvpc_frontend_types, RecordLayouts) {
  // Rows may list just the fields that matter; the others are not checked.
  struct Field {
    const char* name;
    uint32_t offset;
  };
  // OA aligns a field to its size and rounds up the record: a LONGINT after a BYTE moves from 1 to
  // 4, and LONGINT plus BYTE grows from 5 to 8. PACKED overrides it. Variants share one start and
  // the longest sets the size: in the row with b, c and d they begin at 1, the first ends at 4,
  // the second at 5, so the size is 5. A tag takes space only if it has a name.
  struct {
    const char* text;
    bool oa;
    uint32_t size;
    std::vector<Field> fields;
  } cases[] = {
      {"RECORD a: BYTE; b: LONGINT END", false, 5, {{"A", 0}, {"B", 1}}},
      {"RECORD a: BYTE; b: LONGINT END", true, 8, {{"A", 0}, {"B", 4}}},
      {"PACKED RECORD a: BYTE; b: LONGINT END", true, 5, {{"B", 1}}},
      {"RECORD a: BYTE; b: WORD END", true, 4, {{"B", 2}}},
      {"RECORD a: LONGINT; b: BYTE END", true, 8, {{"B", 4}}},
      {"RECORD a: REAL48; b: BYTE END", true, 8, {{"A", 0}, {"B", 6}}},
      {"RECORD CASE BYTE OF 0: (a: LONGINT); 1: (b, c: WORD) END", false, 4, {{"A", 0}, {"B", 0}, {"C", 2}}},
      {"RECORD k: BYTE; CASE t: BYTE OF 0: (x: BYTE) END", false, 3, {{"T", 1}, {"X", 2}}},
      {"RECORD k: BYTE; CASE t: BYTE OF 0: (x: BYTE) END", true, 3, {{"T", 1}, {"X", 2}}},
      {"RECORD a: BYTE; CASE LONGINT OF 1, 2: (b: WORD; c: BYTE); 3: (d: LONGINT); END", false, 5,
       {{"B", 1}, {"C", 3}, {"D", 1}}},
      {"RECORD END", false, 0, {}},
  };
  for (auto& c : cases) {
    scan().switches = c.oa ? (saved_switches_ | scan_sw::OA) : (saved_switches_ & ~scan_sw::OA);
    EntryRef r = type_of(c.text);
    EXPECT_EQ(kind(r), TYPE_RECORD) << c.text;
    EXPECT_EQ(type_size(r), c.size) << c.text << " OA " << c.oa;
    for (auto& f : c.fields) EXPECT_EQ(record_field(r, f.name).first, f.offset) << c.text << " " << f.name;
  }
  EXPECT_EQ(field(type_of("RECORD END"), td::FIRST_FIELD), 0u);
  EXPECT_EQ(messages(), "");
}

TEST_F(orvpc_frontend_types, DuplicateFieldIsReportedAndKept) {
  EntryRef r = type_of("RECORD a: BYTE; a: WORD END");
  EXPECT_EQ(messages(), "duplicate field A");
  // Both fields take up space, 1 + 2 bytes, though only the first can be reached by name.
  EXPECT_EQ(type_size(r), 3u);
  EXPECT_EQ(record_field(r, "A").second, 1u);  // the first one is found
  uint32_t first = field(r, td::FIRST_FIELD);
  EXPECT_NE(img().u32(first + rf::NEXT), 0u);
  EXPECT_EQ(failure_of("RECORD a BYTE END"), "Syntax error: expected ':' or ','");
  EXPECT_EQ(failure_of("RECORD 5 END"), "Syntax error: expected identifier or END");
}

// A copy of one parameter record, taken out of the image so that tests can compare lists by index.
struct Param {
  std::string name;
  uint32_t mode;
  EntryRef type;
};

class orvpc_frontend_proc_types : public orvpc_frontend_types {
 protected:
  // Follows the NEXT links until 0, which returns the parameters in declaration order.
  std::vector<Param> params(EntryRef t) {
    std::vector<Param> out;
    for (uint32_t p = field(t, pt::FIRST_PARAM); p; p = img().u32(p + param::NEXT))
      out.push_back({img().cstr(p + param::NAME), img().u32(p + param::MODE), load_ref(img(), p + param::TYPE)});
    return out;
  }
  EntryRef heading(const std::string& text) {
    source(text);
    EntryRef t = parse_type();
    EXPECT_EQ(scan().kind, TK_EOF) << text;
    return t;
  }
};

TEST_F(orvpc_frontend_proc_types, ParameterModesAndNames) {
  // After VAR, OUT is an ordinary parameter name. In the next heading it stands before another
  // name and is a mode, which gives the same flags as VAR.
  EntryRef a = heading("PROCEDURE (VAR OUT: LONGINT)");
  auto pa = params(a);
  ASSERT_EQ(pa.size(), 1u);
  EXPECT_EQ(pa[0].name, "OUT");
  EXPECT_EQ(pa[0].mode, param::VAR | param::TYPED);

  auto pb = params(heading("PROCEDURE (OUT X: LONGINT)"));
  ASSERT_EQ(pb.size(), 1u);
  EXPECT_EQ(pb[0].name, "X");
  EXPECT_EQ(pb[0].mode, param::VAR | param::TYPED);

  // CONST and VAR parameters may go without a type; they then lack the TYPED flag and refer to the
  // void type. A value parameter has no such form, so "(A)" fails further down.
  EntryRef c = heading("PROCEDURE (CONST A; VAR B)");
  auto pc = params(c);
  ASSERT_EQ(pc.size(), 2u);
  EXPECT_EQ(field(c, pt::PARAM_COUNT), 2u);
  EXPECT_EQ(pc[0].mode, param::CONST);
  EXPECT_EQ(pc[1].mode, param::VAR);
  EXPECT_EQ(pc[0].type, system_ref(sys::VOID_));

  auto pd = params(heading("PROCEDURE (A, B: BYTE; C: WORD)"));
  ASSERT_EQ(pd.size(), 3u);
  EXPECT_EQ(pd[1].type, system_ref(sys::BYTE));
  EXPECT_EQ(pd[2].type, system_ref(sys::WORD));
  EXPECT_EQ(pd[2].mode, param::VALUE | param::TYPED);

  EntryRef f = heading("FUNCTION (PROCEDURE P(X: LONGINT)): BYTE");
  auto pf = params(f);
  ASSERT_EQ(pf.size(), 1u);
  EXPECT_EQ(pf[0].mode, param::PROCEDURAL | param::TYPED);
  // A routine given as a parameter becomes a method pointer of 8 bytes, twice the size of a plain
  // procedure type.
  EXPECT_EQ(field(pf[0].type, pt::ATTRIBUTES), attr::METHOD_POINTER);
  EXPECT_EQ(type_size(pf[0].type), 8u);
  EXPECT_EQ(ref(f, pt::RESULT), system_ref(sys::BYTE));
  EXPECT_EQ(messages(), "");

  EXPECT_EQ(failure_of("PROCEDURE (A)"), "Syntax error: expected ':'");
  EXPECT_EQ(failure_of("PROCEDURE (A: BYTE; A: WORD)"), "duplicate parameter name A");
  EXPECT_EQ(failure_of("PROCEDURE (A: BYTE"), "Syntax error: expected ')' or ';'");
  EXPECT_EQ(failure_of("PROCEDURE (5)"), "Syntax error: expected identifier or VAR");
}

TEST_F(orvpc_frontend_proc_types, CallingConventionsAndProcBased) {
  // In these rows the switch adds 0x1000 to the attributes of the STDCALL heading, turning 0x2609
  // into 0x3609, and doubles the size from 4 to 8. The heading with explicit CONV values keeps its
  // 4 bytes under the same switch.
  constexpr uint32_t PROC_BASED = 0x80000000;
  struct {
    const char* text;
    bool based;
    uint32_t attributes, size;
    bool at_end;
  } cases[] = {
      {"PROCEDURE (X: LONGINT); STDCALL", false, 0x2609, 4, true},
      {"PROCEDURE (X: LONGINT); STDCALL", true, 0x3609, 8, true},
      {"PROCEDURE CDECL", false, 0x2679, 4, true},
      {"PROCEDURE CONV [0, 3]", true, 0x80000009, 4, true},
      {"PROCEDURE; PASCAL", true, 0x1000, 8, true},
      {"PROCEDURE;", false, 0, 4, false},  // the ';' is given back
  };
  for (auto& c : cases) {
    scan().switches = c.based ? (saved_switches_ | PROC_BASED) : (saved_switches_ & ~PROC_BASED);
    source(c.text);
    // Parsed directly because heading() insists on the end of the text, while the last row must
    // leave its semicolon unread for the caller.
    EntryRef t = parse_type();
    EXPECT_EQ(field(t, pt::ATTRIBUTES), c.attributes) << c.text;
    EXPECT_EQ(type_size(t), c.size) << c.text;
    EXPECT_EQ(scan().kind == TK_EOF, c.at_end) << c.text;
  }
}

TEST_F(orvpc_frontend_proc_types, HeadingComparisonAndResultKinds) {
  EntryRef a = heading("PROCEDURE (X: LONGINT; VAR Y: BYTE)");
  EntryRef b = heading("PROCEDURE (Z: LONGINT; VAR Y: BYTE)");
  EntryRef c = heading("PROCEDURE (X: LONGINT; Y: BYTE)");
  EntryRef d = heading("PROCEDURE (X: LONGINT; VAR Y: BYTE); CDECL");
  // The first argument decides whether parameter names count: a and b differ only in X against Z,
  // so they are equal here and unequal with true below.
  EXPECT_TRUE(proc_types_equal(false, a, b, 0));
  EXPECT_TRUE(types_compatible(a, b));
  EXPECT_FALSE(types_compatible(a, c));
  EXPECT_FALSE(proc_types_equal(true, a, b, 0));
  EXPECT_FALSE(proc_types_equal(false, a, c, 0));
  EXPECT_FALSE(proc_types_equal(false, a, d, 0));
  // The last argument masks attribute bits out of the comparison; with 0xFFFF the CDECL difference
  // between a and d disappears.
  EXPECT_TRUE(proc_types_equal(false, a, d, 0xFFFF));
  EntryRef f1 = heading("FUNCTION: LONGINT");
  EntryRef f2 = heading("FUNCTION: WORD");
  EXPECT_FALSE(proc_types_equal(false, f1, f2, 0));
  EXPECT_FALSE(proc_types_equal(false, f1, a, 0));

  struct {
    const char* text;
    int kind;
  } results[] = {{"FUNCTION: LONGINT", 1}, {"FUNCTION: POINTER", 1}, {"FUNCTION: DOUBLE", 3},
                 {"FUNCTION: STRING", 2}, {"FUNCTION: INT64", 2}};
  for (auto& r : results) EXPECT_EQ(function_result_kind(heading(r.text)), r.kind) << r.text;
}

TEST_F(orvpc_frontend_proc_types, TypeBeingDeclaredIsFilledInLater) {
  uint32_t t = declare_type("T", idf_state::TYPE_UNDER_DEFINITION, EntryRef{});
  EntryRef f = heading("FUNCTION (A, B: T): T");
  // the result field heads the chain, the parameters follow
  uint32_t slot = img().u32(t + idf::TYPE);
  EXPECT_EQ(slot, f.offs + pt::RESULT);
  auto p = params(f);
  ASSERT_EQ(p.size(), 2u);
  uint32_t second = img().u32(slot);
  uint32_t first_param = field(f, pt::FIRST_PARAM);
  EXPECT_EQ(second, img().u32(first_param + param::NEXT) + param::TYPE);
  EXPECT_EQ(img().u32(second), first_param + param::TYPE);
  EXPECT_EQ(img().u32(first_param + param::TYPE), 0u);
  EXPECT_EQ(messages(), "");
}

TEST_F(orvpc_frontend_proc_types, SelfReferentialHeadingsCompareWithoutEndlessRecursion) {
  // TYPE P = PROCEDURE (X: P) and a twin Q: each parameter names its own type
  EntryRef p = heading("PROCEDURE (X: LONGINT)");
  EntryRef q = heading("PROCEDURE (X: LONGINT)");
  // The self-reference is put in by hand after parsing, replacing the LONGINT of the heading.
  store_ref(cimg(), field(p, pt::FIRST_PARAM) + param::TYPE, p);
  store_ref(cimg(), field(q, pt::FIRST_PARAM) + param::TYPE, q);
  // Comparing the parameters leads back to the same pair of types, so the comparison has to break
  // the cycle; it answers false for the twins, while a type always matches itself.
  EXPECT_FALSE(types_compatible(p, q));
  EXPECT_TRUE(types_compatible(p, p));
}

TEST_F(orvpc_frontend_proc_types, RoutinesWithoutBodiesAreReported) {
  scope().scope_start = img().u32(hdr::NEWEST_ID);
  uint32_t f = declare("F", idf::F_ROUTINE);
  uint32_t routine = image_alloc_zeroed(pd::SIZE);
  // The first byte is the one difference between the two routine records: 1 for F, which is
  // reported, and 0 for G, which is not. The scope start set above limits the check to these two
  // names.
  cimg().put_u8(routine, 0x01);
  cimg().put_u32(f + idf::ROUTINE, routine);
  uint32_t g = declare("G", idf::F_ROUTINE);
  uint32_t done = image_alloc_zeroed(pd::SIZE);
  cimg().put_u32(g + idf::ROUTINE, done);
  check_forward_declarations();
  EXPECT_EQ(messages(), "undefined forward declaration: F");
}

}  // namespace
}  // namespace orvpc
