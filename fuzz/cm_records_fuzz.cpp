// The cartridge-memory records: the drive's answers to READ ATTRIBUTE placed into the driver's CMData
// record (both attribute groups) and read as the initialization count, the recovery-required list read
// from the volume's copy of the record and resolved against a small FCB tree, and the same record read
// from the CM local file.
//
// Input: a flags byte, then the answer. The lower device answers every READ ATTRIBUTE with the answer's
// bytes (as many as the command asks for; the rest stays as the caller left it) and takes every other
// command; the CM local file holds the answer's bytes.
//   flags bit 0  a drive of the 16-byte command forms (type 9), else of the 12-byte vendor forms (12)
//   flags bit 1  a volume of type 1
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "drive/cartridge_memory.h"
#include "testing/stand_ins.h"
#include "testing/drive_fixture.h"
#include "testing/fcb_tree_fixture.h"
#include "in_process.h"
#include "quiet_log.h"

namespace {

namespace fs = std::filesystem;

// The answer of the lower device for the current input.
std::vector<uint8_t> answer;

NTSTATUS AnswerCommand(PDEVICE_OBJECT, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
  Irp->IoStatus.Information = 0;
  if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL &&
      stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_SCSI_PASS_THROUGH_DIRECT &&
      stack->Parameters.DeviceIoControl.InputBufferLength >= sizeof(SCSI_PASS_THROUGH_DIRECT)) {
    auto* spt = static_cast<SCSI_PASS_THROUGH_DIRECT*>(Irp->AssociatedIrp.SystemBuffer);
    const UCHAR opcode = spt->Cdb[0];
    if ((opcode == 0xDA || opcode == 0x8C) && spt->DataIn == SCSI_IOCTL_DATA_IN && spt->DataBuffer) {
      const size_t bytes = std::min<size_t>(answer.size(), spt->DataTransferLength);
      std::copy_n(answer.begin(), bytes, static_cast<UCHAR*>(spt->DataBuffer));
      spt->DataTransferLength = static_cast<ULONG>(bytes);
    }
    spt->ScsiStatus = 0;
    status = STATUS_SUCCESS;
    Irp->IoStatus.Information = stack->Parameters.DeviceIoControl.OutputBufferLength;
  }
  Irp->IoStatus.Status = status;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return status;
}

class CMHarness : public jov::fuzz::WithQuietLog<DriveFixture> {
 public:
  CMHarness() {
    SetUp();
    QuietLog();
    UNICODE_STRING name = jov::MakeUnicodeString(u"\\Driver\\FuzzCartridgeMemory");
    IoCreateDriver(&name, [](PDRIVER_OBJECT driver, PUNICODE_STRING) {
      for (PDRIVER_DISPATCH& dispatch : driver->MajorFunction) dispatch = AnswerCommand;
      return STATUS_SUCCESS;
    });
    IoCreateDevice(jov::kernel::FindDriver(u"\\Driver\\FuzzCartridgeMemory"), 0, nullptr, FILE_DEVICE_CD_ROM, 0, FALSE,
                   &device_);
    RtlStringCbPrintfW(YmfsData.LocalCacheFolder, sizeof(YmfsData.LocalCacheFolder), u"%ws",
                       u"\\DosDevices\\C:\\cache");
    fs::create_directories(Drive() / "cache");
  }
  void TestBody() override {}

  void Run(const uint8_t* data, size_t size) {
    answer.assign(data + 1, data + size);
    jov::rwkudfsr::testing::FcbTree tree;
    PVCB vcb = tree.Vcb();
    InitializeDriveLocks(vcb);
    vcb->TargetDeviceObject = device_;
    vcb->DriveType = (data[0] & 1) ? 9 : 12;
    vcb->VolTypeInfo = (data[0] & 2) ? 0x10 : 0;
    vcb->MaxCMRWRetry = 1;
    vcb->FileUniqueID = 1000;
    PDCB dir = tree.Dir(tree.Root(), 20);
    for (ULONG64 id : {30, 31}) tree.File(dir, id);
    tree.File(tree.Root(), 32);
    IRP_CONTEXT context = tree.Context();
    ResetStandIns();

    UCHAR record[YMFS_CM_IMAGE_SIZE] = {};
    if (NT_SUCCESS(RwkfsrReadAttributeForCM(&context, vcb, record, sizeof(record), TRUE, TRUE))) {
      ResolveList(&context, vcb, record);
    }
    USHORT count = 0;
    RwkfsrGetInitializationCount(&context, nullptr, vcb, &count);

    // The same record kept in the CM local file.
    {
      std::ofstream file(Drive() / "cache" / "LocalCacheFile_CM", std::ios::binary | std::ios::trunc);
      file.write(reinterpret_cast<const char*>(answer.data()), static_cast<std::streamsize>(answer.size()));
    }
    vcb->IsCMFileAccessModeCM = 1;
    RtlZeroMemory(record, sizeof(record));
    if (NT_SUCCESS(RwkfsrReadAttributeForCM(&context, vcb, record, sizeof(record), FALSE, TRUE))) {
      ResolveList(&context, vcb, record);
    }
    ExDeleteResourceLite(&vcb->DriveIoResource);
  }

 private:
  // The mount's resolution of the record's list against the tree, then every entry reported.
  static void ResolveList(PIRP_CONTEXT context, PVCB vcb, UCHAR* record) {
    RtlZeroMemory(vcb->RecoveryReqList, sizeof(vcb->RecoveryReqList));
    vcb->ulRecoveryReqListNum = 0;
    YmfsDcbList walk{};
    RwkfsrInitializeCMScsiParamForCMData(context, vcb, record, YMFS_CM_IMAGE_SIZE, FALSE, FALSE, &walk, 0);
    if (walk.Items) MyFreePool(walk.Items);
    for (ULONG i = 0; i <= YMFS_MAX_RECOVERY_REQ_FILES; ++i) {
      ULONG count = 0, length = 8;
      ULONG64 uniqueId = 0;
      WCHAR name[4];
      RwkfsrGetRecoveryReqFileForCM(context, vcb, i, &count, &uniqueId, &length, name);
    }
  }

  PDEVICE_OBJECT device_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  static auto* harness = new CMHarness();  // for the whole process: never torn down
  harness->Run(data, size);
  return 0;
}
