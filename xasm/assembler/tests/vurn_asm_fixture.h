// Fixture of the line-assembler tests: a fresh assembler with a command file of the test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assemble_line.h"
#include "command_file.h"
#include "command_match.h"
#include "core_fixture.h"
#include "output_image.h"

namespace vurn_test {

class AsmTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    vurn::InitMacroTable();
    vurn::ResetCommandTables();
    vurn::InvalidateCommandIndex();
    vurn::SetAssemblerConsole(&console_);
    vurn::FinishProgramHook = [](int code) { exit_code_ = code; };
    exit_code_ = -1;
    vurn::CurrentFileName.assign("T.ASM");
    vurn::LastLineAddress = 0xFFFFFFFFu;
  }
  void TearDown() override {
    vurn::FinishProgramHook = nullptr;
    vurn::SetAssemblerConsole(nullptr);
    CoreTest::TearDown();
  }
  // Writes the command file with CR LF line ends and compiles it.
  void Compile(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    // a new name each time: compiling the loaded name again does nothing
    std::string path = TempPath("cmd" + std::to_string(++compiled_) + ".cmd");
    WriteFile(path, text);
    vurn::CompileCommandFile(path, false);
    vurn::InvalidateCommandIndex();
  }
  // The shipped Z80 instruction set.
  void CompileZ80() {
    vurn::CompileCommandFile(std::string(PROJECT_ROOT_DIR) + "/xasm/isa/z80.cmd", false);
    vurn::InvalidateCommandIndex();
  }
  // The line prepared as the matcher sees it, then matched.
  std::uint32_t Match(const std::string& source) {
    vurn::Str255 line = vurn::NormaliseLineStage2(vurn::NormaliseLineStage1(source).view());
    vurn::FindCommand(vurn::ExtractWord(line.view(), " (", 0).view());
    prepared_ = vurn::SubstituteExpressions(line.view());
    return vurn::MatchCommand(prepared_);
  }
  bool Accepted(const std::string& source) { return vurn::RecordUsed(Match(source)); }
  // Assembles lines from address 0 and returns the bytes from start to CurAddr.
  std::vector<std::uint8_t> Assemble(const std::vector<std::string>& lines, std::uint32_t start = 0) {
    for (const auto& l : lines) vurn::AssembleLine(l);
    std::vector<std::uint8_t> out;
    for (std::uint32_t a = start; a < vurn::CurAddr; ++a) out.push_back(vurn::ReadImageByte(a));
    return out;
  }
  std::string FirstMessage() const { return std::string(vurn::FirstError.message.view()); }

  std::string out_;
  vurn::Console console_{&out_, false};
  vurn::Str255 prepared_;
  int compiled_ = 0;
  static inline int exit_code_ = -1;
};

}  // namespace vurn_test
