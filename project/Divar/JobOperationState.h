// Which job-group operations the job list's selection allows: cancel (every selected group
// suspended), delete (every one waiting), report (every one ended) and re-register (exactly one, and
// it has ended). The main window enables its actions by these flags, so none is offered in the jobs
// of one group or while the job manager processes or changes state.
#pragma once

#include <QMetaType>

#include <cstdint>
#include <vector>

struct JobOperationState {
  bool enableCancel = false;
  bool enableDelete = false;
  bool enableReport = false;
  bool enableReregist = false;

  bool any() const { return enableCancel || enableDelete || enableReport || enableReregist; }
  bool operator==(const JobOperationState&) const = default;

  // The flags of a selection of job groups, given by their statuses.
  static JobOperationState ofSelection(const std::vector<int32_t>& groupStatuses);
  // What may be offered: nothing in job mode, nothing unless the job manager is idle (0) or suspended (2).
  JobOperationState offered(bool jobMode, int32_t managerStatus) const;
};

Q_DECLARE_METATYPE(JobOperationState)
