// DrawTextW: prefix characters, line breaks, word wrapping, tab expansion, ellipsis, alignment,
// clipping and the rectangle calculation.
//
// The text is laid out first (lines of display characters, each remembering the index of the
// program's character it shows and whether a prefix underlines it), then either measured
// (DT_CALCRECT) or drawn. DT_MODIFYSTRING rewrites the program's buffer with the ellipsised
// line; the result is at most the text's length plus four characters, the room the call demands.
#include "objects.h"

namespace jov::gdi {

namespace {

struct Line {
  std::u16string text;
  std::vector<int> source;  // index in the program's text, -1 for inserted characters
  std::vector<char> marks;  // underlined by a prefix

  void Push(char16_t c, int from, bool mark) {
    text.push_back(c);
    source.push_back(from);
    marks.push_back(mark);
  }
  void Truncate(size_t n) {
    text.resize(n);
    source.resize(n);
    marks.resize(n);
  }
};

// Removes prefix characters ("&x" underlines x, "&&" is "&") and splits the text into lines.
std::vector<Line> Parse(std::u16string_view text, UINT format) {
  const bool prefixes = !(format & DT_NOPREFIX);
  const bool single = format & DT_SINGLELINE;
  std::vector<Line> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      if (!single) lines.emplace_back();
      continue;
    }
    if (prefixes && c == u'&') {
      if (i + 1 >= text.size()) break;
      ++i;
      bool escaped = text[i] == u'&';
      if (!escaped && (text[i] == u'\r' || text[i] == u'\n')) {
        --i;
        continue;
      }
      lines.back().Push(text[i], int(i), !escaped);
      continue;
    }
    lines.back().Push(c, int(i), false);
  }
  return lines;
}

// Breaks lines wider than `width` at blanks; with DT_EDITCONTROL a word wider than the line is
// broken between characters too.
std::vector<Line> Wrap(const Font& font, std::vector<Line> lines, int width, int tab, bool breakWords) {
  std::vector<Line> out;
  for (Line& line : lines) {
    size_t start = 0;
    const size_t n = line.text.size();
    do {
      // The longest piece from `start` that fits, ending before a blank.
      size_t end = start, lastFit = start;
      bool fitAll = false;
      while (end < n) {
        size_t wordEnd = end;
        while (wordEnd < n && line.text[wordEnd] == u' ') ++wordEnd;
        while (wordEnd < n && line.text[wordEnd] != u' ') ++wordEnd;
        if (LineWidth(font, std::u16string_view(line.text).substr(start, wordEnd - start), tab) > width) break;
        end = lastFit = wordEnd;
      }
      if (end >= n) fitAll = true;
      if (lastFit == start && !fitAll) {
        // Not even one word fits: take it whole, or as many characters as fit.
        size_t wordEnd = start;
        while (wordEnd < n && line.text[wordEnd] == u' ') ++wordEnd;
        while (wordEnd < n && line.text[wordEnd] != u' ') ++wordEnd;
        lastFit = wordEnd;
        if (breakWords) {
          size_t k = start + 1;
          while (k < wordEnd && LineWidth(font, std::u16string_view(line.text).substr(start, k + 1 - start), tab) <= width) ++k;
          lastFit = k;
        }
      }
      Line piece;
      for (size_t i = start; i < (fitAll ? n : lastFit); ++i) piece.Push(line.text[i], line.source[i], line.marks[i]);
      while (!piece.text.empty() && piece.text.back() == u' ' && !fitAll) piece.Truncate(piece.text.size() - 1);
      out.push_back(std::move(piece));
      start = fitAll ? n : lastFit;
      while (start < n && line.text[start] == u' ') ++start;
    } while (start < n);
  }
  return out;
}

// Cuts a line that is wider than `width` and appends "...", so that it fits where it can.
bool Ellipsise(const Font& font, Line& line, int width, int tab) {
  if (line.text.empty() || LineWidth(font, line.text, tab) <= width) return false;
  // The longest head that fits with the dots: estimated from the characters' own advances (no
  // shaping), then confirmed with the shaped width.
  const int dots = LineWidth(font, u"...", tab);
  size_t keep = 0;
  if (tab == 0) {
    int estimate = 0;
    for (; keep < line.text.size(); ++keep) {
      int advance = font.Metrics().horizontalAdvance(QChar(line.text[keep]));
      if (estimate + advance + dots > width) break;
      estimate += advance;
    }
  } else {
    size_t low = 0, high = line.text.size() - 1;
    while (low < high) {
      size_t mid = (low + high + 1) / 2;
      if (LineWidth(font, line.text.substr(0, mid), tab) + dots <= width) low = mid;
      else high = mid - 1;
    }
    keep = low;
  }
  while (keep > 0 && LineWidth(font, line.text.substr(0, keep) + u"...", tab) > width) --keep;
  line.Truncate(keep);
  for (int i = 0; i < 3; ++i) line.Push(u'.', -1, false);
  return true;
}

}  // namespace

}  // namespace jov::gdi

