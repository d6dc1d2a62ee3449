// Packs a list of files into one MSZIP cabinet through the cabinet compression interface (win32/fci.h).
// A file that cannot be packed directly is packed through a copy, named "<name>.tmp" in the cabinet
// and made in the cabinet's own folder; a file that cannot be packed at all (also one larger than the
// format's 2 GiB folder) is reported by name. Two
// files of one name are both kept: the later one is numbered ("name(2).log").
//
// The class has no state: the interface's callbacks, the adding loop and the whole sequence.
#pragma once

#include <string>
#include <vector>

#include "win32/fci.h"

class YQECompresser {
 public:
  // The interface's callbacks. Handles are the platform's file handles; a read that fails answers -1,
  // so that a file is never packed cut short.
  static int callbackFilePlaced(PCCAB cabinet, char* file, long size, BOOL continuation, void* context);
  static long callbackStatus(UINT type, ULONG size1, ULONG size2, void* context);
  static void* callbackAlloc(ULONG bytes);
  static void callbackFree(void* memory);
  static INT_PTR callbackOpen(char* file, int flags, int mode, int* error, void* context);
  static UINT callbackRead(INT_PTR file, void* memory, UINT bytes, int* error, void* context);
  static UINT callbackWrite(INT_PTR file, void* memory, UINT bytes, int* error, void* context);
  static int callbackClose(INT_PTR file, int* error, void* context);
  static long callbackSeek(INT_PTR file, long distance, int method, int* error, void* context);
  static int callbackDelete(char* file, int* error, void* context);
  static BOOL callbackGetTempFile(char* name, int size, void* context);
  // Opens a file to pack with read, write and delete sharing (files still written by other programs
  // can be read): its last-write time in local time as DOS date and time, and its read-only, hidden,
  // system and archive attributes.
  static INT_PTR callbackGetOpenInfo(char* name, USHORT* date, USHORT* time, USHORT* attributes, int* error,
                                     void* context);

  // Adds every path of `files` (narrow, full paths). `copyFolder` (ending with a backslash) receives
  // the copies of files that cannot be packed directly. `failed` gets the names of files not packed,
  // `copied` the paths of the copies packed in their place. Always true.
  static bool AddFile(HFCI context, const std::vector<std::string>& files, const std::string& copyFolder,
                      std::vector<std::string>& failed, std::vector<std::string>& copied);

  // The cabinet `directoryPath` + `zipFileName` of `files`; true when it was written. `directoryPath`
  // ends with a backslash and also takes the copies.
  static bool doCompressedMSZip(const std::string& directoryPath, const std::string& zipFileName,
                                const std::vector<std::string>& files, std::vector<std::string>& failed,
                                std::vector<std::string>& copied);
};
