// Registration, volumes and instances, and the frame every request on an attached volume passes:
// pre-operation callbacks from the highest instance down, the file system, then the post-operation
// callbacks from the lowest instance that asked for one up, with the request's final status.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "base/text.h"
#include "flt_internal.h"
#include "kernel/filter_frame.h"

namespace jov::fltmgr {
static_assert(IRP_MJ_NETWORK_QUERY_OPEN == jov::kernel::kFastIoQueryOpenMajor);

namespace {

struct Manager {
  std::mutex mutex;
  std::vector<PFLT_FILTER> filters;
  std::map<PDEVICE_OBJECT, std::shared_ptr<FLT_VOLUME>> volumes;
  std::map<PFLT_VOLUME, std::vector<InstancePtr>> instances;  // highest altitude first
  std::map<PFILE_OBJECT, double> targeted;                    // files opened below an instance
  std::recursive_mutex setup;                                 // one set-up or teardown at a time
  // Volumes let go of whose instances the thread that let go of them has not torn down yet.
  std::multiset<PDEVICE_OBJECT> lettingGo;
  std::condition_variable lettingGoDone;
};

Manager& TheManager() {
  static auto* manager = new Manager;
  return *manager;
}

thread_local double t_startBelow = -1;

double TakeStartBelow() {
  double below = t_startBelow;
  t_startBelow = -1;
  return below;
}

NTSTATUS CallFileSystem(PDEVICE_OBJECT device, PIRP irp) {
  return device->DriverObject->MajorFunction[IoGetCurrentIrpStackLocation(irp)->MajorFunction](device, irp);
}

// ---- Parameters between stack locations and callback data -------------------------------------------

void FillParameters(FLT_IO_PARAMETER_BLOCK& iopb, const IO_STACK_LOCATION& stack, PIRP irp, PVOID buffer) {
  FLT_PARAMETERS& p = iopb.Parameters;
  const auto& s = stack.Parameters;
  PVOID system = irp ? irp->AssociatedIrp.SystemBuffer : buffer;
  PVOID user = irp ? irp->UserBuffer : buffer;
  PMDL mdl = irp ? irp->MdlAddress : nullptr;
  switch (stack.MajorFunction) {
    case IRP_MJ_CREATE:
      p.Create.SecurityContext = s.Create.SecurityContext;
      p.Create.Options = s.Create.Options;
      p.Create.FileAttributes = s.Create.FileAttributes;
      p.Create.ShareAccess = s.Create.ShareAccess;
      p.Create.EaLength = s.Create.EaLength;
      p.Create.EaBuffer = system;
      break;
    case IRP_MJ_READ:
    case IRP_MJ_WRITE:
      p.Read.Length = s.Read.Length;
      p.Read.Key = s.Read.Key;
      p.Read.ByteOffset = s.Read.ByteOffset;
      p.Read.ReadBuffer = user;
      p.Read.MdlAddress = mdl;
      break;
    case IRP_MJ_QUERY_INFORMATION:
      p.QueryFileInformation.Length = s.QueryFile.Length;
      p.QueryFileInformation.FileInformationClass = s.QueryFile.FileInformationClass;
      p.QueryFileInformation.InfoBuffer = system;
      break;
    case IRP_MJ_SET_INFORMATION:
      p.SetFileInformation.Length = s.SetFile.Length;
      p.SetFileInformation.FileInformationClass = s.SetFile.FileInformationClass;
      p.SetFileInformation.ParentOfTarget = s.SetFile.FileObject;
      p.SetFileInformation.DeleteHandle = s.SetFile.DeleteHandle;
      p.SetFileInformation.InfoBuffer = system;
      break;
    case IRP_MJ_QUERY_VOLUME_INFORMATION:
    case IRP_MJ_SET_VOLUME_INFORMATION:
      p.QueryVolumeInformation.Length = s.QueryVolume.Length;
      p.QueryVolumeInformation.FsInformationClass = s.QueryVolume.FsInformationClass;
      p.QueryVolumeInformation.VolumeBuffer = system;
      break;
    case IRP_MJ_DIRECTORY_CONTROL:
      p.DirectoryControl.QueryDirectory.Length = s.QueryDirectory.Length;
      p.DirectoryControl.QueryDirectory.FileName = s.QueryDirectory.FileName;
      p.DirectoryControl.QueryDirectory.FileInformationClass = s.QueryDirectory.FileInformationClass;
      p.DirectoryControl.QueryDirectory.FileIndex = s.QueryDirectory.FileIndex;
      p.DirectoryControl.QueryDirectory.DirectoryBuffer = user;
      p.DirectoryControl.QueryDirectory.MdlAddress = mdl;
      break;
    case IRP_MJ_FILE_SYSTEM_CONTROL:
    case IRP_MJ_DEVICE_CONTROL:
    case IRP_MJ_INTERNAL_DEVICE_CONTROL: {
      if (stack.MajorFunction == IRP_MJ_FILE_SYSTEM_CONTROL &&
          (stack.MinorFunction == IRP_MN_MOUNT_VOLUME || stack.MinorFunction == IRP_MN_VERIFY_VOLUME)) {
        p.FileSystemControl.VerifyVolume.Vpb = s.VerifyVolume.Vpb;
        p.FileSystemControl.VerifyVolume.DeviceObject = s.VerifyVolume.DeviceObject;
        break;
      }
      // The control parameters share one layout for both majors.
      auto& c = p.DeviceIoControl;
      c.Common.OutputBufferLength = s.DeviceIoControl.OutputBufferLength;
      c.Common.InputBufferLength = s.DeviceIoControl.InputBufferLength;
      c.Common.IoControlCode = s.DeviceIoControl.IoControlCode;
      switch (METHOD_FROM_CTL_CODE(s.DeviceIoControl.IoControlCode)) {
        case METHOD_BUFFERED:
          c.Buffered.SystemBuffer = system;
          break;
        case METHOD_IN_DIRECT:
        case METHOD_OUT_DIRECT:
          c.Direct.InputSystemBuffer = system;
          c.Direct.OutputBuffer = user;
          c.Direct.OutputMdlAddress = mdl;
          break;
        default:
          c.Neither.InputBuffer = s.DeviceIoControl.Type3InputBuffer;
          c.Neither.OutputBuffer = user;
          c.Neither.OutputMdlAddress = mdl;
          break;
      }
      break;
    }
    case IRP_MJ_LOCK_CONTROL:
      p.LockControl.Length = s.LockControl.Length;
      p.LockControl.Key = s.LockControl.Key;
      p.LockControl.ByteOffset = s.LockControl.ByteOffset;
      p.LockControl.ProcessId = IoGetCurrentProcess();
      p.LockControl.FailImmediately = (stack.Flags & SL_FAIL_IMMEDIATELY) != 0;
      p.LockControl.ExclusiveLock = (stack.Flags & SL_EXCLUSIVE_LOCK) != 0;
      break;
    default:
      p.Others.Argument1 = s.Others.Argument1;
      p.Others.Argument2 = s.Others.Argument2;
      p.Others.Argument3 = s.Others.Argument3;
      p.Others.Argument4 = s.Others.Argument4;
      break;
  }
}

// What a pre-operation callback may change before the file system sees the request.
void WriteBackParameters(const FLT_IO_PARAMETER_BLOCK& iopb, IO_STACK_LOCATION& stack) {
  const FLT_PARAMETERS& p = iopb.Parameters;
  auto& s = stack.Parameters;
  stack.MinorFunction = iopb.MinorFunction;
  stack.FileObject = iopb.TargetFileObject;
  switch (stack.MajorFunction) {
    case IRP_MJ_CREATE:
      s.Create.Options = p.Create.Options;
      s.Create.FileAttributes = p.Create.FileAttributes;
      s.Create.ShareAccess = p.Create.ShareAccess;
      break;
    case IRP_MJ_READ:
    case IRP_MJ_WRITE:
      s.Read.Length = p.Read.Length;
      s.Read.Key = p.Read.Key;
      s.Read.ByteOffset = p.Read.ByteOffset;
      break;
    default:
      break;
  }
}

// ---- One request through the frame ----------------------------------------------------------------------

struct PostEntry {
  InstancePtr instance;
  PFLT_POST_OPERATION_CALLBACK post;
  PVOID context;
};

struct Request {
  FLT_IO_PARAMETER_BLOCK iopb{};
  FLT_CALLBACK_DATA data{};
  std::vector<PostEntry> posts;  // in the order the pre-callbacks ran
  std::shared_ptr<FLT_VOLUME> volume;
  PIO_COMPLETION_ROUTINE routine = nullptr;
  PVOID routineContext = nullptr;
  UCHAR control = 0;
  // The instances whose pre-callbacks are still to run (from `next` on), and, while a pre-callback
  // has pended the request, its instance and post-callback: the request goes on from there when the
  // filter completes the pended operation.
  std::vector<InstancePtr> instances;
  size_t next = 0;
  InstancePtr pended;
  PFLT_POST_OPERATION_CALLBACK pendedPost = nullptr;
  PDEVICE_OBJECT device = nullptr;
  PIRP irp = nullptr;
  double below = -1;
  // Guarded by g_pendedMutex: the frame has taken the PENDING answer (a completion may come now), or a
  // completion came before it did (the frame takes that answer instead).
  bool pendedTaken = false;
  bool early = false;
  FLT_PREOP_CALLBACK_STATUS earlyStatus = FLT_PREOP_SUCCESS_NO_CALLBACK;
  PVOID earlyContext = nullptr;
};

// The requests whose pre-callback returned FLT_PREOP_PENDING, by their callback data.
std::mutex g_pendedMutex;
std::unordered_map<PFLT_CALLBACK_DATA, Request*> g_pended;

FLT_RELATED_OBJECTS Related(const InstancePtr& instance, PFILE_OBJECT fileObject) {
  return FLT_RELATED_OBJECTS{sizeof(FLT_RELATED_OBJECTS), 0, instance->filter, instance->volume.get(),
                             instance.get(), fileObject, nullptr};
}

enum class PreOutcome { Pass, Complete, DisallowFastIo, Pending };

// What one pre-callback's answer does to the request; true when the instance stays entered (for its
// post-callback).
bool TakeAnswer(Request& request, const InstancePtr& instance, PFLT_POST_OPERATION_CALLBACK post,
                FLT_PREOP_CALLBACK_STATUS status, PVOID context, PreOutcome* outcome) {
  switch (status) {
    case FLT_PREOP_SUCCESS_WITH_CALLBACK:
    case FLT_PREOP_SYNCHRONIZE:
      if (post) {
        request.posts.push_back({instance, post, context});
        return true;
      }
      return false;
    case FLT_PREOP_COMPLETE:
      *outcome = PreOutcome::Complete;
      return false;
    case FLT_PREOP_DISALLOW_FASTIO:
      if (request.data.Flags & FLTFL_CALLBACK_DATA_FAST_IO_OPERATION) *outcome = PreOutcome::DisallowFastIo;
      return false;
    case FLT_PREOP_PENDING:
      if (request.data.Flags & FLTFL_CALLBACK_DATA_FAST_IO_OPERATION) {
        // A fast call cannot wait for its filter: it fails rather than hang.
        request.data.IoStatus = IO_STATUS_BLOCK{{STATUS_NOT_SUPPORTED}, 0};
        *outcome = PreOutcome::Complete;
        return false;
      }
      request.pended = instance;
      request.pendedPost = post;
      *outcome = PreOutcome::Pending;
      return true;
    default:
      return false;
  }
}

// Runs the pre-operation callbacks from request.next on; instances that want a post-callback stay
// entered in request.posts. A pended request stops at its instance and goes on from the next one.
PreOutcome RunPre(Request& request, PreOutcome outcome = PreOutcome::Pass) {
  const UCHAR major = request.iopb.MajorFunction;
  std::vector<InstancePtr>& instances = request.instances;
  size_t& i = request.next;
  while (i < instances.size() && outcome == PreOutcome::Pass) {
    const InstancePtr instance = instances[i++];
    PFLT_FILTER filter = instance->filter;
    PFLT_PRE_OPERATION_CALLBACK pre = filter->pre[major];
    PFLT_POST_OPERATION_CALLBACK post = filter->post[major];
    if (!pre && !post) {
      instance->Leave();
      continue;
    }
    request.iopb.TargetInstance = instance.get();
    FLT_RELATED_OBJECTS related = Related(instance, request.iopb.TargetFileObject);
    PVOID context = nullptr;
    const ULONG flags = request.data.Flags;
    if (request.irp) {
      // Registered before the callback runs: the filter may complete the pended operation at once.
      std::lock_guard lock(g_pendedMutex);
      g_pended[&request.data] = &request;
    }
    FLT_PREOP_CALLBACK_STATUS status = pre ? pre(&request.data, &related, &context) : FLT_PREOP_SUCCESS_WITH_CALLBACK;
    if (request.irp) {
      std::lock_guard lock(g_pendedMutex);
      if (status == FLT_PREOP_PENDING && request.early) {
        // Completed before the callback returned: go on with that answer here.
        status = request.earlyStatus;
        context = request.earlyContext;
        request.early = false;
      }
      if (status == FLT_PREOP_PENDING) {
        // This call returns STATUS_PENDING; the request goes on where the filter completes it.
        IoMarkIrpPending(request.irp);
        request.pendedTaken = true;
      } else {
        g_pended.erase(&request.data);
      }
    }
    request.data.Flags = flags;  // the frame's flags are the frame's: a callback's own bits change nothing
    if (!TakeAnswer(request, instance, post, status, context, &outcome)) instance->Leave();
  }
  if (outcome == PreOutcome::Pending) return outcome;
  for (; i < instances.size(); ++i) instances[i]->Leave();
  instances.clear();
  return outcome;
}

// Post-callbacks, lowest instance first; each instance leaves after its callback.
void RunPost(Request& request, ULONG flags = 0) {
  request.data.Flags |= FLTFL_CALLBACK_DATA_POST_OPERATION;
  for (auto it = request.posts.rbegin(); it != request.posts.rend(); ++it) {
    request.iopb.TargetInstance = it->instance.get();
    FLT_RELATED_OBJECTS related = Related(it->instance, request.iopb.TargetFileObject);
    const ULONG saved = request.data.Flags;
    it->post(&request.data, &related, it->context, flags);
    request.data.Flags = saved;
    it->instance->Leave();
  }
  request.posts.clear();
}

NTSTATUS CompleteWithPost(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  auto* request = static_cast<Request*>(context);
  request->data.IoStatus = irp->IoStatus;
  RunPost(*request);
  irp->IoStatus = request->data.IoStatus;
  PIO_COMPLETION_ROUTINE routine = request->routine;
  PVOID routineContext = request->routineContext;
  UCHAR control = request->control;
  delete request;
  bool invoke = routine && ((irp->Cancel && (control & SL_INVOKE_ON_CANCEL)) ||
                            (NT_SUCCESS(irp->IoStatus.Status) ? (control & SL_INVOKE_ON_SUCCESS)
                                                              : (control & SL_INVOKE_ON_ERROR)));
  if (invoke) return routine(device, irp, routineContext);
  if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) IoMarkIrpPending(irp);
  return STATUS_SUCCESS;
}

void RememberTarget(PFILE_OBJECT fileObject, double below);

// The request after its pre-callbacks ran (or went on from a pended one): completed here, or sent to
// the file system with the post-callbacks hooked into its completion; STATUS_PENDING while a filter
// has it pended.
NTSTATUS Proceed(Request* request, PreOutcome outcome = PreOutcome::Pass) {
  PIRP irp = request->irp;
  PDEVICE_OBJECT device = request->device;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const UCHAR major = stack->MajorFunction;
  PFILE_OBJECT fileObject = stack->FileObject;
  const double below = request->below;
  outcome = RunPre(*request, outcome);
  if (outcome == PreOutcome::Pending) return STATUS_PENDING;
  NTSTATUS status;
  if (outcome == PreOutcome::Complete) {
    // The file system never sees it; the instances above that asked still get their post-callback.
    RunPost(*request);
    irp->IoStatus = request->data.IoStatus;
    delete request;
    status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  } else {
    WriteBackParameters(request->iopb, *stack);
    if (request->posts.empty()) {
      delete request;
    } else {
      request->routine = stack->CompletionRoutine;
      request->routineContext = stack->Context;
      request->control = stack->Control;
      stack->CompletionRoutine = CompleteWithPost;
      stack->Context = request;
      stack->Control = SL_INVOKE_ON_SUCCESS | SL_INVOKE_ON_ERROR | SL_INVOKE_ON_CANCEL;
    }
    status = CallFileSystem(device, irp);
  }
  if (major == IRP_MJ_CREATE && below >= 0 && NT_SUCCESS(status) && status != STATUS_PENDING) {
    RememberTarget(fileObject, below);
  }
  return status;
}

std::shared_ptr<FLT_VOLUME> FindVolume(PDEVICE_OBJECT volumeDevice) {
  Manager& m = TheManager();
  std::lock_guard lock(m.mutex);
  auto it = m.volumes.find(volumeDevice);
  return it == m.volumes.end() ? nullptr : it->second;
}

void RememberTarget(PFILE_OBJECT fileObject, double below) {
  Manager& m = TheManager();
  std::lock_guard lock(m.mutex);
  m.targeted[fileObject] = below;
}

void ForgetTarget(PFILE_OBJECT fileObject) {
  Manager& m = TheManager();
  std::lock_guard lock(m.mutex);
  m.targeted.erase(fileObject);
}

// A volume let go of: its device (referenced) and the instances it had, to be torn down.
struct Release {
  PDEVICE_OBJECT volumeDevice;
  std::vector<InstancePtr> instances;
};

// The requests and work items the calling thread is inside. A volume let go of within one (its file
// system deleted the volume while serving a request, or a work item's I/O did) keeps its instances
// until the outermost one is done: they are in it, and their teardown would wait for it.
thread_local int t_deferralDepth = 0;
thread_local std::vector<Release> t_deferred;

void TearDownReleased(Release& release);

}  // namespace

