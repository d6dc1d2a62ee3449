// The preprocessor of resource scripts: comments, includes, macros and conditional sections.
//
// Lines of included headers (.h) other than directives are dropped, as the platform's compiler
// drops them, so a resource header may hold C declarations. The system's headers (windows.h,
// afxres.h and the like) are not read: their constants are built into the parser.
#include "preprocess.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace jov::rc {

namespace {

bool IdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// Removes comments, keeping line breaks (so line numbers stay) and the text of strings.
std::string StripComments(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false, inBlock = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inBlock) {
      if (c == '*' && i + 1 < text.size() && text[i + 1] == '/') {
        inBlock = false;
        ++i;
      } else if (c == '\n') {
        out += '\n';
      }
      continue;
    }
    if (inString) {
      out += c;
      if (c == '"') inString = false;
      else if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n') out += text[++i];
      else if (c == '\n') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
      out += c;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
      if (i < text.size()) out += '\n';
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      inBlock = true;
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

bool IsSystemHeader(std::string name) {
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  auto slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  static const char* const kNames[] = {"windows.h", "winres.h", "winresrc.h", "afxres.h", "commctrl.h",
                                       "winuser.h", "winver.h", "dlgs.h", "richedit.h", "ntverp.h",
                                       "common.ver", "afxres.rc", "afxprint.rc", "afxolecl.rc", "afxolesv.rc",
                                       "afxdb.rc", "atlres.h", "verrsrc.h", "winnt.h", "prsht.h"};
  for (const char* n : kNames)
    if (name == n) return true;
  return false;
}

// Evaluates #if expressions: integers, defined(), macros (unknown names are 0) and C's operators.
class Condition {
 public:
  Condition(const std::string& text, const Macros& macros, const Where& where)
      : macros_(macros), where_(where) {
    Tokenize(text, 0);
  }
  long long Evaluate() {
    long long v = Ternary();
    if (pos_ != tokens_.size()) where_.Fail("unexpected '" + tokens_[pos_] + "' in #if");
    return v;
  }

 private:
  void Tokenize(const std::string& text, int depth) {
    if (depth > 32) where_.Fail("macros nest too deeply in #if");
    for (size_t i = 0; i < text.size();) {
      char c = text[i];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
      } else if (IdentStart(c)) {
        size_t j = i;
        while (j < text.size() && IdentChar(text[j])) ++j;
        std::string word = text.substr(i, j - i);
        i = j;
        if (word == "defined") {
          while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
          bool paren = i < text.size() && text[i] == '(';
          if (paren) ++i;
          while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
          size_t k = i;
          while (k < text.size() && IdentChar(text[k])) ++k;
          if (k == i) where_.Fail("defined needs a name");
          tokens_.push_back(macros_.count(text.substr(i, k - i)) ? "1" : "0");
          i = k;
          while (paren && i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
          if (paren) {
            if (i >= text.size() || text[i] != ')') where_.Fail("missing ')' after defined");
            ++i;
          }
        } else if (auto m = macros_.find(word); m != macros_.end()) {
          Tokenize(m->second, depth + 1);
        } else {
          tokens_.push_back("0");
        }
      } else if (std::isdigit(static_cast<unsigned char>(c))) {
        size_t j = i;
        while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])))) ++j;
        tokens_.push_back(text.substr(i, j - i));
        i = j;
      } else {
        static const char* const kOps[] = {"<<", ">>", "<=", ">=", "==", "!=", "&&", "||"};
        std::string op(1, c);
        for (const char* o : kOps)
          if (text.compare(i, 2, o) == 0) op = o;
        tokens_.push_back(op);
        i += op.size();
      }
    }
  }
  bool Accept(const char* op) {
    if (pos_ < tokens_.size() && tokens_[pos_] == op) {
      ++pos_;
      return true;
    }
    return false;
  }
  long long Ternary() {
    long long c = Binary(0);
    if (Accept("?")) {
      long long a = Ternary();
      if (!Accept(":")) where_.Fail("missing ':' in #if");
      long long b = Ternary();
      return c ? a : b;
    }
    return c;
  }
  long long Binary(int level) {
    static const std::vector<std::vector<std::string>> kLevels = {
        {"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="}, {"<", ">", "<=", ">="}, {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}};
    if (level == int(kLevels.size())) return Unary();
    long long v = Binary(level + 1);
    while (pos_ < tokens_.size()) {
      const std::string op = tokens_[pos_];
      bool found = false;
      for (const auto& o : kLevels[level]) found |= o == op;
      if (!found) break;
      ++pos_;
      long long r = Binary(level + 1);
      if ((op == "/" || op == "%") && r == 0) where_.Fail("division by zero in #if");
      if (op == "||") v = v || r;
      else if (op == "&&") v = v && r;
      else if (op == "|") v |= r;
      else if (op == "^") v ^= r;
      else if (op == "&") v &= r;
      else if (op == "==") v = v == r;
      else if (op == "!=") v = v != r;
      else if (op == "<") v = v < r;
      else if (op == ">") v = v > r;
      else if (op == "<=") v = v <= r;
      else if (op == ">=") v = v >= r;
      else if (op == "<<") v = r >= 0 && r < 63 ? v << r : 0;
      else if (op == ">>") v = r >= 0 && r < 63 ? v >> r : 0;
      else if (op == "+") v += r;
      else if (op == "-") v -= r;
      else if (op == "*") v *= r;
      else if (op == "/") v /= r;
      else v %= r;
    }
    return v;
  }
  long long Unary() {
    if (++depth_ > 200) where_.Fail("#if expression nests too deeply");
    struct Leave {
      int& depth;
      ~Leave() { --depth; }
    } leave{depth_};
    if (Accept("!")) return !Unary();
    if (Accept("-")) return -Unary();
    if (Accept("+")) return Unary();
    if (Accept("~")) return ~Unary();
    if (Accept("(")) {
      long long v = Ternary();
      if (!Accept(")")) where_.Fail("missing ')' in #if");
      return v;
    }
    if (pos_ >= tokens_.size()) where_.Fail("#if expression ends early");
    const std::string& t = tokens_[pos_++];
    if (!std::isdigit(static_cast<unsigned char>(t[0]))) where_.Fail("unexpected '" + t + "' in #if");
    try {
      return static_cast<long long>(std::stoull(t, nullptr, 0));
    } catch (...) {
      where_.Fail("bad number '" + t + "' in #if");
    }
    return 0;
  }

  const Macros& macros_;
  const Where& where_;
  std::vector<std::string> tokens_;
  size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

