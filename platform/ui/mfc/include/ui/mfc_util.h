// The framework's utility classes: files, synchronisation objects, collections and time.
#pragma once

#include <ctime>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/mfc.h"
#include "win32/file.h"
#include "win32/pipe.h"
#include "win32/runtime.h"

// ---- files ---------------------------------------------------------------------------------------

class CFileException : public CObject {
 public:
  DWORD m_lOsError = 0;
  CString m_strFileName;
};

class CFile : public CObject {
 public:
  enum OpenFlags : UINT {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeNoInherit = 0x0080,
    modeCreate = 0x1000,
    modeNoTruncate = 0x2000,
    typeText = 0x4000,
    typeBinary = 0x8000,
  };
  enum SeekPosition { begin = 0, current = 1, end = 2 };
  HANDLE m_hFile = INVALID_HANDLE_VALUE;

  CFile() = default;
  CFile(LPCWSTR fileName, UINT openFlags) { Open(fileName, openFlags); }
  ~CFile() override { Close(); }
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  // FALSE with the system's error in `error` when the file cannot be opened.
  virtual BOOL Open(LPCWSTR fileName, UINT openFlags, CFileException* error = nullptr);
  virtual UINT Read(void* buffer, UINT count);
  virtual BOOL Write(const void* buffer, UINT count);
  virtual ULONGLONG Seek(LONGLONG offset, UINT from);
  ULONGLONG SeekToBegin() { return Seek(0, begin); }
  ULONGLONG SeekToEnd() { return Seek(0, end); }
  virtual ULONGLONG GetPosition() const;
  virtual ULONGLONG GetLength() const;
  virtual void Close();
  CString GetFilePath() const { return m_strFileName; }

 protected:
  CString m_strFileName;
};

// A file of text lines: narrow text is UTF-8; a file that starts with the UTF-16 mark is read as such.
class CStdioFile : public CFile {
 public:
  CStdioFile() = default;
  CStdioFile(LPCWSTR fileName, UINT openFlags) { Open(fileName, openFlags); }
  BOOL Open(LPCWSTR fileName, UINT openFlags, CFileException* error = nullptr) override;
  // The next line without its end ("\n" or "\r\n"); FALSE at the end of the file.
  virtual BOOL ReadString(CString& line);
  virtual void WriteString(LPCWSTR text);
  void Close() override;

 private:
  std::string m_buffer;
  size_t m_at = 0;
  bool m_eof = false;
  bool m_wide = false;
  bool m_checkedMark = false;
  bool Fill();
};

// A picture from a BMP or PNG file, kept with its alpha (a 32-bit premultiplied bitmap).
class CImage {
 public:
  CImage() = default;
  ~CImage() { Destroy(); }
  CImage(const CImage&) = delete;
  CImage& operator=(const CImage&) = delete;
  // S_OK, or E_FAIL when the file cannot be read or is no such picture. The picture is a 32-bit
  // bitmap with straight (not premultiplied) alpha, 255 where the file has none.
  HRESULT Load(LPCWSTR fileName);
  BOOL IsNull() const { return m_hBitmap == nullptr; }
  int GetWidth() const;
  int GetHeight() const;
  void Attach(HBITMAP bitmap) {
    Destroy();
    m_hBitmap = bitmap;
  }
  HBITMAP Detach() { return std::exchange(m_hBitmap, nullptr); }
  void Destroy() {
    if (m_hBitmap) ::DeleteObject(Detach());
  }
  operator HBITMAP() const { return m_hBitmap; }
  // Blends the picture (its alpha kept) at x, y of the DC.
  BOOL Draw(HDC dc, int x, int y) const;

 private:
  HBITMAP m_hBitmap = nullptr;
};

// ---- synchronisation -----------------------------------------------------------------------------

