// The cartridge memory: the attribute store every cartridge carries, read with READ ATTRIBUTE and
// written with WRITE ATTRIBUTE.
//
// The driver keeps one record of its own per cartridge, CMData: attribute groups 0800h (application
// vendor, name, version, label, time of the last write, label language, barcode) and 1500h (the
// volume record and the volume's sizes and counts), 472 bytes laid out exactly as READ ATTRIBUTE
// returns them. On the drive, in the CM local file and in the volume's cache (Vcb->CMCache) every
// multi-byte field is big-endian; callers work on a host-order copy.
//
//   cm_attributes.cpp     the command routines, the record layout, its byte order and record CRC
//   cm_recovery_list.cpp  the recovery-required list and the back-track state inside 1500h
//   cm_local_file.cpp     the record kept in a local file instead of the cartridge
//   cm_cache.cpp          the volume's cache: reads, writes, the values recorded at mount and format
//
// Locking: none of its own. Callers hold the Vcb resource (exclusively when they write) around a read,
// their change and the write; callers that depend on the disc in the drive hold DriveCommandMutex.
#pragma once

#include "volume/volume_writers.h"
#include "structures/ymfs_procs.h"

// ---- Attributes ------------------------------------------------------------------------------------------

constexpr USHORT CM_ATTRIBUTE_INITIALIZATION_COUNT = 0x0007;
constexpr USHORT CM_ATTRIBUTE_MEDIUM_SERIAL = 0x0401;
constexpr USHORT CM_ATTRIBUTE_APPLICATION_VENDOR = 0x0800;
constexpr USHORT CM_ATTRIBUTE_VOLUME_RECORD = 0x1500;

constexpr UCHAR CM_SERVICE_ATTRIBUTE_VALUES = 0;
constexpr UCHAR CM_SERVICE_ATTRIBUTE_LIST = 1;

// Attribute header: identifier (2), format (1), value length (2).
constexpr ULONG CM_ATTRIBUTE_HEADER = 5;

// ---- The CMData record -------------------------------------------------------------------------------------

constexpr ULONG CM_DATA_LENGTH = YMFS_CM_IMAGE_SIZE - 4;  // the record's length field: 468
constexpr ULONG CM_DATA_0803_VALUE = 72;                  // user medium text label, 80 UCS-2 characters
constexpr ULONG CM_DATA_0804 = 232;                       // time of the last write
constexpr ULONG CM_DATA_1500 = 292;                       // attribute header of the volume record
constexpr ULONG CM_DATA_1501_VALUE = 430;
constexpr ULONG CM_DATA_1502_VALUE = 443;
constexpr ULONG CM_DATA_1503_VALUE = 456;
constexpr ULONG CM_DATA_1504_VALUE = 465;

// Offsets in the 128-byte value of 1500h.
constexpr ULONG CM_1500_FORMAT_ID = 0;  // "JOV", version 1, reserved, length of the rest 120
constexpr ULONG CM_1500_IMPL_ID = 8;    // entity identifier "*Zarv JOVFS"
constexpr ULONG CM_1500_VOLUME_TYPE = 28;
constexpr ULONG CM_1500_BACK_INFO_CODE = 42;
constexpr ULONG CM_1500_BACK_INFO_VALUE = 44;
constexpr ULONG CM_1500_MEDIA_UNIQUE_ID = 52;
constexpr ULONG CM_1500_METADATA_FE_LOCATION = 56;  // bits 0-25 sector / 32, bits 26-31 slot
constexpr ULONG CM_1500_NEXT_UNIQUE_ID = 60;
constexpr ULONG CM_1500_COHERENCE = 64;
constexpr ULONG CM_1500_RECOVERY_LIST_NUM = 67;
constexpr ULONG CM_1500_RECOVERY_LIST = 68;  // 14 entries of 4 bytes
constexpr ULONG CM_1500_CRC = 126;
constexpr ULONG CM_1500_VALUE_LENGTH = 128;

// Change mask bits (Vcb->CMCache.ulCMChgInfo): an attribute to be written at the next write.
constexpr ULONG CM_CHANGE_0800 = 0x1;
constexpr ULONG CM_CHANGE_0801 = 0x2;
constexpr ULONG CM_CHANGE_0802 = 0x4;
constexpr ULONG CM_CHANGE_0803 = 0x8;
constexpr ULONG CM_CHANGE_0804 = 0x10;
constexpr ULONG CM_CHANGE_0805 = 0x20;
constexpr ULONG CM_CHANGE_0806 = 0x40;
constexpr ULONG CM_CHANGE_1500 = YMFS_CM_CHANGED_1500;
constexpr ULONG CM_CHANGE_1501 = 0x20000;
constexpr ULONG CM_CHANGE_1502 = 0x40000;
constexpr ULONG CM_CHANGE_1503 = 0x80000;
constexpr ULONG CM_CHANGE_1504 = 0x100000;
constexpr ULONG CM_CHANGE_ALL = 0x1F007F;

