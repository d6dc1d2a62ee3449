// The Divar's display texts: byte sizes with a unit, one character of a file name, a cartridge
// drive's name, bytes in hexadecimal and dates in the Divar's two date layouts (year first for
// Japanese in Japan, Chinese and Korean; month first elsewhere). Every function may be called from
// any thread.
#pragma once

#include <QByteArray>
#include <QChar>
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

#include "SizeText.h"

class JOVDriveObjectProxy;

// "Control character(U+0009)", "(DEL) (U+007F)", or the character itself: ": (U+003A)".
QString makeCharacterText(QChar ch);
// "<label> (<drive root>)"; `out` is kept when the drive is gone.
void getJOVDriveDisplayName(const std::shared_ptr<JOVDriveObjectProxy>& drive, QString& out);
void formatJOVDriveDisplayName(const std::shared_ptr<JOVDriveObjectProxy>& drive, QString& out,
                               const std::u16string& label);
// Two lower-case hexadecimal digits per byte.
QString toHexString(const QByteArray& bytes);

bool isYearFirstLocale(const QLocale& locale);
// "yyyy/MM/dd" or "MM/dd/yyyy".
QString shortDateFormatOf(const QLocale& locale);
// A copy of the Divar's system locale, made once from the user's interface language.
QLocale filerSystemLocale();
// The date text of one locale's layout in the other's; empty when it does not read as a date.
void convertDateFormat(const QLocale& from, const QLocale& to, const QString& text, QString& out);
// These leave `out` unchanged for an invalid value.
void dateToLocaleString(const QDate& date, QString& out);
void dateTimeToDisplayString(const QDateTime& dateTime, QString& out);
void dateTimeToLocaleDisplayString(const QLocale& locale, const QDateTime& dateTime, QString& out);
