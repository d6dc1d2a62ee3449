#include "TransferInfo.h"

#include <utility>

std::u16string TransferInfo::getDestinationPath() const {
  std::u16string path = destRoot_ + destDir_;
  const std::u16string& below = newFolderName_.empty() ? representSubPath_ : newFolderName_;
  if (below.empty()) return path;
  if (path.empty() || path.back() != u'\\') path += u'\\';
  return path + (below.front() == u'\\' ? below.substr(1) : below);
}

uint32_t TransferInfo::getItemCount() const {
  return static_cast<uint32_t>(files_.size() + folders_.size() + (newFolderName_.empty() ? 0 : 1));
}

void TransferInfo::clear() {
  // Assigning fresh sequences gives their storage back.
  *this = TransferInfo();
}

void TransferStatus::clear() { *this = TransferStatus(); }
