// Test support for the private control requests called directly: volume handles (a file object with
// its context block) on the mounted volume of testing/lifecycle_fixture.h, and a request through one
// of them handed to a handler, which completes it. It brings the stand-ins: include it in exactly one
// source of a test program.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "testing/stand_ins.h"
#include "testing/lifecycle_fixture.h"

namespace jov::rwkudfsr::testing {

class ControlRequestTest : public LifecycleTest {
 protected:
  void TearDown() override {
    for (auto& h : handles_) YmfsDeleteCcb_Real(&context_, h->ccb);
    handles_.clear();
    LifecycleTest::TearDown();
  }
  struct Handle {
    FILE_OBJECT file{};
    PCCB ccb = nullptr;
  };
  // A volume handle, opened for writing or for reading only.
  Handle* Open(bool write) {
    auto h = std::make_unique<Handle>();
    h->ccb = YmfsCreateCcb(&context_, FALSE);
    if (write) h->ccb->CcbFlags |= CCB_FLAG_WRITE_ACCESS;
    h->file.DeviceObject = &realDevice_;
    YmfsSetFileObject(&h->file, UserVolumeOpen, vcb_, h->ccb);
    handles_.push_back(std::move(h));
    return handles_.back().get();
  }
  // A file system control request through the handle, served by Handler; its status, which must be
  // the one the request was completed with, with the Vcb resource free again.
  NTSTATUS Send(Handle* h, const std::function<NTSTATUS(PIRP_CONTEXT, PIRP)>& Handler) {
    PIRP irp = IoAllocateIrp(1, FALSE);
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
    stack->FileObject = &h->file;
    stack->DeviceObject = volumeDevice_;
    IoSetNextIrpStackLocation(irp);
    PIRP_CONTEXT context = YmfsCreateIrpContext(irp, TRUE);
    const NTSTATUS status = Handler(context, irp);
    EXPECT_EQ(irp->IoStatus.Status, status) << "completed with its status";
    IoFreeIrp(irp);
    EXPECT_FALSE(ExIsResourceAcquiredLite(&vcb_->VcbResource));
    return status;
  }
  std::vector<std::unique_ptr<Handle>> handles_;
};

}  // namespace jov::rwkudfsr::testing
