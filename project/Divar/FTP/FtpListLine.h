// The fields of one line of a folder listing (LIST), in the forms the Divar reads: the Unix long
// form with a time of day or with a year, and the MS-DOS form of Windows servers with a size or
// with another third field ("<DIR>").
//
// A name is taken exactly as the server sent it, to the end of the line: an archive job copies by
// name, so a name cut short or trimmed would name another file. In the Unix form and after a DOS
// size the name starts one blank after the last fixed field (further blanks are the name's own);
// after "<DIR>" and other third fields, whose padding differs from server to server, it starts at
// the first character that is not blank. A line whose fields do not fit its form gives no name.
#pragma once

#include <QString>

#include <string>

struct FtpListLine {
  enum class Form { UnixTime, UnixYear, DosSize, DosOther };
  enum class Shape {
    Entry,    // one of the forms
    NoEntry,  // a line that describes no entry: empty, blanks only, the "total" line
    Unfit,    // any other line
  };

  Form form = Form::UnixTime;
  QString permissions;  // Unix forms: the type character and three triplets
  QString size;         // Unix forms and DosSize: the size's digits
  QString third;        // DosOther: the third field
  QString month, day;   // Unix forms
  QString time;         // UnixTime "hh:mm", DOS forms "hh:mmAM"
  QString year;         // UnixYear
  QString date;         // DOS forms "MM-dd-yy"
  QString name;

  // A received line's bytes as text; false when they are not UTF-8 (the line then names nothing).
  static bool decode(const std::string& bytes, QString& line);
  static Shape parse(const QString& line, FtpListLine& fields);
  bool isUnix() const { return form == Form::UnixTime || form == Form::UnixYear; }
  // A folder: "d" as the type character, or "<DIR>" as the DOS third field.
  bool isFolder() const;
};
