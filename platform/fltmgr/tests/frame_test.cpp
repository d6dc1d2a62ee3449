// The Filter Manager over the toy file system, with a test-only pass-through filter that records a
// trace of its callbacks: attach rules, the order of pre-callbacks, file system and post-callbacks,
// completion by the filter, pended pre-operations, fast I/O, contexts, teardown, unload and I/O below
// the instance, asynchronous reads.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "fltmgr/fltkernel.h"
#include "fltmgr/port_clients.h"
#include "kernel/pnp.h"
#include "kernel/zw_attributes.h"
#include "testsupport/temp_machine.h"
#include "toy_fs.h"

namespace {

using jov::kernel::testing::ToyDisk;
using jov::kernel::testing::ToyFileSystem;

struct Context {
  int value;
};

// The one test filter: its behaviour is set by the test through these hooks.
struct Filter {
  std::mutex mutex;
  std::vector<std::string> trace;
  PFLT_FILTER handle = nullptr;
  std::function<NTSTATUS(PCFLT_RELATED_OBJECTS, ULONG, DEVICE_TYPE, FLT_FILESYSTEM_TYPE)> setup;
  std::function<FLT_PREOP_CALLBACK_STATUS(PFLT_CALLBACK_DATA, PCFLT_RELATED_OBJECTS)> pre;
  std::function<void(PFLT_CALLBACK_DATA, PCFLT_RELATED_OBJECTS)> post;
  std::function<void(PCFLT_RELATED_OBJECTS)> teardownStart;
  std::function<void(PCFLT_RELATED_OBJECTS)> teardownComplete;
  NTSTATUS unloadAnswer = STATUS_SUCCESS;
  std::atomic<int> contextsFreed{0};