TeardownDeferral::TeardownDeferral() { ++t_deferralDepth; }

TeardownDeferral::~TeardownDeferral() {
  if (--t_deferralDepth > 0) return;
  while (!t_deferred.empty()) {
    Release release = std::move(t_deferred.back());
    t_deferred.pop_back();
    TearDownReleased(release);
  }
}

void CompletePended(PFLT_CALLBACK_DATA CallbackData, FLT_PREOP_CALLBACK_STATUS CallbackStatus, PVOID Context) {
  Request* request;
  {
    std::lock_guard lock(g_pendedMutex);
    auto found = g_pended.find(CallbackData);
    if (found == g_pended.end()) return;  // not a pended operation
    request = found->second;
    if (!request->pendedTaken) {
      // The pre-callback has not returned yet: its thread goes on with this answer.
      request->early = true;
      request->earlyStatus = CallbackStatus;
      request->earlyContext = Context;
      return;
    }
    g_pended.erase(found);
    request->pendedTaken = false;
  }
  TeardownDeferral scope;
  InstancePtr instance = std::move(request->pended);
  PreOutcome outcome = PreOutcome::Pass;
  if (CallbackStatus == FLT_PREOP_PENDING) CallbackStatus = FLT_PREOP_SUCCESS_NO_CALLBACK;
  if (!TakeAnswer(*request, instance, request->pendedPost, CallbackStatus, Context, &outcome)) instance->Leave();
  Proceed(request, outcome);
}

