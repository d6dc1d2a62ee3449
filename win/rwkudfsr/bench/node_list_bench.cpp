// The file node list of a 300,000-node tree, as the cartridge programs ask for it: the count query
// with an 8-byte buffer, then the whole list into a buffer sized from the count.
#include <benchmark/benchmark.h>

#include <vector>

#include "control/private_controls.h"
#include "testing/fcb_tree_fixture.h"
#include "testing/stand_ins_mount.h"

namespace {

using jov::rwkudfsr::testing::FcbTree;

constexpr ULONG kDirectories = 3000;
constexpr ULONG kFilesPerDirectory = 99;  // 3,000 directories, 297,000 files, the root: 300,001 nodes

// The tree and a volume handle on it (the handle protects the volume from change).
struct Volume {
  Volume() {
    YmfsInitializeLookasideLists();
    ULONG64 id = 16;
    for (ULONG d = 0; d < kDirectories; ++d) {
      PDCB dir = tree.Dir(tree.Root(), id++);
      for (ULONG f = 0; f < kFilesPerDirectory; ++f) tree.File(dir, id++)->Header.FileSize.QuadPart = f;
    }
    ccb.NodeTypeCode = YMFS_NTC_CCB;
    tree.Vcb()->CcbProtectVolume = &ccb;
    file.FsContext = tree.Vcb();
    file.FsContext2 = &ccb;
  }
  ~Volume() { YmfsDeleteLookasideLists(); }

  // One request with a kernel-mode caller's buffers; the number of entries returned.
  ULONG List(std::vector<UCHAR>& out) {
    PIRP irp = IoAllocateIrp(1, FALSE);
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
    stack->MinorFunction = IRP_MN_USER_FS_REQUEST;
    stack->FileObject = &file;
    stack->Parameters.FileSystemControl.FsControlCode = RWKFSCTL_GET_FILE_NODE_LIST;
    stack->Parameters.FileSystemControl.InputBufferLength = sizeof(path);
    stack->Parameters.FileSystemControl.OutputBufferLength = static_cast<ULONG>(out.size());
    stack->Parameters.FileSystemControl.Type3InputBuffer = const_cast<char16_t*>(path);
    irp->UserBuffer = out.data();
    irp->RequestorMode = KernelMode;
    IoSetNextIrpStackLocation(irp);
    PIRP_CONTEXT context = YmfsCreateIrpContext(irp, TRUE);
    context->Vcb = tree.Vcb();
    RwkfsrGetFileNodeList(context, irp);
    IoFreeIrp(irp);
    RWKFS_FILE_NODE_LIST head;
    std::memcpy(&head, out.data(), sizeof(head));
    return head.TotalNumOfFileNode;
  }

  FcbTree tree;
  CCB ccb{};
  FILE_OBJECT file{};
  static constexpr char16_t path[2] = {u'\\', 0};
};

void BM_FileNodeListCountThenList(benchmark::State& state) {
  Volume volume;
  std::vector<UCHAR> head(8);
  std::vector<UCHAR> list;
  for (auto _ : state) {
    const ULONG total = volume.List(head);
    list.resize(8 + static_cast<size_t>(total) * sizeof(RWKFS_FILE_NODE_INFO));
    benchmark::DoNotOptimize(volume.List(list));
  }
  state.SetItemsProcessed(state.iterations() * (kDirectories * (kFilesPerDirectory + 1) + 1));
}
BENCHMARK(BM_FileNodeListCountThenList)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
