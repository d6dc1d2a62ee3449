// Import tables: a patched slot reaches the calls of its own module only.
#include <gtest/gtest.h>

#include <cstring>

#include "ui/imports.h"
#include "user_fixture.h"
#include "win32/memory.h"

namespace {

int patchedCalls = 0;
int PatchedSetScrollPos(HWND, int, int, BOOL) {
  ++patchedCalls;
  return -1;
}

TEST_F(UserTest, APatchedImportIsSeenByItsModuleOnly) {
  static char skinned, other;  // two modules' handles
  HMODULE a = reinterpret_cast<HMODULE>(&skinned), b = reinterpret_cast<HMODULE>(&other);
  const auto scrollCalls = {"SetScrollPos", "SetScrollRange", "SetScrollInfo", "GetScrollInfo"};
  jov::user::ImportTable tableA(a, scrollCalls), tableB(b, scrollCalls);
  // Walk a's directory to the slot, as the control library does.
  FARPROC* slot = nullptr;
  for (const jov::user::ImportDescriptor* d = jov::user::ImportDirectory(a); d && d->Name; ++d) {
    if (strcasecmp(d->Name, "USER32.dll") != 0) continue;
    for (size_t i = 0; d->FunctionNames[i]; ++i)
      if (std::strcmp(d->FunctionNames[i], "SetScrollPos") == 0) slot = &d->FirstThunk[i];
  }
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(*slot, reinterpret_cast<FARPROC>(&SetScrollPos));
  MEMORY_BASIC_INFORMATION mbi{};
  ASSERT_EQ(VirtualQuery(slot, &mbi, sizeof mbi), sizeof mbi);
  EXPECT_EQ(mbi.Protect, DWORD(PAGE_READONLY));
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(mbi.BaseAddress, mbi.RegionSize, PAGE_READWRITE, &old));
  EXPECT_EQ(old, DWORD(PAGE_READONLY));
  *slot = reinterpret_cast<FARPROC>(&PatchedSetScrollPos);
  ASSERT_TRUE(VirtualProtect(mbi.BaseAddress, mbi.RegionSize, old, &old));

  HWND w = CreateWindowExW(0, kClass, nullptr, WS_POPUP | WS_VSCROLL, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  SetScrollRange(w, SB_VERT, 0, 100, FALSE);
  EXPECT_EQ(tableA.Get<decltype(&SetScrollPos)>("SetScrollPos")(w, SB_VERT, 30, FALSE), -1);
  EXPECT_EQ(patchedCalls, 1);
  EXPECT_EQ(GetScrollPos(w, SB_VERT), 0);
  tableB.Get<decltype(&SetScrollPos)>("SetScrollPos")(w, SB_VERT, 30, FALSE);
  EXPECT_EQ(GetScrollPos(w, SB_VERT), 30);
  EXPECT_EQ(patchedCalls, 1);
  EXPECT_EQ(jov::user::ImportDirectory(reinterpret_cast<HMODULE>(&patchedCalls)), nullptr);
  DestroyWindow(w);
}

}  // namespace