namespace {

using FrameScope = TeardownDeferral;

class Frame final : public jov::kernel::VolumeFilterFrame {
 public:
  NTSTATUS CallVolume(PDEVICE_OBJECT device, PIRP irp) override {
    FrameScope scope;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const UCHAR major = stack->MajorFunction;
    PFILE_OBJECT fileObject = stack->FileObject;
    double below = TakeStartBelow();
    if (below < 0 && major != IRP_MJ_CREATE) below = StartAltitudeOf(fileObject);
    std::shared_ptr<FLT_VOLUME> volume = FindVolume(device);
    if (!volume) return CallFileSystem(device, irp);
    std::vector<InstancePtr> instances = EnterInstancesBelow(volume.get(), below);

    NTSTATUS status;
    if (instances.empty()) {
      status = CallFileSystem(device, irp);
      if (major == IRP_MJ_CREATE && below >= 0 && NT_SUCCESS(status) && status != STATUS_PENDING) {
        RememberTarget(fileObject, below);
      }
    } else {
      auto* request = new Request;
      request->volume = volume;
      request->iopb.IrpFlags = irp->Flags;
      request->iopb.MajorFunction = major;
      request->iopb.MinorFunction = stack->MinorFunction;
      request->iopb.OperationFlags = stack->Flags;
      request->iopb.TargetFileObject = fileObject;
      FillParameters(request->iopb, *stack, irp, nullptr);
      request->data.Flags = FLTFL_CALLBACK_DATA_IRP_OPERATION |
                            (irp->Flags & IRP_BUFFERED_IO ? FLTFL_CALLBACK_DATA_SYSTEM_BUFFER : 0) |
                            (below >= 0 ? FLTFL_CALLBACK_DATA_GENERATED_IO : 0);
      request->data.Thread = irp->Tail.Overlay.Thread;
      request->data.Iopb = &request->iopb;
      request->data.IoStatus = IO_STATUS_BLOCK{{STATUS_SUCCESS}, 0};
      request->data.RequestorMode = irp->RequestorMode;
      request->instances = std::move(instances);
      request->device = device;
      request->irp = irp;
      request->below = below;
      status = Proceed(request);
    }
    if (major == IRP_MJ_CLOSE) ForgetTarget(fileObject);
    return status;
  }