void Where::Fail(const std::string& message) const { throw CompileError(file + ":" + std::to_string(line) + ": " + message); }

void Preprocessor::Run(const std::filesystem::path& file, const std::string& text, int depth) {
  if (depth > 16) throw CompileError(file.string() + ": includes nest too deeply");
  const bool header = file.extension() == ".h" || file.extension() == ".H";
  struct Section {
    bool active, taken, parentActive, sawElse;
  };
  std::vector<Section> sections;
  auto active = [&] { return sections.empty() || sections.back().active; };
  std::istringstream in(StripComments(text));
  std::string raw;
  int lineNo = 0;
  while (std::getline(in, raw)) {
    ++lineNo;
    Where where{file.string(), lineNo};
    std::string line = Trim(raw);
    // A directive may continue on the next line after a backslash.
    while (!line.empty() && line[0] == '#' && line.back() == '\\' && std::getline(in, raw)) {
      ++lineNo;
      line = line.substr(0, line.size() - 1) + " " + Trim(raw);
    }
    if (line.empty() || line[0] != '#') {
      if (active() && !header && !line.empty()) lines.push_back(Line{raw, file.string(), lineNo});
      continue;
    }
    std::string body = Trim(line.substr(1));
    size_t nameEnd = 0;
    while (nameEnd < body.size() && IdentChar(body[nameEnd])) ++nameEnd;
    const std::string directive = body.substr(0, nameEnd);
    const std::string rest = Trim(body.substr(nameEnd));
    if (directive == "if" || directive == "ifdef" || directive == "ifndef") {
      bool parent = active();
      bool value = false;
      if (parent) {
        if (directive == "if") value = Condition(rest, macros, where).Evaluate() != 0;
        else {
          std::string name = rest.substr(0, rest.find_first_of(" \t"));
          if (name.empty()) where.Fail("#" + directive + " needs a name");
          value = macros.count(name) != 0;
          if (directive == "ifndef") value = !value;
        }
      }
      sections.push_back(Section{parent && value, value, parent, false});
    } else if (directive == "elif") {
      if (sections.empty() || sections.back().sawElse) where.Fail("#elif without #if");
      Section& s = sections.back();
      bool value = s.parentActive && !s.taken && Condition(rest, macros, where).Evaluate() != 0;
      s.active = value;
      s.taken |= value;
    } else if (directive == "else") {
      if (sections.empty() || sections.back().sawElse) where.Fail("#else without #if");
      Section& s = sections.back();
      s.active = s.parentActive && !s.taken;
      s.taken = true;
      s.sawElse = true;
    } else if (directive == "endif") {
      if (sections.empty()) where.Fail("#endif without #if");
      sections.pop_back();
    } else if (!active()) {
      continue;
    } else if (directive == "define") {
      size_t n = 0;
      while (n < rest.size() && IdentChar(rest[n])) ++n;
      if (n == 0 || !IdentStart(rest[0])) where.Fail("#define needs a name");
      if (n < rest.size() && rest[n] == '(') continue;  // function-like macros are not used by scripts
      macros[rest.substr(0, n)] = Trim(rest.substr(n));
    } else if (directive == "undef") {
      macros.erase(rest.substr(0, rest.find_first_of(" \t")));
    } else if (directive == "include") {
      if (rest.size() < 2 || !((rest[0] == '"' && rest.find('"', 1) != std::string::npos) ||
                               (rest[0] == '<' && rest.find('>', 1) != std::string::npos)))
        where.Fail("#include needs a file name in quotes or angle brackets");
      const bool angled = rest[0] == '<';
      std::string name = rest.substr(1, rest.find(angled ? '>' : '"', 1) - 1);
      std::replace(name.begin(), name.end(), '\\', '/');
      std::filesystem::path found;
      std::vector<std::filesystem::path> folders{file.parent_path()};
      folders.insert(folders.end(), options.includeDirs.begin(), options.includeDirs.end());
      for (const auto& folder : folders) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(folder / name, ec)) {
          found = folder / name;
          break;
        }
      }
      if (found.empty()) {
        if (angled || IsSystemHeader(name)) continue;
        where.Fail("cannot open include file \"" + name + "\"");
      }
      Run(found, ReadFile(found, where), depth + 1);
    } else if (directive == "error") {
      where.Fail("#error " + rest);
    } else if (directive == "pragma" || directive == "line" || directive.empty()) {
      continue;
    } else {
      where.Fail("unknown directive #" + directive);
    }
  }
  if (!sections.empty()) throw CompileError(file.string() + ":" + std::to_string(lineNo) + ": #if without #endif");
}

std::string Preprocessor::ReadFile(const std::filesystem::path& file, const Where& where) {
  std::ifstream in(file, std::ios::binary);
  if (!in) where.Fail("cannot read \"" + file.string() + "\"");
  std::ostringstream s;
  s << in.rdbuf();
  dependencies.push_back(file.string());
  std::string text = s.str();
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  return text;
}

}  // namespace jov::rc
