// The cabinet writer. Files are compressed as they are added, in blocks of 32 KiB of file data, into a
// temporary file; the flush writes the cabinet header, the folder and file records, then copies the
// blocks behind them. MSZIP blocks are "CK" and a complete deflate stream each, so every block
// decompresses on its own.
#include "win32/fci.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr UINT kBlockSize = 32768;
// A folder's file data: at most 65535 blocks of 32 KiB.
constexpr uint64_t kMaxFolderBytes = 0x7FFF8000ull;
constexpr size_t kMaxFiles = 0xFFFF;
constexpr size_t kHeaderSize = 36;
constexpr size_t kFolderRecordSize = 8;
constexpr size_t kFileRecordSize = 16;
constexpr UINT kCopyChunk = 1 << 16;

struct CabFile {
  std::string name;
  uint32_t size = 0;
  uint32_t offset = 0;  // in its folder's file data
  uint16_t folder = 0;
  USHORT date = 0;
  USHORT time = 0;
  USHORT attribs = 0;
};

struct CabFolder {
  uint64_t dataOffset = 0;  // of its first block in the temporary file
  uint32_t blocks = 0;
  uint64_t fileBytes = 0;
  TCOMP compression = tcompTYPE_MSZIP;
};

struct Context {
  PERF erf;
  PFNFCIFILEPLACED filePlaced;
  PFNFCIALLOC alloc;
  PFNFCIFREE free;
  PFNFCIOPEN open;
  PFNFCIREAD read;
  PFNFCIWRITE write;
  PFNFCICLOSE close;
  PFNFCISEEK seek;
  PFNFCIDELETE remove;
  CCAB ccab;
  void* pv;

  char tempName[CB_MAX_CAB_PATH] = {};
  INT_PTR temp = -1;
  uint64_t tempSize = 0;
  std::vector<CabFile> files;
  std::vector<CabFolder> folders;
  std::vector<uint8_t> pending;  // file data of the block being filled
  std::vector<uint8_t> block;    // header and data of one block
  z_stream z{};
  bool zReady = false;

  bool fail(int oper, int type = 0) {
    if (erf) *erf = ERF{oper, type, TRUE};
    return false;
  }
};

void putU16(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

void putU32(uint8_t* at, uint32_t v) {
  putU16(at, v & 0xFFFF);
  putU16(at + 2, v >> 16);
}

bool writeAll(Context& c, INT_PTR file, const void* data, UINT bytes, int& err) {
  return c.write(file, const_cast<void*>(data), bytes, &err, c.pv) == bytes;
}

// Compresses the pending file data into one block of the temporary file.
bool emitBlock(Context& c, PFNFCISTATUS status) {
  if (c.pending.empty()) return true;
  CabFolder& folder = c.folders.back();
  if (folder.blocks >= 0xFFFF) return c.fail(FCIERR_CAB_FORMAT_LIMIT);
  const UINT uncompressed = static_cast<UINT>(c.pending.size());
  c.block.resize(8 + 2 + kBlockSize + kBlockSize / 8 + 64);
  uint8_t* data = c.block.data() + 8;
  UINT compressed = 0;
  if (folder.compression == tcompTYPE_MSZIP) {
    if (deflateReset(&c.z) != Z_OK) return c.fail(FCIERR_MCI_FAIL);
    data[0] = 'C';
    data[1] = 'K';
    c.z.next_in = c.pending.data();
    c.z.avail_in = uncompressed;
    c.z.next_out = data + 2;
    c.z.avail_out = static_cast<uInt>(c.block.size() - 10);
    if (deflate(&c.z, Z_FINISH) != Z_STREAM_END) return c.fail(FCIERR_MCI_FAIL);
    compressed = static_cast<UINT>(2 + c.z.total_out);
  } else {
    std::memcpy(data, c.pending.data(), uncompressed);
    compressed = uncompressed;
  }
  putU16(c.block.data() + 4, compressed);
  putU16(c.block.data() + 6, uncompressed);
  putU32(c.block.data(), CabDataChecksum(c.block.data() + 4, 4, CabDataChecksum(data, compressed, 0)));
  int err = 0;
  if (!writeAll(c, c.temp, c.block.data(), 8 + compressed, err)) return c.fail(FCIERR_TEMP_FILE, err);
  c.tempSize += 8 + compressed;
  ++folder.blocks;
  c.pending.clear();
  if (status && status(statusFile, compressed, uncompressed, c.pv) == -1) return c.fail(FCIERR_USER_ABORT);
  return true;
}

// Closes the current folder's last block and opens a folder for `compression`.
bool startFolder(Context& c, TCOMP compression, PFNFCISTATUS status) {
  if (!emitBlock(c, status)) return false;
  if (c.folders.size() >= 0xFFFF) return c.fail(FCIERR_CAB_FORMAT_LIMIT);
  c.folders.push_back(CabFolder{c.tempSize, 0, 0, compression});
  return true;
}

bool needsNewFolder(const Context& c, TCOMP compression) {
  if (c.folders.empty()) return true;
  const CabFolder& folder = c.folders.back();
  if (folder.compression != compression) return true;
  const uint64_t threshold = c.ccab.cbFolderThresh != 0 ? c.ccab.cbFolderThresh : kMaxFolderBytes / 2;
  return folder.fileBytes >= threshold;
}

}  // namespace

