// Security descriptors kept with named objects: what the creator gave is read back from any handle.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "win32/named_objects.h"
#include "win32/security.h"
#include "win32_test_support.h"

namespace {

using jov::win32::testing::Handle;
using jov::win32::testing::NtSid;

class SecurityTest : public ::testing::Test {
 protected:
  jov::testing::TempMachine machine;
};

// The descriptor of a handle, in self-relative form.
std::vector<BYTE> DescriptorOf(HANDLE handle, SECURITY_INFORMATION parts = DACL_SECURITY_INFORMATION) {
  DWORD needed = 0;
  EXPECT_FALSE(GetKernelObjectSecurity(handle, parts, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> descriptor(needed);
  EXPECT_TRUE(GetKernelObjectSecurity(handle, parts, descriptor.data(), needed, &needed));
  return descriptor;
}

TEST_F(SecurityTest, ANamedObjectKeepsTheDescriptorItWasCreatedWith) {
  const std::vector<BYTE> system = NtSid(SECURITY_LOCAL_SYSTEM_RID), users = NtSid(SECURITY_AUTHENTICATED_USER_RID);
  alignas(4) BYTE buffer[64];
  auto* acl = reinterpret_cast<ACL*>(buffer);
  ASSERT_TRUE(InitializeAcl(acl, sizeof(buffer), ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, EVENT_ALL_ACCESS, const_cast<BYTE*>(system.data())));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, SYNCHRONIZE, const_cast<BYTE*>(users.data())));
  // A third entry does not fit the list's 64 bytes.
  EXPECT_FALSE(AddAccessAllowedAce(acl, ACL_REVISION, SYNCHRONIZE, const_cast<BYTE*>(users.data())));
  EXPECT_EQ(GetLastError(), ERROR_ALLOTTED_SPACE_EXCEEDED);
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE));
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), &descriptor, FALSE};

  // Each kind of named object; the descriptor is read back through a handle opened by name.
  Handle event(CreateEventW(&attributes, TRUE, FALSE, u"Global\\Kept"));
  Handle mutex(CreateMutexW(&attributes, FALSE, u"KeptMutex"));
  Handle semaphore(CreateSemaphoreW(&attributes, 0, 1, u"KeptSemaphore"));
  Handle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, 4096, u"KeptMapping"));
  ASSERT_TRUE(event && mutex && semaphore && mapping);
  Handle opened[] = {Handle(OpenEventW(SYNCHRONIZE, FALSE, u"Kept")), Handle(OpenMutexW(SYNCHRONIZE, FALSE, u"KeptMutex")),
                     Handle(OpenSemaphoreW(SYNCHRONIZE, FALSE, u"KeptSemaphore")),
                     Handle(OpenFileMappingW(FILE_MAP_READ, FALSE, u"KeptMapping"))};
  for (const Handle& handle : opened) {
    ASSERT_TRUE(handle);
    std::vector<BYTE> kept = DescriptorOf(handle);
    BOOL present = FALSE, defaulted = TRUE;
    ACL* dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(kept.data(), &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_FALSE(defaulted);
    ASSERT_NE(dacl, nullptr);
    ASSERT_EQ(dacl->AceCount, 2);
    const std::pair<ACCESS_MASK, const std::vector<BYTE>*> expected[] = {{EVENT_ALL_ACCESS, &system}, {SYNCHRONIZE, &users}};
    for (DWORD i = 0; i < 2; ++i) {
      ACCESS_ALLOWED_ACE* ace = nullptr;
      ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<LPVOID*>(&ace)));
      EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
      EXPECT_EQ(ace->Mask, expected[i].first);
      EXPECT_TRUE(EqualSid(&ace->SidStart, const_cast<BYTE*>(expected[i].second->data())));
    }
  }
  // Only the parts asked for: without the DACL nothing is left.
  std::vector<BYTE> none = DescriptorOf(event, OWNER_SECURITY_INFORMATION);
  BOOL present = TRUE, defaulted = FALSE;
  ACL* dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(none.data(), &present, &dacl, &defaulted));
  EXPECT_FALSE(present);

  // Creating an existing object opens it: its own descriptor stays.
  Handle again(CreateEventW(nullptr, TRUE, FALSE, u"Kept"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(DescriptorOf(again), DescriptorOf(event));
}

TEST_F(SecurityTest, ANullDaclAndNoDescriptorAreToldApart) {
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), &descriptor, FALSE};
  Handle open(CreateEventW(&attributes, FALSE, FALSE, u"OpenToAll"));
  Handle plain(CreateEventW(nullptr, FALSE, FALSE, u"Plain"));
  ASSERT_TRUE(open && plain);
  const struct {
    HANDLE handle;
    BOOL present;
  } cases[] = {{open, TRUE}, {plain, FALSE}};
  for (const auto& c : cases) {
    std::vector<BYTE> kept = DescriptorOf(c.handle);
    BOOL present = !c.present, defaulted = TRUE;
    ACL* dacl = reinterpret_cast<ACL*>(1);
    ASSERT_TRUE(GetSecurityDescriptorDacl(kept.data(), &present, &dacl, &defaulted));
    EXPECT_EQ(present, c.present);
    EXPECT_EQ(dacl, nullptr);
  }
  // A malformed descriptor creates nothing.
  alignas(4) BYTE bad[8] = {ACL_REVISION, 0, 8, 0, 1, 0, 0, 0};  // an entry beyond the list's 8 bytes
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<ACL*>(bad), FALSE));
  SECURITY_ATTRIBUTES malformed{sizeof(malformed), &descriptor, FALSE};
  EXPECT_FALSE(CreateEventW(&malformed, FALSE, FALSE, u"Malformed"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_SECURITY_DESCR);
  EXPECT_FALSE(OpenEventW(SYNCHRONIZE, FALSE, u"Malformed"));
}

}  // namespace
