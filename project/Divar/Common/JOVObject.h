// The common base of the engine's long-lived objects, and the process-wide registry of the live ones,
// which the program writes into its log as its last step.
#pragma once

#include <chrono>
#include <string>

class JOVObject {
 public:
  JOVObject();
  virtual ~JOVObject();
  JOVObject(const JOVObject&) = delete;
  JOVObject& operator=(const JOVObject&) = delete;

  std::chrono::system_clock::time_point creationTime() const { return creationTime_; }

  // Writes every live object into the log, one line each (jobs only counted), at information level
  // when `info` is set, else at debug level.
  static void dump_objects(bool info);
  static void dumpObjects() { dump_objects(true); }

  // The dynamic class name without namespaces: "LibDriveImpl".
  static std::string className(const JOVObject& object);
  // The line text of one object: " [hh:mm:ss:mmm.000] class <name>".
  static std::string dumpText(const JOVObject& object);

 private:
  const std::chrono::system_clock::time_point creationTime_;
};
