// Test helpers: a fresh assembler state with the system variables the core modules read.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "command_match.h"
#include "expressions.h"
#include "labels.h"
#include "line_reader.h"
#include "listing.h"
#include "output_image.h"
#include "vurn_types.h"

namespace vurn_test {

// The command variable named by a character of a command-instructions pattern.
inline vurn::CommandVariable& Variable(char name) {
  return vurn::CommandVariables[static_cast<unsigned char>(name)];
}

inline void ResetCore() {
  using namespace vurn;
  SetDefaultCfgOptions();
  InitCharTable();
  ClearLabelTable();
  DefineLabel("$", 0, kKeyCurAddr, 1);
  DefineLabel("$$", 0, kKeyStorageAddr, 1);
  DefineLabel("$PAGE", 0, kKeyPageAndRegisters, 1);
  DefineLabel("$VURN.LOAD.SIZE", 0, kKeyLoad, 1);
  DefineLabel("$VURN.LOAD.START", 0, kKeyLoad, 1);
  DefineLabel("$VURN.LOAD.SEC", 0, kKeyLoad, 1);
  DefineLabel("$VURN.MATH.MEMVAL", 7995392.0f, kKeyMath, 1);
  DefineLabel("$VURN.MATH.REGPTR", 32, kKeyMath, 1);
  DefineLabel("$VURN.MATH.REGMAX", 0, kKeyMath, 1);
  ResetOutputImage();
  ResetListingPassState();
  ResetLabelPassState();
  LineNumber = 0;
  TotalLines = 0;
  AssemblyStatus = 0;
  MacroLine = 0xFFFFFFFFu;
  MacroDefinitionDepth = 0;
  IntegerMode = false;
  FillChar = ' ';
  CurrentFileName.assign("MAIN.VZ8");
  CurrentLineText.clear();
}

// Captures the report console for the duration of a test.
struct ConsoleCapture {
  std::string text;
  vurn::Console console{&text, false};
  ConsoleCapture() { vurn::SetAssemblerConsole(&console); }
  ~ConsoleCapture() { vurn::SetAssemblerConsole(nullptr); }
};

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetCore(); }
  void TearDown() override { vurn::CloseListFile(); }
  std::string list;  // list text captured by OpenListCapture; outlives the open list
};

// Prepared-line text with tokens shown as {value} and the parenthesis bytes as [ ].
inline std::string Render(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == vurn::kTokenMark && i + vurn::kTokenSize <= s.size()) {
      vurn::ValueToken t = vurn::LoadToken(s.data() + i);
      char buf[64];
      std::snprintf(buf, sizeof buf, "{%g}", static_cast<double>(t.value));
      out += buf;
      i += vurn::kTokenSize;
    } else if (s[i] == vurn::kParenOpen) {
      out += '[';
      ++i;
    } else if (s[i] == vurn::kParenClose) {
      out += ']';
      ++i;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// A file name of its own for the running test (tests run in parallel processes).
inline std::string TempPath(const std::string& name) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
  for (char& c : test)
    if (c == '/') c = '_';
  return std::string(TEST_BINARY_DIR) + "/vurn_core_" + test + "_" + name;
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

inline std::string ReadFile(const std::string& path) {
  std::string out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

}  // namespace vurn_test
