// The driver's entry readers on a volume of the test fixture, driven from a fuzz harness: the fixture is
// set up and torn down around every input, so that no input leaves state for the next.
#pragma once

#include "testing/entries_fixture.h"

namespace jov::fuzz {

class EntriesHarness : public jov::rwkudfsr::testing::EntriesVolume {
 public:
  void TestBody() override {}
  // Runs the call on a fresh volume; a status the driver raises is an answer, not a fault.
  template <typename Call>
  void Run(Call call) {
    disc_ = jov::rwkudfsr::testing::udf::MetadataDisc{kPartitionStart, {{0, kMainLsn, kMetaSectors}},
                                                      {{0, kMirrorLsn, kMetaSectors}}};
    SetUp();
    try {
      call(*this);
    } catch (const jov::NtException&) {
    }
    TearDown();
  }
  using EntriesVolume::Context;
  using EntriesVolume::MakeRoot;
  using EntriesVolume::PutDirectory;
  using EntriesVolume::PutEntry;
  using EntriesVolume::Vcb;
  using EntriesVolume::disc_;
  using EntriesVolume::kRootRsn;
};

}  // namespace jov::fuzz
