// What the compiled code and the compiler need of the SYSTEM unit: the
// run-time routine slots that generated code calls or the parser binds,
// the slots that hold variables, and the SYSTEM routines looked up by name.
// The code generator's and front end's own constants are checked against
// this table at compile time where they are declared.
#pragma once

#include <initializer_list>

namespace orvpc::rtl_slots {

// Lists, as compile-time data, which SYSTEM slot numbers belong to routines, which belong to
// variables and which routines go by name, and answers membership questions about the two numbered
// tables. Each entry pairs a number with a text saying what the slot serves, and the lookups
// compare numbers alone. Because both tables and lookups are constexpr, a check such as
// static_assert(are_routine_slots({18, 19})) is settled while compiling. The two sets of numbers
// do not overlap, and some numbers, such as 112 and 116 to 119, are in neither.
struct slot {
  // The number is written out because it cannot be derived from the array position: the routine
  // list goes from 72 straight to 75, so slot 75 sits at index 72. An entry can therefore be added
  // or moved without shifting the others.
  int number;
  // The lookups below never read this text, so rewording it cannot change their results.
  const char* use;
};

// Slots that must be bound to a routine.
inline constexpr slot routines[] = {
    {1, "WriteLn end"}, {2, "Write char"}, {3, "Write string"}, {4, "Write LONGINT"}, {5, "Write DWORD"},
    {6, "Write real"}, {7, "string ="}, {8, "string <>"}, {9, "string <"}, {10, "string <="},
    {11, "string >"}, {12, "string >="}, {13, "concatenation, first"}, {14, "concatenation, next"},
    {15, "character array to string"}, {16, "string copy"}, {17, "object copy"}, {18, "New"},
    {19, "Dispose"}, {20, "unsigned range check"}, {21, "six-byte real load"},
    {22, "six-byte real store"}, {23, "Trunc"}, {24, "procedure address"}, {25, "routine entry check"},
    {26, "set conversion"}, {27, "set constructor"}, {28, "IN"}, {29, "Include"}, {30, "Exclude"},
    {31, "set union"}, {32, "set difference"}, {33, "set intersection"}, {34, "set ="},
    {35, "set = (apart)"}, {36, "set <>"}, {37, "set <> (apart)"}, {38, "set <="}, {39, "Val integer"},
    {40, "Val real"}, {41, "Reset file"}, {42, "Append file"}, {43, "Rewrite file"}, {44, "Reset text"},
    {45, "Append text"}, {46, "Rewrite text"}, {47, "Reset typed file"}, {48, "Append typed file"},
    {49, "Rewrite typed file"}, {50, "Close"}, {51, "I/O check"}, {52, "Read typed file"},
    {53, "Write typed file"}, {54, "BlockRead"}, {55, "BlockWrite"}, {56, "FilePos"}, {57, "FileSize"},
    {58, "Seek"}, {59, "Truncate"}, {60, "Assign"}, {61, "Read string"}, {62, "Read char"},
    {63, "Read LONGINT"}, {64, "Read DWORD"}, {65, "ReadLn end"}, {66, "Read REAL48"}, {67, "Eof file"},
    {68, "Eof text"}, {69, "Eoln"}, {70, "dynamic method missing"}, {71, "RunError"}, {72, "Halt"},
    {75, "open array assignment"}, {76, "open array value copy"}, {77, "open array index check"},
    {78, "open string index check"}, {79, "16-bit call"}, {80, "string copy, 255"}, {81, "Write PCHAR"},
    {82, "Write boolean"}, {83, "New object, VMT at an offset"}, {84, "New object"}, {85, "Str char"},
    {86, "Str PCHAR"}, {87, "Str string"}, {88, "Str LONGINT"}, {89, "Str DWORD"}, {90, "Str real"},
    {91, "Str boolean"}, {92, "SetTextBuf"}, {93, "Read SINGLE"}, {94, "Read DOUBLE"},
    {95, "Read EXTENDED"}, {96, "Random"}, {97, "Random(n)"}, {98, "SeekEoln"}, {99, "SeekEof"},
    {100, "open array size"}, {101, "open array assignment, dimensions"},
    {102, "open array assignment, dimensions, checked"}, {103, "open array element"},
    {104, "open array element, checked"}, {105, "open array element, two indexes"},
    {106, "open array element, two indexes, checked"}, {107, "open array element, n indexes"},
    {108, "open array element, n indexes, checked"}, {109, "open array value copy, dimensions"},
    {110, "open sub-array"}, {111, "open sub-array, checked"}, {113, "interrupt entry"},
    {114, "interrupt exit"}, {120, "Write PWCHAR"}, {121, "Str PWCHAR"},
};

// Slots that must be bound to a variable.
inline constexpr slot variables[] = {{73, "INPUT"}, {74, "OUTPUT"}, {115, "start-up flags"}};

// SYSTEM routines called by name.
inline constexpr const char* by_name[] = {
    "%ASSERT", "%SYS_VAL_INT", "%SYS_VAL_REAL", "%SYS_VAL_INT64", "%SYS_WRITE_CHAR_ARRAY",
    "%SYS_WRITE_WCHAR_ARRAY", "%SYS_STR_CHAR_ARRAY", "%SYS_STR_WCHAR_ARRAY", "%SYS_STR_INT64",
    "%READ_CHAR_ARRAY", "%READ_WCHAR_ARRAY", "%READ_OPEN_CHAR_ARRAY", "%READ_OPEN_WCHAR_ARRAY",
    "%LONGINT_TO_INT64", "%DWORD_TO_INT64", "%INT64_TO_LONGINT", "%INT64_TO_DWORD", "%INT64_TO_DOUBLE",
    "%INT64_ADD", "%INT64_SUB", "%INT64_MUL", "%INT64_DIV", "%INT64_MOD", "%INT64_AND", "%INT64_OR",
    "%INT64_XOR", "%INT64_SHL", "%INT64_SHR", "%INT64_NEG", "%INT64_NOT", "%INT64_ABS", "%INT64_EQ",
    "%INT64_NE", "%INT64_LT", "%INT64_LE", "%INT64_GT", "%INT64_GE", "%LONGINT_TO_VARIANT",
    "%DWORD_TO_VARIANT", "%INT64_TO_VARIANT", "%BOOLEAN_TO_VARIANT", "%DOUBLE_TO_VARIANT", "%PWCHAR_TO_VARIANT",
    "%VARIANT_TO_LONGINT", "%VARIANT_TO_DWORD", "%VARIANT_TO_BOOLEAN", "%VARIANT_TO_DOUBLE", "%VARIANT_TO_PWCHAR",
    "%VARIANT_ADD", "%VARIANT_SUB", "%VARIANT_MUL", "%VARIANT_FDIV", "%VARIANT_DIV", "%VARIANT_MOD", "%VARIANT_SHL",
    "%VARIANT_SHR", "%VARIANT_NOT", "%VARIANT_EQ", "%VARIANT_NE", "%VARIANT_LT", "%VARIANT_LE", "%VARIANT_GT",
    "%VARIANT_GE", "%SYS_WRITE_VARIANT", "%SYS_STR_VARIANT",
};

// Searches the routine table from the front and stops at the first match. Slot 72 gives true; 73
// gives false because it is listed under variables, and 0 or a negative number matches no entry.
constexpr bool is_routine_slot(int n) {
  for (const slot& s : routines)
    if (s.number == n) return true;
  // False covers both a variable slot such as 74 and an unlisted number such as 112; the result
  // does not tell them apart.
  return false;
}
// This is not the negation of is_routine_slot: for 112 both return false. Code that needs a
// variable slot has to ask this question directly.
constexpr bool is_variable_slot(int n) {
  for (const slot& s : variables)
    if (s.number == n) return true;
  return false;
}
// Every number of the list is a routine slot.
constexpr bool are_routine_slots(std::initializer_list<int> numbers) {
  // The first number that is not a routine slot decides the result: {18, 73, 19} fails at 73 and
  // 19 is not looked at. Order and repeated numbers make no difference to the answer.
  for (int n : numbers)
    if (!is_routine_slot(n)) return false;
  // An empty list also ends here and gives true.
  return true;
}

}  // namespace orvpc::rtl_slots
