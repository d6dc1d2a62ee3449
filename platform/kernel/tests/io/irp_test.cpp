// IRPs through a two-driver stack: an upper device whose requests go to a lower device that completes
// them at once, or marks them pending and completes them from a work item.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "kernel/kernel.h"

namespace {

constexpr ULONG IOCTL_TEST_ECHO = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);

struct LowerExtension {
  bool pend;            // complete later from a work item
  NTSTATUS status;      // the status the lower driver completes with
  std::atomic<int> requests{0};
};

void CompleteLater(PDEVICE_OBJECT device, PVOID context) {
  auto* irp = static_cast<PIRP>(context);
  auto* work = static_cast<PIO_WORKITEM>(irp->Tail.Overlay.DriverContext[0]);
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  IoFreeWorkItem(work);
}

NTSTATUS LowerDispatch(PDEVICE_OBJECT device, PIRP irp) {
  auto* ext = static_cast<LowerExtension*>(device->DeviceExtension);
  ext->requests++;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  irp->IoStatus.Status = ext->status;
  irp->IoStatus.Information = 0;
  if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL && NT_SUCCESS(ext->status)) {
    // Echo: the input upper-cased into the output.
    auto* buffer = static_cast<char*>(irp->AssociatedIrp.SystemBuffer);
    ULONG n = stack->Parameters.DeviceIoControl.InputBufferLength;
    for (ULONG i = 0; i < n; ++i) buffer[i] = static_cast<char>(toupper(buffer[i]));
    irp->IoStatus.Information = n;
  } else if (stack->MajorFunction == IRP_MJ_READ && NT_SUCCESS(ext->status)) {
    irp->IoStatus.Information = stack->Parameters.Read.Length;
  }
  if (!ext->pend) {
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
  }
  IoMarkIrpPending(irp);
  PIO_WORKITEM work = IoAllocateWorkItem(device);
  irp->Tail.Overlay.DriverContext[0] = work;
  IoQueueWorkItem(work, CompleteLater, DelayedWorkQueue, irp);
  return STATUS_PENDING;
}

NTSTATUS UpperDispatch(PDEVICE_OBJECT device, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(static_cast<PDEVICE_OBJECT*>(device->DeviceExtension)[0], irp);
}

NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  for (auto& dispatch : driver->MajorFunction) dispatch = LowerDispatch;
  return STATUS_SUCCESS;
}

NTSTATUS UpperDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  for (auto& dispatch : driver->MajorFunction) dispatch = UpperDispatch;
  return STATUS_SUCCESS;
}

class IrpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> serial{0};
    int n = serial++;
    std::u16string lowerName = u"\\Driver\\IrpTestLower" + std::u16string(1, char16_t(u'A' + n));
    std::u16string upperName = u"\\Driver\\IrpTestUpper" + std::u16string(1, char16_t(u'A' + n));
    UNICODE_STRING name = jov::MakeUnicodeString(lowerName);
    ASSERT_EQ(IoCreateDriver(&name, TestDriverEntry), STATUS_SUCCESS);
    lowerDriver_ = jov::kernel::FindDriver(lowerName);
    name = jov::MakeUnicodeString(upperName);
    ASSERT_EQ(IoCreateDriver(&name, UpperDriverEntry), STATUS_SUCCESS);
    upperDriver_ = jov::kernel::FindDriver(upperName);
    ASSERT_EQ(IoCreateDevice(lowerDriver_, sizeof(LowerExtension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &lower_),
              STATUS_SUCCESS);
    new (lower_->DeviceExtension) LowerExtension{false, STATUS_SUCCESS};
    ASSERT_EQ(IoCreateDevice(upperDriver_, sizeof(PDEVICE_OBJECT), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &upper_),
              STATUS_SUCCESS);
    static_cast<PDEVICE_OBJECT*>(upper_->DeviceExtension)[0] = lower_;
    upper_->StackSize = static_cast<CCHAR>(lower_->StackSize + 1);
  }
  void TearDown() override {
    jov::kernel::UnloadDriver(upperDriver_);
    jov::kernel::UnloadDriver(lowerDriver_);
    EXPECT_TRUE(jov::PoolUsage("Irp").empty()) << "an IRP was left behind";
  }
  LowerExtension& Lower() { return *static_cast<LowerExtension*>(lower_->DeviceExtension); }

  // Sends a synchronous request and waits for it as a driver does.
  NTSTATUS SendAndWait(PIRP irp, KEVENT* event, IO_STATUS_BLOCK* ioStatus) {
    NTSTATUS status = IoCallDriver(upper_, irp);
    if (status == STATUS_PENDING) {
      KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr);
      status = ioStatus->Status;
    }
    return status;
  }

  PDRIVER_OBJECT lowerDriver_ = nullptr;
  PDRIVER_OBJECT upperDriver_ = nullptr;
  PDEVICE_OBJECT lower_ = nullptr;
  PDEVICE_OBJECT upper_ = nullptr;
};

