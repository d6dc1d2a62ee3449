// The record the stand-ins (testing/stand_ins_<neighbour>.h) keep of their calls, in order, and the
// answers a test sets for them. Only state: any source of a program may include it.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

struct StandInCalls {
  static inline std::vector<std::string> calls;
  static void Add(std::string call) { calls.push_back(std::move(call)); }
  static bool Called(const std::string& call) { return std::find(calls.begin(), calls.end(), call) != calls.end(); }
};
