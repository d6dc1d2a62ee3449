#include "SizeText.h"

namespace {

struct Unit {
  const char* name;
  double divisor;
};
constexpr Unit kUnits[] = {{"KB", 1024.0}, {"MB", 1048576.0}, {"GB", 1073741824.0}, {"TB", 1099511627776.0}};

}  // namespace

QString makeSizeText(uint64_t size, bool withBytes) { return makeSizeTextEx(size, withBytes, 2, true); }

QString makeSizeTextEx(uint64_t size, bool withBytes, unsigned decimals, bool spaceBeforeUnit) {
  QString pattern = QStringLiteral("%1");
  if (spaceBeforeUnit) pattern += u' ';
  pattern += QStringLiteral("%2");
  if (withBytes) pattern += QStringLiteral(" (%3 bytes)");

  const double bytes = static_cast<double>(size);
  const Unit* unit = &kUnits[3];
  double value = bytes / unit->divisor;
  for (const Unit& candidate : kUnits) {
    const double quotient = bytes / candidate.divisor;
    if (quotient < 1000.0) {
      unit = &candidate;
      value = quotient;
      break;
    }
  }
  if (decimals > 0) {
    double power = 1.0;
    for (unsigned i = 0; i < decimals; ++i) power *= 10.0;
    value = static_cast<double>(static_cast<uint64_t>(value * power)) / power;
  }
  QString text = pattern.arg(value, 0, 'f', static_cast<int>(decimals)).arg(QLatin1String(unit->name));
  if (withBytes) text = text.arg(size);
  return text;
}
