// Modules and resources: the compiled test script read back through the documented calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "base/text.h"
#include "data/resource.h"
#include "pixels.h"
#include "rc.h"
#include "ui/gdi_surface.h"
#include "ui/mfc.h"
#include "ui/resources.h"
#include "win32/desktop.h"
#include "win32/shell.h"

namespace {

// Reads a resource's bytes from the program's module.
std::vector<uint8_t> Bytes(LPCWSTR name, LPCWSTR type, LANGID language = 0) {
  HRSRC r = language ? FindResourceExW(nullptr, type, name, language) : FindResourceW(nullptr, name, type);
  if (!r) return {};
  auto* p = static_cast<const uint8_t*>(LockResource(LoadResource(nullptr, r)));
  return std::vector<uint8_t>(p, p + SizeofResource(nullptr, r));
}

// Reads a template field by field.
struct Reader {
  const std::vector<uint8_t>& b;
  size_t at = 0;
  uint16_t Word() {
    EXPECT_LE(at + 2, b.size());
    uint16_t v = uint16_t(b[at] | (b[at + 1] << 8));
    at += 2;
    return v;
  }
  uint32_t Dword() {
    uint32_t lo = Word();
    return lo | (uint32_t(Word()) << 16);
  }
  uint8_t Byte() { return b[at++]; }
  std::u16string Text() {
    std::u16string s;
    for (uint16_t c; (c = Word()) != 0;) s += char16_t(c);
    return s;
  }
  // A number (0xFFFF, ordinal) or a string; the number is returned as "#n".
  std::u16string NameOrOrdinal() {
    uint16_t first = Word();
    if (first == 0xFFFF) return u"#" + jov::Utf8ToUtf16(std::to_string(Word()));
    if (first == 0) return u"";
    at -= 2;
    return Text();
  }
  void Align() { at = (at + 3) & ~size_t(3); }
};

struct UiLanguage {
  explicit UiLanguage(LANGID l) { SetThreadUILanguage(l); }
  ~UiLanguage() { SetThreadUILanguage(0); }
};

}  // namespace

TEST(Resources, StringsFollowTheThreadLanguageWithEnglishAsFallback) {
  WCHAR text[64];
  {
    UiLanguage english(0x0409);
    EXPECT_EQ(LoadStringW(nullptr, IDS_APP_TITLE, text, 64), 17);
    EXPECT_EQ(std::u16string(text), u"Cartridge Utility");
    EXPECT_GT(LoadStringW(nullptr, IDS_LONG, text, 64), 0);
    EXPECT_EQ(std::u16string(text), u"Tab\tand \"quotes\" and \\ backslash");
  }
  {
    UiLanguage japanese(0x0411);
    LoadStringW(nullptr, IDS_APP_TITLE, text, 64);
    EXPECT_EQ(std::u16string(text), u"カートリッジ ユーティリティ");
    // Only in English: the fallback.
    LoadStringW(nullptr, IDS_ONLY_ENGLISH, text, 64);
    EXPECT_EQ(std::u16string(text), u"English only");
  }
  UiLanguage english(0x0409);
  // A short buffer gets what fits, terminated; size 0 gets a pointer to the read-only text.
  EXPECT_EQ(LoadStringW(nullptr, IDS_READY, text, 3), 2);
  EXPECT_EQ(std::u16string(text), u"Re");
  const WCHAR* direct = nullptr;
  EXPECT_EQ(LoadStringW(nullptr, IDS_READY, reinterpret_cast<LPWSTR>(&direct), 0), 5);
  EXPECT_EQ(std::u16string(direct, 5), u"Ready");
  text[0] = u'x';
  EXPECT_EQ(LoadStringW(nullptr, 999, text, 64), 0);
  EXPECT_EQ(text[0], 0);
}

