// The message shown when a format or a finalize started from the Divar ends: the drive's result code
// is sorted into a class, each class has its fixed text, and every failure ends with the code itself.
#pragma once

#include <QString>

#include <cstdint>

#include "JOVMessageBox.h"

// The class of a format's or a finalize's result code: 0 success, 1 internal error (critical), the
// others a message each; the last class (10 for a format, 12 for a finalize) has no message.
int classifyFormatResult(uint32_t result);
int classifyFinalizeResult(uint32_t result);

class JOVUtilityMessageDialog : public JOVMessageBox {
  Q_OBJECT

 public:
  JOVUtilityMessageDialog();

 protected:
  // Text, icon and title for a result: the class's message (none for success), then the code part.
  void present(int resultClass, const QString& message, uint32_t result, const QString& title);

  // The twenty texts, by key M0 to M19.
  QString messages[20];
};

class JOVUtilityMessageDialog_Format : public JOVUtilityMessageDialog {
  Q_OBJECT

 public:
  explicit JOVUtilityMessageDialog_Format(uint32_t result);
};

class JOVUtilityMessageDialog_Finalize : public JOVUtilityMessageDialog {
  Q_OBJECT

 public:
  explicit JOVUtilityMessageDialog_Finalize(uint32_t result);
};
