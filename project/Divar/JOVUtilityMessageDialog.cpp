#include "JOVUtilityMessageDialog.h"

#include <algorithm>
#include <initializer_list>

namespace {

// One class of a table: its codes and closed ranges of codes.
struct ResultClass {
  std::initializer_list<uint32_t> codes;
  std::initializer_list<std::pair<uint32_t, uint32_t>> ranges = {};
};

int classify(std::initializer_list<ResultClass> table, uint32_t result) {
  int number = 0;
  for (const ResultClass& entry : table) {
    if (std::find(entry.codes.begin(), entry.codes.end(), result) != entry.codes.end()) return number;
    for (const auto& [first, last] : entry.ranges) {
      if (result >= first && result <= last) return number;
    }
    ++number;
  }
  return number;
}

}  // namespace

int classifyFormatResult(uint32_t result) {
  return classify({{{0x000000}},
                   {{0x010001, 0x010002, 0x120100, 0x120200, 0x120500, 0x120600, 0x120800, 0x121100, 0x130200,
                     0x130300, 0x150100, 0x150200, 0xFF0001, 0xFF0002}},
                   {{0x110100, 0x120300, 0x120400, 0x120900, 0x210006, 0x210008, 0x210009, 0x21000A}},
                   {{0x130100, 0x210007}},
                   {{0x140200, 0x210001, 0x210004, 0x21000B, 0x21000C, 0x21000D, 0x21000F, 0x220001}},
                   {{0x220002}},
                   {{0x220003}},
                   {{0x1000002}},
                   {{0x210010, 0x220006, 0x1000003}},
                   {{0x1000001}}},
                  result);
}

int classifyFinalizeResult(uint32_t result) {
  return classify({{{0x000000}},
                   {{0x010001, 0x010002, 0x120100, 0x120200, 0x120500, 0x120600, 0x120800, 0x130200, 0x130300,
                     0x150100, 0x150200, 0xFF0001, 0xFF0002, 0xFF0003}},
                   {{0x110100, 0x110400, 0x110A00, 0x110A02, 0x110D00, 0x110F00, 0x111000, 0x111300, 0x120300,
                     0x120400, 0x120900, 0x120A00, 0x150300, 0x150401, 0x150402, 0x210006, 0x210008, 0x210009,
                     0x21000A, 0x220005, 0x230001},
                    {{0x230101, 0x230104}, {0x230201, 0x230207}}},
                   {{0x110500, 0x110600, 0x110800}},
                   {{0x130100, 0x210007}},
                   {{0x111520, 0x140200, 0x210001, 0x210004, 0x21000B, 0x21000C, 0x21000D, 0x21000F, 0x220001}},
                   {{0x220002}},
                   {{0x220003}},
                   {{0x3000002}},
                   {{0x210010}},
                   {{0x3000001}},
                   {{0x122700}}},
                  result);
}

JOVUtilityMessageDialog::JOVUtilityMessageDialog()
    : messages{
          tr("An internal error occurred during processing.\n"),
          tr("Inaccessible to the media.\nThe media may be damaged, or the management area of the disc is not "
             "written correctly.\n"),
          tr("This is not an Velarion Drive.\nThis software cannot handle this drive."),
          tr("No cartridge is injected.\nInject a cartridge."),
          tr("Recording is inhibited."),
          tr("Format completed."),
          tr("Unable to perform formatting.\nAnother program is using a file on the volume. Terminate that "
             "program, and then try again formatting."),
          tr("Formatting incompleted.\nCheck that the drive is connected properly, and is turned on."),
          tr("Reinject the cartridge, and then try again formatting."),
          tr("Formatting incompleted.\nFormatting is discontinued due to an error. "),
          tr("Format"),
          tr("Finalization completed. "),
          tr("Inaccessible to the media.\nReinject the cartridge, and then try again finalizing."),
          tr("Unable to perform finalizing.\nAnother program is using a file on the volume.\nTerminate that "
             "program, and then try again finalizing."),
          tr("Finalizing incompleted.\nCheck that the drive is connected properly, and is turned on."),
          tr("Reinject the cartridge, and then try again finalizing."),
          tr("Finalizing incompleted.\nFinalizing is discontinued due to an error. "),
          tr("Finalize"),
          tr("Finalizing incompleted.\nReinject the cartridge, and then try again finalizing."),
          tr("Error Code"),
      } {
  setStandardButtons(QMessageBox::Close);
}

void JOVUtilityMessageDialog::present(int resultClass, const QString& message, uint32_t result,
                                      const QString& title) {
  setWindowTitle(title);
  if (resultClass == 0) {
    setText(message);
    return;
  }
  QString text = message;
  if (!text.isEmpty()) text += u'\n';
  // The code as "0x%08lX": at least eight upper-case hexadecimal digits.
  const QString code = QString::number(result, 16).toUpper().rightJustified(8, u'0');
  text += QStringLiteral("(%1 : 0x%2)").arg(messages[19], code);
  setText(text);
  setIcon(resultClass == 1 ? QMessageBox::Critical : QMessageBox::Warning);
}

JOVUtilityMessageDialog_Format::JOVUtilityMessageDialog_Format(uint32_t result) {
  // The message of each format class; the last class has none.
  static constexpr int kMessage[] = {5, 0, 1, 6, 7, 2, 3, 8, 9, 4};
  const int resultClass = classifyFormatResult(result);
  present(resultClass, resultClass < 10 ? messages[kMessage[resultClass]] : QString(), result, messages[10]);
}

JOVUtilityMessageDialog_Finalize::JOVUtilityMessageDialog_Finalize(uint32_t result) {
  static constexpr int kMessage[] = {11, 0, 1, 12, 13, 14, 2, 3, 15, 16, 4, 18};
  const int resultClass = classifyFinalizeResult(result);
  present(resultClass, resultClass < 12 ? messages[kMessage[resultClass]] : QString(), result, messages[17]);
}
