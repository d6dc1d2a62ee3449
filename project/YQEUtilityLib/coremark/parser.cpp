// A parser: arithmetic expressions read by recursive descent and evaluated.
#include <cctype>
#include <string>

#include "workload.h"

namespace {

struct Parser {
  const char* p;
  long expression() {
    long v = term();
    while (*p == '+' || *p == '-') v = *p++ == '+' ? v + term() : v - term();
    return v;
  }
  long term() {
    long v = factor();
    while (*p == '*' || *p == '/') {
      const char op = *p++;
      const long f = factor();
      v = op == '*' ? v * f : (f ? v / f : 0);
    }
    return v;
  }
  long factor() {
    if (*p == '(') {
      ++p;
      const long v = expression();
      if (*p == ')') ++p;
      return v;
    }
    long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) v = v * 10 + (*p++ - '0');
    return v;
  }
};

}  // namespace

// One iteration: the text parsed 65470 times (workload.h).
constexpr int kWeight = 65470;

extern "C" int parser_main(int argc, char** argv, CoreMarkPrint print) {
  std::string text;
  for (int i = 0; i < 64; ++i) text += "(" + std::to_string(i) + "+3)*2-" + std::to_string(i) + "/(1+1)+";
  text += "0";
  return coremark::runWorkload("parser-125k", argc, argv, print, kWeight, [&] {
    Parser parser{text.c_str()};
    return parser.expression() > 0 && *parser.p == '\0';
  });
}
