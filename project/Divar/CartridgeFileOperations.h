// The job manager's synchronous file operations on a cartridge as the file lists and the transfer
// dialogs ask for them: create a folder, rename a file or a folder, move an entry inside one volume.
// Each blocks until the job manager's thread (the one thread that writes to a cartridge) has answered
// with a status (0 done) and a detail value. Until the job manager carries these operations, a
// handler installed here answers them (the tests install one); without one they fail with status 2.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace CartridgeFileOperations {

struct Result {
  int status = 2;
  uint32_t detail = 0;
};

enum class Operation { CreateFolder, RenameFile, RenameFolder, Move };

// (operation, path, new path, new name): a new folder has its path in the first and its name in the
// last; a move has no name.
using Handler = std::function<Result(Operation, const std::u16string&, const std::u16string&, const std::u16string&)>;
void setHandler(Handler handler);

Result createFolder(const std::u16string& path, const std::u16string& name);
Result renameFile(const std::u16string& oldPath, const std::u16string& newPath, const std::u16string& name);
Result renameFolder(const std::u16string& oldPath, const std::u16string& newPath, const std::u16string& name);
Result move(const std::u16string& source, const std::u16string& destination);

}  // namespace CartridgeFileOperations
