#include "JobGroupProgress.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Transfer efficiency by size class (rows) and rate column (22 per class).
constexpr int kColumns = 22;
constexpr double kEfficiency[7][kColumns] = {
    {0.84, 0.98, 0.87, 0.88, 0.89, 0.9, 0.9, 0.93, 0.91, 0.88, 0.89, 0.9, 0.99, 1.03, 0.9, 0.93, 0.91, 0.88, 0.89, 0.9, 0.99, 1.03},
    {0.83, 0.94, 0.85, 0.88, 0.89, 0.9, 0.77, 0.82, 0.78, 0.88, 0.89, 0.9, 0.91, 0.69, 0.77, 0.82, 0.78, 0.88, 0.89, 0.9, 0.91, 0.69},
    {0.69, 0.75, 0.84, 0.76, 0.88, 0.9, 0.47, 0.54, 0.68, 0.76, 0.88, 0.9, 0.68, 0.3, 0.47, 0.54, 0.68, 0.76, 0.88, 0.9, 0.68, 0.3},
    {0.58, 0.64, 0.79, 0.67, 0.78, 0.82, 0.18, 0.22, 0.35, 0.67, 0.78, 0.82, 0.39, 0.091, 0.18, 0.22, 0.35, 0.67, 0.78, 0.82, 0.39, 0.091},
    {0.33, 0.38, 0.64, 0.55, 0.63, 0.69, 0.043, 0.048, 0.11, 0.55, 0.63, 0.69, 0.16, 0.024, 0.043, 0.048, 0.11, 0.55, 0.63, 0.69, 0.16, 0.024},
    {0.11, 0.14, 0.36, 0.24, 0.34, 0.59, 0.013, 0.013, 0.033, 0.24, 0.34, 0.59, 0.05, 0.006, 0.013, 0.013, 0.033, 0.24, 0.34, 0.59, 0.05, 0.006},
    {0.06, 0.05, 0.22, 0.15, 0.2, 0.34, 0.006, 0.006, 0.017, 0.15, 0.2, 0.34, 0.03, 0.003, 0.006, 0.006, 0.017, 0.15, 0.2, 0.34, 0.03, 0.003},
};

int sizeClass(uint64_t size) {
  constexpr uint64_t kBounds[] = {134217728, 33554432, 8388608, 2097152, 524288, 131072};
  for (int c = 0; c < 6; ++c) {
    if (size >= kBounds[c]) return c;
  }
  return 6;
}

}  // namespace

std::recursive_mutex& JobGroupProgress::lock() {
  static std::recursive_mutex mutex;
  return mutex;
}

JobGroupProgress::JobGroupProgress(uint64_t totalBytes, uint64_t processedBytes)
    : total_(totalBytes), processed_(processedBytes) {
  updatePercent();
}

int64_t JobGroupProgress::addProcessedBytes(uint64_t bytes) {
  Guard guard(lock());
  processed_ += bytes;
  return updatePercent();
}

int64_t JobGroupProgress::updatePercent() {
  Guard guard(lock());
  if (total_ == 0) return advanceTo(0);
  const uint64_t product = static_cast<uint64_t>(static_cast<int64_t>(writeShare_)) * processed_;
  int32_t percent = static_cast<int32_t>(static_cast<uint32_t>(product / total_));
  if (percent > 100) percent = 100;
  return advanceTo(percent);
}

int64_t JobGroupProgress::advanceTo(int32_t percent) {
  if (percent <= previousPercent_) return 0;
  previousPercent_ = percent_;
  percent_ = percent;
  const uint64_t elapsed = (estimated_ * static_cast<uint64_t>(static_cast<int64_t>(percent)) + 99) / 100;
  const int64_t change = static_cast<int64_t>(elapsed - elapsed_);
  elapsed_ = elapsed;
  return change;
}

int64_t JobGroupProgress::advanceToWriteShare() {
  Guard guard(lock());
  return advanceTo(writeShare_);
}

int64_t JobGroupProgress::advanceToWriteSharePlus10() {
  Guard guard(lock());
  return advanceTo(writeShare_ + 10);
}

