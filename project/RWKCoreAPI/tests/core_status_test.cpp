// The core API's last error, its texts and the outcome of a writer call.
#include <gtest/gtest.h>

#include <thread>

#include "RWKCoreAPI.h"
#include "RWKWriter/DRULWriterLastError.h"
#include "base/status.h"
#include "core_status.h"

namespace {

using namespace jovcoreapi;

std::u16string Message(uint32_t length = 256, uint32_t* neededOut = nullptr) {
  std::u16string buffer(256, u'#');
  uint32_t needed = 0;
  RWKAPI_GetLastErrorWithMessage(buffer.data(), length, &needed);
  if (neededOut) *neededOut = needed;
  return buffer.substr(0, buffer.find(u'\0'));
}

TEST(CoreLastError, ANewThreadStartsWithoutError) {
  std::thread([] {
    uint32_t needed = 0;
    EXPECT_EQ(RWKAPI_GetLastError(), 0);
    EXPECT_EQ(Message(256, &needed), u"");
    EXPECT_EQ(needed, 1u);
  }).join();
}

TEST(CoreLastError, TextsOfCodes) {
  const struct {
    int32_t code;
    const char16_t* text;
  } cases[] = {{-3003, u"No free space on the disc"},
               {-1299, u"not defined error"},
               {42, u"not defined error"},
               {-3209, u"File is a directory."},
               {1000, u"No object found in searching."},
               {0, u""}};
  for (const auto& c : cases) {
    RWKAPI_SetLastError(c.code);
    EXPECT_EQ(RWKAPI_GetLastError(), c.code);
    EXPECT_EQ(Message(), c.text) << c.code;
  }
}

TEST(CoreLastError, ShortBuffersCutTheTextAndNeededIsTheWholeText) {
  RWKAPI_SetLastError(-3);
  uint32_t needed = 0;
  EXPECT_EQ(Message(5, &needed), u"Gene");
  EXPECT_EQ(needed, 15u);
  std::u16string untouched(4, u'#');
  EXPECT_EQ(RWKAPI_GetLastErrorWithMessage(untouched.data(), 0, &needed), -3);
  EXPECT_EQ(untouched, u"####");
  EXPECT_EQ(needed, 15u);
  EXPECT_EQ(RWKAPI_GetLastErrorWithMessage(nullptr, 10, nullptr), -3);
  storeLastError(-7, std::u16string(300, u'x'));
  EXPECT_EQ(Message().size(), 255u);
}

TEST(CoreLastError, EachThreadHasItsOwn) {
  RWKAPI_SetLastError(-4);
  std::thread([] {
    EXPECT_EQ(RWKAPI_GetLastError(), 0);
    RWKAPI_SetLastError(-5);
  }).join();
  EXPECT_EQ(RWKAPI_GetLastError(), -4);
}

DRULWriterException Thrown(uint32_t result, int repair) {
  return DRULWriterException("failed", result, u"front.cpp", u"DRULWriter::Test", 7,
                             static_cast<DRULREPAIR_STATUS>(repair));
}

// The outcome of every kind of writer call, and what the status check makes of it.
TEST(WriterStatusTable, KindsCodesAndTheCheck) {
  struct Case {
    const char* what;
    std::function<void()> call;
    uint32_t kind;
    int32_t code;
    const char16_t* message;
    uint32_t detail;
    bool passes;
  };
  const Case cases[] = {
      {"success", [] {}, 0, 0, u"", 0, true},
      {"repair 0", [] { throw Thrown(0x8200001E, 0); }, 3, -3208, u"SetEndOfFile error (0x8200001E: the end of a file could not be set)", 0x8200001E, false},
      {"repair 1", [] { throw Thrown(0x82000033, 1); }, 4, -1000, u"Input/output error. (0x82000033: a write or cut out of the file's order (a file takes bytes only at its end))", 0x82000033, true},
      {"repair 2", [] { throw Thrown(0x8B000007, 2); }, 5, -3209, u"File is a directory. (0x8B000007: the name is a folder's)", 0x8B000007, false},
      {"repair 3", [] { throw Thrown(0x86000014, 3); }, 6, -3003, u"No free space on the disc (0x86000014: the volume takes no more files or folders)", 0x86000014, false},
      {"repair 9", [] { throw Thrown(0x8B000005, 9); }, 7, -5, u"API call was passed some other invalid parameter. (0x8B000005: a parameter is invalid)", 0x8B000005, false},
      {"no code", [] { throw Thrown(0x82000022, 0); }, 3, 0, u" (0x82000022: the file's times could not be set)", 0x82000022, false},
      {"unknown result", [] { throw Thrown(0x8FFFFFFF, 0); }, 3, -1, u"Internal SDK error. (0x8FFFFFFF)", 0x8FFFFFFF, false},
      {"std::exception", [] { throw std::runtime_error("disk on fire"); }, 3, -3, u"General error.", 0, false},
      {"other", [] { throw 17; }, 3, -2, u"Unexpected error. Unrecognized internal error.", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const WriterStatus status = invokeWriter(u"test", c.call);
    EXPECT_EQ(status.kind, c.kind);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.message, c.message);
    EXPECT_EQ(status.detail, c.detail);
    RWKAPI_SetLastError(-9999);
    EXPECT_EQ(status.check(), c.passes);
    EXPECT_EQ(RWKAPI_GetLastError(), c.passes ? -9999 : c.code) << "a passing check stores nothing";
    EXPECT_EQ(status.keepsObject(), c.kind == 0);
  }
  EXPECT_EQ(WriterStatus(WriterStatus::NotImplemented).code, -1);
}

// A Win32 error the writer recorded during the call becomes the thread's Win32 error and code 0.
TEST(WriterStatusTable, TheGuardHandsTheWriterErrorOver) {
  RWKAPI_SetLastError(-7);
  SetLastError(0);
  {
    LastErrorGuard guard;
    WriterStatus status = invokeWriter(u"test", [] {
      DRULWriterLastError::DRULLastErrorManager::set(32);
      throw Thrown(0x8200001E, 0);
    });
    EXPECT_FALSE(status.check());
    EXPECT_EQ(RWKAPI_GetLastError(), -3208);
  }
  EXPECT_EQ(RWKAPI_GetLastError(), 0);
  EXPECT_EQ(GetLastError(), 32u);
  {
    LastErrorGuard guard;  // nothing recorded: nothing changes
    RWKAPI_SetLastError(-3);
  }
  EXPECT_EQ(RWKAPI_GetLastError(), -3);
}

}  // namespace
