// The minifilter's side of the filter port protocol with the writer handler: the sender and its gate,
// the session, file, cache and volume commands, and the reads and ordered writes of served files.
// The wire format is drulport_protocol.h's.
//
// Every reply is held against the bytes that really arrived: a reply whose DataSize runs past them,
// or whose counts exceed what was asked, fails the command with kStatusBadReply.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "drulport_protocol.h"
#include "port_session.h"
#include "served_file.h"

namespace jov::jovmf {

// A reply that breaks the protocol (lengths, counts or handles that cannot be).
constexpr NTSTATUS kStatusBadReply = STATUS_UNEXPECTED_NETWORK_ERROR;

// Builds the 16-byte command header.
void DrulportProtocol_CreateMessageHeader(ULONG command, ULONG sessionHandle, ULONG fileHandle, ULONG dataSize,
                                          std::span<uint8_t> header);

// The gate: TRUE when the port may be used, with *port the instance's current client port.
BOOLEAN PreFltSendMessage(PFLT_INSTANCE instance, BOOLEAN flagCheckCloseSession, PFLT_PORT* port);

// Sends one command and waits for its reply (one command in flight per volume). *received gets the
// reply bytes that arrived. A closed gate sends nothing and fails with STATUS_VOLUME_DISMOUNTED; a
// READ_CACHE gives way (STATUS_UNSUCCESSFUL) when another command is in flight; a time-out or a lost
// writer handler starts the session's close and fails.
NTSTATUS DrulportProtocol_SendMessageCheckException(PFLT_INSTANCE instance, PVOID command, ULONG commandLength,
                                                    PVOID reply, ULONG replyLength, LONGLONG timeout,
                                                    PULONG received);

// One exchange: sends `command` (a finished packet), offers `replyCapacity` bytes, and parses the
// reply into `reply` (its data viewing `buffer`). Status: the send's failure, kStatusBadReply for a
// malformed reply, else STATUS_SUCCESS (the caller looks at ReplyStatus).
struct PortExchange {
  std::vector<uint8_t> buffer;
  drulport::ReceivedPacket<drulport::DRUL_PORT_REPLY_HEADER> reply{};
};
NTSTATUS SendCommand(PFLT_INSTANCE instance, LONGLONG timeout, std::vector<uint8_t>& command, ULONG replyCapacity,
                     PortExchange* exchange);

// The session's port values for a command; STATUS_UNSUCCESSFUL (or `refusal`) when no session is
// enabled or no client is connected.
struct PortTarget {
  ULONG SessionHandle = 0;
  LONGLONG Timeout = 0;
  UCHAR ReadCacheAllowed = 0;
};
NTSTATUS TakePortTarget(PFLT_INSTANCE instance, PortTarget* target, NTSTATUS refusal = STATUS_UNSUCCESSFUL);

void KickCloseSessionDirect(PFLT_INSTANCE instance);
void CloseSessionInside(PFLT_INSTANCE instance);

// File commands.
NTSTATUS DrulCreateFile(std::u16string_view path, PFLT_INSTANCE instance, LONG createDisposition, PDRULMF_CCB ccb);
NTSTATUS SendCloseFileCommand(PFLT_INSTANCE instance, ULONG fileHandle);
NTSTATUS DrulportProtocol_DeleteFileWithHandle(PFLT_INSTANCE instance, ULONG fileHandle);
NTSTATUS DrulportProtocol_GetFileInformationWithHandle(PFLT_INSTANCE instance, ULONG fileHandle,
                                                       PFILE_BASIC_INFORMATION basic, PULONG remainingLength,
                                                       PULONGLONG fileIndex, PULONGLONG fileSize);
NTSTATUS DrulportProtocol_SetEndOfFile(PFLT_INSTANCE instance, ULONG fileHandle, ULONGLONG endOfFile);
struct DrulFileInformationForSet {
  ULONGLONG CreationTime, LastAccessTime, LastWriteTime, Unused;
  ULONG FileAttributes;
};
NTSTATUS DrulportProtocol_SetFileInformationWithHandle(PFLT_INSTANCE instance, ULONG fileHandle,
                                                       const DrulFileInformationForSet& information);

// Cache and volume commands.
NTSTATUS RwkportProtocol_ReadCache(PFLT_INSTANCE instance, ULONGLONG fileId, ULONG offset, ULONG length, PVOID buffer,
                                   PULONG bytesRead);
NTSTATUS RwkportProtocol_WriteCache(PFLT_INSTANCE instance, ULONGLONG fileId, ULONG length, const void* data);
NTSTATUS RwkportProtocol_DeleteCache(PFLT_INSTANCE instance, ULONGLONG fileId);
NTSTATUS RwkportProtocol_FlushVolumeBuffers(PFLT_INSTANCE instance);
NTSTATUS RwkportProtocol_GetVolumeSizeInformation(PFLT_INSTANCE instance);

// Reads of a served file: `length` bytes at `offset` into `destination`, in READ_FILE commands of at
// most 65536 bytes. *bytesRead gets the bytes read; STATUS_END_OF_FILE only when nothing was read at
// or beyond the end. Opens (and closes again) a writer-handler handle when the open has none.
NTSTATUS FileRead(PFLT_INSTANCE instance, PDRULMF_FCB fcb, PDRULMF_CCB ccb, LONGLONG offset, ULONG length,
                  PVOID destination, PULONG bytesRead);

// Ordered writes of a served file. `offset` -1 writes at the end of file, -2 at the open's file pointer.
// *written gets the bytes the writer handler confirmed.
NTSTATUS FileWrite(PFLT_INSTANCE instance, PDRULMF_FCB fcb, PDRULMF_CCB ccb, LONGLONG offset, ULONG length,
                   const void* source, PULONG written);

// Raises the drive's alarm through the file system when the instance holds the volume.
void RaiseDriveAlarm(PFLT_INSTANCE instance);

// The served file's read-cache entry is dropped (after a failed write or close) so that a read never
// gets bytes the disc did not confirm.
void DropServedFileCache(PFLT_INSTANCE instance, PDRULMF_FCB fcb);

}  // namespace jov::jovmf