TEST_F(IrpTest, DeviceControlRequestReturnsBufferedOutputDirectlyAndWhenPending) {
  for (bool pend : {false, true}) {
    Lower().pend = pend;
    char input[] = "cartridge";
    char output[16] = {};
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ioStatus{};
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_TEST_ECHO, upper_, input, sizeof(input) - 1, output, sizeof(output),
                                             FALSE, &event, &ioStatus);
    ASSERT_NE(irp, nullptr);
    NTSTATUS status = IoCallDriver(upper_, irp);
    EXPECT_EQ(status, pend ? STATUS_PENDING : STATUS_SUCCESS);
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(ioStatus.Status, STATUS_SUCCESS);
    EXPECT_EQ(ioStatus.Information, sizeof(input) - 1);
    EXPECT_STREQ(output, "CARTRIDGE");
  }
}

struct RoutineLog {
  std::vector<PDEVICE_OBJECT> devices;
  std::vector<BOOLEAN> pendingReturned;
  NTSTATUS result = STATUS_SUCCESS;
  KEVENT done;
};

NTSTATUS RecordingRoutine(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  auto* log = static_cast<RoutineLog*>(context);
  log->devices.push_back(device);
  log->pendingReturned.push_back(irp->PendingReturned);
  NTSTATUS result = log->result;  // the waiter may leave as soon as the event is set
  KeSetEvent(&log->done, IO_NO_INCREMENT, FALSE);
  return result;
}

TEST_F(IrpTest, MoreProcessingRequiredKeepsTheIrpForItsOwner) {
  for (bool pend : {false, true}) {
    Lower().pend = pend;
    RoutineLog log;
    log.result = STATUS_MORE_PROCESSING_REQUIRED;
    KeInitializeEvent(&log.done, NotificationEvent, FALSE);
    PIRP irp = IoAllocateIrp(upper_->StackSize, FALSE);
    ASSERT_NE(irp, nullptr);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_READ;
    next->Parameters.Read.Length = 512;
    IoSetCompletionRoutine(irp, RecordingRoutine, &log, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(upper_, irp);
    EXPECT_EQ(status, pend ? STATUS_PENDING : STATUS_SUCCESS);
    KeWaitForSingleObject(&log.done, Executive, KernelMode, FALSE, nullptr);
    ASSERT_EQ(log.devices.size(), 1u);
    EXPECT_EQ(log.devices[0], nullptr) << "the issuer's routine runs without a device";
    EXPECT_EQ(log.pendingReturned[0], pend ? TRUE : FALSE);
    // The IRP is still the issuer's: its status is readable and it is freed here.
    EXPECT_EQ(irp->IoStatus.Information, 512u);
    IoFreeIrp(irp);
  }
}

TEST_F(IrpTest, RoutineRunsOnlyForTheOutcomesItAsksFor) {
  struct Case {
    NTSTATUS status;
    BOOLEAN onSuccess, onError;
    bool runs;
  };
  const Case cases[] = {
      {STATUS_SUCCESS, TRUE, FALSE, true},
      {STATUS_SUCCESS, FALSE, TRUE, false},
      {STATUS_IO_DEVICE_ERROR, FALSE, TRUE, true},
      {STATUS_IO_DEVICE_ERROR, TRUE, FALSE, false},
  };
  for (const Case& c : cases) {
    Lower().status = c.status;
    RoutineLog log;
    KeInitializeEvent(&log.done, NotificationEvent, FALSE);
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ioStatus{};
    char data[512];
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_READ, upper_, data, sizeof(data), nullptr, &event, &ioStatus);
    ASSERT_NE(irp, nullptr);
    // The upper driver's routine, in the lower driver's location.
    IoSetNextIrpStackLocation(irp);
    IoGetCurrentIrpStackLocation(irp)->DeviceObject = upper_;
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, RecordingRoutine, &log, c.onSuccess, c.onError, FALSE);
    NTSTATUS status = IoCallDriver(lower_, irp);
    if (status == STATUS_PENDING) KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(ioStatus.Status, c.status);
    EXPECT_EQ(!log.devices.empty(), c.runs) << std::hex << c.status;
    if (c.runs) {
      EXPECT_EQ(log.devices[0], upper_) << "a driver's routine runs with its own device";
    }
  }
}

