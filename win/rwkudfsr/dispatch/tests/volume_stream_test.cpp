// The mounted volume's stream file: typed as the volume, with the volume's section pointers, cached.
#include "testing/dispatch_road_fixture.h"

namespace {

class VolumeStreamTest : public DispatchRoadFixture {};

TEST_F(VolumeStreamTest, TheStreamFileIsTheVolumesAndCached) {
  MakeTreeDrive();
  ASSERT_NE(OpenOrFail(u"\\"), nullptr);
  PVCB vcb = MountedVcb();
  PFILE_OBJECT stream = vcb->VirtualVolumeFile;
  ASSERT_NE(stream, nullptr);
  PVCB decodedVcb = nullptr;
  PFCB fcb = nullptr;
  PCCB ccb = nullptr;
  EXPECT_EQ(YmfsDecodeFileObject(stream, &decodedVcb, &fcb, &ccb), UserVolumeOpen);
  EXPECT_EQ(decodedVcb, vcb);
  EXPECT_EQ(ccb, nullptr);
  EXPECT_EQ(stream->Vpb, vcb->Vpb);
  EXPECT_EQ(stream->SectionObjectPointer, &vcb->SectionObjectPointers);
  EXPECT_NE(vcb->SectionObjectPointers.SharedCacheMap, nullptr);
  EXPECT_TRUE(stream->ReadAccess && stream->WriteAccess && stream->DeleteAccess);
  EXPECT_EQ(vcb->VolumeFileHeader.FileSize.QuadPart, vcb->VolumeFileHeader.AllocationSize.QuadPart);
}

}  // namespace