// VcbState: the cache holds a 1500h value.
constexpr ULONG VCB_STATE_CM_1500_CACHED = 0x01000000;

// The back-track state kept in 1500h.
struct CM_BACK_INFO {
  USHORT Code;
  ULONG64 Value;
};

// One attribute of the record: where it lies, its header and its change bit.
struct CM_ATTRIBUTE_LAYOUT {
  USHORT Id;
  UCHAR Format;
  USHORT ValueLength;
  ULONG Offset;  // of the header in the record
  ULONG ChangeBit;
  ULONG Bytes() const { return CM_ATTRIBUTE_HEADER + ValueLength; }
};
extern const CM_ATTRIBUTE_LAYOUT CMDataLayout[12];

// Host-order fields of a record (the record's own memory order).
ULONG CMGetUlong(const UCHAR* field);
void CMPutUlong(UCHAR* field, ULONG value);
// Stores a host-order value of a record and, when it changes the field, marks its attribute changed.
void CMUpdateUlong(PVCB Vcb, UCHAR* field, ULONG value, ULONG changeBit);
void CMUpdateUlong64(PVCB Vcb, UCHAR* field, ULONG64 value, ULONG changeBit);
// Big-endian fields of commands, answers and drive-order records.
inline USHORT CMGetBe16(const UCHAR* p) { return static_cast<USHORT>(p[0] << 8 | p[1]); }
inline ULONG CMGetBe32(const UCHAR* p) {
  return static_cast<ULONG>(p[0]) << 24 | static_cast<ULONG>(p[1]) << 16 | static_cast<ULONG>(p[2]) << 8 | p[3];
}
inline void CMPutBe16(UCHAR* p, USHORT v) {
  p[0] = static_cast<UCHAR>(v >> 8);
  p[1] = static_cast<UCHAR>(v);
}
inline void CMPutBe32(UCHAR* p, ULONG v) {
  CMPutBe16(p, static_cast<USHORT>(v >> 16));
  CMPutBe16(p + 2, static_cast<USHORT>(v));
}

// Writes the length field and every attribute header of the record in host order.
void RwkfsrSetCMDataHeaders(PUCHAR Record);
// Converts the record between drive and host order: the length field and the headers always, the
// numeric values and the label's characters only with SwapValues. The same swap serves both directions.
void RwkfsrSwapCMData(PUCHAR Record, BOOLEAN SwapValues);
// Writes the fixed start of the 1500h value: format identification and entity identifier, whose
// volume-type byte is 1 with VolumeType1 and 0 otherwise.
void RwkfsrSetCM1500Identification(PUCHAR Value, BOOLEAN VolumeType1);
// TRUE for a volume of type 1: VolTypeInfo bit 4, or DefaultVolumeType while VolTypeInfo bit 7 is set.
BOOLEAN RwkfsrIsVolumeType1(PVCB Vcb);

// ---- Commands (cm_attributes.cpp) ---------------------------------------------------------------------------

// READ ATTRIBUTE into Buffer, as the drive returns the parameter data (big-endian).
NTSTATUS RwkfsrPerformReadAttribute(PVCB Vcb, PIRP_CONTEXT IrpContext, UCHAR ServiceAction, USHORT FirstAttributeId,
                                    PVOID Buffer, ULONG Length);
// The same, leaving the whole 96-byte pass-through block (with the sense data) in SptiBlock.
NTSTATUS RwkfsrPerformReadAttributeWithSptiBlock(PVCB Vcb, PIRP_CONTEXT IrpContext, UCHAR ServiceAction,
                                                 USHORT FirstAttributeId, PVOID Buffer, ULONG Length, PVOID SptiBlock);
// WRITE ATTRIBUTE of a parameter list (4-byte length and attributes, big-endian).
NTSTATUS RwkfsrPerformWriteAttribute(PVCB Vcb, PIRP_CONTEXT IrpContext, PVOID ParameterList, ULONG Length);
// Attribute 0007h into *Count; Count is left alone on failure.
NTSTATUS RwkfsrGetInitializationCount(PIRP_CONTEXT IrpContext, PVOID Unused, PVCB Vcb, PUSHORT Count);
// CRC-CCITT of the 126 value bytes after the 1500h header, in stored (most significant first) byte order.
USHORT RwkfsrCalcCMRecordCrc(const UCHAR* Attribute1500);

