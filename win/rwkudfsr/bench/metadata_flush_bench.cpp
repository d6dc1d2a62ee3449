// The metadata image of a large tree: 100,000 files in 100 directories made through the driver's create
// entry on a mounted formatted cartridge, then
//   - the first flush of the whole tree (planning, building and writing the image, the metadata file
//     entries and the close),
//   - a flush after 100 files in 100 directories were renamed (the partial image written),
//   - the plan and build alone of a partial image after 100 more renames, and of the full image.
// The build-only runs leave their plans unwritten, so they come last.
#include <benchmark/benchmark.h>

#include <string>

#include "metadata_writer/volume_flush.h"
#include "structures/extent_map.h"
#include "support/global_buffer_use_file.h"
#include "file_tree.h"

namespace {

constexpr int kDirectories = 100;
constexpr int kFilesPerDirectory = FileTree::kFilesPerDirectory;
constexpr int kChanged = 100;

class Tree : public FileTree {
 public:
  // One file in each of 100 directories gets a longer name.
  bool RenameSome(int round) {
    for (int d = 0; d < kChanged; ++d) {
      const int f = round * 7 + d;
      HANDLE handle = nullptr;
      if (Create(File(d, f), &handle, FILE_OPEN, 0, DELETE | SYNCHRONIZE) != STATUS_SUCCESS) return false;
      const std::u16string target = u"\\??\\E:" + File(d, f) + u"-renamed";
      std::vector<uint8_t> record(offsetof(FILE_RENAME_INFORMATION, FileName) + target.size() * sizeof(WCHAR), 0);
      auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(record.data());
      info->FileNameLength = static_cast<ULONG>(target.size() * sizeof(WCHAR));
      std::memcpy(info->FileName, target.data(), info->FileNameLength);
      IO_STATUS_BLOCK iosb{};
      const NTSTATUS status = ZwSetInformationFile(handle, &iosb, record.data(), static_cast<ULONG>(record.size()),
                                                   FileRenameInformation);
      Close(handle);
      if (status != STATUS_SUCCESS) return false;
    }
    return true;
  }
  // Plans and builds the image (full or partial) as the volume flush does, and throws it away.
  NTSTATUS BuildImage(bool full) {
    IRP_CONTEXT context{};
    context.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
    context.Vcb = vcb_;
    context.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
    LARGE_MCB plan{}, main{}, mirror{};
    YmfsMcbInitialize(&plan, PagedPool);
    YmfsMcbInitialize(&main, PagedPool);
    YmfsMcbInitialize(&mirror, PagedPool);
    KGlobalBufferUseFile image;
    ExAcquireResourceExclusiveLite(&vcb_->VcbResource, TRUE);
    NTSTATUS status = YmfsMcbDuplicate(&vcb_->Metadata.MetadataMCB, 1, &main);
    if (NT_SUCCESS(status)) status = YmfsMcbDuplicate(&vcb_->Metadata.MirrorMetadataMCB, 1, &mirror);
    BOOLEAN rebuild = FALSE;
    if (NT_SUCCESS(status)) {
      status = RwkfsrStatusOf([&] {
        return YmfsUpdateMetadataExtBufferSub(&context, vcb_, full, &plan, full ? nullptr : &main,
                                              full ? nullptr : &mirror, &image, &rebuild, FALSE, FALSE);
      });
    }
    YmfsFreeSpaceEntryList(&context, vcb_, &vcb_->MetaImageSpaceList);
    vcb_->MetaImgMcbValid = FALSE;
    ExReleaseResourceLite(&vcb_->VcbResource);
    image.Free();
    YmfsMcbUninitialize(&plan);
    YmfsMcbUninitialize(&main);
    YmfsMcbUninitialize(&mirror);
    return status;
  }
};

Tree* tree = nullptr;

void BM_FirstFlushOf100000Files(benchmark::State& state) {
  for (auto _ : state) {
    if (tree->Flush() != STATUS_SUCCESS) state.SkipWithError("the flush failed");
  }
  state.SetItemsProcessed(state.iterations() * kDirectories * kFilesPerDirectory);
}

void BM_FlushAfter100Renames(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const bool renamed = tree->RenameSome(1);
    state.ResumeTiming();
    if (!renamed || tree->Flush() != STATUS_SUCCESS) state.SkipWithError("the renames or the flush failed");
  }
  state.SetItemsProcessed(state.iterations() * kChanged);
}

void BM_PartialImageBuildAfter100Renames(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const bool renamed = tree->RenameSome(2);
    state.ResumeTiming();
    const NTSTATUS status = tree->BuildImage(false);
    if (!renamed || (status != STATUS_SUCCESS && status != STATUS_NONE_MAPPED)) state.SkipWithError("build failed");
  }
  state.SetItemsProcessed(state.iterations() * kChanged);
}

void BM_FullImageBuildOf100000Files(benchmark::State& state) {
  for (auto _ : state) {
    if (tree->BuildImage(true) != STATUS_SUCCESS) state.SkipWithError("build failed");
  }
  state.SetItemsProcessed(state.iterations() * kDirectories * kFilesPerDirectory);
}

BENCHMARK(BM_FirstFlushOf100000Files)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlushAfter100Renames)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartialImageBuildAfter100Renames)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullImageBuildOf100000Files)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Tree setup;
  tree = &setup;
  setup.Up();
  if (!setup.GrowTo(kDirectories)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  setup.Down();
  benchmark::Shutdown();
  return 0;
}
