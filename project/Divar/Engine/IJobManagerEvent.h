// What the job manager tells the windows. The job-manager proxy implements it and turns each call into
// a queued signal; calls come on the job manager's thread, on a transfer-list build's thread, or on a
// group's execution thread. Every call has an empty default, so that a receiver overrides only what it
// listens to.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "JobGroup.h"
#include "TransferInfo.h"

struct CartridgeConfirm;

// Whether the cartridge put in for a group that spans cartridges can take the rest of it.
struct CartridgeSpanningStatus {
  enum STATUS : int32_t {
    Usable = 0,       // also when the drive root is not a cartridge drive
    AlreadyUsed = 1,  // the group has written to this cartridge before
    NotMounted = 2,   // or its capacity or file count cannot be read
    ReadOnly = 3,
    NoSpace = 4,      // too little free space for the job at which the group stopped
    NotEmpty = 5      // holds files or folders
  };
};

class IJobManagerEvent {
 public:
  virtual ~IJobManagerEvent() = default;
  virtual void jmev_jobGroupNotify(const JobGroupPtr& /*group*/) {}
  virtual void jmev_jobGroupStatusChanged(const JobGroupPtr& /*group*/) {}
  virtual void jmev_jobGroupRegistered(const JobGroupPtr& /*group*/) {}
  virtual void jmev_jobGroupUnRegistered(const JobGroupPtr& /*group*/) {}
  virtual void jmev_jobStatusChanged() {}
  virtual void jmev_jobGroupProgressChanged(const JobGroupPtr& /*group*/) {}
  virtual void jmev_jobProgressChanged() {}
  virtual void jmev_jobManagerStatusChanged() {}
  virtual void jmev_jobManagerStatusChangedToSuspended() {}
  virtual void jmev_doneReorderJobGroups(const std::vector<JobGroupPtr>& /*groups*/) {}
  virtual void jmev_getTransferInfoProgress(uint32_t /*done*/, uint32_t /*total*/) {}
  virtual void jmev_getTransferInfoEnd(const TransferInfo& /*info*/, const TransferStatus& /*status*/) {}
  virtual void jmev_cartridgeSpanning(jg_id_type /*id*/) {}
  virtual void jmev_beginCartridgeSpanning_checkResult(jg_id_type /*id*/, CartridgeSpanningStatus::STATUS /*status*/) {}
  virtual void jmev_beginCartridgeSpanning_restarting() {}
  virtual void jmev_updateRequestForJob() {}
  virtual void jmev_lockErrorDialogRequest() {}
  virtual void jmev_cartridgeConfirm(CartridgeConfirm* /*request*/) {}
  virtual void jmev_displayWarning_JobTab() {}
  virtual void jmev_notifyJobResult(uint32_t /*ok*/, uint32_t /*ng*/) {}
};
