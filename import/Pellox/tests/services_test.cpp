// Fonts and the process services: language satellites, dynamic-library initialisers, single
// instance and layered windows. Tests named Child* run only as a child process of another test.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/dos_path.h"
#include "base/text.h"
#include "kx_fixture.h"
#include "testsupport/program.h"

namespace {

// The WM_QUIT messages this thread's queue got while a child ran.
std::vector<WPARAM> quitsSeen;

// Runs one test of this program in a child process with the given environment, while this thread
// serves its queue (what the child asks of this process's windows runs here); true when it passed.
bool RunChild(const std::string& test, const std::vector<std::pair<const char*, std::string>>& env) {
  setenv("KX_TEST_CHILD", "1", 1);
  for (const auto& [name, value] : env) setenv(name, value.c_str(), 1);
  std::atomic<bool> done{false};
  jov::testing::ProgramRun run;
  std::thread child([&] {
    run = jov::testing::RunProgram("/proc/self/exe", {"--gtest_filter=" + test});
    done = true;
  });
  quitsSeen.clear();
  while (!done) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) quitsSeen.push_back(msg.wParam);
      else DispatchMessageW(&msg);
    }
  }
  child.join();
  for (const auto& [name, value] : env) unsetenv(name);
  unsetenv("KX_TEST_CHILD");
  const bool passed = run.status == 0 && run.out.find("[  PASSED  ] 1 test") != std::string::npos;
  if (!passed) ADD_FAILURE() << run.out << run.err;
  return passed;
}

std::u16string FaceOf(CFont* font) {
  LOGFONTW lf{};
  font->GetLogFont(&lf);
  return lf.lfFaceName;
}

TEST(Fonts, SharedFontsByType) {
  EXPECT_EQ(CKxUIFont::GetDefaultFont(CKxUIFont::FontType(11)), nullptr);
  CKxUIFont refused;
  EXPECT_FALSE(refused.CreateFontW(CKxUIFont::FontType(11)));
  CFont* arial = CKxUIFont::GetDefaultFont(CKxUIFont::FONT_ARIAL);
  ASSERT_NE(arial, nullptr);
  EXPECT_EQ(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_ARIAL), arial);
  ASSERT_NE(arial->m_hObject, nullptr);
  struct Case {
    CKxUIFont::FontType type;
    LONG height;  // points x 96 / 72, as a character height
    LONG weight;
  };
  for (Case c : {Case{CKxUIFont::FONT_DEFAULT, -12, FW_NORMAL}, Case{CKxUIFont::FONT_ARIAL, -12, FW_NORMAL},
                 Case{CKxUIFont::FONT_LARGE, -14, FW_NORMAL}, Case{CKxUIFont::FONT_MEDIUM, -13, FW_NORMAL},
                 Case{CKxUIFont::FONT_ARIAL_LARGE, -14, FW_NORMAL}, Case{CKxUIFont::FONT_MEDIUM_BOLD, -13, FW_BOLD}}) {
    LOGFONTW lf{};
    CKxUIFont::GetDefaultFont(c.type)->GetLogFont(&lf);
    EXPECT_EQ(lf.lfHeight, c.height) << c.type;
    EXPECT_EQ(lf.lfWeight, c.weight) << c.type;
  }
  LOGFONTW fixed{};
  CKxUIFont::GetDefaultFont(CKxUIFont::FONT_ARIAL_FIXED)->GetLogFont(&fixed);
  EXPECT_EQ(fixed.lfPitchAndFamily, FF_SWISS | FIXED_PITCH);
  EXPECT_EQ(std::u16string(fixed.lfFaceName), u"Arial");
  EXPECT_EQ(fixed.lfCharSet, ANSI_CHARSET);
  // A system font at a size of the caller's, and negative points taken as 9.
  CKxUIFont font;
  ASSERT_TRUE(font.CreateSystemFont(20, 700));
  LOGFONTW lf{};
  font.GetLogFont(&lf);
  EXPECT_EQ(lf.lfHeight, -26);
  EXPECT_EQ(lf.lfWeight, 700);
  ASSERT_TRUE(font.CreateSystemFont(-1, -1));
  font.GetLogFont(&lf);
  EXPECT_EQ(lf.lfHeight, -12);
}

