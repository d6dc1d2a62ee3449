// Name trees and the names of an FCB.
//
// Each directory keeps its children findable by name in one splay tree (NameTreeRoot, guarded by the
// directory's NameTreeMutex): the LongName link of every child, and the ShortName link of a child whose
// 8.3 name differs from its long name. Links are ordered by two keys that pack the first eight
// characters of the upper-case name (Key1: characters 1-4, first character in the top 16 bits; Key2:
// characters 5-8), then by the whole name; a node's left subtree holds the names that sort after it.
#pragma once

#include "structures/ymfs_struc.h"

// Fills Key1 and Key2 from Link->Unicode.
void YmfsSetNameKey(PNAME_LINK Link);

// The child of Parent whose long or short name is Name (upper case), or none; the hit is splayed to
// the root. *IsShortName (optional) tells which of its names matched.
PFCB YmfsFindFcb(PIRP_CONTEXT IrpContext, PDCB Parent, PRTL_SPLAY_LINKS* RootPointer, PCUNICODE_STRING Name,
                 PUCHAR IsShortName);
// Inserts Link of Fcb into Parent's tree. The names of a child that is neither good nor being built
// are removed on the way (the child is marked bad). A duplicate long name of a live child returns
// FALSE (ReturnOnDuplicate) or raises STATUS_FILE_CORRUPT_ERROR; a duplicate short name is made unique
// with a three-digit counter in characters 4 to 6 ("LON000YZ.TEX"), and FALSE when it cannot be.
BOOLEAN YmfsInsertNames(PIRP_CONTEXT IrpContext, PDCB Parent, PFCB Fcb, PNAME_LINK Link, BOOLEAN ReturnOnDuplicate,
                        BOOLEAN IsLongName, BOOLEAN DuplicateIsExpected);
// Inserts the long or the short name of a new FCB; a short name equal to the long name stays out.
BOOLEAN YmfsInsertNameLink(PIRP_CONTEXT IrpContext, PDCB Parent, PFCB Fcb, BOOLEAN IsLongName,
                           BOOLEAN DuplicateIsExpected);
// Takes both names of Fcb out of its parent's tree and frees the long name's buffer.
void YmfsRemoveNames(PIRP_CONTEXT IrpContext, PFCB Fcb);

// Builds the names of Fcb from the OSTA compressed name recorded in its file identifier; raises on an
// undecodable or untranslatable name.
void YmfsConstructNamesInFcb(PIRP_CONTEXT IrpContext, PFCB Fcb, const UCHAR* RecordedName, UCHAR Length);
// Gives Fcb a new name (rename); the keys are left to the caller. A failure leaves Fcb without names.
void YmfsResetNamesInFcb(PIRP_CONTEXT IrpContext, PFCB Fcb, PCUNICODE_STRING NewName, BOOLEAN KeepUntranslatedName);
// A new unique name for a translated name that collides: "#" and a CRC-32 appended.
void RwkfsrReconstructNamesInFcb(PIRP_CONTEXT IrpContext, PFCB Fcb);
// Which of two colliding FCBs may be renamed: the one whose name came from a translation, or none.
PFCB RwkfsrGetRetransformFcb(PFCB CurrentFcb, PFCB CollidedFcb);

// Fills Ccb->ProcessName with the image name of the current process.
void YmfsSetCcbProcessName(PIRP_CONTEXT IrpContext, PCCB Ccb);

// ---- Services of other parts ----------------------------------------------------------------------------

// The image file name of the current process (its last path component unless FullPath), at most *Length
// bytes; *Length := the bytes copied, 0 on any failure.
NTSTATUS RwkfsrGetProcessImageName(PVCB Vcb, PWSTR Buffer, PULONG Length, BOOLEAN FullPath);