class CSyncObject : public CObject {
 public:
  HANDLE m_hObject = nullptr;
  ~CSyncObject() override {
    if (m_hObject) CloseHandle(m_hObject);
  }
  virtual BOOL Lock(DWORD timeout = INFINITE) { return WaitForSingleObject(m_hObject, timeout) == WAIT_OBJECT_0; }
  virtual BOOL Unlock() = 0;
  operator HANDLE() const { return m_hObject; }
};

class CCriticalSection : public CSyncObject {
 public:
  CRITICAL_SECTION m_sect;
  CCriticalSection() { InitializeCriticalSection(&m_sect); }
  ~CCriticalSection() override { DeleteCriticalSection(&m_sect); }
  BOOL Lock(DWORD = INFINITE) override {
    EnterCriticalSection(&m_sect);
    return TRUE;
  }
  BOOL Unlock() override {
    LeaveCriticalSection(&m_sect);
    return TRUE;
  }
};

class CEvent : public CSyncObject {
 public:
  explicit CEvent(BOOL initiallyOwn = FALSE, BOOL manualReset = FALSE, LPCWSTR name = nullptr,
                  LPSECURITY_ATTRIBUTES security = nullptr) {
    m_hObject = CreateEventW(security, manualReset, initiallyOwn, name);
  }
  BOOL SetEvent() { return ::SetEvent(m_hObject); }
  BOOL ResetEvent() { return ::ResetEvent(m_hObject); }
  BOOL PulseEvent() { return ::PulseEvent(m_hObject); }
  BOOL Unlock() override { return TRUE; }
};

class CMutex : public CSyncObject {
 public:
  explicit CMutex(BOOL initiallyOwn = FALSE, LPCWSTR name = nullptr, LPSECURITY_ATTRIBUTES security = nullptr) {
    m_hObject = CreateMutexW(security, initiallyOwn, name);
  }
  BOOL Unlock() override { return ReleaseMutex(m_hObject); }
};

class CSingleLock {
 public:
  explicit CSingleLock(CSyncObject* object, BOOL initialLock = FALSE) : m_pObject(object) {
    if (initialLock) Lock();
  }
  ~CSingleLock() { Unlock(); }
  CSingleLock(const CSingleLock&) = delete;
  CSingleLock& operator=(const CSingleLock&) = delete;
  BOOL Lock(DWORD timeout = INFINITE) {
    if (!m_bAcquired) m_bAcquired = m_pObject->Lock(timeout);
    return m_bAcquired;
  }
  BOOL Unlock() {
    if (m_bAcquired) m_bAcquired = !m_pObject->Unlock();
    return !m_bAcquired;
  }
  BOOL IsLocked() const { return m_bAcquired; }

 private:
  CSyncObject* m_pObject;
  BOOL m_bAcquired = FALSE;
};

// ---- collections ---------------------------------------------------------------------------------

template <typename TYPE, typename ARG_TYPE = const TYPE&>
class CArray : public CObject {
 public:
  INT_PTR GetSize() const { return INT_PTR(m_data.size()); }
  INT_PTR GetCount() const { return GetSize(); }
  INT_PTR GetUpperBound() const { return GetSize() - 1; }
  BOOL IsEmpty() const { return m_data.empty(); }
  void SetSize(INT_PTR size, INT_PTR = -1) { m_data.resize(size_t(size)); }
  void RemoveAll() { m_data.clear(); }
  const TYPE& GetAt(INT_PTR i) const { return m_data.at(size_t(i)); }
  TYPE& ElementAt(INT_PTR i) { return m_data.at(size_t(i)); }
  void SetAt(INT_PTR i, ARG_TYPE v) { m_data.at(size_t(i)) = v; }
  void SetAtGrow(INT_PTR i, ARG_TYPE v) {
    if (i >= GetSize()) SetSize(i + 1);
    m_data[size_t(i)] = v;
  }
  TYPE& operator[](INT_PTR i) { return ElementAt(i); }
  const TYPE& operator[](INT_PTR i) const { return GetAt(i); }
  INT_PTR Add(ARG_TYPE v) {
    m_data.push_back(v);
    return GetSize() - 1;
  }
  INT_PTR Append(const CArray& other) {
    const INT_PTR at = GetSize();
    m_data.insert(m_data.end(), other.m_data.begin(), other.m_data.end());
    return at;
  }
  void Copy(const CArray& other) { m_data = other.m_data; }
  // An index outside the array throws std::out_of_range, as GetAt does.
  void InsertAt(INT_PTR i, ARG_TYPE v, INT_PTR count = 1) {
    if (i < 0 || count < 0) throw std::out_of_range("CArray::InsertAt");
    if (i > GetSize()) SetSize(i);
    m_data.insert(m_data.begin() + i, size_t(count), v);
  }
  void RemoveAt(INT_PTR i, INT_PTR count = 1) {
    if (i < 0 || count < 0 || i + count > GetSize()) throw std::out_of_range("CArray::RemoveAt");
    m_data.erase(m_data.begin() + i, m_data.begin() + i + count);
  }
  TYPE* GetData() { return m_data.data(); }
  const TYPE* GetData() const { return m_data.data(); }