TEST(Resources, UserLanguageComesFromTheEnvironment) {
  const char* saved = std::getenv("LANG");
  const std::string keep = saved ? saved : "";
  unsetenv("JOV_UI_LANGUAGE");
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  struct Case {
    const char* lang;
    LANGID expected;
  } cases[] = {{"ja_JP.UTF-8", 0x0411}, {"en_US.UTF-8", 0x0409}, {"zh_CN.UTF-8", 0x0804}, {"zh_TW.UTF-8", 0x0404},
               {"de_DE.UTF-8", 0x0407}, {"C", 0x0409}};
  for (const auto& c : cases) {
    setenv("LANG", c.lang, 1);
    EXPECT_EQ(GetUserDefaultUILanguage(), c.expected) << c.lang;
    EXPECT_EQ(GetThreadUILanguage(), c.expected) << c.lang;
  }
  // LC_MESSAGES comes before LANG; the framework's thread language follows the same one rule.
  setenv("LC_MESSAGES", "ko_KR.UTF-8", 1);
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x0412);
  EXPECT_EQ(GetThreadUILanguage(), 0x0412);
  unsetenv("LC_MESSAGES");
  setenv("JOV_UI_LANGUAGE", "0x0411", 1);
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x0411);
  unsetenv("JOV_UI_LANGUAGE");
  if (saved) setenv("LANG", keep.c_str(), 1);
  else unsetenv("LANG");
}

TEST(Resources, FindResourceErrorsAndLanguages) {
  SetLastError(0);
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(4242), RT_DIALOG), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(99)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_EQ(FindResourceExW(nullptr, RT_DIALOG, MAKEINTRESOURCEW(IDD_ABOUTBOX), 0x0411), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_LANG_NOT_FOUND);
  EXPECT_NE(FindResourceExW(nullptr, RT_DIALOG, MAKEINTRESOURCEW(IDD_ABOUTBOX), 0x0409), nullptr);
  EXPECT_EQ(FindResourceW(reinterpret_cast<HMODULE>(0x1234), MAKEINTRESOURCEW(1), RT_STRING), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Names of a type of their own, and numbers written as "#n".
  EXPECT_NE(FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_ABOUTBOX), u"AFX_DIALOG_LAYOUT"), nullptr);
  EXPECT_NE(FindResourceW(nullptr, u"#100", RT_DIALOG), nullptr);
  EXPECT_EQ(SizeofResource(nullptr, reinterpret_cast<HRSRC>(0x99)), 0u);
}