  BOOLEAN FastIo(PDEVICE_OBJECT device, jov::kernel::FastIoRequest& fast,
                 const std::function<BOOLEAN()>& fileSystem) override {
    std::shared_ptr<FLT_VOLUME> volume = FindVolume(device);
    if (!volume) return fileSystem();
    std::vector<InstancePtr> instances = EnterInstancesBelow(volume.get(), StartAltitudeOf(fast.stack.FileObject));
    if (instances.empty()) return fileSystem();
    Request request;
    request.iopb.MajorFunction = fast.stack.MajorFunction;
    request.iopb.MinorFunction = fast.stack.MinorFunction;
    request.iopb.OperationFlags = fast.stack.Flags;
    request.iopb.TargetFileObject = fast.stack.FileObject;
    FillParameters(request.iopb, fast.stack, nullptr, fast.buffer);
    request.data.Flags = FLTFL_CALLBACK_DATA_FAST_IO_OPERATION;
    request.data.Thread = PsGetCurrentThread();
    request.data.Iopb = &request.iopb;
    request.data.RequestorMode = fast.requestorMode;
    request.instances = std::move(instances);
    PreOutcome outcome = RunPre(request);
    if (outcome == PreOutcome::Complete) {
      RunPost(request);
      *fast.ioStatus = request.data.IoStatus;
      return TRUE;
    }
    WriteBackParameters(request.iopb, fast.stack);
    fast.buffer = request.iopb.Parameters.Read.ReadBuffer;
    if (outcome == PreOutcome::DisallowFastIo || !fileSystem()) {
      // The request goes the IRP way; the instances that asked learn that this call did not happen.
      request.data.IoStatus = IO_STATUS_BLOCK{{STATUS_FLT_DISALLOW_FAST_IO}, 0};
      RunPost(request);
      return FALSE;
    }
    request.data.IoStatus = *fast.ioStatus;
    RunPost(request);
    *fast.ioStatus = request.data.IoStatus;
    return TRUE;
  }