 private:
  std::vector<TYPE> m_data;
};

// A doubly linked list walked by POSITION values (a position stays valid until its element goes).
template <typename TYPE, typename ARG_TYPE = const TYPE&>
class CList : public CObject {
  struct Node : __POSITION {
    TYPE data;
    Node* prev = nullptr;
    Node* next = nullptr;
  };

 public:
  CList() = default;
  CList(const CList&) = delete;
  CList& operator=(const CList&) = delete;
  ~CList() override { RemoveAll(); }
  INT_PTR GetCount() const { return m_count; }
  INT_PTR GetSize() const { return m_count; }
  BOOL IsEmpty() const { return m_count == 0; }
  TYPE& GetHead() { return m_head->data; }
  TYPE& GetTail() { return m_tail->data; }
  POSITION AddHead(ARG_TYPE v) { return Link(new Node{{}, TYPE(v)}, nullptr, m_head); }
  POSITION AddTail(ARG_TYPE v) { return Link(new Node{{}, TYPE(v)}, m_tail, nullptr); }
  POSITION InsertBefore(POSITION pos, ARG_TYPE v) {
    Node* at = pos ? static_cast<Node*>(pos) : m_head;
    return Link(new Node{{}, TYPE(v)}, at ? at->prev : nullptr, at);
  }
  POSITION InsertAfter(POSITION pos, ARG_TYPE v) {
    Node* at = pos ? static_cast<Node*>(pos) : m_tail;
    return Link(new Node{{}, TYPE(v)}, at, at ? at->next : nullptr);
  }
  TYPE RemoveHead() {
    TYPE v = m_head->data;
    RemoveAt(m_head);
    return v;
  }
  TYPE RemoveTail() {
    TYPE v = m_tail->data;
    RemoveAt(m_tail);
    return v;
  }
  void RemoveAt(POSITION pos) {
    auto* n = static_cast<Node*>(pos);
    (n->prev ? n->prev->next : m_head) = n->next;
    (n->next ? n->next->prev : m_tail) = n->prev;
    --m_count;
    delete n;
  }
  void RemoveAll() {
    while (m_head) RemoveAt(m_head);
  }
  POSITION GetHeadPosition() const { return m_head; }
  POSITION GetTailPosition() const { return m_tail; }
  TYPE& GetNext(POSITION& pos) {
    auto* n = static_cast<Node*>(pos);
    pos = n->next;
    return n->data;
  }
  TYPE& GetPrev(POSITION& pos) {
    auto* n = static_cast<Node*>(pos);
    pos = n->prev;
    return n->data;
  }
  TYPE& GetAt(POSITION pos) { return static_cast<Node*>(pos)->data; }
  void SetAt(POSITION pos, ARG_TYPE v) { static_cast<Node*>(pos)->data = v; }
  POSITION Find(ARG_TYPE v, POSITION after = nullptr) const {
    for (Node* n = after ? static_cast<Node*>(after)->next : m_head; n; n = n->next)
      if (n->data == v) return n;
    return nullptr;
  }

