// The thread's temporary objects for handles the framework did not create.
#pragma once

// The object of `map` for `handle`, made by `make` (which binds it) the first time.
template <typename Map, typename Handle, typename Make>
auto* TempObject(Map& map, Handle handle, Make make) {
  auto [it, added] = map.try_emplace(handle, nullptr);
  if (added) it->second = make();
  return it->second;
}