  void VolumeMounted(PVPB vpb) override;
  void VolumeDeviceDeleted(PDEVICE_OBJECT volumeDevice) override { LetGo(volumeDevice, false); }
  void VolumeRemoved(PDEVICE_OBJECT volumeDevice) override { LetGo(volumeDevice, true); }
  // A file opened below an instance may close without passing the frame (its volume lost its last
  // instance meanwhile): its start is forgotten when it goes, never inherited by a later file object.
  void FileObjectDeleted(PFILE_OBJECT fileObject) override { ForgetTarget(fileObject); }

 private:
  // The volume is gone for the filters (deleted, or its device removed): its instances are torn down
  // and later requests on it go straight to the file system. `waitForOthers`: when another thread let
  // go of the volume already, wait until it tore the instances down.
  static void LetGo(PDEVICE_OBJECT volumeDevice, bool waitForOthers);
};

Frame& TheFrame() {
  static auto* frame = new Frame;
  return *frame;
}

// ---- Instances ------------------------------------------------------------------------------------------

bool EndsWith(std::u16string_view text, std::u16string_view tail) {
  if (text.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    if (RtlUpcaseUnicodeChar(text[text.size() - tail.size() + i]) != RtlUpcaseUnicodeChar(tail[i])) return false;
  }
  return true;
}

// The file-system type of a volume, by its file system's driver name.
FLT_FILESYSTEM_TYPE FileSystemTypeOf(PDEVICE_OBJECT volumeDevice) {
  std::u16string_view name = jov::View(volumeDevice->DriverObject->DriverName);
  struct Known {
    std::u16string_view driver;
    FLT_FILESYSTEM_TYPE type;
  };
  static constexpr Known kKnown[] = {
      {u"\\FileSystem\\udfs", FLT_FSTYPE_UDFS},     {u"\\FileSystem\\fastfat", FLT_FSTYPE_FAT},
      {u"\\FileSystem\\fat", FLT_FSTYPE_FAT},       {u"\\FileSystem\\ntfs", FLT_FSTYPE_NTFS},
      {u"\\FileSystem\\cdfs", FLT_FSTYPE_CDFS},     {u"\\FileSystem\\RAW", FLT_FSTYPE_RAW},
  };
  for (const Known& known : kKnown) {
    if (name.size() == known.driver.size() && EndsWith(name, known.driver)) return known.type;
  }
  return FLT_FSTYPE_UNKNOWN;
}

void SetFilterMark(FLT_VOLUME* volume, bool on) {
  volume->volumeDevice->FilterVolume = on ? volume : nullptr;
}

void TearDown(const InstancePtr& instance, ULONG reason);

// Offers the volume to the filter; the caller holds the set-up lock.
void Offer(PFLT_FILTER filter, const std::shared_ptr<FLT_VOLUME>& volume, ULONG flags) {
  Manager& m = TheManager();
  {
    std::lock_guard lock(m.mutex);
    if (volume->gone) return;
    for (const InstancePtr& existing : m.instances[volume.get()]) {
      if (existing->filter == filter) return;
    }
  }
  auto instance = std::make_shared<FLT_INSTANCE>();
  instance->self = instance;
  instance->filter = filter;
  instance->volume = volume;
  instance->name = filter->instanceName;
  instance->altitude = filter->altitude;
  if (PFLT_INSTANCE_SETUP_CALLBACK setup = filter->registration.InstanceSetupCallback) {
    FLT_RELATED_OBJECTS related = Related(instance, nullptr);
    NTSTATUS status = setup(&related, flags, volume->volumeDevice->DeviceType, FileSystemTypeOf(volume->volumeDevice));
    if (!NT_SUCCESS(status)) {
      CloseInstanceContexts(instance.get());
      return;
    }
  }
  {
    std::lock_guard lock(m.mutex);
    // A volume let go of during the set-up does not take the instance (letting go does not wait for
    // the set-up lock).
    if (!volume->gone) {
      std::vector<InstancePtr>& list = m.instances[volume.get()];
      auto at = std::find_if(list.begin(), list.end(), [&](const InstancePtr& i) { return i->altitude < instance->altitude; });
      list.insert(at, instance);
      SetFilterMark(volume.get(), true);
      return;
    }
  }
  TearDown(instance, FLTFL_INSTANCE_TEARDOWN_VOLUME_DISMOUNT);
}

// Tears an instance down: no new callbacks, teardown start, wait for running callbacks and queued
// work items, teardown complete, contexts dropped. The caller holds the set-up lock (once). An instance taken
// for teardown by two (an unload's and a volume's let-go) is torn down by the first only.
void TearDown(const InstancePtr& instance, ULONG reason) {
  if (instance->tornDown) return;
  instance->tornDown = true;
  Manager& m = TheManager();
  {
    std::lock_guard lock(m.mutex);
    auto it = m.instances.find(instance->volume.get());
    if (it != m.instances.end()) {
      std::erase(it->second, instance);
      if (it->second.empty()) {
        // A volume let go of lost its mark then: its device may be deleted by now.
        if (!instance->volume->gone) SetFilterMark(instance->volume.get(), false);
        m.instances.erase(it);
      }
    }
  }
  {
    std::lock_guard lock(instance->mutex);
    instance->detaching = true;
  }
  FLT_RELATED_OBJECTS related = Related(instance, nullptr);
  if (auto start = instance->filter->registration.InstanceTeardownStartCallback) start(&related, reason);
  {
    // The set-up lock is let go while the running callbacks drain: one of them may be opening a volume
    // whose fresh mount is reported to the frame under that lock (a filter's own open after the port of
    // a volume went), and would otherwise wait for this teardown, which waits for it.
    m.setup.unlock();
    {
      std::unique_lock lock(instance->mutex);
      instance->idle.wait(lock, [&] { return instance->active == 0; });
    }
    m.setup.lock();
  }
  if (auto complete = instance->filter->registration.InstanceTeardownCompleteCallback) complete(&related, reason);
  CloseInstanceContexts(instance.get());
}

std::vector<InstancePtr> InstancesOf(PFLT_FILTER filter) {
  Manager& m = TheManager();
  std::lock_guard lock(m.mutex);
  std::vector<InstancePtr> result;
  for (auto& [volume, list] : m.instances) {
    for (const InstancePtr& instance : list) {
      if (instance->filter == filter) result.push_back(instance);
    }
  }
  return result;
}

std::shared_ptr<FLT_VOLUME> VolumeFor(PVPB vpb) {
  PDEVICE_OBJECT volumeDevice = vpb->DeviceObject;
  if (!volumeDevice) return nullptr;
  Manager& m = TheManager();
  std::lock_guard lock(m.mutex);
  std::shared_ptr<FLT_VOLUME>& slot = m.volumes[volumeDevice];
  if (!slot) {
    slot = std::make_shared<FLT_VOLUME>();
    slot->volumeDevice = volumeDevice;
    slot->vpb = vpb;
    slot->realDevice = vpb->RealDevice;
  }
  return slot;
}

std::vector<PFLT_FILTER> FilteringFilters() {
  Manager& m = TheManager();
  std::lock_guard lock(m.mutex);
  std::vector<PFLT_FILTER> result;
  for (PFLT_FILTER filter : m.filters) {
    if (filter->filtering) result.push_back(filter);
  }
  std::stable_sort(result.begin(), result.end(), [](PFLT_FILTER a, PFLT_FILTER b) { return a->altitude > b->altitude; });
  return result;
}

void Frame::VolumeMounted(PVPB vpb) {
  std::lock_guard setup(TheManager().setup);
  std::shared_ptr<FLT_VOLUME> volume = VolumeFor(vpb);
  if (!volume) return;
  for (PFLT_FILTER filter : FilteringFilters()) {
    Offer(filter, volume, FLTFL_INSTANCE_SETUP_AUTOMATIC_ATTACHMENT | FLTFL_INSTANCE_SETUP_NEWLY_MOUNTED_VOLUME);
  }
}

// The volume is taken from the lists at once, under the manager's lock only: a thread that deletes the
// volume device may hold locks of its own that another thread's teardown waits for, so letting go never
// waits for the set-up lock. The instances taken are torn down now, or when the thread's outermost
// request or work item is done; until then each counts as pending work of its filter, which the
// filter's unregistration waits for.
void Frame::LetGo(PDEVICE_OBJECT volumeDevice, bool waitForOthers) {
  Manager& m = TheManager();
  Release release{volumeDevice, {}};
  {
    std::unique_lock lock(m.mutex);
    auto it = m.volumes.find(volumeDevice);
    if (it == m.volumes.end()) {
      // Another thread let go of it: a removal returns once that thread's teardown is done, unless
      // this thread is inside a request or work item the teardown would wait for.
      if (waitForOthers && t_deferralDepth == 0) {
        m.lettingGoDone.wait(lock, [&] { return !m.lettingGo.contains(volumeDevice); });
      }
      return;
    }
    std::shared_ptr<FLT_VOLUME> volume = it->second;
    volume->gone = true;
    SetFilterMark(volume.get(), false);  // later requests go straight to the file system
    m.volumes.erase(it);
    if (auto list = m.instances.find(volume.get()); list != m.instances.end()) {
      release.instances = std::move(list->second);
      m.instances.erase(list);
    }
    for (const InstancePtr& instance : release.instances) {
      std::lock_guard work(instance->filter->mutex);
      ++instance->filter->pendingItems;
    }
    m.lettingGo.insert(volumeDevice);
  }
  ObReferenceObject(volumeDevice);
  if (t_deferralDepth > 0) {
    t_deferred.push_back(std::move(release));
    return;
  }
  TearDownReleased(release);
}

void TearDownReleased(Release& release) {
  Manager& m = TheManager();
  // A volume without instances needs no set-up lock (its deleter may hold locks of its own).
  if (!release.instances.empty()) {
    std::lock_guard setup(m.setup);
    for (const InstancePtr& instance : release.instances) TearDown(instance, FLTFL_INSTANCE_TEARDOWN_VOLUME_DISMOUNT);
  }
  for (const InstancePtr& instance : release.instances) {
    PFLT_FILTER filter = instance->filter;
    std::lock_guard work(filter->mutex);
    if (--filter->pendingItems == 0) filter->idle.notify_all();
  }
  {
    std::lock_guard lock(m.mutex);
    m.lettingGo.erase(m.lettingGo.find(release.volumeDevice));
  }
  m.lettingGoDone.notify_all();
  ObDereferenceObject(release.volumeDevice);
}

// The filter's instance name and altitude from "...\Services\<name>\Instances".
void ReadInstanceSettings(PFLT_FILTER filter) {
  filter->instanceName = filter->name;
  std::u16string base = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + filter->name + u"\\Instances";
  auto read = [](std::u16string keyName, const char16_t* valueName, std::u16string* out) {
    UNICODE_STRING name = jov::MakeUnicodeString(keyName);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes))) return false;
    alignas(8) UCHAR buffer[512];
    ULONG length = 0;
    UNICODE_STRING value = jov::MakeUnicodeString(valueName);
    NTSTATUS status = ZwQueryValueKey(key, &value, KeyValuePartialInformation, buffer, sizeof buffer, &length);
    ZwClose(key);
    if (!NT_SUCCESS(status)) return false;
    auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
    if (info->Type != REG_SZ) return false;
    out->assign(reinterpret_cast<const char16_t*>(info->Data), info->DataLength / sizeof(char16_t));
    while (!out->empty() && out->back() == u'\0') out->pop_back();
    return true;
  };
  std::u16string instance;
  if (!read(base, u"DefaultInstance", &instance) || instance.empty()) return;
  filter->instanceName = instance;
  std::u16string altitude;
  if (read(base + u"\\" + instance, u"Altitude", &altitude)) {
    filter->altitudeText = altitude;
    try {
      filter->altitude = std::stod(jov::Utf16ToUtf8(altitude));
    } catch (const std::exception&) {
      filter->altitude = 0;
    }
  }
}

}  // namespace

