// Power lost at the unit while a file is written: after the machine boots again every file whose
// close returned success with a PARTIAL flush reads back exact, its parity rebuilds erased symbols,
// and the volume takes new files.
#include <gtest/gtest.h>

#include <set>

#include "engine_fixture.h"
#include "parity_oracle.h"

namespace engine_test {
namespace {

class PowerLoss : public EngineFixture, public testing::WithParamInterface<int> {};

TEST_P(PowerLoss, ClosedFilesSurviveAndTheVolumeTakesNewFiles) {
  const parity_oracle::Shape shape{geometry_.totalSymbols, geometry_.dataSymbols, geometry_.symbolBytes};
  const Bytes kept = parity_oracle::RandomBody(2 * (1u << 20) + 999, 21);
  {
    Opened o = Create(u"kept");
    ASSERT_EQ(WriteAll(*o.engine, kept, 1u << 20), KZE_RESULT_SUCCESS);
    ASSERT_EQ(o.engine->closeImpl(), KZE_RESULT_SUCCESS);
    ASSERT_TRUE(o.engine->closeMarkPartial());
  }
  // Leaving privileged mode carries out the PARTIAL flush the close asked for.
  CloseVolume();
  OpenVolume();
  InjectFaults("power-loss after=" + std::to_string(GetParam()) + "\n");
  {
    const Bytes lost = parity_oracle::RandomBody(3 * (1u << 20), 22);
    Opened o = Create(u"lost");
    WriteAll(*o.engine, lost, 1u << 20);
    o.engine->truncateOnWriteError();
  }
  InjectFaults("");
  Reboot();
  OpenVolume();
  const Bytes body = ReadBack(u"E:\\$\\kept");
  ASSERT_TRUE(body == kept);
  const Bytes stream = ReadBack(u"E:\\$\\kept:" + StreamName());
  ASSERT_TRUE(stream == parity_oracle::OracleStream(shape, kept, kept.size()));
  // M symbols in a row erased: every one comes back.
  std::set<uint64_t> erased;
  for (uint64_t i = 3; i < 3 + shape.m() && i * shape.s < kept.size(); ++i) erased.insert(i);
  const auto rebuilt = parity_oracle::OracleRebuild(shape, kept, kept.size(), stream, erased);
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_TRUE(*rebuilt == kept);

  const Bytes next = parity_oracle::RandomBody(70000, 23);
  Opened o = Create(u"after");
  EXPECT_EQ(WriteAll(*o.engine, next), KZE_RESULT_SUCCESS);
  EXPECT_EQ(o.engine->closeImpl(), KZE_RESULT_SUCCESS);
  o = {};
  EXPECT_TRUE(ReadBack(u"E:\\$\\after") == next);
}

INSTANTIATE_TEST_SUITE_P(AfterWrites, PowerLoss, testing::Values(0, 2, 5));

}  // namespace
}  // namespace engine_test
