// The facade's rule: whatever an operation's implementation throws becomes a 32-bit code (or false
// for the log exports), and the line the catch leaves in the log.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <new>
#include <stdexcept>

#include "FacadeCall.h"
#include "YQEUtilityLib.h"
#include "YQEUtilityLibImpl.h"
#include "test_log.h"

namespace YqeUtilityLib {
namespace {

using utillib_test::LogTail;

struct Case {
  const char* name;
  std::function<uint32_t()> body;
  uint32_t code;
  const char* line;  // what the log holds afterwards
};

TEST(Facade, EveryThrowBecomesACodeAndALogLine) {
  const Case cases[] = {
      {"success", [] { return 0u; }, 0, nullptr},
      {"code without a throw", [] { return 0x01000003u; }, 0x01000003, nullptr},
      {"library exception",
       []() -> uint32_t { throw YQEUtilityLibException(0x07000004, u"/src/MediaCheck.cpp", u"YqeUtilityLib::YQEUtilityImpl::doMediaCheck", 321); },
       0x07000004, "YQEUtilityLibException result=0x07000004"},
      {"allocation failure", []() -> uint32_t { throw std::bad_alloc(); }, 0x00010001,
       "YqeUtilityLib::YQEUtility::doTest() std::exception: what()=std::bad_alloc"},
      {"runtime error", []() -> uint32_t { throw std::runtime_error("disk on fire"); }, 0x00010001,
       "std::exception: what()=disk on fire"},
      {"integer", []() -> uint32_t { throw 42; }, 0x00010002, "YqeUtilityLib::YQEUtility::doTest() unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogTail log;
    EXPECT_EQ(facadeCall(u"YqeUtilityLib::YQEUtility::doTest", c.body), c.code);
    if (c.line) {
      EXPECT_TRUE(log.contains(c.line)) << log.text();
    } else {
      EXPECT_EQ(log.text(), "");
    }
  }
}

TEST(Facade, TheLibraryExceptionLineNamesItsThrowSite) {
  LogTail log;
  const uint32_t code = facadeCall(u"YqeUtilityLib::YQEUtility::doMediaCheck", []() -> uint32_t {
    throw YQEUtilityLibException(0x07000004, u"/src/MediaCheck.cpp", u"YqeUtilityLib::YQEUtilityImpl::doMediaCheck", 321);
  });
  EXPECT_EQ(code, 0x07000004u);
  EXPECT_TRUE(log.contains("[D] ")) << log.text();
  EXPECT_TRUE(log.contains("YqeUtilityLib::YQEUtility::doMediaCheck() YQEUtilityLibException result=0x07000004 throw at "
                           "path=/src/MediaCheck.cpp function=YqeUtilityLib::YQEUtilityImpl::doMediaCheck line=321"))
      << log.text();
}

TEST(Facade, LogExportsReturnFalseOnEveryThrow) {
  const std::function<bool()> bodies[] = {
      []() -> bool { throw YQEUtilityLibException(0x0B000001, u"x.cpp", u"f", 1); },
      []() -> bool { throw std::logic_error("bad"); },
      []() -> bool { throw 'c'; },
  };
  for (const auto& body : bodies) EXPECT_FALSE(logExportCall(u"YqeUtilityLib::YQEUtility::outputSystemEventLog", body));
  EXPECT_TRUE(logExportCall(u"YqeUtilityLib::YQEUtility::outputSystemEventLog", [] { return true; }));
  // The setting export's bit mask becomes 0.
  EXPECT_EQ(logExportCall(u"YqeUtilityLib::YQEUtility::outputSystemSettingLog", []() -> uint32_t { throw 1; }), 0u);
  EXPECT_EQ(logExportCall(u"YqeUtilityLib::YQEUtility::outputSystemSettingLog", [] { return 0x5u; }), 0x5u);
}

TEST(Facade, TheThrowHelperRecordsTheSiteAndAStepsCodeReachesTheCaller) {
  constexpr char16_t kLogSource[] = u"facade_test";
  (void)kLogSource;
  try {
    UTIL_THROW(0x00220003, u"YqeUtilityLib::YQEUtilityImpl::doAllDelete");
    FAIL() << "no throw";
  } catch (const YQEUtilityLibException& e) {
    EXPECT_EQ(e.result, 0x00220003u);
    EXPECT_EQ(e.functionName, u"YqeUtilityLib::YQEUtilityImpl::doAllDelete");
    EXPECT_TRUE(e.sourcePath.ends_with(u"facade_test.cpp"));
    EXPECT_GT(e.line, 0u);
    const YQEUtilityLibException copy = e;
    EXPECT_EQ(copy.sourcePath, e.sourcePath);
    EXPECT_EQ(copy.line, e.line);
  }
}

// The volume check is wrapped like every other operation: its failure is logged under the facade's name.
TEST(Facade, TheVolumeCheckFailsUnderTheFacadesName) {
  LogTail log;
  const uint32_t code = YQEUtility(u"Q:", nullptr).doSalvage(nullptr);
  EXPECT_NE(code, 0u);
  char expected[96];
  std::snprintf(expected, sizeof expected, "YqeUtilityLib::YQEUtility::doSalvage() YQEUtilityLibException result=0x%08X", code);
  EXPECT_TRUE(log.contains(expected)) << log.text();
}

TEST(Facade, InitializeRecoveryFileRestartsTheCount) {
  YQEUtilityImpl impl(u"E:", nullptr);
  *impl.recoveryState() = 7;
  LogTail log;
  impl.initializeRecoveryFile();
  EXPECT_EQ(*impl.recoveryState(), 0u);
  EXPECT_TRUE(log.contains("initializeRecoveryFile called")) << log.text();
  YQEUtility facade(u"E:", nullptr);
  facade.initializeRecoveryFile();
}

}  // namespace
}  // namespace YqeUtilityLib