TEST(Resources, DialogTemplatesReadBackFieldByField) {
  // DIALOGEX: the extended layout.
  std::vector<uint8_t> about = Bytes(MAKEINTRESOURCEW(IDD_ABOUTBOX), RT_DIALOG);
  ASSERT_FALSE(about.empty());
  Reader r{about};
  EXPECT_EQ(r.Word(), 1);
  EXPECT_EQ(r.Word(), 0xFFFF);
  EXPECT_EQ(r.Dword(), 0u);  // help id
  EXPECT_EQ(r.Dword(), 0u);  // extended style
  EXPECT_EQ(r.Dword(), 0x80C800C8u);  // DS_SETFONT|DS_MODALFRAME|DS_FIXEDSYS|WS_POPUP|WS_CAPTION|WS_SYSMENU
  EXPECT_EQ(r.Word(), 4);  // controls
  EXPECT_EQ(int16_t(r.Word()), 0);
  EXPECT_EQ(int16_t(r.Word()), 0);
  EXPECT_EQ(r.Word(), 235);
  EXPECT_EQ(r.Word(), 55);
  EXPECT_EQ(r.NameOrOrdinal(), u"");  // menu
  EXPECT_EQ(r.NameOrOrdinal(), u"");  // class
  EXPECT_EQ(r.Text(), u"About Utility");
  EXPECT_EQ(r.Word(), 9);
  EXPECT_EQ(r.Word(), 400);
  EXPECT_EQ(r.Byte(), 0);
  EXPECT_EQ(r.Byte(), 0x80);
  EXPECT_EQ(r.Text(), u"MS UI Gothic");
  struct Item {
    uint32_t style, exStyle;
    int16_t x, y, cx, cy;
    uint32_t id;
    std::u16string cls, title;
  } items[] = {
      {0x50000003, 0, 11, 17, 20, 20, 0xFFFFFFFF, u"#130", u"#200"},
      {0x50020080, 0, 40, 10, 119, 8, 1000, u"#130", u"Utility, Version 1.0"},
      {0x50811001, 0x200, 40, 25, 119, 20, 1001, u"SysListView32", u""},
      {0x50030001, 0, 178, 7, 50, 14, 1, u"#128", u"OK"},
  };
  for (const Item& it : items) {
    r.Align();
    EXPECT_EQ(r.Dword(), 0u);  // help id
    EXPECT_EQ(r.Dword(), it.exStyle);
    EXPECT_EQ(r.Dword(), it.style) << jov::Utf16ToUtf8(it.title);
    EXPECT_EQ(int16_t(r.Word()), it.x);
    EXPECT_EQ(int16_t(r.Word()), it.y);
    EXPECT_EQ(int16_t(r.Word()), it.cx);
    EXPECT_EQ(int16_t(r.Word()), it.cy);
    uint32_t id = r.Dword();
    EXPECT_EQ(id, it.id == 0xFFFFFFFF ? 0xFFFFFFFFu : it.id);
    EXPECT_EQ(r.NameOrOrdinal(), it.cls);
    EXPECT_EQ(r.NameOrOrdinal(), it.title);
    EXPECT_EQ(r.Word(), 0);  // creation data
  }
  EXPECT_EQ(r.at, about.size());

  // DIALOG: the classic layout; NOT removes default styles.
  std::vector<uint8_t> options = Bytes(MAKEINTRESOURCEW(IDD_OPTIONS), RT_DIALOG);
  Reader o{options};
  EXPECT_EQ(o.Dword(), 0x40000040u);  // WS_CHILD|DS_SETFONT
  EXPECT_EQ(o.Dword(), 0u);
  EXPECT_EQ(o.Word(), 5);
  EXPECT_EQ(o.Word(), 10);
  EXPECT_EQ(o.Word(), 20);
  EXPECT_EQ(o.Word(), 200);
  EXPECT_EQ(o.Word(), 100);
  EXPECT_EQ(o.NameOrOrdinal(), u"");
  EXPECT_EQ(o.NameOrOrdinal(), u"");
  EXPECT_EQ(o.Text(), u"");
  EXPECT_EQ(o.Word(), 8);
  EXPECT_EQ(o.Text(), u"MS Sans Serif");
  struct Classic {
    uint32_t style;
    uint16_t id;
    std::u16string cls, title;
  } controls[] = {
      {0x50010080, 1002, u"#129", u""},                   // EDITTEXT without its border
      {0x50010003, 1003, u"#128", u"&Remember"},          // AUTOCHECKBOX
      {0x50210003, 1004, u"#133", u""},                   // COMBOBOX
      {0x50000007, 1100, u"#128", u"Group"},              // GROUPBOX, id from an expression
      {0x50000000, 2, u"#128", u"Push"},                  // CONTROL "Button" becomes the atom
  };
  for (const Classic& c : controls) {
    o.Align();
    EXPECT_EQ(o.Dword(), c.style) << jov::Utf16ToUtf8(c.title);
    EXPECT_EQ(o.Dword(), 0u);
    o.at += 8;
    EXPECT_EQ(o.Word(), c.id);
    EXPECT_EQ(o.NameOrOrdinal(), c.cls);
    EXPECT_EQ(o.NameOrOrdinal(), c.title);
    EXPECT_EQ(o.Word(), 0);
  }
}