// The process language comes from the user's UI language when the first font is made.
TEST(Fonts, DefaultFaceFollowsTheUserLanguage) {
  EXPECT_TRUE(RunChild("Fonts.ChildDefaultFace", {{"JOV_UI_LANGUAGE", "1041"}, {"KX_EXPECT_FACE", "MS UI Gothic"}}));
  EXPECT_TRUE(RunChild("Fonts.ChildDefaultFace", {{"JOV_UI_LANGUAGE", "1033"}, {"KX_EXPECT_FACE", "Arial"}}));
  EXPECT_TRUE(RunChild("Fonts.ChildDefaultFace", {{"JOV_UI_LANGUAGE", "1031"}, {"KX_EXPECT_FACE", "Arial"}}));
  // Chinese: the system's message font.
  EXPECT_TRUE(RunChild("Fonts.ChildDefaultFace", {{"JOV_UI_LANGUAGE", "2052"}, {"KX_EXPECT_FACE", "Segoe UI"}}));
}

TEST(Fonts, ChildDefaultFace) {
  const char* face = std::getenv("KX_EXPECT_FACE");
  if (!face) GTEST_SKIP() << "run by DefaultFaceFollowsTheUserLanguage";
  const std::u16string want(face, face + std::strlen(face));
  EXPECT_EQ(FaceOf(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_DEFAULT)), want);
  EXPECT_EQ(FaceOf(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_MEDIUM_BOLD)), want);
  EXPECT_EQ(FaceOf(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_ARIAL)), u"Arial");  // whatever the language
}

// The protected helpers, for the tests.
struct DllHelper : CKxDllHelper {
  using CKxDllHelper::MakeSatelliteDllName;
  using CKxDllHelper::StripFileName;
};

TEST(DllHelper, SatelliteNamesAndFolder) {
  CString path = u"C:\\app\\KxCommUI.dll";
  EXPECT_TRUE(DllHelper::MakeSatelliteDllName(1041, path));
  EXPECT_EQ(path, u"C:\\app\\KxCommUI.dll");
  EXPECT_TRUE(DllHelper::MakeSatelliteDllName(1033, path));
  EXPECT_EQ(path, u".\\KxCommUIENU.Dll");
  path = u"C:\\app\\Tool";
  DllHelper::MakeSatelliteDllName(1033, path);
  EXPECT_EQ(path, u".\\ToolENU.Dll");
  EXPECT_EQ(std::u16string(DllHelper::StripFileName(u"NoFolder.dll")), u"NoFolder.dll");

  EXPECT_TRUE(CKxDllHelper::SetSatelliteDllDirectory(u"C:\\sat"));
  EXPECT_EQ(std::u16string(CKxDllHelper::GetSatelliteDllDirectory()), u"C:\\sat\\");
  path = u"C:\\app\\KxCommUI.dll";
  DllHelper::MakeSatelliteDllName(1033, path);
  EXPECT_EQ(path, u"C:\\sat\\KxCommUIENU.Dll");
  // 259 characters hold a folder of 258 and its backslash, or one that has its backslash already.
  const std::u16string longest = u"C:\\" + std::u16string(255, u'a');
  EXPECT_TRUE(CKxDllHelper::SetSatelliteDllDirectory(longest.c_str()));
  EXPECT_EQ(std::u16string(CKxDllHelper::GetSatelliteDllDirectory()), longest + u"\\");
  EXPECT_TRUE(CKxDllHelper::SetSatelliteDllDirectory((longest + u"\\").c_str()));
  EXPECT_FALSE(CKxDllHelper::SetSatelliteDllDirectory((longest + u"a").c_str()));  // no room for the backslash
  EXPECT_FALSE(CKxDllHelper::SetSatelliteDllDirectory((longest + u"a\\").c_str()));
  EXPECT_EQ(std::u16string(CKxDllHelper::GetSatelliteDllDirectory()), longest + u"\\");
  EXPECT_TRUE(CKxDllHelper::SetSatelliteDllDirectory(u".\\"));

  EXPECT_EQ(CKxDllHelper::GetDefaultLanguageID(), 1041);
  EXPECT_TRUE(CKxDllHelper::SetDefaultLanguageID(1033));
  EXPECT_EQ(CKxDllHelper::GetDefaultLanguageID(), 1033);
  EXPECT_TRUE(CKxDllHelper::SetDefaultLanguageID(1041));
}

