// Name dissection, wildcard matching and comparison.
//
// The expression matcher walks expression and name positions with a table of reachable states, so
// runs of * and < cost no backtracking. Case-insensitive matching compares the name upcased through the
// given table or the runtime's upcase table; the expression is taken as the caller upcased it.
#include <string_view>
#include <vector>

#include "kernel/fsrtl.h"

namespace {

constexpr WCHAR DOS_STAR = u'<';
constexpr WCHAR DOS_QM = u'>';
constexpr WCHAR DOS_DOT = u'"';

std::u16string_view View(PCUNICODE_STRING s) {
  return s && s->Buffer ? std::u16string_view(s->Buffer, s->Length / sizeof(WCHAR)) : std::u16string_view();
}

WCHAR Upcase(WCHAR c, const WCHAR* table) { return table ? table[c] : RtlUpcaseUnicodeChar(c); }

bool IsWild(WCHAR c) { return c == u'*' || c == u'?' || c == DOS_STAR || c == DOS_QM || c == DOS_DOT; }

}  // namespace

void FsRtlDissectName(UNICODE_STRING Path, PUNICODE_STRING FirstName, PUNICODE_STRING RemainingName) {
  std::u16string_view path = View(&Path);
  *FirstName = UNICODE_STRING{0, 0, nullptr};
  *RemainingName = UNICODE_STRING{0, 0, nullptr};
  if (path.empty()) return;
  size_t start = path[0] == u'\\' ? 1 : 0;
  size_t end = path.find(u'\\', start);
  if (end == std::u16string_view::npos) end = path.size();
  auto bytes = [](size_t chars) { return static_cast<USHORT>(chars * sizeof(WCHAR)); };
  *FirstName = UNICODE_STRING{bytes(end - start), bytes(end - start), Path.Buffer + start};
  if (end < path.size()) {
    *RemainingName = UNICODE_STRING{bytes(path.size() - end - 1), bytes(path.size() - end - 1), Path.Buffer + end + 1};
  }
}

BOOLEAN FsRtlDoesNameContainWildCards(PUNICODE_STRING Name) {
  std::u16string_view name = View(Name);
  for (size_t i = name.size(); i > 0; --i) {
    if (name[i - 1] == u'\\') break;
    if (IsWild(name[i - 1])) return TRUE;
  }
  return FALSE;
}

BOOLEAN FsRtlIsNameInExpression(PUNICODE_STRING Expression, PUNICODE_STRING Name, BOOLEAN IgnoreCase,
                                PWCH UpcaseTable) {
  std::u16string_view expression = View(Expression);
  std::u16string_view name = View(Name);
  const size_t n = name.size();
  const size_t lastDot = name.rfind(u'.');
  // reach[e]: the expression's first e characters can match the name's first s characters.
  std::vector<char> reach(expression.size() + 1, 0);
  std::vector<char> next(expression.size() + 1, 0);
  reach[0] = 1;
  for (size_t s = 0;; ++s) {
    // Closure: elements that may match nothing at this position.
    for (size_t e = 0; e < expression.size(); ++e) {
      if (!reach[e]) continue;
      WCHAR x = expression[e];
      bool empty = x == u'*' || x == DOS_STAR || (x == DOS_QM && (s == n || name[s] == u'.')) ||
                   (x == DOS_DOT && s == n);
      if (empty) reach[e + 1] = 1;
    }
    if (s == n) return reach[expression.size()] ? TRUE : FALSE;
    const WCHAR c = IgnoreCase ? Upcase(name[s], UpcaseTable) : name[s];
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (size_t e = 0; e < expression.size(); ++e) {
      if (!reach[e]) continue;
      const WCHAR x = expression[e];
      if (x == u'*') {
        next[e] = 1;  // consume and stay
      } else if (x == DOS_STAR) {
        if (lastDot == std::u16string_view::npos || s < lastDot) next[e] = 1;  // never the last period
      } else if (x == u'?') {
        next[e + 1] = 1;
      } else if (x == DOS_QM) {
        if (name[s] != u'.') next[e + 1] = 1;
      } else if (x == DOS_DOT) {
        if (name[s] == u'.') next[e + 1] = 1;
      } else if (x == c) {
        next[e + 1] = 1;
      }
    }
    for (char r : next) any = any || r;
    if (!any) return FALSE;
    reach.swap(next);
  }
}

BOOLEAN FsRtlAreNamesEqual(PCUNICODE_STRING ConstantNameA, PCUNICODE_STRING ConstantNameB, BOOLEAN IgnoreCase,
                           const WCHAR* UpcaseTable) {
  std::u16string_view a = View(ConstantNameA);
  std::u16string_view b = View(ConstantNameB);
  if (a.size() != b.size()) return FALSE;
  for (size_t i = 0; i < a.size(); ++i) {
    WCHAR x = IgnoreCase ? Upcase(a[i], UpcaseTable) : a[i];
    WCHAR y = IgnoreCase ? Upcase(b[i], UpcaseTable) : b[i];
    if (x != y) return FALSE;
  }
  return TRUE;
}
