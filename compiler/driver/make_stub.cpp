// Stand-in for make until the front end provides it: there is nothing to
// finish or set up, and compiling reports that it is not available.
#include <cstdio>
#include <string>

#include "driver/make_entry.h"
#include "driver/file_table.h"
#include "driver/messages.h"
#include "driver/symbols.h"

namespace orvpc {

int make_entry(make_op op, const char* name, int) {
  static std::string primary;
  switch (op) {
    case make_op::finish:
      // What make_finish does beyond writing unit files.
      primary.clear();
      primary_unit = nullptr;
      free_symbol_list(global_symbols);
      fil_tab_purge();
      return 1;
    case make_op::setup_primary:
      primary = name ? name : "";
      return 1;
    case make_op::make_unit: {
      const std::string what = name ? name : primary;
      std::printf("orvpc: compiling %s is not available yet\n", what.c_str());
      raise_compile_status(3);
      return compile_status;
    }
  }
  return compile_status;
}

}  // namespace orvpc