TEST(DllHelper, SatelliteBecomesTheLibrarysResources) {
  const std::u16string folder = jov::HostToDosPath(jov::res::ModuleFileName(KxCommUIDLL.hModule)) ;
  ASSERT_FALSE(folder.empty());
  ASSERT_TRUE(CKxDllHelper::SetSatelliteDllDirectory(folder.substr(0, folder.rfind(u'\\')).c_str()));
  CString text;
  ASSERT_TRUE(text.LoadString(50000));
  EXPECT_EQ(text, u"メインメニュー");
  // 1024: the default language (Japanese) keeps the library's own resources.
  EXPECT_TRUE(CKxDllHelper::LoadResourceDll(KxCommUIDLL.hModule, 1024));
  ASSERT_TRUE(text.LoadString(50000));
  EXPECT_EQ(text, u"メインメニュー");
  ASSERT_TRUE(CKxDllHelper::LoadResourceDll(KxCommUIDLL.hModule, 1033));
  CDynLinkLibrary* link = nullptr;
  for (CDynLinkLibrary* l : AfxDynLinkLibraries())
    if (l->m_hModule == KxCommUIDLL.hModule) link = l;
  ASSERT_NE(link, nullptr);
  EXPECT_NE(link->m_hResource, KxCommUIDLL.hResource);
  ASSERT_TRUE(text.LoadString(50000));
  EXPECT_EQ(text, u"Main menu");
  EXPECT_FALSE(text.LoadString(50002));  // the satellite has no such text
  // A module that is neither the program nor chained gets nothing.
  const HINSTANCE satellite = link->m_hResource;
  EXPECT_FALSE(CKxDllHelper::LoadResourceDll(satellite, 1041));
  link->m_hResource = KxCommUIDLL.hResource;
  FreeLibrary(satellite);
  FreeLibrary(satellite);
  CKxDllHelper::SetSatelliteDllDirectory(u".\\");
  // No satellite in the folder: nothing changes.
  EXPECT_FALSE(CKxDllHelper::LoadResourceDll(KxCommUIDLL.hModule, 1033));
  ASSERT_TRUE(text.LoadString(50002));
}

TEST(DllHelper, SatelliteChainedForAnExtensionRecordOnce) {
  const std::u16string folder = jov::HostToDosPath(jov::res::ModuleFileName(KxCommUIDLL.hModule));
  ASSERT_TRUE(CKxDllHelper::SetSatelliteDllDirectory(folder.substr(0, folder.rfind(u'\\')).c_str()));
  auto links = [] {
    std::vector<HINSTANCE> resources;
    for (CDynLinkLibrary* l : AfxDynLinkLibraries())
      if (l->m_hModule == KxCommUIDLL.hModule) resources.push_back(l->m_hResource);
    return resources;
  };
  const size_t before = links().size();
  AFX_EXTENSION_MODULE record = KxCommUIDLL;
  // Not the program's module: the library keeps its link and gains one with the satellite's resources.
  EXPECT_FALSE(CKxDllHelper::LoadResourceDll(record, 1033));
  auto after = links();
  ASSERT_EQ(after.size(), before + 1);
  const HINSTANCE satellite = after.back();
  EXPECT_NE(satellite, KxCommUIDLL.hResource);
  EXPECT_FALSE(CKxDllHelper::LoadResourceDll(record, 1033));  // chained already
  EXPECT_EQ(links().size(), before + 1);
  CString text;
  ASSERT_TRUE(text.LoadString(50000));  // the library's own link comes first
  EXPECT_EQ(text, u"メインメニュー");
  for (CDynLinkLibrary* l : AfxDynLinkLibraries())
    if (l->m_hResource == satellite) delete l;
  FreeLibrary(satellite);
  FreeLibrary(satellite);
  CKxDllHelper::SetSatelliteDllDirectory(u".\\");
}

