// The library's fonts: the language's default face, point sizes for the screen, and eleven shared
// default fonts that every skinned window draws its text with.
#pragma once

#include "ui/mfc.h"
#include "ui/mfc_util.h"

class CKxUIFont : public CFont {
 public:
  enum FontType {
    FONT_DEFAULT = 0,  // default face, 9 points (also 3 and 10)
    FONT_ARIAL = 1,    // "Arial", 9 points (also 4)
    FONT_LARGE = 2,    // default face, 11 points (also 7)
    FONT_3 = 3,
    FONT_4 = 4,
    FONT_MEDIUM = 5,       // default face, 10 points
    FONT_ARIAL_FIXED = 6,  // "Arial", 9 points, fixed pitch
    FONT_7 = 7,
    FONT_ARIAL_LARGE = 8,  // "Arial", 11 points
    FONT_MEDIUM_BOLD = 9,  // default face, 10 points, bold
    FONT_10 = 10,
  };
  // The process's language: decided once, by the first CKxUIFont constructed.
  enum Language { LANGUAGE_WESTERN = 0, LANGUAGE_JAPANESE = 1, LANGUAGE_CHINESE = 2, LANGUAGE_UNKNOWN = 3 };

  CKxUIFont();
  // The language's default face at `points`, with `weight` when it is 0 or more.
  BOOL CreateSystemFont(long points, long weight);
  // The font of a type; FALSE for a type above 10.
  BOOL CreateFontW(FontType type);
  static void GetDefaultLogFont(Language language, LOGFONTW& lf, long points, long weight);
  // The shared font of a type, made on first use; null for a type above 10.
  static CFont* GetDefaultFont(FontType type);
  static Language GetLanguage() { return m_language; }

 private:
  static long CalcFontHeight(HDC dc, int points);
  static CKxUIFont m_defaultFonts[11];
  static Language m_language;
};
