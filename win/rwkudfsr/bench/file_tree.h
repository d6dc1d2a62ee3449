// A mounted formatted cartridge of an emulated unit whose tree the benchmark grows through the
// driver's create entry: folders "\d<n>", each of 1,000 files "file-<n>". Brings the write road's
// stand-ins: include it in exactly one source of a benchmark program.
#pragma once

#include <string>

#include "testing/write_road_fixture.h"

class FileTree : public WriteRoadFixture {
 public:
  static constexpr int kFilesPerDirectory = 1000;

  void TestBody() override {}
  void Up() {
    SetUp();
    Serve(IRP_MJ_SET_INFORMATION, YmfsFsdSetInformation, YmfsCommonSetInformation);
    vcb_ = MountFormatted();
  }
  void Down() { TearDown(); }

  static std::u16string Dir(int d) { return u"\\d" + jov::Utf8ToUtf16(std::to_string(d)); }
  static std::u16string File(int d, int f) { return Dir(d) + u"\\file-" + jov::Utf8ToUtf16(std::to_string(f)); }

  // Folders up to `directories`, each of 1,000 files; false when a create failed.
  bool GrowTo(int directories) {
    for (; made_ < directories; ++made_) {
      HANDLE handle = nullptr;
      if (Create(Dir(made_), &handle, FILE_CREATE, FILE_DIRECTORY_FILE) != STATUS_SUCCESS) return false;
      Close(handle);
      for (int f = 0; f < kFilesPerDirectory; ++f) {
        if (Create(File(made_, f), &handle, FILE_CREATE, FILE_NON_DIRECTORY_FILE) != STATUS_SUCCESS) return false;
        Close(handle);
      }
    }
    return true;
  }
  int Directories() const { return made_; }
  NTSTATUS Flush() { return FlushVolumeMetadata(vcb_); }

 protected:
  PVCB vcb_ = nullptr;

 private:
  int made_ = 0;
};
