// The common dialogs: the open and save dialogs (GetOpenFileNameW, GetSaveFileNameW), the folder
// dialog (SHBrowseForFolderW) with its item lists, and the shell's known folders.
//
// The dialogs are ordinary dialogs of the window manager drawn with the standard controls: a
// "Look in" combo box (the drives and the folders down to the current one), an up button, a new
// folder button, a list of the current folder's entries (folders first, shown in brackets, then
// the files the chosen filter matches), and for the file dialogs the file-name field (id 1152) and
// the type combo box. Paths are Windows paths on the machine's drives (base/dos_path.h); folders
// are read through the file calls of platform/win32, so cartridge letters served by the kernel
// host appear as any other drive. A dialog without owner is a topmost window brought to the front.
#pragma once

#include "base/status.h"
#include "ui/user.h"

// ---- open and save ------------------------------------------------------------------------------

using LPOFNHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
struct OPENFILENAMEW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;  // pairs of description and patterns ("*.cab;*.txt"), each NUL-ended, then a NUL
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;  // 1-based; the chosen one on return
  LPWSTR lpstrFile;    // in: the initial name (or path); out: the result
  DWORD nMaxFile;      // in characters
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
};
using LPOPENFILENAMEW = OPENFILENAMEW*;

constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
constexpr DWORD OFN_ENABLEHOOK = 0x00000020;
constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_CREATEPROMPT = 0x00002000;
constexpr DWORD OFN_NOREADONLYRETURN = 0x00008000;
constexpr DWORD OFN_NONETWORKBUTTON = 0x00020000;
constexpr DWORD OFN_EXPLORER = 0x00080000;

// The controls of the file dialogs, for programs that look at them.
constexpr int kFileDialogList = 1120;    // the folder's entries
constexpr int kFileDialogTypes = 1136;   // the filters
constexpr int kFileDialogLookIn = 1137;  // drives and folders
constexpr int kFileDialogUp = 1138;
constexpr int kFileDialogNewFolder = 1139;
constexpr int kFileDialogReadOnly = 1040;
constexpr int kFileDialogName = 1152;

// TRUE with the chosen file (or files) in lpstrFile: a full path, or with OFN_ALLOWMULTISELECT and
// several files the folder, a NUL, each name and a NUL, and a final NUL (nFileOffset then points to
// the first name). FALSE when the user cancels (CommDlgExtendedError 0) or on an error: a result
// longer than nMaxFile gives FNERR_BUFFERTOOSMALL with the size needed (in characters) in the first
// WORD of lpstrFile.
BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn);
BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn);

constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
constexpr DWORD CDERR_INITIALIZATION = 0x0002;
constexpr DWORD FNERR_INVALIDFILENAME = 0x3002;
constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;
// The error of the thread's last common dialog; 0 after a cancel or a success.
DWORD CommDlgExtendedError();

// ---- item lists and the folder dialog ------------------------------------------------------------

// An item list names a folder of the file tree (one item holding its path).
#pragma pack(push, 1)
struct SHITEMID {
  USHORT cb;
  BYTE abID[1];
};
struct ITEMIDLIST {
  SHITEMID mkid;
};
#pragma pack(pop)
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;

LPVOID CoTaskMemAlloc(SIZE_T size);
void CoTaskMemFree(LPVOID memory);
// The item list of a path (freed with CoTaskMemFree); null for an empty path.
PIDLIST_ABSOLUTE ILCreateFromPathW(LPCWSTR path);
// The path of an item list into `path` (MAX_PATH characters); FALSE for a null list or a longer path.
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path);

using BFFCALLBACK = int (*)(HWND hwnd, UINT message, LPARAM lParam, LPARAM data);
struct BROWSEINFOW {
  HWND hwndOwner;
  PCIDLIST_ABSOLUTE pidlRoot;  // the folder shown first, when given
  LPWSTR pszDisplayName;       // out: the chosen folder's display name (MAX_PATH characters)
  LPCWSTR lpszTitle;           // the text above the list
  UINT ulFlags;
  BFFCALLBACK lpfn;
  LPARAM lParam;
  int iImage;
};
using LPBROWSEINFOW = BROWSEINFOW*;

constexpr UINT BIF_RETURNONLYFSDIRS = 0x00000001;
constexpr UINT BIF_EDITBOX = 0x00000010;
constexpr UINT BIF_NEWDIALOGSTYLE = 0x00000040;
constexpr UINT BIF_NONEWFOLDERBUTTON = 0x00000200;

// To the callback: the dialog is ready (lParam 0); the selection changed (lParam its item list).
constexpr UINT BFFM_INITIALIZED = 1;
constexpr UINT BFFM_SELCHANGED = 2;
// From the callback (sent to the dialog): enable OK (lParam nonzero) or disable it; select the
// folder lParam (a path when wParam is TRUE, else an item list); the OK button's text.
constexpr UINT BFFM_ENABLEOK = WM_USER + 101;
constexpr UINT BFFM_SETSELECTIONW = WM_USER + 103;
constexpr UINT BFFM_SETSTATUSTEXTW = WM_USER + 104;
constexpr UINT BFFM_SETOKTEXT = WM_USER + 105;

// The controls of the folder dialog.
constexpr int kFolderDialogTitle = 14146;
constexpr int kFolderDialogNewFolder = 14150;

// The chosen folder's item list (freed with CoTaskMemFree), or null when the user cancels. With
// BIF_NEWDIALOGSTYLE the dialog can be resized and has a new-folder button unless
// BIF_NONEWFOLDERBUTTON hides it. The callback sees BFFM_INITIALIZED once the dialog is ready and
// BFFM_SELCHANGED after each change of selection (OK is enabled before it; the callback may
// disable it with BFFM_ENABLEOK).
PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW info);

// ---- known folders -------------------------------------------------------------------------------

constexpr int CSIDL_PERSONAL = 0x0005;  // the user's documents ($XDG_DOCUMENTS_DIR, else ~/Documents)
constexpr int CSIDL_PROGRAM_FILES = 0x0026;  // %ProgramFiles%, else C:\Program Files
constexpr int CSIDL_COMMON_APPDATA = 0x0023;  // the machine's program data: %ProgramData%, else C:\ProgramData
constexpr int CSIDL_FLAG_CREATE = 0x8000;
// S_OK with the folder's path in `path` (MAX_PATH characters); E_INVALIDARG for a folder not known
// here, E_FAIL when the folder lies on no drive (or, with CSIDL_FLAG_CREATE, cannot be created).
HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);
// The same folder as SHGetFolderPathW; TRUE when found (`create`: made when missing).
BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int folder, BOOL create);
