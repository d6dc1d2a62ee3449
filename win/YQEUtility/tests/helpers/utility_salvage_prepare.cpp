// Readies a write-once cartridge of the machine of JOV_ROOT for a volume check from the Utility's own
// process, as the volume check's machine tests ready theirs: the newest metadata file entry made
// another system's, so that the file committed last lies after it, unreferenced.
//   utility_salvage_prepare entries <volume>                 the places of the volume's metadata file
//                                                            entries, newest first (the machine running)
//   utility_salvage_prepare foreign <cartridge> <place>...   the newest of them made another system's
//                                                            (the machine halted)
// Exits 0 when done, 1 (with the failures on the output) otherwise, 2 on a wrong command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/text.h"
#include "foreign_entry.h"

int main(int argc, char** argv) {
  const std::string command = argc > 2 ? argv[1] : "";
  if (command == "entries" && argc == 3) {
    std::vector<uint32_t> entries;
    utillib_test::ListMetadataEntries(jov::Utf8ToUtf16(argv[2]), &entries);
    for (const uint32_t place : entries) std::printf("%u\n", place);
  } else if (command == "foreign" && argc > 4) {
    std::vector<uint32_t> entries;
    for (int i = 3; i < argc; ++i) entries.push_back(uint32_t(std::stoul(argv[i])));
    utillib_test::MakeNewestEntryAnotherSystems(argv[2], entries);
  } else {
    std::fprintf(stderr, "usage: utility_salvage_prepare entries <volume> | foreign <cartridge> <place>...\n");
    return 2;
  }
  return ::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed() ? 1 : 0;
}
