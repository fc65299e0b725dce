/*
 * Formats front-end errors and warnings printf-style and hands them to one process-wide sink, a
 * recording one until another is installed; the failing calls end in the sink's abort, which must
 * leave by a throw or other non-local exit because the code after it is declared unreachable.
 */
#include "report.h"

#include <cstdarg>
#include <cstdio>

#include "scanner.h"

namespace orvpc {

namespace {
RecordingSink g_default_sink;
ReportSink* g_sink = &g_default_sink;

std::string vformat(const char* fmt, va_list ap) {
  char buf[1024];
  // vsnprintf cuts the text at 1023 characters and still terminates it, so a long message is
  // shortened instead of overrunning the buffer.
  vsnprintf(buf, sizeof buf, fmt, ap);
  return buf;
}
}  // namespace

ReportSink& report_sink() { return *g_sink; }

ReportSink* set_report_sink(ReportSink* sink) {
  ReportSink* old = g_sink;
  g_sink = sink ? sink : &g_default_sink;
  return old;
}

void fe_error(uint32_t pos, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string t = vformat(fmt, ap);
  va_end(ap);
  g_sink->error(pos, t);
}

void fe_warning(uint32_t pos, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string t = vformat(fmt, ap);
  va_end(ap);
  g_sink->warning(pos, t);
}

void fe_abort() {
  g_sink->abort();
  __builtin_unreachable();
}

void fe_fail(uint32_t pos, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string t = vformat(fmt, ap);
  va_end(ap);
  g_sink->error(pos, t);
  g_sink->abort();
  __builtin_unreachable();
}

void fe_assert_failed(const char* module, int line) {
  fe_fail(scan().token_position, "Assertion error in line #%d of module %s", line, module);
}

}  // namespace orvpc
