// The Divar's display texts: sizes, characters, drive names, hexadecimal and the two date layouts.
#include <gtest/gtest.h>

#include "JOVDisplayText.h"
#include "JOVDriveObjectProxy.h"

namespace {

TEST(DisplayText, SizeTexts) {
  struct Case {
    uint64_t size;
    const char* text;
  };
  const Case cases[] = {
      {0, "0.00 KB"},         {1, "0.00 KB"},
      {999, "0.97 KB"},       {1000, "0.97 KB"},
      {1023, "0.99 KB"},      {1024, "1.00 KB"},
      {1535, "1.49 KB"},      {1536, "1.50 KB"},
      {1023999, "999.99 KB"}, {1024000, "0.97 MB"},
      {1048064, "0.99 MB"},   {1048575, "0.99 MB"},
      {5368709120ull, "5.00 GB"}, {18446744073709551615ull, "16777216.00 TB"},
  };
  for (const Case& c : cases) EXPECT_EQ(makeSizeText(c.size, false), c.text) << c.size;
  EXPECT_EQ(makeSizeText(1536, true), "1.50 KB (1536 bytes)");
  EXPECT_EQ(makeSizeText(18446744073709551615ull, true), "16777216.00 TB (18446744073709551615 bytes)");
  EXPECT_EQ(makeSizeTextEx(1610612736, false, 1, false), "1.5GB");
  EXPECT_EQ(makeSizeTextEx(1610612736, true, 0, false), "2GB (1610612736 bytes)");
}

TEST(DisplayText, SizeTextIgnoresTheLocale) {
  const QLocale previous;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(makeSizeText(1536000, false), "1.46 MB");
  QLocale::setDefault(previous);
}

TEST(DisplayText, CharacterTexts) {
  struct Case {
    char16_t ch;
    QString text;
  };
  const Case cases[] = {
      {u'\t', "Control character(U+0009)"},
      {u'\x1f', "Control character(U+001F)"},
      {u'\x7f', "(DEL) (U+007F)"},
      {u':', ": (U+003A)"},
      {u'*', "* (U+002A)"},
      {u'\u00e9', QString::fromUtf8("\xc3\xa9 (U+00E9)")},
      {u'\u3042', QString::fromUtf8("\xe3\x81\x82 (U+3042)")},
  };
  for (const Case& c : cases) {
    const QString text = makeCharacterText(QChar(c.ch));
    EXPECT_EQ(text, c.text) << int(c.ch);
    EXPECT_FALSE(text.contains(QChar(u'\0')));
  }
}

TEST(DisplayText, HexText) {
  EXPECT_EQ(toHexString(QByteArray()), "");
  EXPECT_EQ(toHexString(QByteArray::fromHex("00ff0aA0")), "00ff0aa0");
  EXPECT_EQ(toHexString(QByteArray(16, '\x5c')).size(), 32);
}

class NamedDrive : public JOVDriveObjectProxy {
 public:
  NamedDrive(std::u16string root, std::u16string label) : root_(std::move(root)), label_(std::move(label)) {}
  std::u16string getDriveRoot() const override { return root_; }
  std::u16string getVolumeLabel() const override { return label_; }

 private:
  std::u16string root_, label_;
};

TEST(DisplayText, DriveNames) {
  QString text = "kept";
  getJOVDriveDisplayName(std::make_shared<NamedDrive>(u"E:/", u"ARCHIVE"), text);
  EXPECT_EQ(text, "ARCHIVE (E:/)");
  getJOVDriveDisplayName(std::make_shared<NamedDrive>(u"E:/", u""), text);
  EXPECT_EQ(text, " (E:/)");
  text = "kept";
  getJOVDriveDisplayName(std::make_shared<NamedDrive>(u"", u"ARCHIVE"), text);
  EXPECT_EQ(text, "kept");
  formatJOVDriveDisplayName(std::make_shared<JOVDriveObjectProxy>(), text, u"X");
  EXPECT_EQ(text, "kept");
}

TEST(DisplayText, DateLayoutsByLocaleGroup) {
  struct Case {
    QLocale locale;
    const char* layout;
  };
  const Case cases[] = {
      {QLocale(QLocale::Japanese, QLocale::Japan), "yyyy/MM/dd"},
      {QLocale(QLocale::Chinese, QLocale::Taiwan), "yyyy/MM/dd"},
      {QLocale(QLocale::Chinese, QLocale::China), "yyyy/MM/dd"},
      {QLocale(QLocale::Korean, QLocale::SouthKorea), "yyyy/MM/dd"},
      {QLocale(QLocale::English, QLocale::UnitedStates), "MM/dd/yyyy"},
      {QLocale(QLocale::German, QLocale::Germany), "MM/dd/yyyy"},
  };
  const QDateTime when(QDate(2024, 3, 31), QTime(7, 5, 9));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString());
    EXPECT_EQ(shortDateFormatOf(c.locale), c.layout);
    QString text;
    dateTimeToLocaleDisplayString(c.locale, when, text);
    EXPECT_EQ(text, when.toString(QString(c.layout) + " hh:mm:ss"));
  }
  QString text = "kept";
  dateTimeToLocaleDisplayString(QLocale::c(), QDateTime(), text);
  dateTimeToDisplayString(QDateTime(), text);
  dateToLocaleString(QDate(), text);
  EXPECT_EQ(text, "kept");
}

TEST(DisplayText, DateConversion) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  const QLocale japanese(QLocale::Japanese, QLocale::Japan);
  QString out;
  convertDateFormat(english, japanese, "03/31/2024", out);
  EXPECT_EQ(out, "2024/03/31");
  convertDateFormat(japanese, english, "2024/03/31", out);
  EXPECT_EQ(out, "03/31/2024");
  convertDateFormat(english, japanese, "31/03/2024", out);
  EXPECT_EQ(out, "");
  convertDateFormat(english, english, "not a date", out);
  EXPECT_EQ(out, "not a date");
  EXPECT_EQ(filerSystemLocale(), filerSystemLocale());
}

}  // namespace