TEST(Resources, MenuAcceleratorsAndVersion) {
  std::vector<uint8_t> menu = Bytes(MAKEINTRESOURCEW(IDR_MAINFRAME), RT_MENU);
  Reader m{menu};
  EXPECT_EQ(m.Dword(), 0u);  // header
  EXPECT_EQ(m.Word(), 0x10);  // POPUP
  EXPECT_EQ(m.Text(), u"&File");
  EXPECT_EQ(m.Word(), 0);
  EXPECT_EQ(m.Word(), 0xE101);
  EXPECT_EQ(m.Text(), u"&Open...\tCtrl+O");
  EXPECT_EQ(m.Word(), 0);  // separator
  EXPECT_EQ(m.Word(), 0);
  EXPECT_EQ(m.Text(), u"");
  EXPECT_EQ(m.Word(), 0x80);  // last of the popup
  EXPECT_EQ(m.Word(), 0xE141);
  EXPECT_EQ(m.Text(), u"E&xit");
  EXPECT_EQ(m.Word(), 0x10);
  EXPECT_EQ(m.Text(), u"&Tools");
  EXPECT_EQ(m.Word(), 0x80 | 0x08 | 0x01);  // CHECKED, GRAYED, last
  EXPECT_EQ(m.Word(), 32771);
  EXPECT_EQ(m.Text(), u"&Check");
  EXPECT_EQ(m.Word(), 0x80);  // the bar's last item
  EXPECT_EQ(m.Word(), 32772);
  EXPECT_EQ(m.Text(), u"&About");
  EXPECT_EQ(m.at, menu.size());

  std::vector<uint8_t> accel = Bytes(MAKEINTRESOURCEW(IDR_MAINFRAME), RT_ACCELERATOR);
  ASSERT_EQ(accel.size(), 3 * sizeof(ACCELTABLEENTRY));
  ACCELTABLEENTRY e[3];
  std::memcpy(e, accel.data(), sizeof e);
  EXPECT_EQ(e[0].fFlags, FVIRTKEY | FCONTROL | FNOINVERT);
  EXPECT_EQ(e[0].wAnsi, 'O');
  EXPECT_EQ(e[1].wAnsi, 0x74);  // VK_F5
  EXPECT_EQ(e[2].fFlags, 0x80);  // ASCII, last
  EXPECT_EQ(e[2].wAnsi, 0x18);   // ^X

  HACCEL table = LoadAcceleratorsW(nullptr, MAKEINTRESOURCEW(IDR_MAINFRAME));
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(CopyAcceleratorTableW(table, nullptr, 0), 3);
  ACCEL loaded[3];
  ASSERT_EQ(CopyAcceleratorTableW(table, loaded, 3), 3);
  EXPECT_EQ(loaded[2].fVirt, 0);  // the end mark is not part of the entry
  EXPECT_EQ(loaded[2].cmd, 0xE141);
  EXPECT_TRUE(DestroyAcceleratorTable(table));
  EXPECT_FALSE(DestroyAcceleratorTable(table));

  std::vector<uint8_t> version = Bytes(MAKEINTRESOURCEW(1), RT_VERSION);
  Reader v{version};
  EXPECT_EQ(v.Word(), version.size());
  EXPECT_EQ(v.Word(), 52);
  EXPECT_EQ(v.Word(), 0);
  EXPECT_EQ(v.Text(), u"VS_VERSION_INFO");
  v.Align();
  EXPECT_EQ(v.Dword(), 0xFEEF04BDu);
  EXPECT_EQ(v.Dword(), 0x00010000u);
  EXPECT_EQ(v.Dword(), 0x00010002u);  // file version 1.2
  EXPECT_EQ(v.Dword(), 0x00030004u);  //              .3.4
  std::u16string all(reinterpret_cast<const char16_t*>(version.data()), version.size() / 2);
  EXPECT_NE(all.find(u"CompanyName"), std::u16string::npos);
  EXPECT_NE(all.find(u"Velarion"), std::u16string::npos);
  EXPECT_NE(all.find(u"Translation"), std::u16string::npos);
}

TEST(Resources, BitmapsAndIconsLoadAtTheirSize) {
  HBITMAP skin = LoadBitmapW(nullptr, MAKEINTRESOURCEW(IDB_SKIN));
  ASSERT_NE(skin, nullptr);
  BITMAP bm{};
  GetObjectW(skin, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 16);
  EXPECT_EQ(bm.bmHeight, 8);
  QImage picture = jov::gdi::BitmapImage(skin);
  EXPECT_EQ(picture.pixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(qAlpha(picture.pixel(12, 4)), 128);  // the PNG's alpha is kept
  DeleteObject(skin);

  HBITMAP frame = LoadBitmapW(nullptr, MAKEINTRESOURCEW(IDB_FRAME));
  ASSERT_NE(frame, nullptr);
  picture = jov::gdi::BitmapImage(frame);
  EXPECT_EQ(picture.size(), QSize(8, 4));
  EXPECT_EQ(picture.pixel(0, 0) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(picture.pixel(0, 3) & 0xFFFFFF, 0x00A000u);
  DeleteObject(frame);

  HICON big = LoadIconW(nullptr, MAKEINTRESOURCEW(IDI_APP));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(jov::gdi::IconImage(big).size(), QSize(32, 32));
  HICON small = static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON, 16, 16, 0));
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(jov::gdi::IconImage(small).pixel(3, 3), 0xFF008000u);  // the 16-pixel image of the group
  DestroyIcon(big);
  DestroyIcon(small);
  EXPECT_EQ(LoadBitmapW(nullptr, MAKEINTRESOURCEW(4242)), nullptr);
}