  void Add(std::string line) {
    std::lock_guard lock(mutex);
    trace.push_back(std::move(line));
  }
  std::vector<std::string> Trace() {
    std::lock_guard lock(mutex);
    return trace;
  }
};

Filter* g_filter = nullptr;

std::string MajorName(UCHAR major) {
  switch (major) {
    case IRP_MJ_CREATE: return "create";
    case IRP_MJ_READ: return "read";
    case IRP_MJ_CLOSE: return "close";
    case IRP_MJ_CLEANUP: return "cleanup";
    case IRP_MJ_QUERY_VOLUME_INFORMATION: return "volume";
    case IRP_MJ_FILE_SYSTEM_CONTROL: return "fsctl";
    case IRP_MJ_DEVICE_CONTROL: return "ioctl";
    case IRP_MJ_NETWORK_QUERY_OPEN: return "queryopen";
    default: return std::to_string(major);
  }
}

FLT_PREOP_CALLBACK_STATUS Pre(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects, PVOID* context) {
  std::string line = "pre:" + MajorName(data->Iopb->MajorFunction);
  if (data->Flags & FLTFL_CALLBACK_DATA_FAST_IO_OPERATION) line += ":fast";
  g_filter->Add(line);
  *context = reinterpret_cast<PVOID>(0x1234);
  return g_filter->pre ? g_filter->pre(data, objects) : FLT_PREOP_SUCCESS_WITH_CALLBACK;
}

FLT_POSTOP_CALLBACK_STATUS Post(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects, PVOID context, ULONG) {
  EXPECT_EQ(context, reinterpret_cast<PVOID>(0x1234));
  EXPECT_TRUE(data->Flags & FLTFL_CALLBACK_DATA_POST_OPERATION);
  g_filter->Add("post:" + MajorName(data->Iopb->MajorFunction) + ":" +
                std::to_string(static_cast<ULONG>(data->IoStatus.Status)));
  if (g_filter->post) g_filter->post(data, objects);
  return FLT_POSTOP_FINISHED_PROCESSING;
}

NTSTATUS InstanceSetup(PCFLT_RELATED_OBJECTS objects, ULONG flags, DEVICE_TYPE type, FLT_FILESYSTEM_TYPE fs) {
  g_filter->Add("setup:" + std::to_string(flags) + ":" + std::to_string(type) + ":" + std::to_string(fs));
  return g_filter->setup ? g_filter->setup(objects, flags, type, fs) : STATUS_SUCCESS;
}

void TeardownStart(PCFLT_RELATED_OBJECTS objects, ULONG reason) {
  g_filter->Add("teardown-start:" + std::to_string(reason));
  if (g_filter->teardownStart) g_filter->teardownStart(objects);
}

void TeardownComplete(PCFLT_RELATED_OBJECTS objects, ULONG reason) {
  g_filter->Add("teardown-complete:" + std::to_string(reason));
  if (g_filter->teardownComplete) g_filter->teardownComplete(objects);
}

NTSTATUS QueryTeardown(PCFLT_RELATED_OBJECTS, ULONG) { return g_filter->unloadAnswer; }

NTSTATUS Unload(ULONG flags) {
  if (!(flags & FLTFL_FILTER_UNLOAD_MANDATORY) && !NT_SUCCESS(g_filter->unloadAnswer)) return g_filter->unloadAnswer;
  FltUnregisterFilter(g_filter->handle);
  g_filter->handle = nullptr;
  return STATUS_SUCCESS;
}

void ContextCleanup(PFLT_CONTEXT, FLT_CONTEXT_TYPE) { g_filter->contextsFreed++; }

const FLT_CONTEXT_REGISTRATION kContexts[] = {
    {FLT_INSTANCE_CONTEXT, 0, ContextCleanup, sizeof(Context), jov::PoolTag("TsCx"), nullptr, nullptr, nullptr},
    {FLT_CONTEXT_END, 0, nullptr, 0, 0, nullptr, nullptr, nullptr}};

const FLT_OPERATION_REGISTRATION kOperations[] = {
    {IRP_MJ_CREATE, 0, Pre, Post, nullptr},
    {IRP_MJ_READ, 0, Pre, Post, nullptr},
    {IRP_MJ_CLOSE, 0, Pre, Post, nullptr},
    {IRP_MJ_QUERY_VOLUME_INFORMATION, 0, Pre, Post, nullptr},
    {IRP_MJ_FILE_SYSTEM_CONTROL, 0, Pre, Post, nullptr},
    {IRP_MJ_NETWORK_QUERY_OPEN, 0, Pre, Post, nullptr},
    {IRP_MJ_OPERATION_END, 0, nullptr, nullptr, nullptr}};

NTSTATUS DriverInit(PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }

struct Opened {
  NTSTATUS status;
  HANDLE handle;
};

Opened Open(std::u16string name) {
  UNICODE_STRING uname = jov::MakeUnicodeString(name);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &uname, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  IO_STATUS_BLOCK iosb{};
  HANDLE handle = nullptr;
  NTSTATUS status = ZwCreateFile(&handle, GENERIC_READ, &attributes, &iosb, nullptr, 0, FILE_SHARE_READ, FILE_OPEN,
                                 FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  return {status, handle};
}

std::string Read(HANDLE handle, NTSTATUS* status = nullptr) {
  char buffer[16] = {};
  IO_STATUS_BLOCK iosb{};
  LARGE_INTEGER offset{};
  NTSTATUS s = ZwReadFile(handle, nullptr, nullptr, nullptr, &iosb, buffer, sizeof buffer, &offset, nullptr);
  if (status) *status = s;
  return NT_SUCCESS(s) ? std::string(buffer, iosb.Information) : std::string();
}

class FltTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_filter = &filter;
    std::u16string name = u"\\Driver\\TestFlt";
    UNICODE_STRING uname = jov::MakeUnicodeString(name);
    ASSERT_EQ(IoCreateDriver(&uname, DriverInit), STATUS_SUCCESS);
    driver = jov::kernel::FindDriver(name);
  }
  void TearDown() override {
    if (filter.handle) FltUnregisterFilter(filter.handle);
    jov::kernel::UnloadDriver(driver);
    g_filter = nullptr;
  }
  void Register() {
    FLT_REGISTRATION registration{sizeof(FLT_REGISTRATION), FLT_REGISTRATION_VERSION, 0, kContexts, kOperations,
                                  Unload, InstanceSetup, QueryTeardown, TeardownStart, TeardownComplete};
    ASSERT_EQ(FltRegisterFilter(driver, &registration, &filter.handle), STATUS_SUCCESS);
  }
  void Start() {
    Register();
    ASSERT_EQ(FltStartFiltering(filter.handle), STATUS_SUCCESS);
  }
  std::vector<std::string> TraceOf(const std::string& prefix) {
    std::vector<std::string> lines;
    for (const std::string& line : filter.Trace()) {
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  jov::testing::TempMachine machine;
  Filter filter;
  PDRIVER_OBJECT driver = nullptr;
  ToyFileSystem toy;
  ToyDisk disk{u"ToyDiskQ", u'Q'};
};

TEST_F(FltTest, PreThenFileSystemThenPostWithTheFinalStatus) {
  toy.SetFastIo(false);
  Start();
  Opened file = Open(u"\\??\\Q:\\a");
  ASSERT_EQ(file.status, STATUS_SUCCESS);
  int readsBefore = toy.stats().irpReads;
  filter.pre = [&](PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS) {
    if (data->Iopb->MajorFunction == IRP_MJ_READ) {
      EXPECT_EQ(toy.stats().irpReads, readsBefore);  // the file system has not run yet
      EXPECT_EQ(data->Iopb->Parameters.Read.Length, 16u);
      EXPECT_NE(data->Iopb->TargetFileObject, nullptr);
      EXPECT_EQ(data->RequestorMode, KernelMode);
      data->Flags |= FLTFL_CALLBACK_DATA_POST_OPERATION;  // a filter's own bit changes nothing
    }
    return FLT_PREOP_SUCCESS_WITH_CALLBACK;
  };
  filter.post = [&](PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS) {
    if (data->Iopb->MajorFunction == IRP_MJ_READ) {
      EXPECT_EQ(toy.stats().irpReads, readsBefore + 1);
      EXPECT_EQ(data->IoStatus.Information, 5u);
    }
  };
  EXPECT_EQ(Read(file.handle), "alpha");
  ZwClose(file.handle);
  std::vector<std::string> expected = {"setup:5:8:0", "pre:create",  "post:create:0", "pre:read",
                                       "post:read:0", "pre:close", "post:close:0"};
  std::vector<std::string> trace = filter.Trace();
  // The volume's own stream file and mount-time requests may come between; the file's requests keep
  // this order.
  std::vector<std::string> relevant;
  for (const std::string& line : trace) {
    if (line.rfind("setup", 0) == 0 || line.find("create") != std::string::npos || line.find("read") != std::string::npos ||
        line.find("close") != std::string::npos) {
      relevant.push_back(line);
    }
  }
  EXPECT_EQ(relevant, expected);
}

struct SeenCaller {
  HANDLE pid;
  KPROCESSOR_MODE requestor;  // the callback data's
  KPROCESSOR_MODE previous;   // the thread's, inside the callback
  bool operator==(const SeenCaller&) const = default;
};

TEST_F(FltTest, ACallbackSeesAClientAsItselfInUserModeAndAWorkItemAsTheSystem) {
  Start();
  Opened file = Open(u"\\??\\Q:\\a");
  ASSERT_EQ(file.status, STATUS_SUCCESS);
  std::vector<SeenCaller> seen;
  static HANDLE s_file;
  static KEVENT s_itemDone;
  s_file = file.handle;
  KeInitializeEvent(&s_itemDone, NotificationEvent, FALSE);
  bool queueItem = false;
  filter.pre = [&](PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects) {
    if (data->Iopb->MajorFunction != IRP_MJ_READ) return FLT_PREOP_SUCCESS_NO_CALLBACK;
    seen.push_back({PsGetCurrentProcessId(), data->RequestorMode, ExGetPreviousMode()});
    if (queueItem) {
      queueItem = false;
      PFLT_GENERIC_WORKITEM item = FltAllocateGenericWorkItem();
      EXPECT_EQ(FltQueueGenericWorkItem(item, objects->Instance,
                                        [](PFLT_GENERIC_WORKITEM self, PVOID, PVOID) {
                                          Read(s_file);  // the item's own request passes the filter
                                          FltFreeGenericWorkItem(self);
                                          KeSetEvent(&s_itemDone, IO_NO_INCREMENT, FALSE);
                                        },
                                        DelayedWorkQueue, nullptr),
                STATUS_SUCCESS);
    }
    return FLT_PREOP_SUCCESS_NO_CALLBACK;
  };
  const HANDLE client = reinterpret_cast<HANDLE>(777);
  const HANDLE system = reinterpret_cast<HANDLE>(4);
  struct Case {
    bool fastIo;
    std::vector<SeenCaller> expected;
  };
  const Case cases[] = {
      {false, {{client, UserMode, KernelMode}, {system, KernelMode, KernelMode}}},
      // A fast read the filter passes: the same caller, flagged as fast I/O.
      {true, {{client, UserMode, KernelMode}, {system, KernelMode, KernelMode}}},
  };
  for (const Case& c : cases) {
    toy.SetFastIo(c.fastIo);
    seen.clear();
    KeClearEvent(&s_itemDone);
    queueItem = true;
    {
      jov::kernel::CallerProcess caller({.ProcessId = 777, .ImagePath = u"C:\\jov\\JOVUtility.exe"});
      EXPECT_EQ(Read(file.handle), "alpha");
    }
    KeWaitForSingleObject(&s_itemDone, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(seen.size(), 2u) << c.fastIo;
    for (size_t i = 0; i < std::min(seen.size(), c.expected.size()); ++i) {
      EXPECT_EQ(seen[i].pid, c.expected[i].pid) << c.fastIo << " " << i;
      EXPECT_EQ(seen[i].requestor, c.expected[i].requestor) << c.fastIo << " " << i;
      EXPECT_EQ(seen[i].previous, c.expected[i].previous) << c.fastIo << " " << i;
    }
  }
  ZwClose(file.handle);
}

TEST_F(FltTest, ACompletedRequestNeverReachesTheFileSystem) {
  Start();
  Opened file = Open(u"\\??\\Q:\\a");
  ASSERT_EQ(file.status, STATUS_SUCCESS);
  filter.pre = [](PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS) {
    if (data->Iopb->MajorFunction != IRP_MJ_READ) return FLT_PREOP_SUCCESS_WITH_CALLBACK;
    data->IoStatus = IO_STATUS_BLOCK{{STATUS_ACCESS_DENIED}, 0};
    return FLT_PREOP_COMPLETE;
  };
  int reads = toy.stats().irpReads;
  NTSTATUS status;
  Read(file.handle, &status);
  EXPECT_EQ(status, STATUS_ACCESS_DENIED);
  EXPECT_EQ(toy.stats().irpReads, reads);
  EXPECT_TRUE(TraceOf("post:read").empty());  // no post after its own pre completed
  ZwClose(file.handle);
}

// A pended read goes on as the filter's completion says, on the completing thread, before the pre-callback
// returned (the early case: completed inside the callback) or after it.
TEST_F(FltTest, APendedReadGoesOnAsItsCompletionSays) {
  toy.SetFastIo(false);
  Start();
  Opened file = Open(u"\\??\\Q:\\a");
  ASSERT_EQ(file.status, STATUS_SUCCESS);
  struct Case {
    const char* name;
    bool inside;  // completed inside the pre-callback
    FLT_PREOP_CALLBACK_STATUS answer;
    NTSTATUS status;
    const char* content;
    int fileSystemReads;
    int posts;
  };
  const Case cases[] = {
      {"later, with post", false, FLT_PREOP_SUCCESS_WITH_CALLBACK, STATUS_SUCCESS, "alpha", 1, 1},
      {"later, without post", false, FLT_PREOP_SUCCESS_NO_CALLBACK, STATUS_SUCCESS, "alpha", 1, 0},
      {"later, completed by the filter", false, FLT_PREOP_COMPLETE, STATUS_ACCESS_DENIED, "", 0, 0},
      {"inside, with post", true, FLT_PREOP_SUCCESS_WITH_CALLBACK, STATUS_SUCCESS, "alpha", 1, 1},
      {"inside, completed by the filter", true, FLT_PREOP_COMPLETE, STATUS_ACCESS_DENIED, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::thread completer;
    filter.pre = [&](PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS) {
      if (data->Iopb->MajorFunction != IRP_MJ_READ) return FLT_PREOP_SUCCESS_WITH_CALLBACK;
      auto complete = [data, &c] {
        if (c.answer == FLT_PREOP_COMPLETE) data->IoStatus = IO_STATUS_BLOCK{{STATUS_ACCESS_DENIED}, 0};
        FltCompletePendedPreOperation(data, c.answer, reinterpret_cast<PVOID>(0x1234));
      };
      if (c.inside) {
        complete();
      } else {
        completer = std::thread(complete);
      }
      return FLT_PREOP_PENDING;
    };
    const int reads = toy.stats().irpReads;
    const size_t posts = TraceOf("post:read").size();
    NTSTATUS status;
    EXPECT_EQ(Read(file.handle, &status), c.content);
    EXPECT_EQ(status, c.status);
    if (completer.joinable()) completer.join();
    EXPECT_EQ(toy.stats().irpReads, reads + c.fileSystemReads);
    EXPECT_EQ(TraceOf("post:read").size(), posts + c.posts);
  }
  filter.pre = nullptr;
  ZwClose(file.handle);
}

TEST_F(FltTest, AnAsynchronousReadCallsBackWithItsResult) {
  PFLT_INSTANCE instance = nullptr;
  filter.setup = [&](PCFLT_RELATED_OBJECTS objects, ULONG, DEVICE_TYPE, FLT_FILESYSTEM_TYPE) {
    instance = objects->Instance;
    return STATUS_SUCCESS;
  };
  Start();
  Opened file = Open(u"\\??\\Q:\\a");
  ASSERT_EQ(file.status, STATUS_SUCCESS);
  ASSERT_NE(instance, nullptr);
  PFILE_OBJECT fileObject = nullptr;
  ASSERT_EQ(ObReferenceObjectByHandle(file.handle, 0, IoFileObjectType, KernelMode,
                                      reinterpret_cast<PVOID*>(&fileObject), nullptr),
            STATUS_SUCCESS);
  struct Done {
    KEVENT event;
    IO_STATUS_BLOCK status;
    UCHAR major;
  } done{};
  KeInitializeEvent(&done.event, NotificationEvent, FALSE);
  char buffer[16] = {};
  LARGE_INTEGER offset{};
  offset.QuadPart = 1;
  auto callback = [](PFLT_CALLBACK_DATA data, PVOID context) {
    auto* d = static_cast<Done*>(context);
    d->status = data->IoStatus;
    d->major = data->Iopb->MajorFunction;
    KeSetEvent(&d->event, IO_NO_INCREMENT, FALSE);
  };
  EXPECT_EQ(FltReadFile(instance, fileObject, &offset, sizeof buffer, buffer, 0, nullptr, callback, &done),
            STATUS_PENDING);
  KeWaitForSingleObject(&done.event, Executive, KernelMode, FALSE, nullptr);
  EXPECT_EQ(done.status.Status, STATUS_SUCCESS);
  EXPECT_EQ(done.status.Information, 4u);
  EXPECT_EQ(done.major, IRP_MJ_READ);
  EXPECT_EQ(std::string(buffer, 4), "lpha");
  EXPECT_TRUE(TraceOf("pre:read").empty()) << "the read starts below the instance";
  // Without an initiating instance there is no asynchronous read.
  EXPECT_EQ(FltReadFile(nullptr, fileObject, &offset, sizeof buffer, buffer, 0, nullptr, callback, &done),
            STATUS_INVALID_PARAMETER);
  ObDereferenceObject(fileObject);
  ZwClose(file.handle);
}

TEST_F(FltTest, AFilterCompletedCreateIsReadAndClosedByTheFilter) {
  Start();
  static char served;  // the filter's own file: its FsContext
  filter.pre = [](PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS) {
    PFILE_OBJECT file = data->Iopb->TargetFileObject;
    switch (data->Iopb->MajorFunction) {
      case IRP_MJ_CREATE:
        if (jov::View(file->FileName) != u"\\served") return FLT_PREOP_SUCCESS_NO_CALLBACK;
        file->FsContext = &served;
        data->IoStatus = IO_STATUS_BLOCK{{STATUS_SUCCESS}, FILE_OPENED};
        return FLT_PREOP_COMPLETE;
      case IRP_MJ_READ:
      case IRP_MJ_CLOSE:
        if (file->FsContext != &served) return FLT_PREOP_SUCCESS_NO_CALLBACK;
        if (data->Iopb->MajorFunction == IRP_MJ_READ) {
          std::memcpy(data->Iopb->Parameters.Read.ReadBuffer, "own", 3);
          data->IoStatus = IO_STATUS_BLOCK{{STATUS_SUCCESS}, 3};
        } else {
          data->IoStatus = IO_STATUS_BLOCK{{STATUS_SUCCESS}, 0};
        }
        return FLT_PREOP_COMPLETE;
      default:
        return FLT_PREOP_SUCCESS_NO_CALLBACK;
    }
  };
  int creates = toy.stats().creates;
  int closes = toy.stats().closes;
  Opened file = Open(u"\\??\\Q:\\served");
  ASSERT_EQ(file.status, STATUS_SUCCESS);
  EXPECT_EQ(Read(file.handle), "own");
  ZwClose(file.handle);
  EXPECT_EQ(toy.stats().creates, creates);
  EXPECT_EQ(toy.stats().closes, closes);
}

TEST_F(FltTest, AFastReadTheFilterDisallowsBecomesAnIrp) {
  toy.SetFastIo(true);
  Start();
  Opened file = Open(u"\\??\\Q:\\a");
  ASSERT_EQ(file.status, STATUS_SUCCESS);
  filter.pre = [](PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS) {
    return data->Flags & FLTFL_CALLBACK_DATA_FAST_IO_OPERATION ? FLT_PREOP_DISALLOW_FASTIO
                                                               : FLT_PREOP_SUCCESS_WITH_CALLBACK;
  };
  int fast = toy.stats().fastReads;
  int irps = toy.stats().irpReads;
  EXPECT_EQ(Read(file.handle), "alpha");
  EXPECT_EQ(toy.stats().fastReads, fast);
  EXPECT_EQ(toy.stats().irpReads, irps + 1);
  EXPECT_EQ(TraceOf("pre:read"), (std::vector<std::string>{"pre:read:fast", "pre:read"}));
  ZwClose(file.handle);
}

// A query of a file by its name is offered to the file system as a query open, which the filters see as
// a fast IRP_MJ_NETWORK_QUERY_OPEN with the create IRP and the record to fill; when a filter disallows
// it, the file is opened, queried and closed instead.
TEST_F(FltTest, AQueryByNameIsAQueryOpenUnlessAFilterDisallowsIt) {
  toy.SetFastIo(true);
  Start();
  auto byName = [](std::u16string name, FILE_NETWORK_OPEN_INFORMATION* information) {
    UNICODE_STRING uname = jov::MakeUnicodeString(name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &uname, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    *information = FILE_NETWORK_OPEN_INFORMATION{};
    return ZwQueryFullAttributesFile(&attributes, information);
  };
  FILE_NETWORK_OPEN_INFORMATION information{};
  ASSERT_EQ(byName(u"\\??\\Q:\\a", &information), STATUS_SUCCESS);  // mounts the volume
  const int queryOpens = toy.stats().queryOpens, creates = toy.stats().creates, closes = toy.stats().closes;
  const size_t seen = TraceOf("pre:queryopen").size();
  filter.pre = [](PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS) {
    auto& p = data->Iopb->Parameters.NetworkQueryOpen;
    EXPECT_NE(p.Irp, nullptr);
    EXPECT_NE(p.NetworkInformation, nullptr);
    const std::u16string_view name = jov::View(data->Iopb->TargetFileObject->FileName);
    EXPECT_TRUE(name == u"\\a" || name == u"\\none");
    return FLT_PREOP_SUCCESS_WITH_CALLBACK;
  };
  ASSERT_EQ(byName(u"\\??\\Q:\\a", &information), STATUS_SUCCESS);
  EXPECT_EQ(information.EndOfFile.QuadPart, 5);
  EXPECT_EQ(byName(u"\\??\\Q:\\none", &information), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(toy.stats().queryOpens, queryOpens + 2);
  EXPECT_EQ(toy.stats().creates, creates) << "nothing opened";
  EXPECT_EQ(TraceOf("pre:queryopen"), (std::vector<std::string>(seen + 2, "pre:queryopen:fast")));
  EXPECT_EQ(TraceOf("post:queryopen").back(),
            "post:queryopen:" + std::to_string(static_cast<ULONG>(STATUS_OBJECT_NAME_NOT_FOUND)));

  filter.pre = [](PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS) {
    return data->Flags & FLTFL_CALLBACK_DATA_FAST_IO_OPERATION ? FLT_PREOP_DISALLOW_FASTIO
                                                               : FLT_PREOP_SUCCESS_WITH_CALLBACK;
  };
  ASSERT_EQ(byName(u"\\??\\Q:\\big", &information), STATUS_SUCCESS);
  EXPECT_EQ(information.EndOfFile.QuadPart, 8192);
  EXPECT_EQ(toy.stats().queryOpens, queryOpens + 2);
  EXPECT_EQ(toy.stats().creates, creates + 1) << "opened, queried and closed";
  EXPECT_EQ(toy.stats().closes, closes + 1);
}

TEST_F(FltTest, VolumesMountedBeforeTheStartAreOfferedThenAndARefusalAttachesNothing) {
  Opened early = Open(u"\\??\\Q:\\a");  // mounts before the filter runs
  ASSERT_EQ(early.status, STATUS_SUCCESS);
  filter.setup = [](PCFLT_RELATED_OBJECTS, ULONG, DEVICE_TYPE, FLT_FILESYSTEM_TYPE) { return STATUS_FLT_DO_NOT_ATTACH; };
  Start();
  EXPECT_EQ(TraceOf("setup"), (std::vector<std::string>{"setup:1:8:0"}));
  Read(early.handle);
  EXPECT_TRUE(TraceOf("pre").empty());
  ZwClose(early.handle);
}

TEST(FltFileSystemType, ByTheFileSystemDriverName) {
  struct Case {
    std::u16string driver;
    FLT_FILESYSTEM_TYPE expected;
  };
  const Case cases[] = {{u"udfs", FLT_FSTYPE_UDFS}, {u"fastfat", FLT_FSTYPE_FAT}, {u"jovudfsr", FLT_FSTYPE_UNKNOWN}};
  for (const Case& c : cases) {
    jov::testing::TempMachine machine;
    Filter filter;
    g_filter = &filter;
    std::u16string name = u"\\Driver\\TestFlt";
    UNICODE_STRING uname = jov::MakeUnicodeString(name);
    ASSERT_EQ(IoCreateDriver(&uname, DriverInit), STATUS_SUCCESS);
    PDRIVER_OBJECT driver = jov::kernel::FindDriver(name);
    {
      ToyFileSystem toy(c.driver);
      ToyDisk disk(u"ToyDiskR", u'R');
      FLT_REGISTRATION registration{sizeof(FLT_REGISTRATION), FLT_REGISTRATION_VERSION, 0, kContexts, kOperations,
                                    Unload, InstanceSetup};
      ASSERT_EQ(FltRegisterFilter(driver, &registration, &filter.handle), STATUS_SUCCESS);
      ASSERT_EQ(FltStartFiltering(filter.handle), STATUS_SUCCESS);
      Opened file = Open(u"\\??\\R:\\a");
      ASSERT_EQ(file.status, STATUS_SUCCESS);
      ZwClose(file.handle);
      EXPECT_EQ(filter.Trace().front(), "setup:5:8:" + std::to_string(c.expected)) << jov::Utf16ToUtf8(c.driver);
      FltUnregisterFilter(filter.handle);
    }
    jov::kernel::UnloadDriver(driver);
    g_filter = nullptr;
  }
}

TEST_F(FltTest, AContextOutlivesItsDeleteUntilTheLastRelease) {
  filter.setup = [&](PCFLT_RELATED_OBJECTS objects, ULONG, DEVICE_TYPE, FLT_FILESYSTEM_TYPE) {
    PFLT_CONTEXT context = nullptr;
    EXPECT_EQ(FltAllocateContext(objects->Filter, FLT_INSTANCE_CONTEXT, sizeof(Context), NonPagedPool, &context),
              STATUS_SUCCESS);
    static_cast<Context*>(context)->value = 7;
    EXPECT_EQ(FltSetInstanceContext(objects->Instance, FLT_SET_CONTEXT_KEEP_IF_EXISTS, context, nullptr), STATUS_SUCCESS);
    // A second set keeps the first.
    PFLT_CONTEXT other = nullptr, old = nullptr;
    FltAllocateContext(objects->Filter, FLT_INSTANCE_CONTEXT, sizeof(Context), NonPagedPool, &other);
    EXPECT_EQ(FltSetInstanceContext(objects->Instance, FLT_SET_CONTEXT_KEEP_IF_EXISTS, other, &old),
              STATUS_FLT_CONTEXT_ALREADY_DEFINED);
    EXPECT_EQ(old, context);
    FltReleaseContext(old);
    FltReleaseContext(other);
    FltReleaseContext(context);
    return STATUS_SUCCESS;
  };
  Start();
  Opened file = Open(u"\\??\\Q:\\a");
  ASSERT_EQ(file.status, STATUS_SUCCESS);
  EXPECT_EQ(filter.contextsFreed, 1);  // the refused second context
  PFLT_CONTEXT held = nullptr;
  filter.pre = [&](PFLT_CALLBACK_DATA, PCFLT_RELATED_OBJECTS objects) {
    if (!held) EXPECT_EQ(FltGetInstanceContext(objects->Instance, &held), STATUS_SUCCESS);
    return FLT_PREOP_SUCCESS_NO_CALLBACK;
  };
  Read(file.handle);
  ZwClose(file.handle);
  ASSERT_NE(held, nullptr);
  FltDeleteContext(held);
  EXPECT_EQ(filter.contextsFreed, 1);
  EXPECT_EQ(static_cast<Context*>(held)->value, 7);
  FltReleaseContext(held);
  EXPECT_EQ(filter.contextsFreed, 2);
}

TEST_F(FltTest, ANonMandatoryUnloadTheFilterRefusesChangesNothingAMandatoryOneGoesAhead) {
  Start();
  Opened file = Open(u"\\??\\Q:\\a");
  ASSERT_EQ(file.status, STATUS_SUCCESS);
  filter.unloadAnswer = STATUS_FLT_DO_NOT_DETACH;
  EXPECT_EQ(jov::fltmgr::UnloadFilter(filter.handle, false), STATUS_FLT_DO_NOT_DETACH);
  EXPECT_EQ(jov::fltmgr::DetachVolume(filter.handle, disk.device()->Vpb->DeviceObject), STATUS_FLT_DO_NOT_DETACH);
  EXPECT_TRUE(TraceOf("teardown").empty());
  Read(file.handle);
  EXPECT_EQ(TraceOf("pre:read").size(), 1u);
  EXPECT_EQ(jov::fltmgr::UnloadFilter(filter.handle, true), STATUS_SUCCESS);
  EXPECT_EQ(filter.handle, nullptr);
  EXPECT_EQ(TraceOf("teardown").size(), 2u);
  Read(file.handle);
  EXPECT_EQ(TraceOf("pre:read").size(), 1u);
  ZwClose(file.handle);
}

TEST_F(FltTest, TeardownWaitsForARunningCallbackAndAQueuedWorkItem) {
  KEVENT release;
  KeInitializeEvent(&release, NotificationEvent, FALSE);
  KEVENT inCallback;
  KeInitializeEvent(&inCallback, NotificationEvent, FALSE);
  std::atomic<bool> itemRan{false};
  Start();
  Opened file = Open(u"\\??\\Q:\\a");
  ASSERT_EQ(file.status, STATUS_SUCCESS);
  filter.pre = [&](PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects) {
    if (data->Iopb->MajorFunction != IRP_MJ_READ) return FLT_PREOP_SUCCESS_NO_CALLBACK;
    PFLT_GENERIC_WORKITEM item = FltAllocateGenericWorkItem();
    static KEVENT* s_release;
    static std::atomic<bool>* s_ran;
    s_release = &release;
    s_ran = &itemRan;
    EXPECT_EQ(FltQueueGenericWorkItem(item, objects->Instance,
                                      [](PFLT_GENERIC_WORKITEM self, PVOID, PVOID) {
                                        KeWaitForSingleObject(s_release, Executive, KernelMode, FALSE, nullptr);
                                        *s_ran = true;
                                        FltFreeGenericWorkItem(self);
                                      },
                                      DelayedWorkQueue, nullptr),
              STATUS_SUCCESS);
    KeSetEvent(&inCallback, IO_NO_INCREMENT, FALSE);
    return FLT_PREOP_SUCCESS_NO_CALLBACK;
  };
  Read(file.handle);
  KeWaitForSingleObject(&inCallback, Executive, KernelMode, FALSE, nullptr);
  std::thread unload([&] { FltUnregisterFilter(filter.handle); });
  // Teardown start runs at once; teardown complete waits for the item.
  while (TraceOf("teardown-start").empty()) std::this_thread::yield();
  EXPECT_TRUE(TraceOf("teardown-complete").empty());
  EXPECT_FALSE(itemRan);
  KeSetEvent(&release, IO_NO_INCREMENT, FALSE);
  unload.join();
  filter.handle = nullptr;
  EXPECT_TRUE(itemRan);
  EXPECT_EQ(TraceOf("teardown-complete").size(), 1u);
  ZwClose(file.handle);
}

TEST_F(FltTest, OpensBelowTheInstanceFromSetupAndPreCreateSkipTheFilterAndDoNotDeadlock) {
  HANDLE volume = nullptr;
  filter.setup = [&](PCFLT_RELATED_OBJECTS objects, ULONG, DEVICE_TYPE, FLT_FILESYSTEM_TYPE) {
    WCHAR buffer[64];
    UNICODE_STRING name{0, sizeof buffer, buffer};
    ULONG needed = 0;
    EXPECT_EQ(FltGetVolumeName(objects->Volume, &name, &needed), STATUS_SUCCESS);
    EXPECT_EQ(jov::View(name), u"\\Device\\ToyDiskQ");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK iosb{};
    PFILE_OBJECT fileObject = nullptr;
    EXPECT_EQ(FltCreateFileEx(objects->Filter, objects->Instance, &volume, &fileObject, GENERIC_READ, &attributes, &iosb,
                              nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, 0, nullptr, 0,
                              IO_IGNORE_SHARE_ACCESS_CHECK),
              STATUS_SUCCESS);
    // Requests on that file start below the instance, whoever sends them.
    ULONG returned = 0;
    FILE_FS_DEVICE_INFORMATION info{};
    EXPECT_EQ(FltQueryVolumeInformationFile(objects->Instance, fileObject, &info, sizeof info, FileFsDeviceInformation,
                                            &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(returned, sizeof info);
    EXPECT_EQ(FltFsControlFile(objects->Instance, fileObject, 0x90028, nullptr, 0, nullptr, 0, &returned), STATUS_SUCCESS);
    ObDereferenceObject(fileObject);
    return STATUS_SUCCESS;
  };
  filter.pre = [&](PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects) {
    if (data->Iopb->MajorFunction == IRP_MJ_CREATE && jov::View(data->Iopb->TargetFileObject->FileName) == u"\\a") {
      HANDLE inner = nullptr;
      std::u16string path = u"\\Device\\ToyDiskQ\\big";
      UNICODE_STRING name = jov::MakeUnicodeString(path);
      OBJECT_ATTRIBUTES attributes;
      InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
      IO_STATUS_BLOCK iosb{};
      EXPECT_EQ(FltCreateFile(objects->Filter, objects->Instance, &inner, GENERIC_READ, &attributes, &iosb, nullptr, 0,
                              FILE_SHARE_READ, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0, 0),
                STATUS_SUCCESS);
      EXPECT_EQ(FltClose(inner), STATUS_SUCCESS);
    }
    return FLT_PREOP_SUCCESS_WITH_CALLBACK;
  };
  Start();
  Opened file = Open(u"\\??\\Q:\\a");
  ASSERT_EQ(file.status, STATUS_SUCCESS);
  ZwClose(file.handle);
  // Only the outer open passed the filter; the opens, query and control below it did not.
  EXPECT_EQ(TraceOf("pre:create"), (std::vector<std::string>{"pre:create"}));
  EXPECT_TRUE(TraceOf("pre:volume").empty());
  EXPECT_TRUE(TraceOf("pre:fsctl").empty());
  EXPECT_EQ(FltClose(volume), STATUS_SUCCESS);
}

TEST_F(FltTest, VolumePropertiesGiveNamesWholeOrAbsent) {
  PFLT_VOLUME volume = nullptr;
  filter.setup = [&](PCFLT_RELATED_OBJECTS objects, ULONG, DEVICE_TYPE, FLT_FILESYSTEM_TYPE) {
    volume = objects->Volume;
    return STATUS_SUCCESS;
  };
  Start();
  Opened file = Open(u"\\??\\Q:\\a");
  ASSERT_EQ(file.status, STATUS_SUCCESS);
  alignas(8) UCHAR buffer[256];
  auto* properties = reinterpret_cast<PFLT_VOLUME_PROPERTIES>(buffer);
  ULONG length = 0;
  EXPECT_EQ(FltGetVolumeProperties(volume, properties, sizeof buffer, &length), STATUS_SUCCESS);
  EXPECT_EQ(jov::View(properties->FileSystemDriverName), u"\\FileSystem\\Toy");
  EXPECT_EQ(jov::View(properties->RealDeviceName), u"\\Device\\ToyDiskQ");
  EXPECT_EQ(properties->DeviceType, FILE_DEVICE_DISK_FILE_SYSTEM);
  // Room for the fixed part and the driver name only: the device name is absent, not cut.
  const ULONG shortLength = sizeof(FLT_VOLUME_PROPERTIES) + 17 * sizeof(WCHAR);
  EXPECT_EQ(FltGetVolumeProperties(volume, properties, shortLength, &length), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(jov::View(properties->FileSystemDriverName), u"\\FileSystem\\Toy");
  EXPECT_EQ(properties->RealDeviceName.Length, 0);
  EXPECT_EQ(FltGetVolumeProperties(volume, properties, 8, &length), STATUS_BUFFER_TOO_SMALL);
  PDEVICE_OBJECT diskDevice = nullptr;
  EXPECT_EQ(FltGetDiskDeviceObject(volume, &diskDevice), STATUS_SUCCESS);
  EXPECT_EQ(diskDevice, disk.device());
  ObDereferenceObject(diskDevice);
  ZwClose(file.handle);
}

// The device under the volume vanishes: the instance is torn down as at a dismount, and the file
// still open on the volume reaches the file system without the filter; the device takes no more opens.
TEST_F(FltTest, ASurpriseRemovalOfTheDeviceTearsTheInstanceDown) {
  Start();
  Opened file = Open(u"\\??\\Q:\\a");
  ASSERT_EQ(file.status, STATUS_SUCCESS);
  jov::kernel::SurpriseRemoveDevice(disk.device());
  const std::string reason = std::to_string(FLTFL_INSTANCE_TEARDOWN_VOLUME_DISMOUNT);
  EXPECT_EQ(TraceOf("teardown"), (std::vector<std::string>{"teardown-start:" + reason, "teardown-complete:" + reason}));
  const size_t seen = filter.Trace().size();
  EXPECT_EQ(Read(file.handle), "alpha");
  ZwClose(file.handle);
  EXPECT_EQ(filter.Trace().size(), seen);
  EXPECT_EQ(Open(u"\\??\\Q:\\a").status, STATUS_NO_SUCH_DEVICE);
}

// A port's client goes (here: the host stops) while the filter's disconnect notification holds the
// connection's instance and opens its volume, whose medium changed: the open mounts the new medium
// and the old volume goes. Its instance is torn down once the notification returned, not inside the
// open, where the teardown would wait for the notification's own reference.
TEST_F(FltTest, AVolumeADisconnectNotificationLetsGoOfIsTornDownAfterIt) {
  static PFLT_INSTANCE connected;
  static std::atomic<bool> inNotification;
  connected = nullptr;
  inNotification = false;
  filter.teardownStart = [](PCFLT_RELATED_OBJECTS) { EXPECT_FALSE(inNotification) << "torn down inside the notification"; };
  filter.setup = [](PCFLT_RELATED_OBJECTS objects, ULONG, DEVICE_TYPE, FLT_FILESYSTEM_TYPE) {
    if (!connected) connected = objects->Instance;
    return STATUS_SUCCESS;
  };
  Start();
  Opened file = Open(u"\\??\\Q:\\a");
  ASSERT_EQ(file.status, STATUS_SUCCESS);
  ZwClose(file.handle);
  ASSERT_NE(connected, nullptr);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(FltBuildDefaultSecurityDescriptor(&descriptor, FLT_PORT_ALL_ACCESS), STATUS_SUCCESS);
  std::u16string portName = u"\\FileSystem\\Filters\\FRAMEPORT";
  UNICODE_STRING name = jov::MakeUnicodeString(portName);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, descriptor);
  static PFLT_PORT client;
  client = nullptr;
  PFLT_PORT server = nullptr;
  ASSERT_EQ(FltCreateCommunicationPort(
                filter.handle, &server, &attributes, nullptr,
                [](PFLT_PORT port, PVOID, PVOID, ULONG, PVOID* cookie) {
                  client = port;
                  *cookie = connected;
                  return STATUS_SUCCESS;
                },
                [](PVOID cookie) {
                  auto instance = static_cast<PFLT_INSTANCE>(cookie);
                  ASSERT_EQ(FltObjectReference(instance), STATUS_SUCCESS);
                  inNotification = true;
                  Opened reopened = Open(u"\\??\\Q:\\a");  // mounts the new medium
                  EXPECT_EQ(reopened.status, STATUS_SUCCESS);
                  if (NT_SUCCESS(reopened.status)) ZwClose(reopened.handle);
                  inNotification = false;
                  FltObjectDereference(instance);
                  FltCloseClientPort(g_filter->handle, &client);
                },
                nullptr, 1),
            STATUS_SUCCESS);
  FltFreeSecurityDescriptor(descriptor);
  const jov::kernel::ProcessIdentity owner{1234, u"C:\\jov\\JOVWriterHandler.exe", true, true};
  std::shared_ptr<jov::FilterPortChannel> connection;
  ASSERT_EQ(jov::fltmgr::ConnectToPort(portName, owner, nullptr, 0, &connection), STATUS_SUCCESS);
  disk.Exchange();
  jov::fltmgr::StopPorts();
  const std::string reason = std::to_string(FLTFL_INSTANCE_TEARDOWN_VOLUME_DISMOUNT);
  EXPECT_EQ(TraceOf("teardown"), (std::vector<std::string>{"teardown-start:" + reason, "teardown-complete:" + reason}));
  filter.teardownStart = nullptr;
  connection->Close();
  FltCloseCommunicationPort(server);
}

// A file open on a volume that lost its medium (the device now holds another volume), and a work
// item of that volume's instance that closes it: the last close dismounts the volume and deletes its
// device inside the item. The item holds `lock` (a filter's lock) around the close, as a filter that
// closes its own handle on the volume does.
class LostVolumeTest : public FltTest {
 protected:
  void SetUp() override {
    FltTest::SetUp();
    KeInitializeMutex(&lock, 0);
    for (KEVENT* event : {&holding, &go, &itemDone, &firstTornDown, &allTornDown}) {
      KeInitializeEvent(event, NotificationEvent, FALSE);
    }
    filter.setup = [this](PCFLT_RELATED_OBJECTS objects, ULONG, DEVICE_TYPE, FLT_FILESYSTEM_TYPE) {
      std::lock_guard guard(instancesMutex);
      instances.push_back(objects->Instance);
      return STATUS_SUCCESS;
    };
    filter.teardownComplete = [this](PCFLT_RELATED_OBJECTS) {
      const int count = ++tornDown;
      KeSetEvent(count == 1 ? &firstTornDown : &allTornDown, IO_NO_INCREMENT, FALSE);
    };
    Start();
    Opened opened = Open(u"\\??\\Q:\\a");
    ASSERT_EQ(opened.status, STATUS_SUCCESS);
    file = opened.handle;
    disk.Exchange();
    NTSTATUS status = STATUS_SUCCESS;
    Read(file, &status);
    ASSERT_EQ(status, STATUS_WRONG_VOLUME);
    std::lock_guard guard(instancesMutex);
    ASSERT_EQ(instances.size(), 2u);  // the lost volume's and the new one's
  }

  // Queues the item on the lost volume's instance; it takes the lock and waits for `go` to close.
  void QueueClosingItem() {
    PFLT_GENERIC_WORKITEM item = FltAllocateGenericWorkItem();
    ASSERT_EQ(FltQueueGenericWorkItem(
                  item, instances[0],
                  [](PFLT_GENERIC_WORKITEM self, PVOID, PVOID context) {
                    auto* test = static_cast<LostVolumeTest*>(context);
                    KeWaitForSingleObject(&test->lock, Executive, KernelMode, FALSE, nullptr);
                    KeSetEvent(&test->holding, IO_NO_INCREMENT, FALSE);
                    KeWaitForSingleObject(&test->go, Executive, KernelMode, FALSE, nullptr);
                    ZwClose(test->file);
                    KeReleaseMutex(&test->lock, FALSE);
                    FltFreeGenericWorkItem(self);
                    KeSetEvent(&test->itemDone, IO_NO_INCREMENT, FALSE);
                  },
                  DelayedWorkQueue, this),
              STATUS_SUCCESS);
  }
  static void Wait(KEVENT* event) { KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr); }

  KMUTEX lock;
  KEVENT holding, go, itemDone, firstTornDown, allTornDown;
  HANDLE file = nullptr;
  std::mutex instancesMutex;
  std::vector<PFLT_INSTANCE> instances;
  std::atomic<int> tornDown{0};
};

// The item's close deletes the volume under the item's instance: that instance is torn down once the
// item is done (not by the item's close, which would wait for the item itself).
TEST_F(LostVolumeTest, AVolumeAWorkItemDeletesIsTornDownAfterTheItem) {
  filter.teardownStart = [this](PCFLT_RELATED_OBJECTS objects) {
    // The item has returned: the instance no longer runs anything.
    EXPECT_EQ(objects->Instance, instances[0]);
    EXPECT_EQ(KeReadStateEvent(&itemDone), 1);
  };
  QueueClosingItem();
  KeSetEvent(&go, IO_NO_INCREMENT, FALSE);
  Wait(&firstTornDown);
  filter.teardownStart = nullptr;
  EXPECT_EQ(TraceOf("teardown").size(), 2u);
  EXPECT_EQ(toy.stats().dismounts, 1);
}

// The device is removed while the item closes: the removal tears the new volume's instance down and
// its teardown waits for the filter's lock, which the item holds while its close deletes the old
// volume. Neither waits for the other: letting go of a volume never waits for another teardown.
TEST_F(LostVolumeTest, ARemovalTearingDownWhileAWorkItemDeletesAVolumeUnderAFilterLock) {
  KEVENT inTeardown;
  KeInitializeEvent(&inTeardown, NotificationEvent, FALSE);
  filter.teardownStart = [&](PCFLT_RELATED_OBJECTS) {
    KeSetEvent(&inTeardown, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(&lock, Executive, KernelMode, FALSE, nullptr);
    KeReleaseMutex(&lock, FALSE);
  };
  QueueClosingItem();
  Wait(&holding);
  std::thread removal([&] { jov::kernel::SurpriseRemoveDevice(disk.device()); });
  Wait(&inTeardown);  // the removal's teardown waits for the lock now
  KeSetEvent(&go, IO_NO_INCREMENT, FALSE);
  removal.join();
  Wait(&allTornDown);
  Wait(&itemDone);
  const std::string reason = "teardown-start:" + std::to_string(FLTFL_INSTANCE_TEARDOWN_VOLUME_DISMOUNT);
  EXPECT_EQ(TraceOf("teardown-start"), (std::vector<std::string>{reason, reason}));
  EXPECT_EQ(toy.stats().dismounts, 1);
}

}  // namespace