using namespace jov::gdi;

int DrawTextW(HDC dc, LPWSTR text, int count, LPRECT rect, UINT format) {
  auto d = GetDC(dc);
  if (!d) return 0;
  if (!rect || (!text && count != 0)) return Fail(ERROR_INVALID_PARAMETER);
  const size_t length = count < 0 ? (text ? std::char_traits<char16_t>::length(text) : 0) : size_t(count);
  const Font& font = *d->state.font;
  const QFontMetrics& m = font.Metrics();

  int tabChars = 8;
  if (format & DT_TABSTOP) {
    // The second byte gives the characters per tab stop (none given: the default eight).
    if ((format >> 8) & 0xFF) tabChars = (format >> 8) & 0xFF;
    format &= ~0xFF00u;
  }
  const int tab = (format & DT_EXPANDTABS) ? std::max(tabChars, 1) * m.averageCharWidth() : 0;
  const int lineHeight = m.ascent() + m.descent() + ((format & DT_EXTERNALLEADING) ? std::max(m.leading(), 0) : 0);
  const int width = rect->right - rect->left;
  const bool single = format & DT_SINGLELINE;

  std::vector<Line> lines = Parse(std::u16string_view(text ? text : u"", length), format);
  if (!single && (format & DT_WORDBREAK)) lines = Wrap(font, std::move(lines), width, tab, format & DT_EDITCONTROL);
  // An edit control shows no partly visible last line.
  if ((format & DT_EDITCONTROL) && !single && !(format & DT_CALCRECT)) {
    size_t fit = size_t(std::max(rect->bottom - rect->top, 0) / std::max(lineHeight, 1));
    if (lines.size() > fit) lines.resize(std::max<size_t>(fit, 1));
  }
  const bool ellipsis = format & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS);
  if (ellipsis) {
    for (Line& line : lines) {
      if (!Ellipsise(font, line, width, tab) || !(format & DT_MODIFYSTRING) || !text) continue;
      // The buffer shows the shortened text: what stays of the program's text, then "...".
      size_t kept = 0;
      for (int from : line.source)
        if (from >= 0) kept = size_t(from) + 1;
      const size_t limit = length + 4;
      std::u16string shown(text, kept);
      shown += u"...";
      size_t n = std::min(shown.size(), limit - 1);
      std::char_traits<char16_t>::copy(text, shown.data(), n);
      text[n] = 0;
      break;
    }
  }

  const int textHeight = int(lines.size()) * lineHeight;
  if (format & DT_CALCRECT) {
    int widest = 0;
    for (const Line& line : lines) widest = std::max(widest, LineWidth(font, line.text, tab));
    rect->right = rect->left + widest;
    rect->bottom = rect->top + textHeight;
    return textHeight;
  }

  int y = rect->top;
  if (single) {
    if (format & DT_VCENTER) y = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
    else if (format & DT_BOTTOM) y = rect->bottom - lineHeight;
  }
  const int result = single && (format & (DT_VCENTER | DT_BOTTOM)) ? y - rect->top + lineHeight : textHeight;
  DCPainter p(*d, true);
  if (!p.Active()) return result;
  if (!(format & DT_NOCLIP)) p->setClipRect(QRect(rect->left, rect->top, width, rect->bottom - rect->top), Qt::IntersectClip);
  static const std::vector<char> kNoMarks;
  const bool showMarks = !(format & DT_HIDEPREFIX);
  for (const Line& line : lines) {
    int lw = (format & (DT_CENTER | DT_RIGHT)) ? LineWidth(font, line.text, tab) : 0;
    int x = rect->left;
    if (format & DT_CENTER) x = rect->left + (width - lw) / 2;
    else if (format & DT_RIGHT) x = rect->right - lw;
    DrawLine(*d, *p, x, y, line.text, tab, showMarks ? line.marks : kNoMarks, format & DT_PREFIXONLY);
    y += lineHeight;
  }
  return result;
}
