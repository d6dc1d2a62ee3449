// Whether a descriptor about to be written is already on the disc: the image and the bytes read back
// are compared apart from what every write changes without changing the content (tag checksum,
// descriptor CRC and the time stamps).
#include <cstring>

#include "support/error_log.h"
#include "structures/udf_tag.h"
#include "volume/volume_descriptors.h"

namespace {

// The time-stamp area [begin, end) of a descriptor kind; empty for kinds without one.
struct Ignored {
  ULONG begin;
  ULONG end;
};

bool IgnoredRange(USHORT TagIdentifier, Ignored* range) {
  switch (TagIdentifier) {
    case UDF_TAG_PVD:
      *range = {376, 388};
      return true;
    case UDF_TAG_LVID:
      *range = {16, 28};
      return true;
    case UDF_TAG_EFE:
      *range = {80, 128};
      return true;
    case UDF_TAG_IUVD:
    case UDF_TAG_PD:
    case UDF_TAG_LVD:
    case UDF_TAG_USD:
    case UDF_TAG_TD:
      *range = {10, 10};
      return true;
    default:
      return false;
  }
}

bool Differ(const UCHAR* a, const UCHAR* b, ULONG begin, ULONG end) {
  return begin < end && std::memcmp(a + begin, b + begin, end - begin) != 0;
}

}  // namespace

BOOLEAN YmfsCompareDescriptor(PIRP_CONTEXT IrpContext, PVCB Vcb, USHORT TagIdentifier, const void* Image,
                              const void* Disc, ULONG CompareSize) {
  if (!Image || !Disc) {
    YmfsLog(1, 'E', Vcb, u"Data Buffer is Null");
    return FALSE;
  }
  if (CompareSize == 0) {
    YmfsLog(1, 'E', Vcb, u"Compare Size is zero");
    return FALSE;
  }
  Ignored ignored{};
  if (!IgnoredRange(TagIdentifier, &ignored)) {
    YmfsLog(1, 'I', Vcb, u"Unsupport Tag ID");
    return FALSE;
  }
  // A size that does not reach past the time stamps cannot show the content: it compares unequal.
  if (CompareSize < ignored.end || !YmfsCheckDescriptorCRCAndChecksum(IrpContext, Image, CompareSize)) {
    YmfsLog(1, 'I', Vcb, u"VDS crc or check sum, for File Entry");
    return FALSE;
  }
  const auto* a = static_cast<const UCHAR*>(Image);
  const auto* b = static_cast<const UCHAR*>(Disc);
  if (Differ(a, b, 0, 4)) {
    YmfsLog(2, 'D', Vcb, u"ResultSize != ComparedSize");
    return FALSE;
  }
  if (Differ(a, b, 5, 8)) {
    YmfsLog(1, 'I', Vcb, u"Compare data to Descriptor CRC");
    return FALSE;
  }
  if (Differ(a, b, 10, ignored.begin)) {
    YmfsLog(1, 'I', Vcb, u"Compare data to Access Date and Time");
    return FALSE;
  }
  if (Differ(a, b, ignored.end, CompareSize)) {
    YmfsLog(1, 'I', Vcb, u"Compare data to Last");
    return FALSE;
  }
  return TRUE;
}
