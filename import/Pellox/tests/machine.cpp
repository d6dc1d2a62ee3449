// The test program's machine and sanitizer settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "testsupport/temp_machine.h"

// fontconfig keeps caches for the process's life, which LeakSanitizer would report at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

// The tests' named objects live in a machine of their own, made when the tests start; a test's child
// process (KX_TEST_CHILD set) uses its parent's.
class Machine : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!std::getenv("KX_TEST_CHILD")) machine_ = std::make_unique<jov::testing::TempMachine>();
  }
  void TearDown() override { machine_.reset(); }

 private:
  std::unique_ptr<jov::testing::TempMachine> machine_;
};

[[maybe_unused]] ::testing::Environment* const g_machine = ::testing::AddGlobalTestEnvironment(new Machine);

}  // namespace
