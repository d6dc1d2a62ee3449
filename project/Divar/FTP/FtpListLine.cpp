// The fields of a listing line (see FtpListLine.h).
#include "FtpListLine.h"

#include <QStringDecoder>

#include <boost/regex.hpp>

#include <string>

namespace {

// Both forms are matched from the start of the line only (match_continuous): "^" would also match
// after a carriage return inside the line. The last group is the run of blanks before the name.
//
// Unix: permission text, link count, owner, group (some servers leave it out), size, month, day,
// then the time of day or the year.
const boost::regex kUnix(
    R"(([a-zA-Z\-]{10})\s+\d+\s+\S+\s+(?:\S+\s+)?(\d+)\s+(\S+)\s+(\d{1,2})\s+(?:(\d{2}:\d{2})|(\d{4}))(\s+))");
// MS-DOS: date, time with AM or PM, then a size or another field such as "<DIR>".
const boost::regex kDos(R"((\d{2}-\d{2}-\d{2})\s+(\d{2}:\d{2}[A|P|a|p][M|m])\s+(\S+)(\s+))");

QString text(const boost::smatch& match, int index) { return QString::fromUtf8(match[index].str()); }

bool allDigits(const QString& value) {
  for (QChar c : value) {
    if (c < u'0' || c > u'9') return false;
  }
  return !value.isEmpty();
}

// The name after one separating blank: the blanks after it belong to the name.
QString afterOneBlank(const boost::smatch& match, int blanks) {
  return text(match, blanks).mid(1) + QString::fromUtf8(match.suffix().str());
}

}  // namespace

bool FtpListLine::decode(const std::string& bytes, QString& line) {
  // Stateless, and a byte order mark is kept: the text is the line's bytes and nothing else.
  QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
  line = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return !decoder.hasError();
}

FtpListLine::Shape FtpListLine::parse(const QString& line, FtpListLine& fields) {
  const std::string bytes = line.toStdString();
  boost::smatch match;
  if (boost::regex_search(bytes, match, kUnix, boost::match_continuous)) {
    fields.permissions = text(match, 1);
    fields.size = text(match, 2);
    fields.month = text(match, 3);
    fields.day = text(match, 4);
    fields.form = match[5].matched ? Form::UnixTime : Form::UnixYear;
    fields.time = text(match, 5);
    fields.year = text(match, 6);
    fields.name = afterOneBlank(match, 7);
    return Shape::Entry;
  }
  if (boost::regex_search(bytes, match, kDos, boost::match_continuous)) {
    fields.date = text(match, 1);
    fields.time = text(match, 2);
    const QString third = text(match, 3);
    if (allDigits(third)) {
      fields.form = Form::DosSize;
      fields.size = third;
      fields.name = afterOneBlank(match, 4);
    } else {
      fields.form = Form::DosOther;
      fields.third = third;
      fields.name = QString::fromUtf8(match.suffix().str());
    }
    return Shape::Entry;
  }
  const QString trimmed = line.trimmed();
  if (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("total "))) return Shape::NoEntry;
  return Shape::Unfit;
}

bool FtpListLine::isFolder() const {
  if (isUnix()) return permissions.startsWith(u'd');
  return form == Form::DosOther && third == QLatin1String("<DIR>");
}
