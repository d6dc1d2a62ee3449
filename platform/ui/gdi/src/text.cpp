// Fonts and text output.
//
// A LOGFONT becomes a QFont on fontconfig's fonts. Faces the programs name map, in one table, to
// installed fonts with the same metrics (Liberation for the Microsoft core faces, IPA Gothic for the
// Japanese UI face), so that text measures as the layouts expect. Heights follow the LOGFONT rule:
// negative is the character (em) height, positive the cell height, zero a default. Text is drawn
// without kerning, so that a string's extent is the sum of its parts' extents, and without
// sub-pixel colour, so that it looks the same on every surface.
#include <QHash>
#include <atomic>
#include <cmath>
#include <unordered_map>

#include "base/text.h"
#include "objects.h"

namespace jov::gdi {

namespace {

struct FaceMapping {
  const char16_t* face;
  const char* family;
};

// Faces are compared without case, as Windows matches them.
constexpr FaceMapping kFaceMap[] = {
    {u"Arial", "Liberation Sans"},
    {u"MS Sans Serif", "Liberation Sans"},
    {u"Microsoft Sans Serif", "Liberation Sans"},
    {u"MS Shell Dlg", "Liberation Sans"},
    {u"MS Shell Dlg 2", "Liberation Sans"},
    {u"System", "Liberation Sans"},
    {u"Tahoma", "Liberation Sans"},
    {u"Times New Roman", "Liberation Serif"},
    {u"Courier New", "Liberation Mono"},
    {u"MS UI Gothic", "IPAPGothic"},
    {u"MS PGothic", "IPAPGothic"},
    {u"MS Gothic", "IPAGothic"},
};

constexpr int kDefaultCellHeight = 16;

}  // namespace

namespace {

QString MappedFamily(const LOGFONTW& lf) {
  size_t n = 0;
  while (n < LF_FACESIZE && lf.lfFaceName[n]) ++n;
  QString face = QString::fromUtf16(lf.lfFaceName, qsizetype(n));
  for (const auto& m : kFaceMap)
    if (face.compare(QString::fromUtf16(m.face), Qt::CaseInsensitive) == 0) return QString::fromLatin1(m.family);
  if (!face.isEmpty()) return face;
  if (lf.lfCharSet == SHIFTJIS_CHARSET) return QStringLiteral("IPAPGothic");
  if ((lf.lfPitchAndFamily & 0xF0) == FF_ROMAN) return QStringLiteral("Liberation Serif");
  if ((lf.lfPitchAndFamily & 0xF0) == FF_MODERN || (lf.lfPitchAndFamily & 3) == FIXED_PITCH)
    return QStringLiteral("Liberation Mono");
  return QStringLiteral("Liberation Sans");
}

}  // namespace

QFont QtFont(const LOGFONTW& lf) {
  EnsureGuiApplication();
  QFont font(MappedFamily(lf));
  // Japanese text in a western face falls back to the Japanese face.
  font.setFamilies({MappedFamily(lf), QStringLiteral("IPAPGothic")});
  font.setWeight(QFont::Weight(std::clamp<LONG>(lf.lfWeight == FW_DONTCARE ? FW_NORMAL : lf.lfWeight, 1, 1000)));
  font.setItalic(lf.lfItalic);
  font.setUnderline(lf.lfUnderline);
  font.setStrikeOut(lf.lfStrikeOut);
  font.setKerning(false);
  font.setStyleStrategy(QFont::StyleStrategy(
      (lf.lfQuality == NONANTIALIASED_QUALITY ? QFont::NoAntialias : QFont::PreferAntialias) | QFont::NoSubpixelAntialias));
  font.setHintingPreference(QFont::PreferFullHinting);
  LONG height = lf.lfHeight;
  int pixels;
  if (height < 0) {
    pixels = -height;
  } else {
    // A cell height: scale the em so that ascent plus descent comes to it.
    if (height == 0) height = kDefaultCellHeight;
    QFont probe = font;
    probe.setPixelSize(1000);
    QFontMetricsF m(probe);
    pixels = int(std::lround(height * 1000.0 / (m.ascent() + m.descent())));
  }
  font.setPixelSize(std::max(pixels, 1));
  return font;
}

Font::Rendering::Rendering(const LOGFONTW& lf) : face(QtFont(lf)), metrics(face) {}

Font::Font(const LOGFONTW& lf) : Object(Kind::Font), logFont(lf), own_(lf), owner_(std::this_thread::get_id()) {
  static std::atomic<uint64_t> serials{0};
  serial_ = ++serials;
}

const Font::Rendering& Font::Local() const {
  if (std::this_thread::get_id() == owner_) return own_;
  thread_local std::unordered_map<uint64_t, std::unique_ptr<Rendering>> copies;
  auto& copy = copies[serial_];
  if (!copy) copy = std::make_unique<Rendering>(logFont);
  return *copy;
}

namespace {

QString Q(std::u16string_view text) { return QString::fromUtf16(text.data(), qsizetype(text.size())); }

}  // namespace

int Font::Advance(std::u16string_view run) const {
  auto& known = Local().advances;
  if (auto it = known.find(run); it != known.end()) return it->second;
  if (known.size() >= 4096) known.clear();  // a bound for programs that draw ever new texts
  const int width = Metrics().horizontalAdvance(Q(run));
  known.emplace(run, width);
  return width;
}

namespace {

// Calls `segment(offset, text)` for the runs between tabs and returns the line's width.
template <typename F>
int WalkLine(const Font& font, std::u16string_view text, int tabWidth, F segment) {
  int x = 0;
  size_t start = 0;
  while (true) {
    size_t tab = tabWidth > 0 ? text.find(u'\t', start) : std::u16string_view::npos;
    std::u16string_view run = text.substr(start, tab == std::u16string_view::npos ? std::u16string_view::npos : tab - start);
    if (!run.empty()) {
      segment(x, run);
      x += font.Advance(run);
    }
    if (tab == std::u16string_view::npos) return x;
    x = (x / tabWidth + 1) * tabWidth;
    start = tab + 1;
  }
}

}  // namespace

int LineWidth(const Font& font, std::u16string_view text, int tabWidth) {
  return WalkLine(font, text, tabWidth, [](int, std::u16string_view) {});
}

void DrawLine(DC& dc, QPainter& painter, int x, int y, std::u16string_view text, int tabWidth,
              const std::vector<char>& marks, bool onlyMarks) {
  const Font& font = *dc.state.font;
  const QFontMetrics& m = font.Metrics();
  const QColor color = QtColor(dc.state.textColor);
  if (dc.state.bkMode == OPAQUE && !onlyMarks)
    painter.fillRect(QRect(x, y, LineWidth(font, text, tabWidth), m.ascent() + m.descent()), QtColor(dc.state.bkColor));
  painter.setFont(font.Face());
  painter.setPen(color);
  if (!onlyMarks)
    WalkLine(font, text, tabWidth, [&](int offset, std::u16string_view run) {
      painter.drawText(QPoint(x + offset, y + m.ascent()), Q(run));
    });
  for (size_t i = 0; i < marks.size() && i < text.size(); ++i) {
    if (!marks[i]) continue;
    int from = LineWidth(font, text.substr(0, i), tabWidth);
    int to = LineWidth(font, text.substr(0, i + 1), tabWidth);
    painter.fillRect(QRect(x + from, y + m.ascent() + std::max(m.underlinePos(), 1), to - from, std::max(m.lineWidth(), 1)), color);
  }
}

}  // namespace jov::gdi