ULONG CabDataChecksum(const void* data, UINT bytes, ULONG seed) {
  const auto* p = static_cast<const uint8_t*>(data);
  ULONG sum = seed;
  for (UINT n = bytes / 4; n > 0; --n, p += 4) {
    sum ^= static_cast<ULONG>(p[0]) | static_cast<ULONG>(p[1]) << 8 | static_cast<ULONG>(p[2]) << 16 |
           static_cast<ULONG>(p[3]) << 24;
  }
  ULONG rest = 0;
  switch (bytes & 3) {
    case 3: rest |= static_cast<ULONG>(*p++) << 16; [[fallthrough]];
    case 2: rest |= static_cast<ULONG>(*p++) << 8; [[fallthrough]];
    case 1: rest |= *p; break;
    default: break;
  }
  return sum ^ rest;
}

HFCI FCICreate(PERF perf, PFNFCIFILEPLACED pfnfcifp, PFNFCIALLOC pfna, PFNFCIFREE pfnf, PFNFCIOPEN pfnopen,
               PFNFCIREAD pfnread, PFNFCIWRITE pfnwrite, PFNFCICLOSE pfnclose, PFNFCISEEK pfnseek,
               PFNFCIDELETE pfndelete, PFNFCIGETTEMPFILE pfnfcigtf, PCCAB pccab, void* pv) {
  if (perf) *perf = ERF{FCIERR_NONE, 0, FALSE};
  if (!pfnfcifp || !pfna || !pfnf || !pfnopen || !pfnread || !pfnwrite || !pfnclose || !pfnseek || !pfndelete ||
      !pfnfcigtf || !pccab) {
    if (perf) *perf = ERF{FCIERR_NONE, 0, TRUE};
    return nullptr;
  }
  void* memory = pfna(sizeof(Context));
  if (!memory) {
    if (perf) *perf = ERF{FCIERR_ALLOC_FAIL, 0, TRUE};
    return nullptr;
  }
  auto* c = new (memory) Context{perf, pfnfcifp, pfna, pfnf, pfnopen, pfnread, pfnwrite, pfnclose, pfnseek,
                                 pfndelete, *pccab, pv};
  int err = 0;
  if (!pfnfcigtf(c->tempName, sizeof c->tempName, pv) ||
      (c->temp = pfnopen(c->tempName, kFciOpenReadWriteCreate, 0600, &err, pv)) == -1) {
    c->fail(FCIERR_TEMP_FILE, err);
    c->~Context();
    pfnf(memory);
    return nullptr;
  }
  if (deflateInit2(&c->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    c->fail(FCIERR_ALLOC_FAIL);
    FCIDestroy(c);
    return nullptr;
  }
  c->zReady = true;
  c->pending.reserve(kBlockSize);
  return c;
}

BOOL FCIAddFile(HFCI hfci, char* pszSourceFile, char* pszFileName, BOOL fExecute, PFNFCIGETNEXTCABINET,
                PFNFCISTATUS pfnfcis, PFNFCIGETOPENINFO pfnfcigoi, TCOMP typeCompress) {
  auto* c = static_cast<Context*>(hfci);
  if (!c || !pszSourceFile || !pszFileName || !pfnfcigoi) return FALSE;
  if (typeCompress != tcompTYPE_MSZIP && typeCompress != tcompTYPE_NONE) return c->fail(FCIERR_BAD_COMPR_TYPE);
  if (c->files.size() >= kMaxFiles) return c->fail(FCIERR_CAB_FORMAT_LIMIT);
  CabFile file;
  file.name = pszFileName;
  int err = 0;
  const INT_PTR source = pfnfcigoi(pszSourceFile, &file.date, &file.time, &file.attribs, &err, c->pv);
  if (source == -1) return c->fail(FCIERR_OPEN_SRC, err);
  if (needsNewFolder(*c, typeCompress) && !startFolder(*c, typeCompress, pfnfcis)) {
    c->close(source, &err, c->pv);
    return FALSE;
  }
  CabFolder* folder = &c->folders.back();
  const uint64_t start = folder->fileBytes;
  uint64_t size = 0;
  bool ok = true;
  uint8_t buffer[kBlockSize];
  for (;;) {
    const UINT want = kBlockSize - static_cast<UINT>(c->pending.size());
    const UINT got = c->read(source, buffer, want, &err, c->pv);
    if (got == static_cast<UINT>(-1)) {
      ok = c->fail(FCIERR_READ_SRC, err);
      break;
    }
    if (got == 0) break;
    size += got;
    if (start + size > kMaxFolderBytes) {
      ok = c->fail(FCIERR_CAB_FORMAT_LIMIT);
      break;
    }
    c->pending.insert(c->pending.end(), buffer, buffer + got);
    if (c->pending.size() == kBlockSize && !emitBlock(*c, pfnfcis)) {
      ok = false;
      break;
    }
  }
  c->close(source, &err, c->pv);
  // The data read so far stays in the folder; without its record no file refers to it.
  folder->fileBytes = start + size;
  if (!ok) return FALSE;
  file.size = static_cast<uint32_t>(size);
  file.offset = static_cast<uint32_t>(start);
  file.folder = static_cast<uint16_t>(c->folders.size() - 1);
  file.attribs &= kCabAttribReadOnly | kCabAttribHidden | kCabAttribSystem | kCabAttribArchive;
  if (fExecute) file.attribs |= kCabAttribExecute;
  for (unsigned char ch : file.name) {
    if (ch >= 0x80) file.attribs |= kCabAttribNameIsUtf;
  }
  c->files.push_back(std::move(file));
  return TRUE;
}

BOOL FCIFlushCabinet(HFCI hfci, BOOL, PFNFCIGETNEXTCABINET, PFNFCISTATUS pfnfcis) {
  auto* c = static_cast<Context*>(hfci);
  if (!c) return FALSE;
  if (!c->folders.empty() && !emitBlock(*c, pfnfcis)) return FALSE;

  size_t recordsSize = kHeaderSize + kFolderRecordSize * c->folders.size();
  for (const CabFile& f : c->files) recordsSize += kFileRecordSize + f.name.size() + 1;
  const uint64_t total = recordsSize + c->tempSize;
  if (total > 0xFFFFFFFFull) return c->fail(FCIERR_CAB_FORMAT_LIMIT);

  std::vector<uint8_t> records(recordsSize, 0);
  uint8_t* h = records.data();
  std::memcpy(h, "MSCF", 4);
  putU32(h + 8, static_cast<uint32_t>(total));
  putU32(h + 16, static_cast<uint32_t>(kHeaderSize + kFolderRecordSize * c->folders.size()));
  h[24] = 3;  // format version 1.3
  h[25] = 1;
  putU16(h + 26, static_cast<uint32_t>(c->folders.size()));
  putU16(h + 28, static_cast<uint32_t>(c->files.size()));
  putU16(h + 32, c->ccab.setID);
  putU16(h + 34, static_cast<uint32_t>(c->ccab.iCab));
  uint8_t* at = h + kHeaderSize;
  for (const CabFolder& folder : c->folders) {
    putU32(at, static_cast<uint32_t>(recordsSize + folder.dataOffset));
    putU16(at + 4, folder.blocks);
    putU16(at + 6, folder.compression);
    at += kFolderRecordSize;
  }
  for (const CabFile& f : c->files) {
    putU32(at, f.size);
    putU32(at + 4, f.offset);
    putU16(at + 8, f.folder);
    putU16(at + 10, f.date);
    putU16(at + 12, f.time);
    putU16(at + 14, f.attribs);
    std::memcpy(at + kFileRecordSize, f.name.c_str(), f.name.size() + 1);
    at += kFileRecordSize + f.name.size() + 1;
  }

  std::string path = std::string(c->ccab.szCabPath) + c->ccab.szCab;
  int err = 0;
  const INT_PTR cab = c->open(path.data(), kFciOpenReadWriteCreate, 0644, &err, c->pv);
  if (cab == -1) return c->fail(FCIERR_CAB_FILE, err);
  bool ok = writeAll(*c, cab, records.data(), static_cast<UINT>(records.size()), err) &&
            c->seek(c->temp, 0, SEEK_SET, &err, c->pv) == 0;
  std::vector<uint8_t> chunk(kCopyChunk);
  for (uint64_t left = c->tempSize; ok && left > 0;) {
    const UINT want = static_cast<UINT>(left < kCopyChunk ? left : kCopyChunk);
    ok = c->read(c->temp, chunk.data(), want, &err, c->pv) == want && writeAll(*c, cab, chunk.data(), want, err);
    left -= want;
  }
  if (c->close(cab, &err, c->pv) != 0) ok = false;
  if (!ok) return c->fail(FCIERR_CAB_FILE, err);
  for (CabFile& f : c->files) c->filePlaced(&c->ccab, f.name.data(), static_cast<long>(f.size), FALSE, c->pv);
  if (pfnfcis) pfnfcis(statusCabinet, static_cast<ULONG>(total), static_cast<ULONG>(total), c->pv);
  // The context starts the next cabinet empty.
  c->files.clear();
  c->folders.clear();
  c->tempSize = 0;
  c->seek(c->temp, 0, SEEK_SET, &err, c->pv);
  return TRUE;
}

BOOL FCIDestroy(HFCI hfci) {
  auto* c = static_cast<Context*>(hfci);
  if (!c) return FALSE;
  int err = 0;
  if (c->temp != -1) {
    c->close(c->temp, &err, c->pv);
    c->remove(c->tempName, &err, c->pv);
  }
  if (c->zReady) deflateEnd(&c->z);
  PFNFCIFREE free = c->free;
  c->~Context();
  free(c);
  return TRUE;
}
