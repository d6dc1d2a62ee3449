// The job-group operations a selection allows, and that nothing is offered in job mode or while the
// job manager processes or changes state.
#include <gtest/gtest.h>

#include "JobGroup.h"
#include "JobOperationState.h"

namespace {

TEST(JobOperationStateTest, FlagsOfSelections) {
  struct Case {
    std::vector<int32_t> statuses;
    JobOperationState state;  // cancel, delete, report, re-register
  };
  using G = std::vector<int32_t>;
  const Case cases[] = {
      {G{}, {false, false, false, false}},
      {G{GroupCode::Failed, GroupCode::Finished}, {false, false, true, false}},
      {G{GroupCode::Failed}, {false, false, true, true}},
      {G{GroupCode::Canceled}, {false, false, true, true}},
      {G{GroupCode::PartiallyFinished}, {false, false, true, true}},
      {G{GroupCode::Waiting, GroupCode::Suspended}, {false, false, false, false}},
      {G{GroupCode::Waiting, GroupCode::Waiting}, {false, true, false, false}},
      {G{GroupCode::Suspended}, {true, false, false, false}},
      {G{GroupCode::Processing}, {false, false, false, false}},
      {G{GroupCode::NoStatus}, {false, false, false, false}},  // a group that is gone
  };
  for (const Case& each : cases) {
    const JobOperationState state = JobOperationState::ofSelection(each.statuses);
    EXPECT_EQ(state, each.state) << each.statuses.size() << " groups, first "
                                 << (each.statuses.empty() ? -1 : each.statuses.front());
  }
}

TEST(JobOperationStateTest, OfferedOnlyInTheGroupListOfAnIdleOrSuspendedManager) {
  const JobOperationState all{true, true, true, true};
  for (int32_t manager : {0, 1, 2, 3, 4}) {
    EXPECT_FALSE(all.offered(true, manager).any()) << "job mode, manager " << manager;
    EXPECT_EQ(all.offered(false, manager).any(), manager == 0 || manager == 2) << "manager " << manager;
  }
}

}  // namespace