using namespace jov::gdi;

HFONT CreateFontIndirectW(const LOGFONTW* font) {
  if (!font) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return static_cast<HFONT>(Insert(std::make_shared<Font>(*font)));
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCWSTR faceName) {
  LOGFONTW lf{height, width, escapement, orientation, weight, BYTE(italic), BYTE(underline), BYTE(strikeOut),
              BYTE(charSet), BYTE(outPrecision), BYTE(clipPrecision), BYTE(quality), BYTE(pitchAndFamily), {}};
  if (faceName) {
    size_t n = std::char_traits<char16_t>::length(faceName);
    if (n >= LF_FACESIZE) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    std::char_traits<char16_t>::copy(lf.lfFaceName, faceName, n);
  }
  return CreateFontIndirectW(&lf);
}

namespace {

std::u16string_view TextOf(LPCWSTR text, int count) {
  if (!text) return {};
  return std::u16string_view(text, count < 0 ? std::char_traits<char16_t>::length(text) : size_t(count));
}

BOOL Output(HDC dc, int x, int y, UINT options, const RECT* rect, std::u16string_view text) {
  auto d = GetDC(dc);
  if (!d) return FALSE;
  DCState& s = d->state;
  const Font& font = *s.font;
  const QFontMetrics& m = font.Metrics();
  if (s.textAlign & TA_UPDATECP) {
    x = s.position.x;
    y = s.position.y;
  }
  const int width = LineWidth(font, text, 0);
  switch (s.textAlign & TA_CENTER) {
    case TA_RIGHT: x -= width; break;
    case TA_CENTER: x -= width / 2; break;
  }
  if ((s.textAlign & TA_BASELINE) == TA_BASELINE) y -= m.ascent();
  else if (s.textAlign & TA_BOTTOM) y -= m.ascent() + m.descent();
  if (s.textAlign & TA_UPDATECP) s.position.x = (s.textAlign & TA_CENTER) == TA_RIGHT ? x : x + width;
  QRect r;
  if (rect) r = QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  // The opaque rectangle is an exact fill (programs fill solid rectangles this way).
  if (rect && (options & ETO_OPAQUE) && d->Target())
    FillSurface(*d->Target(), QRegion(r.translated(d->ToSurface(0, 0))) & d->DrawArea(), Pixel(s.bkColor));
  if (text.empty()) return TRUE;
  DCPainter p(*d, true);
  if (!p.Active()) return TRUE;
  if (rect && (options & ETO_CLIPPED)) p->setClipRect(r, Qt::IntersectClip);
  DrawLine(*d, *p, x, y, text, 0, {}, false);
  return TRUE;
}

}  // namespace

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
  if (count < 0 || (count > 0 && !text)) return GetDC(dc) ? Fail(ERROR_INVALID_PARAMETER) : FALSE;
  return Output(dc, x, y, 0, nullptr, TextOf(text, count));
}

BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const INT* dx) {
  if (count > 0 && !text) return GetDC(dc) ? Fail(ERROR_INVALID_PARAMETER) : FALSE;
  return Output(dc, x, y, options, rect, TextOf(text, int(count)));
}

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size) {
  auto d = GetDC(dc);
  if (!d) return FALSE;
  if (!size || count < 0 || (count > 0 && !text)) return Fail(ERROR_INVALID_PARAMETER);
  const Font& font = *d->state.font;
  size->cx = LineWidth(font, TextOf(text, count), 0);
  size->cy = font.Metrics().ascent() + font.Metrics().descent();
  return TRUE;
}

DWORD GetTabbedTextExtentW(HDC dc, LPCWSTR text, int count, int tabPositions, const INT* tabStops) {
  auto d = GetDC(dc);
  if (!d || count < 0 || (count > 0 && !text)) return 0;
  const Font& font = *d->state.font;
  std::u16string_view s = TextOf(text, count);
  int width;
  if (tabPositions <= 1) {
    int tab = tabPositions == 1 && tabStops ? tabStops[0] : 8 * font.Metrics().averageCharWidth();
    width = LineWidth(font, s, std::max(tab, 1));
  } else {
    // Explicit tab stops; past the last one a tab advances by one character width.
    width = 0;
    size_t start = 0;
    while (true) {
      size_t tab = s.find(u'\t', start);
      width += font.Advance(s.substr(start, tab == s.npos ? s.npos : tab - start));
      if (tab == s.npos) break;
      int next = -1;
      for (int i = 0; i < tabPositions && tabStops; ++i)
        if (tabStops[i] > width) {
          next = tabStops[i];
          break;
        }
      width = next >= 0 ? next : width + font.Metrics().averageCharWidth();
      start = tab + 1;
    }
  }
  const int height = font.Metrics().ascent() + font.Metrics().descent();
  return DWORD(std::min(width, 0xFFFF)) | (DWORD(height) << 16);
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics) {
  auto d = GetDC(dc);
  if (!d) return FALSE;
  if (!metrics) return Fail(ERROR_INVALID_PARAMETER);
  const Font& font = *d->state.font;
  const QFontMetrics& m = font.Metrics();
  const LOGFONTW& lf = font.logFont;
  TEXTMETRICW tm{};
  tm.tmAscent = m.ascent();
  tm.tmDescent = m.descent();
  tm.tmHeight = tm.tmAscent + tm.tmDescent;
  tm.tmInternalLeading = std::max<LONG>(tm.tmHeight - font.Face().pixelSize(), 0);
  tm.tmExternalLeading = std::max(m.leading(), 0);
  tm.tmAveCharWidth = m.averageCharWidth();
  tm.tmMaxCharWidth = m.maxWidth();
  tm.tmWeight = lf.lfWeight == FW_DONTCARE ? FW_NORMAL : lf.lfWeight;
  tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = 96;
  tm.tmFirstChar = 0x20;
  tm.tmLastChar = 0xFFFC;
  tm.tmDefaultChar = 0x1F;
  tm.tmBreakChar = 0x20;
  tm.tmItalic = lf.lfItalic;
  tm.tmUnderlined = lf.lfUnderline;
  tm.tmStruckOut = lf.lfStrikeOut;
  // The low bit set means a variable pitch; TrueType and vector outlines.
  const bool fixed = QFontInfo(font.Face()).fixedPitch();
  tm.tmPitchAndFamily = BYTE((fixed ? 0 : 1) | 0x02 | 0x04 | (lf.lfPitchAndFamily & 0xF0));
  tm.tmCharSet = lf.lfCharSet;
  *metrics = tm;
  return TRUE;
}

int GetTextFaceW(HDC dc, int count, LPWSTR face) {
  auto d = GetDC(dc);
  if (!d) return 0;
  const LOGFONTW& lf = d->state.font->logFont;
  size_t n = 0;
  while (n < LF_FACESIZE && lf.lfFaceName[n]) ++n;
  if (!face) return int(n + 1);
  if (count <= 0) return Fail(ERROR_INVALID_PARAMETER);
  size_t copied = std::min(n, size_t(count - 1));
  std::char_traits<char16_t>::copy(face, lf.lfFaceName, copied);
  face[copied] = 0;
  return int(copied);
}