TEST(Resources, IconsWithBitmapImagesFromScriptsAndFiles) {
  // An icon file whose images are bitmaps with masks (as Qt writes them), compiled in process and
  // registered with the program's module, and loaded straight from the file.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "jov_icon_test";
  std::filesystem::create_directories(folder);
  QImage picture(16, 16, QImage::Format_ARGB32);
  picture.fill(qRgba(200, 0, 0, 255));
  picture.setPixel(0, 0, qRgba(0, 0, 0, 0));
  ASSERT_TRUE(picture.save(QString::fromStdString((folder / "dib.ico").string()), "ICO"));
  jov::rc::Result compiled = jov::rc::CompileText("4321 ICON \"dib.ico\"\n", folder / "icons.rc");
  ASSERT_EQ(compiled.error, "");
  std::vector<jov::res::Entry> entries;
  for (const auto& r : compiled.resources)
    entries.push_back({r.typeId, nullptr, r.nameId, nullptr, r.language, r.data.data(), uint32_t(r.data.size())});
  jov::res::Table table{entries.data(), entries.size()};
  jov::res::RegisterTable(&table);
  HICON icon = static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(4321), IMAGE_ICON, 16, 16, 0));
  jov::res::UnregisterTable(&table);
  ASSERT_NE(icon, nullptr);
  QImage loaded = jov::gdi::IconImage(icon);
  EXPECT_EQ(loaded.size(), QSize(16, 16));
  EXPECT_EQ(qAlpha(loaded.pixel(0, 0)), 0);
  EXPECT_EQ(loaded.pixel(5, 5), qRgba(200, 0, 0, 255));
  DestroyIcon(icon);

  const std::u16string path = jov::Utf8ToUtf16((folder / "dib.ico").string());
  icon = static_cast<HICON>(LoadImageW(nullptr, path.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(jov::gdi::IconImage(icon).pixel(5, 5), qRgba(200, 0, 0, 255));
  DestroyIcon(icon);
  EXPECT_EQ(LoadImageW(nullptr, u"/nonexistent.ico", IMAGE_ICON, 0, 0, LR_LOADFROMFILE), nullptr);
  std::filesystem::remove_all(folder);
}

TEST(Modules, ProgramSatelliteAndBuiltinModules) {
  HMODULE program = GetModuleHandleW(nullptr);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(GetModuleHandleW(u"ui_tests.exe"), program);
  EXPECT_EQ(GetModuleHandleW(u"UtilityTestENU.Dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  // A satellite holds only a table; its strings come through its own handle.
  HMODULE satellite = LoadLibraryW(u"UtilityTestENU.Dll");
  ASSERT_NE(satellite, nullptr);
  EXPECT_NE(satellite, program);
  EXPECT_EQ(GetModuleHandleW(u"utilitytestenu.dll"), satellite);
  EXPECT_EQ(LoadLibraryA("UtilityTestENU.Dll"), satellite);
  WCHAR text[64];
  EXPECT_GT(LoadStringW(satellite, IDS_APP_TITLE, text, 64), 0);
  EXPECT_EQ(std::u16string(text), u"Cartridge Utility (satellite)");
  EXPECT_EQ(LoadStringW(satellite, IDS_READY, text, 64), 0);
  EXPECT_EQ(GetProcAddress(satellite, "_InitDll@0"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_FALSE(jov::res::ModuleFileName(satellite).empty());
  EXPECT_TRUE(FreeLibrary(satellite));
  EXPECT_TRUE(FreeLibrary(satellite));
  // Loaded again from a Windows path in the program's folder, in another case and extension.
  std::string folder = std::filesystem::path(jov::res::ModuleFileName(program)).parent_path().string();
  std::replace(folder.begin(), folder.end(), '/', '\\');
  const std::u16string windowsPath = u"C:" + jov::Utf8ToUtf16(folder) + u"\\utilitytestenu.DLL";
  HMODULE again = LoadLibraryW(windowsPath.c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_GT(LoadStringW(again, IDS_APP_TITLE, text, 64), 0);
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_EQ(LoadLibraryW(u"NoSuchLibrary.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  // Built-in modules export by name, whatever case and extension the caller writes.
  static int called = 0;
  FARPROC function = []() -> LONG_PTR { return ++called; };
  HMODULE user = jov::res::RegisterBuiltinModule(u"JOVTEST32.dll", {{"SetLayeredWindowAttributes", function}});
  EXPECT_EQ(GetModuleHandleW(u"JovTest32"), user);
  EXPECT_EQ(LoadLibraryW(u"JovTest32.Dll"), user);
  FARPROC found = GetProcAddress(user, "SetLayeredWindowAttributes");
  ASSERT_NE(found, nullptr);
  found();
  EXPECT_EQ(called, 1);
  EXPECT_EQ(GetProcAddress(user, "ChangeWindowMessageFilter"), nullptr);
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(0x10), "x"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  FreeLibrary(user);
}
