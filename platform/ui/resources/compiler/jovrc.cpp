// jovrc: compiles a resource script into C++ source holding the module's resource table.
//   jovrc <script.rc> -o <table.cpp> [-I <folder>]... [-d <depfile>]
#include <fstream>
#include <iostream>

#include "rc.h"

int main(int argc, char** argv) {
  std::filesystem::path script, output, depfile;
  jov::rc::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "-o" || a == "-I" || a == "-d") && i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "-o") output = v;
      else if (a == "-I") options.includeDirs.push_back(v);
      else depfile = v;
    } else if (script.empty() && !a.empty() && a[0] != '-') {
      script = a;
    } else {
      std::cerr << "usage: jovrc <script.rc> -o <table.cpp> [-I <folder>]... [-d <depfile>]\n";
      return 2;
    }
  }
  if (script.empty() || output.empty()) {
    std::cerr << "usage: jovrc <script.rc> -o <table.cpp> [-I <folder>]... [-d <depfile>]\n";
    return 2;
  }
  jov::rc::Result result = jov::rc::CompileFile(script, options);
  if (!result.error.empty()) {
    std::cerr << result.error << "\n";
    return 1;
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << jov::rc::EmitTable(result.resources);
  if (!out) {
    std::cerr << "cannot write " << output << "\n";
    return 1;
  }
  if (!depfile.empty()) {
    std::ofstream dep(depfile, std::ios::trunc);
    dep << output.string() << ":";
    for (const auto& d : result.dependencies) {
      std::string escaped;
      for (char c : d) escaped += c == ' ' ? std::string("\\ ") : std::string(1, c);
      dep << " " << escaped;
    }
    dep << "\n";
  }
  return 0;
}