 private:
  Node* m_head = nullptr;
  Node* m_tail = nullptr;
  INT_PTR m_count = 0;
  POSITION Link(Node* n, Node* prev, Node* next) {
    n->prev = prev;
    n->next = next;
    (prev ? prev->next : m_head) = n;
    (next ? next->prev : m_tail) = n;
    ++m_count;
    return n;
  }
};

class CStringList : public CList<CString, LPCWSTR> {};
class CPtrArray : public CArray<void*, void*> {};

// A map walked by POSITION values in key order.
template <typename KEY, typename ARG_KEY, typename VALUE, typename ARG_VALUE>
class CMap : public CObject {
 public:
  INT_PTR GetCount() const { return INT_PTR(m_map.size()); }
  INT_PTR GetSize() const { return GetCount(); }
  BOOL IsEmpty() const { return m_map.empty(); }
  BOOL Lookup(ARG_KEY key, VALUE& value) const {
    auto it = m_map.find(key);
    if (it == m_map.end()) return FALSE;
    value = it->second;
    return TRUE;
  }
  void SetAt(ARG_KEY key, ARG_VALUE value) { m_map[key] = value; }
  VALUE& operator[](ARG_KEY key) { return m_map[key]; }
  BOOL RemoveKey(ARG_KEY key) { return m_map.erase(key) != 0; }
  void RemoveAll() { m_map.clear(); }
  POSITION GetStartPosition() const { return m_map.empty() ? nullptr : Position(m_map.begin()); }
  void GetNextAssoc(POSITION& pos, KEY& key, VALUE& value) const {
    auto it = m_map.find(*reinterpret_cast<const KEY*>(pos));
    key = it->first;
    value = it->second;
    ++it;
    pos = it == m_map.end() ? nullptr : Position(it);
  }

 private:
  std::map<KEY, VALUE> m_map;
  // A position is the address of the element's key (std::map keeps elements in place).
  static POSITION Position(typename std::map<KEY, VALUE>::const_iterator it) {
    return reinterpret_cast<POSITION>(const_cast<KEY*>(&it->first));
  }
};

class CMapPtrToPtr : public CMap<void*, void*, void*, void*> {};
class CMapStringToPtr : public CMap<CString, LPCWSTR, void*, void*> {};

// ---- time ----------------------------------------------------------------------------------------

class CTimeSpan {
 public:
  CTimeSpan(time_t span = 0) : m_span(span) {}
  LONGLONG GetTotalSeconds() const { return m_span; }
  bool operator==(const CTimeSpan&) const = default;
  auto operator<=>(const CTimeSpan&) const = default;

 private:
  time_t m_span;
};

// A point in time, in whole seconds, shown in local time.
class CTime {
 public:
  CTime() = default;
  CTime(time_t t) : m_time(t) {}
  CTime(int year, int month, int day, int hour, int minute, int second);
  static CTime GetCurrentTime();
  time_t GetTime() const { return m_time; }
  struct tm* GetLocalTm(struct tm* out) const;
  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  int GetDayOfWeek() const;  // 1 = Sunday
  // strftime's conversions (the local time).
  CString Format(LPCWSTR format) const;
  bool operator==(const CTime&) const = default;
  auto operator<=>(const CTime&) const = default;
  CTimeSpan operator-(const CTime& other) const { return CTimeSpan(m_time - other.m_time); }
  CTime operator+(CTimeSpan span) const { return CTime(m_time + span.GetTotalSeconds()); }
  CTime operator-(CTimeSpan span) const { return CTime(m_time - span.GetTotalSeconds()); }

 private:
  time_t m_time = 0;
};
