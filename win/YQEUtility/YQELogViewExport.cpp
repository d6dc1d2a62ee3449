// The log page's export button.
#include "YQELogView.h"

void YQELogView::OnBnClickedButtonLogExport() {}
