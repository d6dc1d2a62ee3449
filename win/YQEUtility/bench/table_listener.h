// A listener of the drive manager's tables for the benchmarks: counts the tables and keeps the last
// one's size.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "DriveManager.h"

class TableListener : public DriveInfoListener {
 public:
  void notifyDriveInfo(const DriveInfoMap& table) override {
    std::lock_guard lock(m_mutex);
    m_size = table.size();
    ++m_tables;
    m_changed.notify_all();
  }
  size_t tables() {
    std::lock_guard lock(m_mutex);
    return m_tables;
  }
  // Waits (a minute at most) for the table after the first `tables`; its size (0 when none came).
  size_t next(size_t tables) {
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_tables > tables; })) return 0;
    return m_size;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  size_t m_tables = 0;
  size_t m_size = 0;
};
