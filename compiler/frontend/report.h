// Reporting path of the front end. Every error and warning goes through the
// installed sink; the make driver installs one that forwards to the unit
// message list, tests install one that records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvpc {

// Thrown by the default sink's abort: the non-local return to the
// recovery point of the current compile phase.
struct FrontendAbort {};

class ReportSink {
 public:
  virtual ~ReportSink() = default;
  virtual void error(uint32_t pos, const std::string& text) = 0;
  virtual void warning(uint32_t pos, const std::string& text) = 0;
  [[noreturn]] virtual void abort() = 0;
};

// Records messages; abort throws FrontendAbort.
class RecordingSink : public ReportSink {
 public:
  struct Message {
    bool is_error;
    uint32_t pos;
    std::string text;
  };
  void error(uint32_t pos, const std::string& text) override {
    messages.push_back({true, pos, text});
  }
  void warning(uint32_t pos, const std::string& text) override {
    messages.push_back({false, pos, text});
  }
  [[noreturn]] void abort() override { throw FrontendAbort{}; }
  int errors() const {
    int n = 0;
    for (auto& m : messages) n += m.is_error;
    return n;
  }
  std::vector<Message> messages;
};

ReportSink& report_sink();
// Installs a sink (nullptr restores the built-in recording sink); returns
// the previous one.
ReportSink* set_report_sink(ReportSink* sink);

void fe_error(uint32_t pos, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void fe_warning(uint32_t pos, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void fe_abort();
// Error then abort.
[[noreturn]] void fe_fail(uint32_t pos, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Internal assertion of a front-end module.
[[noreturn]] void fe_assert_failed(const char* module, int line);

#define FE_ASSERT(cond, module) \
  do {                          \
    if (!(cond)) ::orvpc::fe_assert_failed(module, __LINE__); \
  } while (0)

}  // namespace orvpc