std::vector<InstancePtr> EnterInstancesBelow(PFLT_VOLUME volume, double below) {
  std::vector<InstancePtr> snapshot;
  {
    Manager& m = TheManager();
    std::lock_guard lock(m.mutex);
    auto it = m.instances.find(volume);
    if (it == m.instances.end()) return {};
    for (const InstancePtr& instance : it->second) {
      if (below < 0 || instance->altitude < below) snapshot.push_back(instance);
    }
  }
  std::vector<InstancePtr> entered;
  for (InstancePtr& instance : snapshot) {
    if (instance->Enter()) entered.push_back(std::move(instance));
  }
  return entered;
}

std::vector<VolumeInstancesSnapshot> SnapshotVolumes() {
  Manager& m = TheManager();
  std::lock_guard setup(m.setup);
  std::lock_guard lock(m.mutex);
  std::vector<VolumeInstancesSnapshot> result;
  for (const auto& [device, volume] : m.volumes) {
    auto it = m.instances.find(volume.get());
    result.push_back({volume, it == m.instances.end() ? std::vector<InstancePtr>{} : it->second});
  }
  return result;
}

void StartNextRequestBelow(double altitude) { t_startBelow = altitude; }

double StartAltitudeOf(PFILE_OBJECT fileObject) {
  if (!fileObject) return -1;
  Manager& m = TheManager();
  std::lock_guard lock(m.mutex);
  auto it = m.targeted.find(fileObject);
  return it == m.targeted.end() ? -1 : it->second;
}

