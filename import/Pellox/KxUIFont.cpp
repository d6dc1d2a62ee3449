// The library's fonts (see KxUIFont.h).
#include "KxUIFont.h"

#include <algorithm>
#include <cstring>

// Constructed before the shared fonts: the first construction reads the language.
CKxUIFont::Language CKxUIFont::m_language = CKxUIFont::LANGUAGE_UNKNOWN;
CKxUIFont CKxUIFont::m_defaultFonts[11];

namespace {

void SetFace(LOGFONTW& lf, const char16_t* face) {
  std::fill(std::begin(lf.lfFaceName), std::end(lf.lfFaceName), u'\0');
  std::copy_n(face, std::min<size_t>(std::char_traits<char16_t>::length(face), LF_FACESIZE - 1), lf.lfFaceName);
}

}  // namespace

CKxUIFont::CKxUIFont() {
  if (m_language != LANGUAGE_UNKNOWN) return;
  switch (PRIMARYLANGID(GetUserDefaultUILanguage())) {
    case LANG_JAPANESE: m_language = LANGUAGE_JAPANESE; break;
    case LANG_CHINESE: m_language = LANGUAGE_CHINESE; break;
    default: m_language = LANGUAGE_WESTERN; break;
  }
}

long CKxUIFont::CalcFontHeight(HDC dc, int points) {
  POINT p[2] = {{0, points * GetDeviceCaps(dc, LOGPIXELSY) * 10 / 720}, {0, 0}};
  DPtoLP(dc, p, 2);
  return -std::abs(p[0].y - p[1].y);
}

void CKxUIFont::GetDefaultLogFont(Language language, LOGFONTW& lf, long points, long weight) {
  HDC dc = GetDC(nullptr);
  if (!dc) return;
  lf = LOGFONTW{};
  lf.lfQuality = ANTIALIASED_QUALITY;
  if (language == LANGUAGE_WESTERN) {
    SetFace(lf, u"Arial");
    lf.lfCharSet = ANSI_CHARSET;
    lf.lfPitchAndFamily = FF_SWISS;
  } else if (language == LANGUAGE_JAPANESE) {
    SetFace(lf, u"MS UI Gothic");
    lf.lfCharSet = SHIFTJIS_CHARSET;
  } else {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = 500;  // the form without the padded border
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0);
    lf = metrics.lfMessageFont;
  }
  lf.lfHeight = CalcFontHeight(dc, points < 0 ? 9 : int(points));
  if (weight >= 0) lf.lfWeight = weight;
  ReleaseDC(nullptr, dc);
}

BOOL CKxUIFont::CreateSystemFont(long points, long weight) {
  DeleteObject();
  LOGFONTW lf{};
  GetDefaultLogFont(m_language, lf, points, weight);
  return CreateFontIndirect(&lf);
}

BOOL CKxUIFont::CreateFontW(FontType type) {
  DeleteObject();
  if (type > FONT_10) return FALSE;
  LOGFONTW lf{};
  switch (type) {
    case FONT_ARIAL:
    case FONT_4:
    case FONT_ARIAL_FIXED:
    case FONT_ARIAL_LARGE:
      // Arial whatever the language.
      GetDefaultLogFont(LANGUAGE_WESTERN, lf, type == FONT_ARIAL_LARGE ? 11 : 9, FW_NORMAL);
      if (type == FONT_ARIAL_FIXED) lf.lfPitchAndFamily = FF_SWISS | FIXED_PITCH;
      break;
    case FONT_LARGE:
    case FONT_7:
      GetDefaultLogFont(m_language, lf, 11, FW_NORMAL);
      break;
    case FONT_MEDIUM:
      GetDefaultLogFont(m_language, lf, 10, FW_NORMAL);
      break;
    case FONT_MEDIUM_BOLD:
      GetDefaultLogFont(m_language, lf, 10, FW_BOLD);
      break;
    default:
      GetDefaultLogFont(m_language, lf, 9, FW_NORMAL);
      break;
  }
  return CreateFontIndirect(&lf);
}

CFont* CKxUIFont::GetDefaultFont(FontType type) {
  if (type > FONT_10) return nullptr;
  CKxUIFont& font = m_defaultFonts[type];
  if (!font.m_hObject) font.CreateFontW(type);
  return &font;
}
