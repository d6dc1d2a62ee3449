// Listing a folder of 10,000 files in the open dialog (opened, listed, painted and cancelled each
// time) against a directory walk that fills a plain owner-data list of the same size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/dos_path.h"
#include "ui/controls.h"
#include "ui/dialogs.h"
#include "win32/file.h"

namespace {

constexpr int kFiles = 10000;

const std::u16string& Folder() {
  static const std::u16string folder = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const auto root = std::filesystem::temp_directory_path() / ("jov-bench-dialogs-" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    for (int i = 0; i < kFiles; ++i) std::ofstream(root / ("file" + std::to_string(i) + ".dat"));
    jov::SetDriveRoot(u'U', root);
    std::atexit([] { std::filesystem::remove_all(jov::DriveRoot(u'U')); });
    return std::u16string(u"U:\\");
  }();
  return folder;
}

// Cancels the open dialog once it is on screen (its list filled and painted).
void CancelWhenShown(HWND, UINT, UINT_PTR id, DWORD) {
  HWND dialog = FindWindowW(u"#32770", u"Open");
  if (!dialog || !IsWindowVisible(dialog)) return;
  UpdateWindow(dialog);
  KillTimer(nullptr, id);
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
}

void OpenDialogListing(benchmark::State& state) {
  const std::u16string& folder = Folder();
  std::vector<WCHAR> buffer(MAX_PATH);
  for (auto _ : state) {
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = DWORD(buffer.size());
    ofn.lpstrInitialDir = folder.c_str();
    ofn.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    buffer[0] = 0;
    SetTimer(nullptr, 0, 0, &CancelWhenShown);
    GetOpenFileNameW(&ofn);
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

std::vector<std::u16string>* names = nullptr;

LRESULT OwnerDataParent(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == LVN_GETDISPINFOW) {
    auto* info = reinterpret_cast<NMLVDISPINFOW*>(lParam);
    if ((info->item.mask & LVIF_TEXT) && size_t(info->item.iItem) < names->size())
      info->item.pszText = const_cast<LPWSTR>((*names)[size_t(info->item.iItem)].c_str());
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void WalkIntoOwnerDataList(benchmark::State& state) {
  const std::u16string& folder = Folder();
  WNDCLASSEXW wc{sizeof wc};
  wc.lpfnWndProc = &OwnerDataParent;
  wc.lpszClassName = u"OwnerDataBench";
  RegisterClassExW(&wc);
  InitCommonControls();
  HWND parent = CreateWindowExW(0, u"OwnerDataBench", u"bench", WS_POPUP | WS_VISIBLE, 0, 0, 460, 334, nullptr,
                                nullptr, nullptr, nullptr);
  HWND list = CreateWindowExW(0, u"SysListView32", nullptr, WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA, 12, 44,
                              436, 190, parent, nullptr, nullptr, nullptr);
  LVCOLUMNW column{LVCF_TEXT | LVCF_WIDTH, 0, 400, const_cast<LPWSTR>(u"Name")};
  SendMessageW(list, LVM_INSERTCOLUMNW, 0, LPARAM(&column));
  std::vector<std::u16string> found;
  names = &found;
  for (auto _ : state) {
    found.clear();
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + u"*").c_str(), &data);
    do found.emplace_back(data.cFileName);
    while (FindNextFileW(find, &data));
    FindClose(find);
    SendMessageW(list, LVM_SETITEMCOUNT, found.size(), 0);
    RedrawWindow(parent, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  }
  DestroyWindow(parent);
  state.SetItemsProcessed(state.iterations() * kFiles);
}

}  // namespace

BENCHMARK(OpenDialogListing)->Unit(benchmark::kMillisecond);
BENCHMARK(WalkIntoOwnerDataList)->Unit(benchmark::kMillisecond);
