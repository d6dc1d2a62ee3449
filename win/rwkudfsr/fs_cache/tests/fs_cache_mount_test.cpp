// The FS-management cache through mounts: set-up, coherence check, adjustment, and the update counter
// that makes a crashed write session purge the cache.
#include <functional>

#include "testing/fs_cache_fixture.h"

namespace fscache_testing {
namespace {

class FsCacheMountTest : public FsCacheTest {
 protected:
  struct Mounted {
    NTSTATUS status;
    UCHAR useCache;
    UCHAR newlyCreated;
  };
  static Mounted Mount(Volume& volume) {
    Mounted m{};
    m.status = RwkfsrFsManagementCache(nullptr, volume.get(), &m.useCache, &m.newlyCreated);
    return m;
  }
  // A first mount of the medium that leaves a coherent cache behind: created, filled while the
  // integrity descriptor is open, then the metadata close.
  void MakeCoherentCache() {
    Volume volume(target_);
    Mounted m = Mount(volume);
    ASSERT_EQ(m.status, STATUS_SUCCESS);
    volume->LvidInfo.Integrity = 0;
    ASSERT_EQ(RwkfsrFsManagementCacheAdjustForMount(nullptr, volume.get(), m.useCache, m.newlyCreated),
              STATUS_SUCCESS);
    CloseMetadata(volume.get());
  }
};

TEST_F(FsCacheMountTest, CreateReuseCounterBumpPurgeAndRecreate) {
  {
    Volume volume(target_);
    Mounted m = Mount(volume);
    EXPECT_EQ(m.status, STATUS_SUCCESS);
    EXPECT_EQ(m.useCache, 0);
    EXPECT_EQ(m.newlyCreated, 1);
    EXPECT_TRUE(fs::exists(CacheFile()));
    volume->LvidInfo.Integrity = 0;
    ASSERT_EQ(RwkfsrFsManagementCacheAdjustForMount(nullptr, volume.get(), m.useCache, m.newlyCreated),
              STATUS_SUCCESS);
    EXPECT_EQ(fs::file_size(CacheFile()), 0u) << "no VUVI while the LVID is open";
    CloseMetadata(volume.get());
  }
  {
    Volume volume(target_);
    Mounted m = Mount(volume);
    EXPECT_EQ(m.status, STATUS_SUCCESS);
    EXPECT_EQ(m.useCache, 1);
    EXPECT_EQ(m.newlyCreated, 0);
    ASSERT_EQ(RwkfsrFsManagementCacheAdjustForMount(nullptr, volume.get(), m.useCache, m.newlyCreated),
              STATUS_SUCCESS);
    // The volume is opened for writing, then the machine stops before the metadata is closed.
    ASSERT_EQ(RwkfsrFsManagementCacheUpdateCoherent(nullptr, volume.get()), STATUS_SUCCESS);
  }
  EXPECT_EQ(CartridgeVuvi()[64], 194) << "the update counter's low byte counted up from 193";
  RestartLog(1);  // only the lines of the purge
  {
    Volume volume(target_);
    Mounted m = Mount(volume);
    EXPECT_EQ(m.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m.useCache, 0);
    EXPECT_EQ(m.newlyCreated, 1);
    EXPECT_NE(volume->FsCacheFileHandle, nullptr);
    EXPECT_EQ(fs::file_size(CacheFile()), 0u) << "purged and created again empty";
  }
  std::vector<std::string> messages = Messages();
  EXPECT_TRUE(Contains(messages, "VUVI data is differ, VUVI:[193] differ=64"));
  EXPECT_TRUE(Contains(messages, "remove old FS Management cache file [\\DosDevices\\C:\\fscache\\SERIAL0001]"));
}

TEST_F(FsCacheMountTest, IncoherentCachesArePurged) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"coherent", [](const fs::path&) {}, STATUS_SUCCESS},
      {"track change zeroed the first 64 KiB",
       [](const fs::path& file) {
         std::vector<char> zeros(FSCACHE_REGION);
         std::fstream(file, std::ios::in | std::ios::out | std::ios::binary).write(zeros.data(), zeros.size());
       },
       STATUS_UNSUCCESSFUL},
      {"VUVI differs in byte 66",
       [this](const fs::path&) {
         Vuvi vuvi = CartridgeVuvi();
         vuvi[66] ^= 1;
         SetCartridgeVuvi(vuvi);
       },
       STATUS_UNSUCCESSFUL},
      {"VUVI differs in byte 67 only",
       [this](const fs::path&) {
         Vuvi vuvi = CartridgeVuvi();
         vuvi[67] ^= 1;
         SetCartridgeVuvi(vuvi);
       },
       STATUS_SUCCESS},
      {"VUVI record CRC broken", [](const fs::path& file) { Tamper(file, 127, 0x5A); }, STATUS_UNSUCCESSFUL},
      {"integrity descriptor open", [](const fs::path& file) { Tamper(file, FSCACHE_LVIS_OFFSET + 28, 0); },
       STATUS_UNSUCCESSFUL},
      {"no terminating descriptor", [](const fs::path& file) { Tamper(file, FSCACHE_LVIS_OFFSET + 2048, 7); },
       STATUS_UNSUCCESSFUL},
      // The medium identifier is read; the volume record after it is not.
      {"cartridge memory unreadable", [this](const fs::path&) { FailCartridgeMemory(false, 1); },
       STATUS_IO_DEVICE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive_->ClearFaults();
    fs::remove(CacheFile());
    MakeCoherentCache();
    Volume volume(target_);
    c.spoil(CacheFile());
    Mounted m = Mount(volume);
    EXPECT_EQ(m.status, c.status);
    EXPECT_EQ(m.useCache, c.status == STATUS_SUCCESS);
    EXPECT_EQ(m.newlyCreated, c.status != STATUS_SUCCESS);
    EXPECT_EQ(fs::file_size(CacheFile()) == 0, c.status != STATUS_SUCCESS);
  }
}

