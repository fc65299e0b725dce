/*
 * Tests the linked list of conditional symbols: defining, undefining, recording of tests, copying
 * per unit and the symbols predefined for a target. The functions work on the list that
 * current_symbols points to, normally global_symbols, and new records go in front, so the first
 * match is the newest. The fixture empties the global list and points current_symbols back to it
 * around each test.
 */
#include <set>
#include <string>

#include "test_support.h"

namespace orvpc::test {
namespace {

class orvpc_symbols : public DriverState {};

// Collecting into a set drops order and duplicates, so the target test compares only which names
// exist.
std::set<std::string> names_of(const cond_symbol* list) {
  std::set<std::string> out;
  for (const cond_symbol* s = list; s; s = s->next) out.insert(s->name());
  return out;
}

TEST_F(orvpc_symbols, DefineUndefineAndNewestRecordCounts) {
  define_symbol("A", 1, 1, 0);
  define_symbol("A", 1, 1, 0);  // already defined: nothing happens
  ASSERT_NE(global_symbols, nullptr);
  EXPECT_EQ(global_symbols->next, nullptr);
  EXPECT_EQ(undefine_symbol("A", false), 1u);
  EXPECT_EQ(symbol_value("A"), 0u);
  define_symbol("A", 1, 1, 0);  // a new record in front of the undefined one
  EXPECT_EQ(symbol_value("A"), 1u);
  ASSERT_NE(global_symbols->next, nullptr);
  EXPECT_EQ(global_symbols->next->value, 0u);
  EXPECT_EQ(undefine_symbol("A", true), 1u);
  EXPECT_EQ(undefine_symbol("MISSING", true), 0u);
}

TEST_F(orvpc_symbols, ReferenceRecordsTestsOfOutsideSymbolsOnly) {
  define_symbol("CMD", 1, 1, 0);
  // The second argument is 0 here and 1 for CMD. Both symbols read as defined, but only the test
  // of CMD is recorded in tested_mask.
  define_symbol("SRC", 0, 1, 0);  // from a DEFINE directive
  EXPECT_EQ(reference_symbol("CMD"), 1u);
  EXPECT_EQ(reference_symbol("SRC"), 1u);
  EXPECT_EQ(reference_symbol("Y"), 0u);  // tested while undefined
  const cond_symbol* y = find_symbol(global_symbols, "Y");
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(y->use_mask, 1u);
  EXPECT_EQ(y->tested_mask, 1u);
  EXPECT_EQ(y->last_tested_value, 0u);
  EXPECT_EQ(find_symbol(global_symbols, "CMD")->tested_mask, 1u);
  EXPECT_EQ(find_symbol(global_symbols, "SRC")->tested_mask, 0u);
}

TEST_F(orvpc_symbols, UnitListsAreCopiesInReverseOrder) {
  define_symbol("ONE", 1, 1, 0);
  define_symbol("TWO", 1, 1, 0);
  // Defining puts TWO in front of ONE; the copy turns that round, so ONE comes first in the unit's
  // list.
  cond_symbol* unit_list = copy_symbol_list(global_symbols);
  ASSERT_NE(unit_list, nullptr);
  EXPECT_STREQ(unit_list->name(), "ONE");
  EXPECT_STREQ(unit_list->next->name(), "TWO");
  // current_symbols holds the address of the list head, so a definition that adds a record in
  // front updates unit_list itself.
  current_symbols = &unit_list;
  define_symbol("LOCAL", 0, 1, 0);
  EXPECT_EQ(symbol_value("LOCAL"), 1u);
  // This must be undone before unit_list is freed and goes out of scope, or the global pointer
  // would refer to a dead local.
  current_symbols = &global_symbols;
  EXPECT_EQ(symbol_value("LOCAL"), 0u);
  EXPECT_EQ(symbol_value_in(unit_list, "LOCAL"), 1u);
  free_symbol_list(unit_list);
  EXPECT_EQ(unit_list, nullptr);
}

struct target_case {
  uint32_t target;
  std::set<std::string> symbols;
};

TEST_F(orvpc_symbols, PredefinedSymbolsPerTarget) {
  const std::set<std::string> common = {"__ORV__", "__VER4__", "__MULTITARGET__"};
  const target_case cases[] = {
      {1, {"__DOS__", "MSDOS", "__CON__"}},  {2, {"__OS2__", "__CON__"}},
      {3, {"__OS2__", "__CON__", "__FS__"}}, {4, {"__OS2__", "__PM__"}},
      {5, {"__OS2__", "__DLL__"}},           {7, {"__WIN32__", "__CON__"}},
      {8, {"__WIN32__", "__GUI__"}},         {9, {"__WIN32__", "__DLL__"}},
  };
  for (const target_case& c : cases) {
    // Without this, the symbols of the previous target would pile up and the comparison of whole
    // sets would fail.
    free_symbol_list(global_symbols);
    target_code = c.target;
    define_target_symbols();
    std::set<std::string> expected = common;
    expected.insert(c.symbols.begin(), c.symbols.end());
    EXPECT_EQ(names_of(global_symbols), expected) << "target " << c.target;
    for (const cond_symbol* s = global_symbols; s; s = s->next)
      EXPECT_TRUE(s->use_mask == 1 && s->value == 1 && s->predefined == 1) << s->name();
  }
}

TEST_F(orvpc_symbols, TargetNoneIsAnInternalAssertion) {
  target_code = 0;
  // The statement runs in a child process, so its exit with code 255 does not end the test
  // program.
  EXPECT_EXIT(define_target_symbols(), ::testing::ExitedWithCode(255), "");
}

}  // namespace
}  // namespace orvpc::test