// Asks the filter whether it lets itself be unloaded; a mandatory unload goes ahead whatever it says.
NTSTATUS UnloadFilter(PFLT_FILTER filter, bool mandatory) {
  PFLT_FILTER_UNLOAD_CALLBACK unload = filter->registration.FilterUnloadCallback;
  if (!unload) return mandatory ? (FltUnregisterFilter(filter), STATUS_SUCCESS) : STATUS_FLT_DO_NOT_DETACH;
  NTSTATUS status = unload(mandatory ? FLTFL_FILTER_UNLOAD_MANDATORY : 0);
  if (!NT_SUCCESS(status) && !mandatory) return status;
  return STATUS_SUCCESS;
}

// Detaches the filter's instance from the volume of a device, after its query-teardown callback agreed.
NTSTATUS DetachVolume(PFLT_FILTER filter, PDEVICE_OBJECT volumeDevice) {
  Manager& m = TheManager();
  std::lock_guard setup(m.setup);
  InstancePtr instance;
  for (const InstancePtr& candidate : InstancesOf(filter)) {
    if (candidate->volume->volumeDevice == volumeDevice) instance = candidate;
  }
  if (!instance) return STATUS_NOT_FOUND;
  if (auto query = filter->registration.InstanceQueryTeardownCallback) {
    FLT_RELATED_OBJECTS related = Related(instance, nullptr);
    if (!NT_SUCCESS(query(&related, FLTFL_INSTANCE_TEARDOWN_MANUAL))) return STATUS_FLT_DO_NOT_DETACH;
  } else {
    return STATUS_FLT_DO_NOT_DETACH;
  }
  TearDown(instance, FLTFL_INSTANCE_TEARDOWN_MANUAL);
  return STATUS_SUCCESS;
}

}  // namespace jov::fltmgr