TEST_F(FsCacheMountTest, PurgeRuleForOldLargeCaches) {
  struct Case {
    UCHAR mark;
    uintmax_t size;
    bool purged;
  };
  const Case cases[] = {
      {0, 0x100000000ull, true},
      {0, 0xFFFFFFFFull, false},
      {'C', 0x100000000ull, false},
  };
  Vuvi vuvi = CartridgeVuvi();
  vuvi[38] = 'P';
  vuvi[39] = 0x0F;
  SetCartridgeVuvi(vuvi);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    fs::remove(CacheFile());
    {
      Volume volume(target_, 0xF2);
      Open(volume);
      CloseMetadata(volume.get());
      UCHAR version[2] = {FSCACHE_VERSION, c.mark};
      ASSERT_EQ(RwkfsrFsManagementCacheWrite(volume.get(), 2, version, FSCACHE_VERSION_OFFSET), STATUS_SUCCESS);
    }
    fs::resize_file(CacheFile(), c.size);
    Volume volume(target_, 0xF2);
    Mounted m = Mount(volume);
    EXPECT_EQ(m.useCache, !c.purged);
    EXPECT_EQ(m.newlyCreated, c.purged);
  }
}

TEST_F(FsCacheMountTest, AdjustmentRefreshesTheVuviOfAUsedCache) {
  MakeCoherentCache();
  Volume volume(target_);
  Mounted m = Mount(volume);
  ASSERT_EQ(m.useCache, 1);
  // The cartridge-memory code changed the image during the mount.
  volume->CMCache.Image[YMFS_CM_ATTRIBUTE_1500_VALUE + 64] = 0x77;
  ASSERT_EQ(RwkfsrFsManagementCacheAdjustForMount(nullptr, volume.get(), m.useCache, m.newlyCreated), STATUS_SUCCESS);
  EXPECT_EQ(HostBytes(CacheFile(), 64, 1), std::vector<UCHAR>{0x77});
  EXPECT_EQ(RwkfsrFsManagementCacheAdjustForMount(nullptr, nullptr, 1, 0), STATUS_INVALID_PARAMETER);
}

TEST_F(FsCacheMountTest, AdjustmentGivesANewCacheTheCartridgeValueOrGivesItUp) {
  for (bool readable : {true, false}) {
    SCOPED_TRACE(readable);
    drive_->ClearFaults();
    fs::remove(CacheFile());
    Volume volume(target_);
    Mounted m = Mount(volume);
    ASSERT_EQ(m.newlyCreated, 1);
    if (!readable) FailCartridgeMemory(false);
    EXPECT_EQ(RwkfsrFsManagementCacheAdjustForMount(nullptr, volume.get(), m.useCache, m.newlyCreated),
              readable ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(fs::exists(CacheFile()), readable);
    EXPECT_EQ(volume->FsCacheFileHandle != nullptr, readable);
    if (readable) {
      const Vuvi onCartridge = CartridgeVuvi();
      EXPECT_EQ(HostBytes(CacheFile(), 0, FSCACHE_VUVI_SIZE), std::vector<UCHAR>(onCartridge.begin(), onCartridge.end()));
    }
  }
}

TEST_F(FsCacheMountTest, SetUpFailuresMountWithoutTheCache) {
  struct Case {
    const char* name;
    const char* mediumId;  // the cartridge's; none: the test's cartridge
    const char16_t* folder;
    NTSTATUS status;
    // Discs changed by hand: the identifier made from the volume set identifier's characters.
    const char* volumeSetChars = nullptr;
  };
  const Case cases[] = {
      {"serial number unreadable (all blanks)", " ", u"C:\\fscache", STATUS_UNSUCCESSFUL},
      {"folder parent missing", nullptr, u"C:\\none\\fscache", STATUS_OBJECT_PATH_NOT_FOUND},
      // Refused already as a medium identifier: it never names a file.
      {"serial number that is a path", "..\\..\\etc", u"C:\\fscache", STATUS_UNSUCCESSFUL},
      // The identifier made for a disc changed by hand is not checked as one: the cache refuses it.
      {"made identifier that is a path", " ", u"C:\\fscache", STATUS_OBJECT_NAME_INVALID, "..\\..\\e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetString(u"FsCacheFilePath", c.folder);
    Volume volume(c.mediumId ? OtherUnit(c.mediumId) : target_);
    if (c.volumeSetChars) {
      volume->IsManualChangeMode = TRUE;
      volume->VolumeSetIdentifierCharsMade = TRUE;
      std::memcpy(volume->VolumeSetIdentifierChars, c.volumeSetChars, 8);
    }
    Mounted m = Mount(volume);
    EXPECT_EQ(m.status, c.status);
    EXPECT_EQ(m.useCache, 0);
    EXPECT_EQ(m.newlyCreated, 0);
    EXPECT_EQ(volume->FsCacheFileHandle, nullptr);
  }
}

}  // namespace
}  // namespace fscache_testing
