// The other process of the multi-process registry tests. The machine root comes from JOV_ROOT.
//
//   registry_test_helper fill PREFIX N     creates subkeys and values PREFIX-0 .. PREFIX-(N-1) under
//                                          HKLM\SOFTWARE\Test\Shared, one change at a time
//   registry_test_helper hang set|create|delete
//                                          starts that change on HKLM\SOFTWARE\Test\Victim, writes one
//                                          byte to stdout just before it would commit, and waits there
//                                          to be killed
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "registry/store.h"

namespace {

using jov::registry::Key;

int Fail(const char* what, NTSTATUS status) {
  std::fprintf(stderr, "registry_test_helper: %s failed: 0x%08X\n", what, static_cast<unsigned>(status));
  return 1;
}

int Fill(const std::string& prefix, int count) {
  Key shared;
  NTSTATUS status = jov::registry::CreateKey(u"HKLM\\SOFTWARE\\Test\\Shared", &shared);
  if (!NT_SUCCESS(status)) return Fail("create Shared", status);
  for (int i = 0; i < count; ++i) {
    std::string name8 = prefix + "-" + std::to_string(i);
    std::u16string name(name8.begin(), name8.end());
    Key sub;
    status = jov::registry::CreateKey(shared.Path() + u"\\" + name, &sub);
    if (!NT_SUCCESS(status)) return Fail("create subkey", status);
    DWORD value = static_cast<DWORD>(i);
    status = shared.SetValue(name, REG_DWORD, &value, sizeof value);
    if (!NT_SUCCESS(status)) return Fail("set value", status);
  }
  return 0;
}

void SignalAndWait() {
  char byte = 'x';
  if (write(STDOUT_FILENO, &byte, 1) != 1) _exit(3);
  for (;;) pause();
}

int Hang(const std::string& change) {
  Key victim;
  NTSTATUS status = jov::registry::OpenKey(u"HKLM\\SOFTWARE\\Test\\Victim", &victim);
  if (!NT_SUCCESS(status)) return Fail("open Victim", status);
  jov::registry::testing::SetBeforeCommitHook(SignalAndWait);
  if (change == "set") {
    DWORD value = 2;
    status = victim.SetValue(u"Count", REG_DWORD, &value, sizeof value);
  } else if (change == "create") {
    status = jov::registry::CreateKey(victim.Path() + u"\\New", &victim);
  } else if (change == "delete") {
    status = victim.DeleteTree();
  }
  return Fail("the change returned", status);  // the hook never returns
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "fill") == 0) return Fill(argv[2], std::atoi(argv[3]));
  if (argc == 3 && std::strcmp(argv[1], "hang") == 0) return Hang(argv[2]);
  std::fprintf(stderr, "usage: registry_test_helper fill PREFIX N | hang set|create|delete\n");
  return 2;
}