std::vector<std::string> initCalls;
BOOL InitA() { return initCalls.push_back("A"), TRUE; }
BOOL InitB() { return initCalls.push_back("B"), TRUE; }
BOOL InitFails() { return initCalls.push_back("F"), FALSE; }

TEST(DllHelper, InitDynLibraryRunsFromTheLastName) {
  jov::res::RegisterBuiltinModule(u"KxInitA.dll", {{"_InitDll@0", KxProcCast<FARPROC>(&InitA)}});
  jov::res::RegisterBuiltinModule(u"KxInitB.dll", {{"_InitDll@0", KxProcCast<FARPROC>(&InitB)}});
  jov::res::RegisterBuiltinModule(u"KxInitF.dll", {{"_InitDll@0", KxProcCast<FARPROC>(&InitFails)}});
  jov::res::RegisterBuiltinModule(u"KxNoInit.dll", {});
  struct Case {
    const char16_t* list;
    BOOL result;
    std::vector<std::string> calls;
  };
  for (const Case& c : {Case{u"KxInitA.dll;KxInitB.dll", TRUE, {"B", "A"}},
                        Case{u"KxInitA.dll;KxMissing.dll;KxInitB.dll", FALSE, {"B", "A"}},
                        Case{u"KxInitA.dll;KxNoInit.dll", FALSE, {"A"}},
                        Case{u"KxInitA.dll;KxInitF.dll;KxInitB.dll", FALSE, {"B", "F"}},
                        Case{u"", TRUE, {}}}) {
    initCalls.clear();
    EXPECT_EQ(CKxDllHelper::InitDynLibrary(c.list), c.result) << jov::Utf16ToUtf8(c.list);
    EXPECT_EQ(initCalls, c.calls) << jov::Utf16ToUtf8(c.list);
  }
}

TEST_F(UserTest, LayeredWindowOpacity) {
  HWND w = Make(WS_POPUP | WS_VISIBLE, u"");
  CKxLayeredWindowInstaller installer;
  EXPECT_EQ(installer.AddLayeredStyle(w), 0u);
  EXPECT_TRUE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_LAYERED);
  for (auto [percent, alpha] : {std::pair{50, 128}, {150, 255}, {-5, 0}, {0, 0}, {100, 255}, {1, 3}}) {
    ASSERT_TRUE(installer.SetTransparentPercentage(w, percent)) << percent;
    BYTE got = 1;
    DWORD flags = 0;
    ASSERT_TRUE(GetLayeredWindowAttributes(w, nullptr, &got, &flags));
    EXPECT_EQ(got, alpha) << percent;
    EXPECT_EQ(flags, LWA_ALPHA);
  }
  CKxLayeredWindowInstaller copy(installer);
  EXPECT_TRUE(copy.SetLayeredWindowAttributes(w, RGB(1, 2, 3), 7, LWA_ALPHA | LWA_COLORKEY));
  EXPECT_EQ(copy.RemoveLayeredStyle(w) & WS_EX_LAYERED, WS_EX_LAYERED);
  EXPECT_FALSE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_EQ(installer.AddLayeredStyle(nullptr), 0u);
  DestroyWindow(w);
}

// A checker whose main window the test gives.
struct Checker : CKxInstanceChecker {
  using CKxInstanceChecker::CKxInstanceChecker;
  HWND main = nullptr;
  HWND GetMainWindow() override { return main; }
};

