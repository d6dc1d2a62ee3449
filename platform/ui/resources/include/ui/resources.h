// Modules and their resources.
//
// A module is a program or a shared library. Its handle (HMODULE, HINSTANCE) is the address where
// it is loaded, as on Windows. A module carries the resource tables compiled from its .rc scripts
// (jov_resources() in CMake); a satellite module is a shared library holding only such a table.
// Modules that the window manager provides ("User32") are built in and export their calls through
// GetProcAddress.
#pragma once

#include <string>
#include <string_view>

#include "ui/gdi.h"
#include "ui/resource_table.h"
#include "win32/desktop.h"

struct HRSRC__;
using HMODULE = HINSTANCE;
using HRSRC = HRSRC__*;
using HGLOBAL = void*;
using FARPROC = LONG_PTR (*)();

constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

inline LPWSTR MAKEINTRESOURCEW(ULONG_PTR id) { return reinterpret_cast<LPWSTR>(id & 0xFFFF); }
inline bool IS_INTRESOURCE(const void* p) { return (reinterpret_cast<ULONG_PTR>(p) >> 16) == 0; }
#define RT_CURSOR MAKEINTRESOURCEW(1)
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_MENU MAKEINTRESOURCEW(4)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_ACCELERATOR MAKEINTRESOURCEW(9)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_GROUP_CURSOR MAKEINTRESOURCEW(12)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)
#define RT_VERSION MAKEINTRESOURCEW(16)
#define RT_MANIFEST MAKEINTRESOURCEW(24)

constexpr WORD LANG_NEUTRAL = 0x00;
constexpr WORD LANG_CHINESE = 0x04;
constexpr WORD LANG_ENGLISH = 0x09;
constexpr WORD LANG_JAPANESE = 0x11;
constexpr WORD SUBLANG_NEUTRAL = 0x00;
constexpr WORD SUBLANG_DEFAULT = 0x01;

// The calling thread's UI language: the user's (GetUserDefaultUILanguage, win32/desktop.h) until set;
// 0 sets it back.
LANGID GetThreadUILanguage();
LANGID SetThreadUILanguage(LANGID language);

// Modules.
HMODULE GetModuleHandleW(LPCWSTR name);
HMODULE LoadLibraryW(LPCWSTR name);
HMODULE LoadLibraryA(LPCSTR name);
BOOL FreeLibrary(HMODULE module);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);

// Resources. The thread's UI language picks among a resource's languages; then the primary
// language alone, neutral, English (United States), and finally any language.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, LANGID language);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);
BOOL FreeResource(HGLOBAL data);
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size);
HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name);

constexpr UINT IMAGE_BITMAP = 0;
constexpr UINT IMAGE_ICON = 1;
constexpr UINT LR_DEFAULTCOLOR = 0x0000;
constexpr UINT LR_LOADFROMFILE = 0x0010;
constexpr UINT LR_DEFAULTSIZE = 0x0040;
constexpr UINT LR_SHARED = 0x8000;
constexpr UINT LR_CREATEDIBSECTION = 0x2000;
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);

// The binary forms a module's resources take (and the window manager reads).
#pragma pack(push, 2)
struct DLGTEMPLATE {
  DWORD style;
  DWORD dwExtendedStyle;
  WORD cdit;
  short x;
  short y;
  short cx;
  short cy;
};
struct DLGITEMTEMPLATE {
  DWORD style;
  DWORD dwExtendedStyle;
  short x;
  short y;
  short cx;
  short cy;
  WORD id;
};
struct MENUITEMTEMPLATEHEADER {
  WORD versionNumber;
  WORD offset;
};
struct GRPICONDIRENTRY {
  BYTE bWidth;
  BYTE bHeight;
  BYTE bColorCount;
  BYTE bReserved;
  WORD wPlanes;
  WORD wBitCount;
  DWORD dwBytesInRes;
  WORD nId;
};
#pragma pack(pop)
static_assert(sizeof(DLGTEMPLATE) == 18 && sizeof(DLGITEMTEMPLATE) == 18 && sizeof(GRPICONDIRENTRY) == 14);

// Accelerator table entries as the resource holds them (the last has 0x80 in fVirt).
struct ACCELTABLEENTRY {
  WORD fFlags;
  WORD wAnsi;
  WORD wId;
  WORD padding;
};
// An accelerator table loaded from a module; the window manager translates keys with it.
struct HACCEL__;
using HACCEL = HACCEL__*;
struct ACCEL {
  BYTE fVirt;
  WORD key;
  WORD cmd;
};
HACCEL LoadAcceleratorsW(HINSTANCE instance, LPCWSTR name);
HACCEL CreateAcceleratorTableW(const ACCEL* entries, int count);
int CopyAcceleratorTableW(HACCEL table, ACCEL* entries, int count);
BOOL DestroyAcceleratorTable(HACCEL table);
constexpr BYTE FVIRTKEY = 0x01;
constexpr BYTE FNOINVERT = 0x02;
constexpr BYTE FSHIFT = 0x04;
constexpr BYTE FCONTROL = 0x08;
constexpr BYTE FALT = 0x10;

namespace jov::res {

// A module provided by this process under a Windows name (such as "User32.dll"), exporting the
// given functions by name.
struct Export {
  const char* name;
  FARPROC function;
};
HMODULE RegisterBuiltinModule(std::u16string_view name, std::initializer_list<Export> exports);

// The file a module was loaded from, as a Linux path; empty for a built-in module or a bad handle.
std::string ModuleFileName(HMODULE module);

}  // namespace jov::res
