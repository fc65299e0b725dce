// Shared pieces of the driver tests: a temporary directory and a fixture that
// puts the driver's global state back to its start values.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "driver/file_table.h"
#include "driver/messages.h"
#include "driver/switches.h"
#include "driver/symbols.h"

namespace orvpc::test {

namespace fs = std::filesystem;

inline fs::path make_temp_dir() {
  char templ[] = "/tmp/orvpc_drv_XXXXXX";
  if (!::mkdtemp(templ)) return {};
  return templ;
}

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything a test may change, reset before and after.
class DriverState : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_all();
    root = make_temp_dir();
    ASSERT_FALSE(root.empty());
  }
  void TearDown() override {
    reset_all();
    fs::remove_all(root);
  }
  static void reset_all() {
    free_loose_messages();
    for (fil_tab_entry* e = fil_tab; e; e = e->next) e->ref_count = 0;
    fil_tab_purge();
    current_symbols = &global_symbols;
    free_symbol_list(global_symbols);
    reset_switch_settings();
    src_path = unit_path = obj_path = "SRC:\\;SYS:\\";
    out_path = ".";
    home_directory.clear();
    primary_directory.clear();
    install_unit_hooks({});
    current_unit = primary_unit = nullptr;
    compiling_flag = false;
    compile_status = 1;
  }
  std::string path(const std::string& rel) const { return (root / rel).string(); }
  fs::path root;
};

}  // namespace orvpc::test