TEST_F(UserTest, SingleInstanceSeenByASecondProcess) {
  HWND w = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_MINIMIZE, u"First");
  Checker first(u"KxTestInstance");
  EXPECT_EQ(first.GetMMFFilename(), u"KxTestInstance_MMF");
  EXPECT_EQ(Checker(u"KxTestInstance", u"Other").GetMMFFilename(), u"Other");
  ASSERT_TRUE(first.WaitForSafe());
  EXPECT_TRUE(first.WaitForSafe());  // held already
  EXPECT_FALSE(first.PreviousInstanceRunning());
  first.main = w;
  ASSERT_TRUE(first.StoreInstanceInfo());
  EXPECT_TRUE(first.PreviousInstanceRunning());
  // The first instance finds itself: its window is restored and brought forward.
  EXPECT_EQ(first.ActivatePreviousInstance(), w);
  EXPECT_FALSE(IsIconic(w));
  EXPECT_EQ(GetForegroundWindow(), w);
  // A second process sees the mapping, stores nothing over it and reads the first's window.
  EXPECT_TRUE(RunChild("UserTest.ChildSecondInstance", {{"KX_FIRST_WINDOW", std::to_string(uintptr_t(w))}}));
  // Ending the previous instance posts WM_QUIT twice to its window.
  first.ExitPreviousInstance(3);
  MSG msg;
  int quits = 0;
  while (PeekMessageW(&msg, w, WM_QUIT, WM_QUIT, PM_REMOVE))
    if (msg.wParam == 3) ++quits;
  EXPECT_EQ(quits, 2);
  DestroyWindow(w);
}

TEST_F(UserTest, TheFirstInstanceIsRestoredAndEndedByTheSecondProcess) {
  HWND first = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_MINIMIZE, u"First");
  HWND other = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, u"Other");
  SetActiveWindow(other);
  Checker checker(u"KxTwoProcesses");
  checker.main = first;
  ASSERT_TRUE(checker.WaitForSafe());
  ASSERT_TRUE(checker.StoreInstanceInfo());
  EXPECT_TRUE(RunChild("UserTest.ChildActivatesAndEndsTheFirst", {{"KX_FIRST_WINDOW", std::to_string(uintptr_t(first))}}));
  // The second process's requests ran on this thread: the first instance's window is restored, active
  // and in the foreground, and its queue got the two WM_QUIT messages with the exit code.
  EXPECT_FALSE(IsIconic(first));
  EXPECT_EQ(GetActiveWindow(), first);
  EXPECT_EQ(GetForegroundWindow(), first);
  EXPECT_EQ(quitsSeen, (std::vector<WPARAM>{4, 4}));
  DestroyWindow(other);
  DestroyWindow(first);
}

TEST_F(UserTest, ChildActivatesAndEndsTheFirst) {
  const char* stored = std::getenv("KX_FIRST_WINDOW");
  if (!stored || !std::getenv("KX_TEST_CHILD")) GTEST_SKIP() << "run by TheFirstInstanceIsRestoredAndEndedByTheSecondProcess";
  const HWND first = reinterpret_cast<HWND>(uintptr_t(std::stoull(stored)));
  // The second instance's own main window, minimized as the first one is: the handle in the mapping
  // never names it.
  HWND own = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_MINIMIZE, u"Second");
  ASSERT_NE(own, first);
  Checker second(u"KxTwoProcesses");
  second.main = own;
  ASSERT_TRUE(second.WaitForSafe());
  ASSERT_TRUE(second.PreviousInstanceRunning());
  EXPECT_FALSE(second.StoreInstanceInfo());
  EXPECT_TRUE(IsIconic(first));
  EXPECT_EQ(second.ActivatePreviousInstance(), first);
  EXPECT_EQ(GetForegroundWindow(), first);
  second.ExitPreviousInstance(4);
  // This process's window and queue were left alone.
  EXPECT_TRUE(IsIconic(own));
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
  DestroyWindow(own);
}

TEST_F(UserTest, ChildSecondInstance) {
  const char* first = std::getenv("KX_FIRST_WINDOW");
  if (!first) GTEST_SKIP() << "run by SingleInstanceSeenByASecondProcess";
  Checker second(u"KxTestInstance");
  ASSERT_TRUE(second.WaitForSafe());
  EXPECT_TRUE(second.PreviousInstanceRunning());
  second.main = reinterpret_cast<HWND>(uintptr_t(0x1234));
  EXPECT_FALSE(second.StoreInstanceInfo());
  EXPECT_EQ(second.ActivatePreviousInstance(), reinterpret_cast<HWND>(uintptr_t(std::stoull(first))));
}

}  // namespace
