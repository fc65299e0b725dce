// The driver's entry point into make.
#include "driver/make_entry.h"

#include "units.h"

namespace orvpc {

int make_entry(make_op op, const char* name, int force) { return frontend_make_entry(op, name, force); }

}  // namespace orvpc
