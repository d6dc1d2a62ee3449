// What the file and folder dialogs share: Windows paths, folder listings, the dialog's window made
// from an empty template, and the browsing part (the "Look in" combo box, the up and new-folder
// buttons and the list of the current folder's entries).
#pragma once

#include <string>
#include <vector>

#include "ui/controls.h"
#include "ui/dialogs.h"

namespace jov::dialogs {

// ---- paths ---------------------------------------------------------------------------------------

// `name` inside `folder` (a drive root keeps its single backslash).
std::u16string Join(const std::u16string& folder, const std::u16string& name);
// The folder holding `path`; empty for a drive root.
std::u16string Parent(const std::u16string& path);
// The last component of `path` (the root itself for a drive root).
std::u16string LastName(const std::u16string& path);
// `text` as a full path: absolute ("X:\...", "\\..."), rooted on the folder's drive ("\..."), or relative to `folder`.
std::u16string Resolve(const std::u16string& folder, const std::u16string& text);
bool IsFolder(const std::u16string& path);
bool Exists(const std::u16string& path);
// The process's current folder in Windows form, else C:\.
std::u16string CurrentFolder();
// Makes the folder the process's current one.
void ChangeFolder(const std::u16string& folder);
// Wildcards '*' and '?' without case; "*.*" also matches a name without a dot.
bool Matches(const std::u16string& name, const std::u16string& patterns);

struct Entry {
  std::u16string name;
  bool folder;
};
// The folders (all) and files (those matching `patterns`; none when `patterns` is empty) of
// `folder`, each group in natural order.
std::vector<Entry> List(const std::u16string& folder, const std::u16string& patterns);

// ---- the dialog's window -------------------------------------------------------------------------

// An empty dialog template: the dialog's procedure creates its controls itself.
std::vector<WORD> EmptyTemplate(DWORD style, DWORD exStyle);
// A child control of the dialog in pixels, with the dialog's font.
HWND AddControl(HWND dialog, LPCWSTR className, LPCWSTR text, DWORD style, int x, int y, int cx, int cy, int id,
                DWORD exStyle = 0);
// Gives the dialog a client area of cx × cy, centred on its owner (or the screen); a dialog without
// owner comes to the front.
void PlaceDialog(HWND dialog, int cx, int cy);
void Move(HWND dialog, int id, int x, int y, int cx, int cy);
// Shows a message box over the dialog, with the dialog's title.
int Ask(HWND dialog, const std::u16string& text, UINT type);

// ---- browsing ------------------------------------------------------------------------------------

class Browser {
 public:
  // What a list entry is.
  enum Kind { kFile, kFolder, kUp };
  Browser(HWND dialog, bool multiSelect) : dialog_(dialog), multi_(multiSelect) {}
  // Creates the combo box, the two buttons and the list at the given places.
  void Create(int comboX, int comboW, int listX, int listY, int listW, int listH, bool newFolderButton);
  // Lays out again for a new width and list height.
  void Layout(int comboX, int comboW, int listX, int listY, int listW, int listH);
  // Shows `folder` (files matching `patterns`); FALSE when it cannot be read.
  bool Go(const std::u16string& folder);
  void SetPatterns(const std::u16string& patterns) { patterns_ = patterns; }
  void Refresh() { Go(folder_); }
  const std::u16string& Folder() const { return folder_; }
  HWND List() const;
  // The selected list entries of a kind.
  std::vector<std::u16string> Selected(Kind kind) const;
  // The entry the caret (or the single selection) is on, with its kind; false with none.
  bool Current(std::u16string* name, Kind* kind) const;
  // Selects the entry `name` (alone).
  bool Select(const std::u16string& name);
  // Creates "New Folder" (or "New Folder (n)") in the current folder and selects it.
  bool NewFolder();
  // Handles the browsing controls' commands; true when the command was theirs. `opened` tells
  // that a folder was entered (double click, up, the combo box).
  bool OnCommand(int id, int code, bool* opened);
  // Enters the folder of the list entry at the caret (a folder or the parent's entry).
  bool OpenCurrent();

 private:
  void FillLookIn();
  HWND dialog_;
  bool multi_;
  std::u16string folder_;
  std::u16string patterns_;
  std::vector<std::u16string> lookIn_;
  // The kind of each list entry, in the list's order (kept here: one message less per entry).
  std::vector<Kind> kinds_;
  Kind KindAt(LRESULT index) const { return index >= 0 && size_t(index) < kinds_.size() ? kinds_[size_t(index)] : kFile; }
};

}  // namespace jov::dialogs
