// The local record of the packed files of an open container. A packed file's close returns while
// its data still sits in the container, with a placeholder allocation of its size; were the
// process to end before the container closes, the file would read as zeros at its full size. The
// journal, in the local cache folder, lists every file started in the container until the
// container is closed; the next volume set-up of the same drive empties the files it lists and
// removes the container, so that such a file is visibly empty rather than wrong.
#pragma once

#include <string>
#include <vector>

namespace BLXKKZE::PackedJournal {

// "<cache folder>\JOVWriterPacked_<drive letter>.lst"; empty without a cache folder.
std::u16string path(const std::u16string& userDataRoot);
// Appends one file (body and parity stream paths) and writes it through.
bool add(const std::u16string& userDataRoot, const std::u16string& bodyPath, const std::u16string& parityPath);
// The files listed: body and parity paths by turns.
std::vector<std::u16string> read(const std::u16string& userDataRoot);
void remove(const std::u16string& userDataRoot);
// Keeps only `files` (body and parity paths by turns) in the journal; none: removes it.
void keepOnly(const std::u16string& userDataRoot, const std::vector<std::u16string>& files);
// Empties the files of a container left open by an earlier process, removes the container and
// the journal. Runs when no container of this process is open.
void recoverLeftovers(const std::u16string& userDataRoot);

}  // namespace BLXKKZE::PackedJournal
