// Window helpers shared by the Divar's dialogs.
#pragma once

#include <QWidget>

namespace JOVUtil {

// The widget's maximum size becomes the primary screen's size less one pixel each way.
void setMaximumSizeToScreen(QWidget* widget);

// Window flags of every Divar dialog: a title bar only, without system menu or buttons.
constexpr Qt::WindowFlags kTitleBarOnly = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;

}  // namespace JOVUtil

// The widgets' pictures live in their static library: registered before the first use.
void initDivarWidgetResources();