int64_t JobGroupProgress::advanceToWriteSharePlus20() {
  Guard guard(lock());
  return advanceTo(writeShare_ + 20);
}

int64_t JobGroupProgress::advanceToFull() {
  Guard guard(lock());
  return advanceTo(100);
}

void JobGroupProgress::addElapsedTime(uint64_t milliseconds) {
  Guard guard(lock());
  elapsed_ += milliseconds;
  // An estimate of 0 leaves the percentage where it is (nothing to divide by).
  if (estimated_ != 0) percent_ = static_cast<int32_t>(static_cast<uint32_t>(elapsed_ * 100 / estimated_));
}

void JobGroupProgress::set(uint64_t processedBytes, uint64_t elapsed) {
  Guard guard(lock());
  processed_ = processedBytes;
  elapsed_ = elapsed;
  percent_ = estimated_ != 0 ? static_cast<int32_t>(static_cast<uint32_t>(elapsed_ * 100 / estimated_)) : 0;
  previousPercent_ = 0;
  thirdCounter_ = 0;
}

void JobGroupProgress::reset() {
  Guard guard(lock());
  processed_ = 0;
  percent_ = 0;
  previousPercent_ = 0;
  thirdCounter_ = 0;
  elapsed_ = 0;
}

void JobGroupProgress::setPercent(int32_t percent) {
  Guard guard(lock());
  previousPercent_ = percent_;
  percent_ = percent;
}

void JobGroupProgress::setTotalBytes(uint64_t bytes) {
  Guard guard(lock());
  total_ = bytes;
  updatePercent();
}

int32_t JobGroupProgress::getPercent() const {
  Guard guard(lock());
  return percent_;
}

int32_t JobGroupProgress::getPreviousPercent() const {
  Guard guard(lock());
  return previousPercent_;
}

uint64_t JobGroupProgress::getTotalBytes() const {
  Guard guard(lock());
  return total_;
}

uint64_t JobGroupProgress::getProcessedBytes() const {
  Guard guard(lock());
  return processed_;
}

uint64_t JobGroupProgress::getElapsedTime() const {
  Guard guard(lock());
  return elapsed_;
}

uint64_t JobGroupProgress::getEstimatedTime() const {
  Guard guard(lock());
  return estimated_;
}

int32_t JobGroupProgress::getWriteShare() const {
  Guard guard(lock());
  return writeShare_;
}

void JobGroupProgress::setWriteShare(int32_t share) {
  Guard guard(lock());
  writeShare_ = share;
}

uint64_t JobGroupProgress::transferTime(uint64_t size, const Rate& rate) {
  // A drive that knows no rate answers rate 0 and column 22: no time rather than a division by zero.
  if (rate.rate <= 0 || rate.column < 0 || rate.column >= kColumns) return 0;
  const double efficiency = kEfficiency[sizeClass(size)][rate.column];
  return static_cast<uint64_t>(static_cast<double>(size) / efficiency / static_cast<double>(rate.rate) / 125.0);
}

void JobGroupProgress::setEstimatedTime(const Rate& write, uint64_t size, const VerifyRate& verify) {
  estimated_ = 3;
  if (size == 0) return;
  estimated_ += transferTime(size, write);
  if (verify.verify) estimated_ += transferTime(size, verify.rate);
}

QString JobGroupProgress::timeText(uint64_t milliseconds) {
  const int32_t seconds = static_cast<int32_t>(static_cast<uint32_t>(milliseconds / 1000));
  return QStringLiteral("%1:%2:%3 ")
      .arg(seconds / 3600, 3, 10, QChar(u' '))
      .arg((seconds % 3600) / 60, 2, 10, QChar(u'0'))
      .arg(seconds % 60, 2, 10, QChar(u'0'));
}

QString JobGroupProgress::getEstimatedTimeText() const { return timeText(estimated_); }

QString JobGroupProgress::getRemainingTimeText() const { return timeText(estimated_ - elapsed_); }