// ---- Recovery-required list and back-track state (cm_recovery_list.cpp) -------------------------------------

NTSTATUS RwkfsrAddRecoveryReqFileForCMData(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Attribute1500, ULONG Length,
                                           PFCB Fcb);
NTSTATUS RwkfsrClearRecoveryReqFileForCMData(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Attribute1500, ULONG Length,
                                             ULONG64 UniqueId);
NTSTATUS RwkfsrGetRecoveryReqFileForCM(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Index, PULONG Count, PULONG64 UniqueId,
                                       PULONG NameLength, PWSTR NameBuffer);
NTSTATUS RwkfsrUpdateBackTrackInfoForCM(PIRP_CONTEXT IrpContext, PVCB Vcb, const CM_BACK_INFO* BackInfo,
                                        BOOLEAN ResetFormat, BOOLEAN InvalidateMetadataLocation);
// The list resolution of the mount: matches the entries of the host-order 1500h value against the FCB
// tree and compacts it; DcbWalkContext receives the DCB list it allocates.
NTSTATUS RwkfsrResolveRecoveryReqList(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Value1500, YmfsDcbList* DcbWalkContext);

// ---- CM local file (cm_local_file.cpp) -------------------------------------------------------------------

NTSTATUS CMFileOpen(PVCB Vcb);
NTSTATUS CMFileClose(PVCB Vcb);
NTSTATUS CMRead(PVCB Vcb, ULONG Length, PVOID Buffer, ULONG64 Offset);
NTSTATUS CMWrite(PVCB Vcb, ULONG Length, const void* Buffer, ULONG64 Offset);
NTSTATUS CMAllocate(PVCB Vcb, ULONG Length);
NTSTATUS CMFileOpenUseWorkItem(PVCB Vcb);
NTSTATUS CMFileCloseUseWorkItem(PVCB Vcb);
NTSTATUS CMReadUseWorkItem(PVCB Vcb, ULONG Length, PVOID Buffer, ULONG64 Offset);
NTSTATUS CMWriteUseWorkItem(PVCB Vcb, ULONG Length, const void* Buffer, ULONG64 Offset);
void CMOpenUseWorkItemWorkerRoutine(PDEVICE_OBJECT DeviceObject, PVOID Context);
void CMCloseUseWorkItemWorkerRoutine(PDEVICE_OBJECT DeviceObject, PVOID Context);
void CMReadUseWorkItemWorkerRoutine(PDEVICE_OBJECT DeviceObject, PVOID Context);
void CMWriteUseWorkItemWorkerRoutine(PDEVICE_OBJECT DeviceObject, PVOID Context);

// ---- The volume's cache (cm_cache.cpp) ------------------------------------------------------------------

// Length bytes (at most 472) of the record: from the cache, or refreshed from the drive first.
NTSTATUS RwkfsrReadAttributeForCM(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Buffer, ULONG Length, BOOLEAN ReadFromDrive,
                                  BOOLEAN SwapValues);
// Writes the attributes whose change bits are set, stamping 0804h in the caller's record.
NTSTATUS RwkfsrWriteAttributeForCM(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Record, ULONG Length, BOOLEAN SwapValues);
// Copies the attributes whose change bits are set from a drive-order record into the cache.
void RwkfsrMergeCMAttributes(PVCB Vcb, const UCHAR* Record);
NTSTATUS RwkfsrInitializeCMScsiParamForCMData(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Record, ULONG Length,
                                              BOOLEAN Initialize, BOOLEAN ResetImpl, YmfsDcbList* DcbWalkContext,
                                              ULONG MetadataFeLsn);
NTSTATUS RwkfsrGetVolumeSizeInByteForCM(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Damage, PULONG64 VolumeBytes,
                                        PULONG64 FreeBytes);
void YmfsGetLvidFileDirCounts(PVCB Vcb, PULONG Files, PULONG Dirs);

// ---- Services of other parts of the driver --------------------------------------------------------------

// The FCB's full path; the buffer (tag "MqFB") is the caller's to free when Length is not 0.
NTSTATUS YmfsGetFullPathNameInFcb(PFCB Fcb, PUNICODE_STRING Name);
