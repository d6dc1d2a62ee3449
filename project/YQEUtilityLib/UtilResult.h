// The 32-bit result codes of the cartridge utility library. 0 is success, anything else a failure.
//
// Low-level codes have a zero top byte: the second byte names the layer (0x11 SCSI command, 0x12 private
// control of the file-system driver, 0x13 volume request, 0x14 storage request, 0x21 handle and
// pass-through, 0x22 preconditions, 0x23 UDF reader, 0xFF misuse) and the low two bytes the failing call.
// Operation codes carry the operation's family in the top byte; a value whose low 16 bits are 0xFFFF
// means that the user cancelled through the operation's callback.
#pragma once

#include <cstdint>

namespace YqeUtilityLib {

constexpr uint32_t UTIL_RESULT_SUCCESS = 0;

// Exceptions the facade caught.
constexpr uint32_t UTIL_RESULT_STD_EXCEPTION = 0x00010001;
constexpr uint32_t UTIL_RESULT_UNKNOWN_EXCEPTION = 0x00010002;

// Layers of the low-level codes (second byte).
constexpr uint32_t UTIL_RESULT_LAYER_SCSI = 0x00110000;
constexpr uint32_t UTIL_RESULT_LAYER_FSCTL = 0x00120000;
constexpr uint32_t UTIL_RESULT_LAYER_VOLUME = 0x00130000;
constexpr uint32_t UTIL_RESULT_LAYER_STORAGE = 0x00140000;
constexpr uint32_t UTIL_RESULT_LAYER_DRIVE = 0x00210000;
constexpr uint32_t UTIL_RESULT_LAYER_PRECONDITION = 0x00220000;
constexpr uint32_t UTIL_RESULT_LAYER_UDF = 0x00230000;
constexpr uint32_t UTIL_RESULT_LAYER_INTERNAL = 0x00FF0000;

// Standard volume and storage requests.
constexpr uint32_t UTIL_RESULT_LOCK_VOLUME = 0x00130100;
constexpr uint32_t UTIL_RESULT_UNLOCK_VOLUME = 0x00130200;
constexpr uint32_t UTIL_RESULT_DISMOUNT_VOLUME = 0x00130300;
constexpr uint32_t UTIL_RESULT_QUERY_PROPERTY = 0x00140200;
constexpr uint32_t UTIL_RESULT_EJECT_MEDIA = 0x00140300;

// The drive handle and the pass-through layer.
constexpr uint32_t UTIL_RESULT_OPEN = 0x00210001;
constexpr uint32_t UTIL_RESULT_OPEN_READONLY = 0x00210002;
constexpr uint32_t UTIL_RESULT_CLOSE = 0x00210004;
constexpr uint32_t UTIL_RESULT_SPTI_FAILED = 0x00210008;         // the request failed (-1)
constexpr uint32_t UTIL_RESULT_SPTI_SHORT = 0x00210009;          // less data than required (-2)
constexpr uint32_t UTIL_RESULT_SPTI_MISMATCH = 0x0021000A;       // data not of the request (-3)
constexpr uint32_t UTIL_RESULT_MAINTE_FAILED = 0x0021000B;       // the same for the maintenance commands
constexpr uint32_t UTIL_RESULT_MAINTE_SHORT = 0x0021000C;
constexpr uint32_t UTIL_RESULT_MAINTE_MISMATCH = 0x0021000D;

// Preconditions of operations.
constexpr uint32_t UTIL_RESULT_UNSUPPORTED_DRIVE = 0x00220002;
constexpr uint32_t UTIL_RESULT_NO_MEDIA = 0x00220003;
constexpr uint32_t UTIL_RESULT_MEDIA_LOADED = 0x00220004;
constexpr uint32_t UTIL_RESULT_LOAD_FAILED = 0x00220005;
constexpr uint32_t UTIL_RESULT_BACKTRACK_FAILED = 0x00220006;

// The UDF descriptor reader.
constexpr uint32_t UTIL_RESULT_UDF_NO_ANCHOR = 0x00230001;
constexpr uint32_t UTIL_RESULT_UDF_MVDS_READ = 0x00230101;
constexpr uint32_t UTIL_RESULT_UDF_MVDS = 0x00230102;
constexpr uint32_t UTIL_RESULT_UDF_RVDS_READ = 0x00230103;
constexpr uint32_t UTIL_RESULT_UDF_RVDS = 0x00230104;
constexpr uint32_t UTIL_RESULT_UDF_MVDS_LOCATION = 0x00230105;
constexpr uint32_t UTIL_RESULT_UDF_RVDS_LOCATION = 0x00230106;
constexpr uint32_t UTIL_RESULT_UDF_LVIS_EXTENT = 0x00230201;
constexpr uint32_t UTIL_RESULT_UDF_LVIS_SHORT = 0x00230202;
constexpr uint32_t UTIL_RESULT_UDF_LVIS_READ = 0x00230203;
constexpr uint32_t UTIL_RESULT_UDF_NO_LVID = 0x00230204;
constexpr uint32_t UTIL_RESULT_UDF_LVID = 0x00230205;
constexpr uint32_t UTIL_RESULT_UDF_NO_TD = 0x00230206;
constexpr uint32_t UTIL_RESULT_UDF_TD = 0x00230207;

// Internal misuse, thrown.
constexpr uint32_t UTIL_RESULT_NOT_OPENED = 0x00FF0001;
constexpr uint32_t UTIL_RESULT_NO_SPTI = 0x00FF0002;
constexpr uint32_t UTIL_RESULT_OUT_OF_RANGE = 0x00FF0003;

// Operation families (top byte).
constexpr uint32_t UTIL_RESULT_FAMILY_ALL_DELETE = 0x01000000;
constexpr uint32_t UTIL_RESULT_FAMILY_FINALIZE = 0x03000000;
constexpr uint32_t UTIL_RESULT_FAMILY_RECOVERY = 0x04000000;
constexpr uint32_t UTIL_RESULT_FAMILY_ROLLBACK = 0x05000000;
constexpr uint32_t UTIL_RESULT_FAMILY_DUPLICATE = 0x06000000;
constexpr uint32_t UTIL_RESULT_FAMILY_MEDIA_CHECK = 0x07000000;
constexpr uint32_t UTIL_RESULT_FAMILY_FIRMWARE = 0x09000000;
constexpr uint32_t UTIL_RESULT_FAMILY_SETTINGS = 0x0A000000;
constexpr uint32_t UTIL_RESULT_FAMILY_LOG = 0x0B000000;
constexpr uint32_t UTIL_RESULT_FAMILY_CM_PROTECT = 0x0C000000;
constexpr uint32_t UTIL_RESULT_FAMILY_CACHE_PATH = 0x0E000000;
constexpr uint32_t UTIL_RESULT_FAMILY_SALVAGE = 0x0F000000;

// The local cache folder: the program's own path unknown; the new folder unusable (form, links, drive
// type, USB disk, free-space query, inside the old cache); its volume not NTFS or not openable; the
// cache folder not creatable; a cache folder already there or the registry not written; the user
// declined at the free-space question; no callback.
constexpr uint32_t UTIL_RESULT_CACHE_PATH_NO_PROGRAM = 0x0E000001;
constexpr uint32_t UTIL_RESULT_CACHE_PATH_UNUSABLE = 0x0E000002;
constexpr uint32_t UTIL_RESULT_CACHE_PATH_VOLUME = 0x0E000003;
constexpr uint32_t UTIL_RESULT_CACHE_PATH_CREATE = 0x0E000004;
constexpr uint32_t UTIL_RESULT_CACHE_PATH_EXISTS = 0x0E000005;
constexpr uint32_t UTIL_RESULT_CACHE_PATH_DECLINED = 0x0E000006;
constexpr uint32_t UTIL_RESULT_CACHE_PATH_NO_CALLBACK = 0x0E000101;

// Format and all-delete: the mount state refuses it; the re-mounted volume is not a sound empty one; its
// root still holds entries.
constexpr uint32_t UTIL_RESULT_ALL_DELETE_REFUSED = 0x01000001;
constexpr uint32_t UTIL_RESULT_ALL_DELETE_BAD_VOLUME = 0x01000002;
constexpr uint32_t UTIL_RESULT_ALL_DELETE_NOT_EMPTY = 0x01000003;

// Finalize: the mount state refuses it; the re-mounted volume is not a finalized one; a disc's status or
// its two PVD copies do not fit.
constexpr uint32_t UTIL_RESULT_FINALIZE_REFUSED = 0x03000001;
constexpr uint32_t UTIL_RESULT_FINALIZE_BAD_VOLUME = 0x03000002;
constexpr uint32_t UTIL_RESULT_FINALIZE_DISC_STATUS = 0x03000003;
constexpr uint32_t UTIL_RESULT_FINALIZE_VOLUME_SEQUENCE = 0x03000004;

// Cartridge-memory write protection: the switch does not fit the present state; the setting read back
// did not change.
constexpr uint32_t UTIL_RESULT_CM_PROTECT_REFUSED = 0x0C000001;
constexpr uint32_t UTIL_RESULT_CM_PROTECT_UNCHANGED = 0x0C000002;

// The user cancelled an operation of `family` through its callback.
constexpr uint32_t UtilResultCancelled(uint32_t family) { return family | 0x0000FFFF; }
constexpr bool UtilResultIsCancel(uint32_t result) { return (result >> 24) != 0 && (result & 0xFFFF) == 0xFFFF; }

}  // namespace YqeUtilityLib
