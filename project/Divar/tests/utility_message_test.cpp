// The result messages of a format and a finalize: the two classification tables, and the text, icon
// and title each code gets.
#include <gtest/gtest.h>

#include "JOVUtilityMessageDialog.h"

namespace divar_testing {
namespace {

TEST(UtilityResultClass, FormatAndFinalizeTables) {
  struct Case {
    uint32_t code;
    int format;
    int finalize;
  };
  // Codes of every class, the ends of the finalize ranges, and the codes the two tables disagree on.
  const Case cases[] = {
      {0x000000, 0, 0},    {0x010001, 1, 1},    {0x121100, 1, 12},   {0xFF0003, 10, 1},   {0xFF0002, 1, 1},
      {0x110100, 2, 2},    {0x110400, 10, 2},   {0x120A00, 10, 2},   {0x150402, 10, 2},   {0x220005, 10, 2},
      {0x230001, 10, 2},   {0x230100, 10, 12},  {0x230101, 10, 2},   {0x230104, 10, 2},   {0x230105, 10, 12},
      {0x230201, 10, 2},   {0x230207, 10, 2},   {0x230208, 10, 12},  {0x110500, 10, 3},   {0x130100, 3, 4},
      {0x210007, 3, 4},    {0x140200, 4, 5},    {0x111520, 10, 5},   {0x220001, 4, 5},    {0x220002, 5, 6},
      {0x220003, 6, 7},    {0x1000002, 7, 12},  {0x3000002, 10, 8},  {0x210010, 8, 9},    {0x220006, 8, 12},
      {0x1000003, 8, 12},  {0x1000001, 9, 12},  {0x3000001, 10, 10}, {0x122700, 10, 11},  {7, 10, 12},
      {0xFFFFFFFF, 10, 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classifyFormatResult(c.code), c.format) << std::hex << c.code;
    EXPECT_EQ(classifyFinalizeResult(c.code), c.finalize) << std::hex << c.code;
  }
}

TEST(UtilityResultMessage, TextIconAndTitleOfACode) {
  struct Case {
    bool format;
    uint32_t code;
    QString text;
    QMessageBox::Icon icon;
  };
  const Case cases[] = {
      {true, 0, "Format completed.", QMessageBox::NoIcon},
      {true, 0x1000001, "Recording is inhibited.\n(Error Code : 0x01000001)", QMessageBox::Warning},
      {false, 0, "Finalization completed. ", QMessageBox::NoIcon},
      {false, 7, "(Error Code : 0x00000007)", QMessageBox::Warning},
      {false, 0x120100, "An internal error occurred during processing.\n\n(Error Code : 0x00120100)",
       QMessageBox::Critical},
      {true, 0x21000A,
       "Inaccessible to the media.\nThe media may be damaged, or the management area of the disc is not written "
       "correctly.\n\n(Error Code : 0x0021000A)",
       QMessageBox::Warning},
      {false, 0x210010, "Finalizing incompleted.\nFinalizing is discontinued due to an error. \n(Error Code : 0x00210010)",
       QMessageBox::Warning},
      {false, 0xDEADBEEF, "(Error Code : 0xDEADBEEF)", QMessageBox::Warning},
  };
  for (const Case& c : cases) {
    std::unique_ptr<JOVUtilityMessageDialog> box;
    if (c.format) {
      box = std::make_unique<JOVUtilityMessageDialog_Format>(c.code);
    } else {
      box = std::make_unique<JOVUtilityMessageDialog_Finalize>(c.code);
    }
    EXPECT_EQ(box->text(), c.text) << std::hex << c.code;
    EXPECT_EQ(box->icon(), c.icon) << std::hex << c.code;
    EXPECT_EQ(box->windowTitle(), c.format ? "Format" : "Finalize");
    EXPECT_EQ(box->standardButtons(), QMessageBox::Close);
  }
}

}  // namespace
}  // namespace divar_testing
