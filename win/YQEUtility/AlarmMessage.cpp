#include "AlarmMessage.h"

// The alarm texts (string ids 700 to 734) are not in the string table yet: no alarm has one.
CString getAlarmMessageID(uint8_t category, uint16_t code, LANGID language) {
  (void)category;
  (void)code;
  (void)language;
  return CString();
}