using namespace jov::fltmgr;

NTSTATUS FltRegisterFilter(PDRIVER_OBJECT Driver, const FLT_REGISTRATION* Registration, PFLT_FILTER* RetFilter) {
  if (!Driver || !Registration || !RetFilter) return STATUS_INVALID_PARAMETER;
  *RetFilter = nullptr;
  if (Registration->Version != FLT_REGISTRATION_VERSION || Registration->Size < sizeof(FLT_REGISTRATION)) {
    return STATUS_INVALID_PARAMETER;
  }
  auto filter = std::make_unique<FLT_FILTER>();
  filter->driver = Driver;
  filter->registration = *Registration;
  for (const FLT_CONTEXT_REGISTRATION* c = Registration->ContextRegistration; c && c->ContextType != FLT_CONTEXT_END; ++c) {
    if (c->ContextType != FLT_VOLUME_CONTEXT && c->ContextType != FLT_INSTANCE_CONTEXT &&
        c->ContextType != FLT_FILE_CONTEXT && c->ContextType != FLT_STREAM_CONTEXT &&
        c->ContextType != FLT_STREAMHANDLE_CONTEXT && c->ContextType != FLT_TRANSACTION_CONTEXT) {
      return STATUS_FLT_INVALID_CONTEXT_REGISTRATION;
    }
    filter->contexts.push_back(*c);
  }
  filter->registration.ContextRegistration = nullptr;
  filter->registration.OperationRegistration = nullptr;
  for (const FLT_OPERATION_REGISTRATION* op = Registration->OperationRegistration;
       op && op->MajorFunction != IRP_MJ_OPERATION_END; ++op) {
    filter->pre[op->MajorFunction] = op->PreOperation;
    filter->post[op->MajorFunction] = op->PostOperation;
    filter->registered[op->MajorFunction] = true;
  }
  std::u16string_view driverName = jov::View(Driver->DriverName);
  filter->name = std::u16string(driverName.substr(driverName.rfind(u'\\') + 1));
  ReadInstanceSettings(filter.get());
  Manager& m = TheManager();
  std::lock_guard lock(m.mutex);
  for (PFLT_FILTER existing : m.filters) {
    if (existing->driver == Driver) return STATUS_FLT_INSTANCE_NAME_COLLISION;
  }
  *RetFilter = filter.release();
  m.filters.push_back(*RetFilter);
  return STATUS_SUCCESS;
}

NTSTATUS FltStartFiltering(PFLT_FILTER Filter) {
  if (!Filter) return STATUS_INVALID_PARAMETER;
  Manager& m = TheManager();
  std::lock_guard setup(m.setup);
  {
    std::lock_guard lock(m.mutex);
    if (Filter->filtering) return STATUS_INVALID_PARAMETER;
    Filter->filtering = true;
  }
  jov::kernel::SetVolumeFilterFrame(&TheFrame());
  // The volumes mounted already are offered now.
  for (PVPB vpb : jov::kernel::ReferenceMountedVolumes()) {
    if (std::shared_ptr<FLT_VOLUME> volume = VolumeFor(vpb)) Offer(Filter, volume, FLTFL_INSTANCE_SETUP_AUTOMATIC_ATTACHMENT);
    jov::kernel::ReleaseMountedVolume(vpb);
  }
  return STATUS_SUCCESS;
}

void FltUnregisterFilter(PFLT_FILTER Filter) {
  if (!Filter) return;
  Manager& m = TheManager();
  {
    std::lock_guard setup(m.setup);
    {
      std::lock_guard lock(m.mutex);
      Filter->filtering = false;
    }
    const ULONG reason = FLTFL_INSTANCE_TEARDOWN_FILTER_UNLOAD | FLTFL_INSTANCE_TEARDOWN_MANDATORY_FILTER_UNLOAD;
    for (const InstancePtr& instance : InstancesOf(Filter)) TearDown(instance, reason);
  }
  {
    std::unique_lock lock(Filter->mutex);
    Filter->idle.wait(lock, [&] { return Filter->pendingItems == 0; });
  }
  ClosePortsOf(Filter);
  {
    // A client that went away just before its connection was ended may still be in the filter's
    // disconnect notification.
    std::unique_lock lock(Filter->mutex);
    Filter->idle.wait(lock, [&] { return Filter->pendingItems == 0; });
  }
  {
    std::lock_guard lock(m.mutex);
    std::erase(m.filters, Filter);
  }
  delete Filter;
}

void FltCompletePendedPreOperation(PFLT_CALLBACK_DATA CallbackData, FLT_PREOP_CALLBACK_STATUS CallbackStatus,
                                   PVOID Context) {
  jov::fltmgr::CompletePended(CallbackData, CallbackStatus, Context);
}
