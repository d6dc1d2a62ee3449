// The skinned control library: every class the library exports.
#pragma once

#include "KxAPIHookHelper.h"
#include "KxDllHelper.h"
#include "KxSkinMenu.h"
#include "KxUIChildLinker.h"
#include "KxUICommonAPI.h"
#include "KxUICustomNCPainter.h"
#include "KxUIDialog.h"
#include "KxUIFont.h"
#include "KxUIImage.h"
#include "KxUIMDIFrame.h"
#include "KxUIMenuBar.h"
#include "KxUIMessageBox.h"
#include "KxUIWindowHook.h"
#include "KxUIWndPainter.h"
