// The service's named events carry the descriptor of their kind, read back from a handle opened by name.
#include <gtest/gtest.h>

#include <vector>

#include "event_by_name.h"
#include "testsupport/temp_machine.h"
#include "win32/security.h"
#include "service_test_support.h"
#include "win32_test_support.h"

using namespace YQEServiceGlobal;
using jov::win32::testing::NtSid;
using yqe_testing::Allowed;
using yqe_testing::DaclOfObject;

namespace {

// Whether the event's DACL is present, and its entries, as a handle opened by name reads them.
std::pair<bool, std::vector<Allowed>> DaclOf(const std::u16string& name) {
  HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
  EXPECT_NE(event, nullptr);
  auto dacl = DaclOfObject(event);
  CloseHandle(event);
  return dacl;
}

TEST(ServiceNamedEvents, EachKindCarriesItsDescriptor) {
  jov::testing::TempMachine machine;
  CEventByName shared(TRUE, FALSE, u"Global\\YqeShowUtilityEvent", CEventByName::Shared);
  CEventByName open(FALSE, FALSE, u"Global\\YqeGetMinidumpFromFilerEndEvent", CEventByName::Open);
  CEventByName plain(TRUE, FALSE, u"RwkPortEvent");
  ASSERT_TRUE(shared.Init());
  ASSERT_TRUE(open.Init());
  ASSERT_TRUE(plain.Init());

  // Shared: LocalSystem and the Administrators group all access; authenticated users may wait and set.
  const std::vector<Allowed> sharedEntries = {
      {NtSid(SECURITY_LOCAL_SYSTEM_RID), EVENT_ALL_ACCESS},
      {NtSid(SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS), EVENT_ALL_ACCESS},
      {NtSid(SECURITY_AUTHENTICATED_USER_RID), SYNCHRONIZE | EVENT_MODIFY_STATE},
  };
  EXPECT_EQ(DaclOf(u"Global\\YqeShowUtilityEvent"), std::make_pair(true, sharedEntries));
  // Open: a null DACL; default: the service's own security, no DACL of its own.
  EXPECT_EQ(DaclOf(u"Global\\YqeGetMinidumpFromFilerEndEvent"), std::make_pair(true, std::vector<Allowed>{}));
  EXPECT_EQ(DaclOf(u"RwkPortEvent"), std::make_pair(false, std::vector<Allowed>{}));
}

}  // namespace
