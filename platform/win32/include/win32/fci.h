// The cabinet compression interface: one cabinet file built from added files, MSZIP-compressed, the
// cabinet and its temporary data written through the caller's file callbacks. A cabinet is never split:
// a size of 0 means no limit, and the folder threshold only starts a new folder (a folder holds at most
// the format's 2 GiB of file data).
#pragma once

#include <cstdint>

#include "base/types.h"

using INT_PTR = std::intptr_t;
using HFCI = void*;
using TCOMP = USHORT;

constexpr TCOMP tcompTYPE_NONE = 0x0000;
constexpr TCOMP tcompTYPE_MSZIP = 0x0001;

// The error record: the operation that failed (FCIERR_*), the callback's error number, and the flag.
struct ERF {
  int erfOper;
  int erfType;
  BOOL fError;
};
using PERF = ERF*;

enum FCIERROR : int {
  FCIERR_NONE = 0,
  FCIERR_OPEN_SRC = 1,
  FCIERR_READ_SRC = 2,
  FCIERR_ALLOC_FAIL = 3,
  FCIERR_TEMP_FILE = 4,
  FCIERR_BAD_COMPR_TYPE = 5,
  FCIERR_CAB_FILE = 6,
  FCIERR_USER_ABORT = 7,
  FCIERR_MCI_FAIL = 8,
  FCIERR_CAB_FORMAT_LIMIT = 9,
};

constexpr int CB_MAX_CABINET_NAME = 256;
constexpr int CB_MAX_CAB_PATH = 256;
constexpr int CB_MAX_DISK_NAME = 256;

// The cabinet's parameters; the cabinet file is szCabPath followed by szCab.
struct CCAB {
  ULONG cb;
  ULONG cbFolderThresh;
  UINT cbReserveCFHeader;
  UINT cbReserveCFFolder;
  UINT cbReserveCFData;
  int iCab;
  int iDisk;
  int fFailOnIncompressible;
  USHORT setID;
  char szDisk[CB_MAX_DISK_NAME];
  char szCab[CB_MAX_CABINET_NAME];
  char szCabPath[CB_MAX_CAB_PATH];
};
using PCCAB = CCAB*;

// Status kinds of the status callback.
constexpr UINT statusFile = 0;
constexpr UINT statusFolder = 1;
constexpr UINT statusCabinet = 2;

// The open flags the interface passes to the open callback.
constexpr int kFciOpenRead = 0x0000;
constexpr int kFciOpenReadWriteCreate = 0x0002 | 0x0100 | 0x0200;  // read-write, create, truncate

using PFNFCIFILEPLACED = int (*)(PCCAB pccab, char* pszFile, long cbFile, BOOL fContinuation, void* pv);
using PFNFCIALLOC = void* (*)(ULONG cb);
using PFNFCIFREE = void (*)(void* memory);
using PFNFCIOPEN = INT_PTR (*)(char* pszFile, int oflag, int pmode, int* err, void* pv);
using PFNFCIREAD = UINT (*)(INT_PTR hf, void* memory, UINT cb, int* err, void* pv);
using PFNFCIWRITE = UINT (*)(INT_PTR hf, void* memory, UINT cb, int* err, void* pv);
using PFNFCICLOSE = int (*)(INT_PTR hf, int* err, void* pv);
using PFNFCISEEK = long (*)(INT_PTR hf, long dist, int seektype, int* err, void* pv);
using PFNFCIDELETE = int (*)(char* pszFile, int* err, void* pv);
using PFNFCIGETTEMPFILE = BOOL (*)(char* pszTempName, int cbTempName, void* pv);
using PFNFCIGETNEXTCABINET = BOOL (*)(PCCAB pccab, ULONG cbPrevCab, void* pv);
using PFNFCISTATUS = long (*)(UINT typeStatus, ULONG cb1, ULONG cb2, void* pv);
// Opens a file to add: its DOS date and time, its attributes, and a handle for the read callback (-1
// on failure).
using PFNFCIGETOPENINFO = INT_PTR (*)(char* pszName, USHORT* pdate, USHORT* ptime, USHORT* pattribs, int* err,
                                      void* pv);

// The attribute bits a cabinet keeps, and the flag of a UTF-8 name.
constexpr USHORT kCabAttribReadOnly = 0x01;
constexpr USHORT kCabAttribHidden = 0x02;
constexpr USHORT kCabAttribSystem = 0x04;
constexpr USHORT kCabAttribArchive = 0x20;
constexpr USHORT kCabAttribExecute = 0x40;
constexpr USHORT kCabAttribNameIsUtf = 0x80;

HFCI FCICreate(PERF perf, PFNFCIFILEPLACED pfnfcifp, PFNFCIALLOC pfna, PFNFCIFREE pfnf, PFNFCIOPEN pfnopen,
               PFNFCIREAD pfnread, PFNFCIWRITE pfnwrite, PFNFCICLOSE pfnclose, PFNFCISEEK pfnseek,
               PFNFCIDELETE pfndelete, PFNFCIGETTEMPFILE pfnfcigtf, PCCAB pccab, void* pv);
// Compresses the source file into the cabinet's data under `pszFileName` (stored as UTF-8).
BOOL FCIAddFile(HFCI hfci, char* pszSourceFile, char* pszFileName, BOOL fExecute, PFNFCIGETNEXTCABINET pfnfcignc,
                PFNFCISTATUS pfnfcis, PFNFCIGETOPENINFO pfnfcigoi, TCOMP typeCompress);
// Writes the cabinet file. There is never a following cabinet.
BOOL FCIFlushCabinet(HFCI hfci, BOOL fGetNextCab, PFNFCIGETNEXTCABINET pfnfcignc, PFNFCISTATUS pfnfcis);
// Removes the temporary data and frees the context.
BOOL FCIDestroy(HFCI hfci);

// The checksum of a cabinet data block: over the data, then over the block's two size fields.
ULONG CabDataChecksum(const void* data, UINT bytes, ULONG seed);
