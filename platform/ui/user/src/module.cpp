// The built-in module that stands for USER32.
#include "ui/user.h"

namespace jov::user {

HMODULE User32Module() {
  static HMODULE module = jov::res::RegisterBuiltinModule(
      u"User32.dll", {
                         {"SetLayeredWindowAttributes", reinterpret_cast<FARPROC>(&SetLayeredWindowAttributes)},
                         {"SetScrollPos", reinterpret_cast<FARPROC>(&SetScrollPos)},
                         {"SetScrollRange", reinterpret_cast<FARPROC>(&SetScrollRange)},
                         {"SetScrollInfo", reinterpret_cast<FARPROC>(&SetScrollInfo)},
                         {"GetScrollInfo", reinterpret_cast<FARPROC>(&GetScrollInfo)},
                         {"TrackMouseEvent", reinterpret_cast<FARPROC>(&TrackMouseEvent)},
                         {"MessageBoxW", reinterpret_cast<FARPROC>(&MessageBoxW)},
                         {"ChangeWindowMessageFilter", reinterpret_cast<FARPROC>(&ChangeWindowMessageFilter)},
                     });
  return module;
}

}  // namespace jov::user
