// The minifilter's instance settings the kernel host stores before the filter loads.
#include <gtest/gtest.h>

#include <string>

#include "host/filter_install.h"
#include "registry/store.h"
#include "testsupport/temp_machine.h"

namespace {

constexpr char16_t kInstances[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\jovmf\\Instances";

std::u16string Text(const std::u16string& keyPath, const char16_t* name) {
  jov::registry::Key key;
  jov::registry::Value value;
  if (!NT_SUCCESS(jov::registry::OpenKey(keyPath, &key)) || !NT_SUCCESS(key.QueryValue(name, &value)) ||
      value.type != REG_SZ) {
    return u"<none>";
  }
  std::u16string text(reinterpret_cast<const char16_t*>(value.data.data()), value.data.size() / 2);
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

TEST(FilterInstall, AFreshMachineGetsTheInstanceAndAnOperatorsChoiceStays) {
  jov::testing::TempMachine machine;
  ASSERT_EQ(jov::host::InstallFilterInstance(), STATUS_SUCCESS);
  EXPECT_EQ(Text(kInstances, u"DefaultInstance"), u"JOVMF Instance");
  EXPECT_EQ(Text(std::u16string(kInstances) + u"\\JOVMF Instance", u"Altitude"), u"370030");

  // Another default instance set by the operator is kept, and so is a second run's result.
  jov::registry::Key key;
  ASSERT_EQ(jov::registry::OpenKey(kInstances, &key), STATUS_SUCCESS);
  const std::u16string other = u"Other";
  ASSERT_EQ(key.SetValue(u"DefaultInstance", REG_SZ, other.c_str(), (other.size() + 1) * 2), STATUS_SUCCESS);
  ASSERT_EQ(jov::host::InstallFilterInstance(), STATUS_SUCCESS);
  EXPECT_EQ(Text(kInstances, u"DefaultInstance"), u"Other");
}

}  // namespace
