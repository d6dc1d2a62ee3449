// Structured exceptions: raises, filters, termination handlers, expected statuses, system stop.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/kernel.h"

extern "C" [[gnu::weak]] void __sanitizer_print_stack_trace();

namespace {

TEST(SehTest, FilterVerdictDecidesWhichHandlerRuns) {
  std::vector<std::string> trace;
  NTSTATUS outer = jov::SehTry(
      [&] {
        return jov::SehTry(
            [&]() -> NTSTATUS { ExRaiseStatus(STATUS_DISK_FULL); },
            [&](EXCEPTION_POINTERS* info) {
              trace.push_back("inner filter");
              EXPECT_EQ(info->ExceptionRecord->ExceptionCode, STATUS_DISK_FULL);
              return EXCEPTION_CONTINUE_SEARCH;
            },
            [&](NTSTATUS) {
              trace.push_back("inner handler");
              return STATUS_SUCCESS;
            });
      },
      [&](EXCEPTION_POINTERS*) {
        trace.push_back("outer filter");
        EXPECT_EQ(GetExceptionCode(), STATUS_DISK_FULL);
        return EXCEPTION_EXECUTE_HANDLER;
      },
      [&] {
        trace.push_back("outer handler");
        return GetExceptionCode();
      });
  EXPECT_EQ(outer, STATUS_DISK_FULL);
  EXPECT_EQ(trace, (std::vector<std::string>{"inner filter", "outer filter", "outer handler"}));
  EXPECT_EQ(GetExceptionCode(), STATUS_SUCCESS);
  EXPECT_EQ(GetExceptionInformation(), nullptr);
}

TEST(SehTest, BodyResultPassesThroughWithoutException) {
  int filters = 0;
  int value = jov::SehTry([] { return 7; }, [&](EXCEPTION_POINTERS*) { return ++filters, EXCEPTION_EXECUTE_HANDLER; },
                          [] { return -1; });
  EXPECT_EQ(value, 7);
  EXPECT_EQ(filters, 0);
}

TEST(SehTest, InPageErrorCarriesTheIoStatusAsThirdParameter) {
  // The dispatch filter of the file system reads the real cause from the third parameter.
  NTSTATUS seen = jov::SehTry(
      []() -> NTSTATUS {
        EXCEPTION_RECORD record{};
        record.ExceptionCode = STATUS_IN_PAGE_ERROR;
        record.NumberParameters = 3;
        record.ExceptionInformation[2] = static_cast<ULONG_PTR>(static_cast<ULONG>(STATUS_DEVICE_DATA_ERROR));
        RtlRaiseException(&record);
      },
      [](EXCEPTION_POINTERS* info) { return EXCEPTION_EXECUTE_HANDLER; },
      [] {
        EXCEPTION_RECORD* r = GetExceptionInformation()->ExceptionRecord;
        return r->NumberParameters >= 3 ? static_cast<NTSTATUS>(r->ExceptionInformation[2]) : r->ExceptionCode;
      });
  EXPECT_EQ(seen, STATUS_DEVICE_DATA_ERROR);
}

TEST(SehTest, TerminationHandlersKnowHowTheirScopeEnded) {
  struct Case {
    bool raise;
    bool expectAbnormal;
  };
  for (Case c : {Case{false, false}, Case{true, true}}) {
    std::vector<std::string> trace;
    NTSTATUS status = jov::SehTry(
        [&] {
          jov::TerminationHandler outer([&](bool abnormal) { trace.push_back(abnormal ? "outer abnormal" : "outer normal"); });
          {
            jov::TerminationHandler inner([&](bool abnormal) { trace.push_back(abnormal ? "inner abnormal" : "inner normal"); });
            if (c.raise) ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
          }
          return STATUS_SUCCESS;
        },
        [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }, [](NTSTATUS code) { return code; });
    std::string kind = c.expectAbnormal ? "abnormal" : "normal";
    EXPECT_EQ(trace, (std::vector<std::string>{"inner " + kind, "outer " + kind}));
    EXPECT_EQ(status, c.raise ? STATUS_INSUFFICIENT_RESOURCES : STATUS_SUCCESS);
  }
}

TEST(SehTest, TerminationHandlerMayRaiseWhenItRunsNormally) {
  NTSTATUS status = jov::SehTry(
      []() -> NTSTATUS {
        jov::TerminationHandler guard([] { ExRaiseStatus(STATUS_FILE_CORRUPT_ERROR); });
        return STATUS_SUCCESS;
      },
      [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }, [](NTSTATUS code) { return code; });
  EXPECT_EQ(status, STATUS_FILE_CORRUPT_ERROR);
}

TEST(SehTest, ExpectedStatusesAndNormalisation) {
  struct Case {
    NTSTATUS status;
    bool expected;
  };
  const Case cases[] = {
      {STATUS_ACCESS_VIOLATION, false},     {STATUS_DATATYPE_MISALIGNMENT, false},
      {JOV_NTSTATUS(0xC000001D), false},    {JOV_NTSTATUS(0xC00000AA), false},
      {STATUS_DISK_FULL, true},             {STATUS_VERIFY_REQUIRED, true},
      {STATUS_CANT_WAIT, true},             {STATUS_INSUFFICIENT_RESOURCES, true},
      {STATUS_IN_PAGE_ERROR, true},         {STATUS_SUCCESS, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.status);
    EXPECT_EQ(FsRtlIsNtstatusExpected(c.status), c.expected);
    EXPECT_EQ(FsRtlNormalizeNtstatus(c.status, STATUS_UNEXPECTED_IO_ERROR),
              c.expected ? c.status : STATUS_UNEXPECTED_IO_ERROR);
  }
}

TEST(SehDeathTest, BugCheckNamesItsCodeAndParameters) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(KeBugCheckEx(0xFFF, 0x140178, 0xEAEA, 0, 0),
               "STOP: 0x00000FFF \\(0x0000000000140178,0x000000000000EAEA,0x0000000000000000,0x0000000000000000\\)");
  // The failing thread's stack follows: named by the sanitizer runtime where the build has one.
  EXPECT_DEATH(KeBugCheckEx(0xC2, 7, 0, 0, 0),
               __sanitizer_print_stack_trace ? "in KeBugCheckEx" : "Stack of the failing thread:");
}

}  // namespace