NTSTATUS MasterRoutine(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* log = static_cast<RoutineLog*>(context);
  log->devices.push_back(nullptr);
  KeSetEvent(&log->done, IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

TEST_F(IrpTest, LastAssociatedIrpCompletesTheMaster) {
  for (bool pend : {false, true}) {
    Lower().pend = pend;
    Lower().requests = 0;
    RoutineLog log;
    KeInitializeEvent(&log.done, NotificationEvent, FALSE);
    PIRP master = IoAllocateIrp(upper_->StackSize, FALSE);
    ASSERT_NE(master, nullptr);
    IoSetCompletionRoutine(master, MasterRoutine, &log, TRUE, TRUE, TRUE);
    IoSetNextIrpStackLocation(master);  // the master stays with its issuer
    constexpr int kPieces = 3;
    PIRP pieces[kPieces];
    for (auto& piece : pieces) {
      piece = IoMakeAssociatedIrp(master, lower_->StackSize);
      ASSERT_NE(piece, nullptr);
      PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(piece);
      next->MajorFunction = IRP_MJ_READ;
      next->Parameters.Read.Length = 2048;
    }
    master->AssociatedIrp.IrpCount = kPieces;
    for (PIRP piece : pieces) {
      EXPECT_TRUE(log.devices.empty()) << "the master completed before its last piece";
      IoCallDriver(lower_, piece);
    }
    KeWaitForSingleObject(&log.done, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(log.devices.size(), 1u);
    EXPECT_EQ(Lower().requests.load(), kPieces);
    IoFreeIrp(master);
  }
}

TEST_F(IrpTest, DeviceControlBuildFailsCleanlyWhenThePoolRefuses) {
  char input[8] = {}, output[8] = {};
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  jov::PoolFailAllocation(jov::PoolTag("IrpB"), 1);
  PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_TEST_ECHO, upper_, input, sizeof(input), output, sizeof(output), FALSE,
                                           &event, &ioStatus);
  jov::PoolClearFailures();
  EXPECT_EQ(irp, nullptr);
}

TEST(MdlTest, PartialMdlDescribesPartOfItsSource) {
  std::vector<char> buffer(3 * PAGE_SIZE);
  PMDL source = IoAllocateMdl(buffer.data(), static_cast<ULONG>(buffer.size()), FALSE, FALSE, nullptr);
  ASSERT_NE(source, nullptr);
  MmBuildMdlForNonPagedPool(source);
  PMDL part = IoAllocateMdl(buffer.data() + 5000, 100, FALSE, FALSE, nullptr);
  ASSERT_NE(part, nullptr);
  IoBuildPartialMdl(source, part, buffer.data() + 5000, 100);
  EXPECT_EQ(MmGetSystemAddressForMdlSafe(part, NormalPagePriority), buffer.data() + 5000);
  EXPECT_EQ(MmGetMdlByteCount(part), 100u);
  EXPECT_EQ(MmGetMdlByteOffset(part), reinterpret_cast<uintptr_t>(buffer.data() + 5000) % PAGE_SIZE);
  IoFreeMdl(part);
  IoFreeMdl(source);
}

}  // namespace

namespace {

struct WorkContext {
  KEVENT go;
  KEVENT done;
  DEVICE_TYPE seen;
};

void ReadDeviceWhenTold(PDEVICE_OBJECT device, PVOID context) {
  auto* work = static_cast<WorkContext*>(context);
  KeWaitForSingleObject(&work->go, Executive, KernelMode, FALSE, nullptr);
  work->seen = device->DeviceType;  // the device must still be there
  KeSetEvent(&work->done, IO_NO_INCREMENT, FALSE);
}

TEST_F(IrpTest, QueuedWorkItemKeepsItsDeviceAfterTheDeviceIsDeleted) {
  for (WORK_QUEUE_TYPE queue : {CriticalWorkQueue, DelayedWorkQueue}) {
    PDEVICE_OBJECT device = nullptr;
    ASSERT_EQ(IoCreateDevice(lowerDriver_, 0, nullptr, FILE_DEVICE_DISK, 0, FALSE, &device), STATUS_SUCCESS);
    WorkContext work{};
    KeInitializeEvent(&work.go, NotificationEvent, FALSE);
    KeInitializeEvent(&work.done, NotificationEvent, FALSE);
    PIO_WORKITEM item = IoAllocateWorkItem(device);
    ASSERT_NE(item, nullptr);
    IoQueueWorkItem(item, ReadDeviceWhenTold, queue, &work);
    IoDeleteDevice(device);
    KeSetEvent(&work.go, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(&work.done, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(work.seen, FILE_DEVICE_DISK);
    IoFreeWorkItem(item);
  }
}

}  // namespace
