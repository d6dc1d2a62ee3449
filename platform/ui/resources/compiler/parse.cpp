// The statements of resource scripts and the binary forms they compile to (the layouts the
// platform's loaders read: dialog templates, menu templates, string blocks, accelerator tables,
// version information, icon groups).
#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "preprocess.h"
#include "symbols.h"

namespace jov::rc {

namespace {

std::u16string Utf16(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = utf8[i];
    uint32_t cp;
    int extra;
    if (c < 0x80) cp = c, extra = 0;
    else if ((c >> 5) == 6) cp = c & 0x1F, extra = 1;
    else if ((c >> 4) == 14) cp = c & 0x0F, extra = 2;
    else if ((c >> 3) == 30) cp = c & 0x07, extra = 3;
    else cp = 0xFFFD, extra = 0;
    ++i;
    for (int k = 0; k < extra; ++k, ++i) {
      if (i >= utf8.size() || (static_cast<unsigned char>(utf8[i]) >> 6) != 2) {
        cp = 0xFFFD;
        break;
      }
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
    }
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp > 0xFFFF ? 0xFFFD : cp);
    }
  }
  return out;
}

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

enum class Kind { Number, String, Word, Punct, End };

struct Token {
  Kind kind = Kind::End;
  std::string text;      // words and punctuation; a string's UTF-8 text
  long long value = 0;   // numbers
  bool isLong = false;   // a number with an L suffix
  bool wide = false;     // an L"" string
  Where where;
};

// Turns the preprocessed lines into tokens, replacing macros by their text.
class Lexer {
 public:
  Lexer(const std::vector<Line>& lines, const Macros& macros) : macros_(macros) {
    for (const Line& l : lines) Lex(l.text, Where{l.file, l.line}, 0);
    Token end;
    end.where = lines.empty() ? Where{"", 0} : Where{lines.back().file, lines.back().line};
    tokens.push_back(end);
  }
  std::vector<Token> tokens;

 private:
  void Lex(const std::string& s, const Where& where, int depth) {
    if (depth > 32) where.Fail("macros nest too deeply");
    for (size_t i = 0; i < s.size();) {
      char c = s[i];
      Token t;
      t.where = where;
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
        continue;
      }
      if (c == '"' || ((c == 'L' || c == 'l') && i + 1 < s.size() && s[i + 1] == '"')) {
        t.kind = Kind::String;
        t.wide = c != '"';
        i += t.wide ? 2 : 1;
        bool closed = false;
        while (i < s.size()) {
          char d = s[i++];
          if (d == '"') {
            if (i < s.size() && s[i] == '"') {
              t.text += '"';
              ++i;
              continue;
            }
            closed = true;
            break;
          }
          if (d == '\\' && i < s.size()) {
            char e = s[i++];
            switch (e) {
              case 'n': t.text += '\n'; break;
              case 't': t.text += '\t'; break;
              case 'r': t.text += '\r'; break;
              case 'a': t.text += '\a'; break;
              case '0': t.text += '\0'; break;
              case '\\': t.text += '\\'; break;
              case '"': t.text += '"'; break;
              case 'x': {
                int v = 0, n = 0;
                while (i < s.size() && n < 4 && std::isxdigit(static_cast<unsigned char>(s[i]))) {
                  v = v * 16 + (std::isdigit(static_cast<unsigned char>(s[i])) ? s[i] - '0' : (std::tolower(s[i]) - 'a' + 10));
                  ++i, ++n;
                }
                if (v < 0x80) t.text += char(v);
                else {
                  // As UTF-8, so that the string converts back to the same character.
                  if (v < 0x800) t.text += char(0xC0 | (v >> 6)), t.text += char(0x80 | (v & 0x3F));
                  else t.text += char(0xE0 | (v >> 12)), t.text += char(0x80 | ((v >> 6) & 0x3F)), t.text += char(0x80 | (v & 0x3F));
                }
                break;
              }
              default: t.text += '\\'; t.text += e;
            }
            continue;
          }
          t.text += d;
        }
        if (!closed) where.Fail("string not closed on its line");
        tokens.push_back(t);
      } else if (std::isdigit(static_cast<unsigned char>(c))) {
        size_t j = i;
        while (j < s.size() && std::isalnum(static_cast<unsigned char>(s[j]))) ++j;
        std::string number = s.substr(i, j - i);
        const std::string written = number;
        i = j;
        while (!number.empty() && (std::toupper(number.back()) == 'L' || std::toupper(number.back()) == 'U')) {
          t.isLong |= std::toupper(number.back()) == 'L';
          number.pop_back();
        }
        char* end = nullptr;
        errno = 0;
        unsigned long long v = std::strtoull(number.c_str(), &end, number.size() > 1 && number[0] == '0' && std::tolower(number[1]) == 'x' ? 16 : 10);
        if (number.empty() || *end || errno) where.Fail("bad number '" + written + "'");
        t.kind = Kind::Number;
        t.value = static_cast<long long>(v & 0xFFFFFFFFull);
        tokens.push_back(t);
      } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        size_t j = i;
        while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_' || s[j] == '.')) ++j;
        std::string word = s.substr(i, j - i);
        i = j;
        auto m = macros_.find(word);
        if (m != macros_.end() && !expanding_.count(word)) {
          expanding_.insert(word);
          Lex(m->second, where, depth + 1);
          expanding_.erase(word);
          continue;
        }
        t.kind = Kind::Word;
        t.text = word;
        tokens.push_back(t);
      } else {
        t.kind = Kind::Punct;
        t.text = std::string(1, c);
        ++i;
        tokens.push_back(t);
      }
    }
  }

  const Macros& macros_;
  std::set<std::string> expanding_;
};

// Little-endian binary output.
struct Bytes {
  std::vector<uint8_t> data;
  void Word(uint32_t v) { data.push_back(uint8_t(v)), data.push_back(uint8_t(v >> 8)); }
  void Dword(uint32_t v) { Word(v & 0xFFFF), Word(v >> 16); }
  void Byte(uint8_t v) { data.push_back(v); }
  void Text(const std::u16string& s) {
    for (char16_t c : s) Word(c);
    Word(0);
  }
  void Align(size_t n) {
    while (data.size() % n) data.push_back(0);
  }
  void SetWord(size_t at, uint32_t v) {
    data[at] = uint8_t(v);
    data[at + 1] = uint8_t(v >> 8);
  }
};

// A number or a string: resource names, dialog menus and classes, control titles.
struct NameOrOrdinal {
  bool isNumber = false;
  uint16_t number = 0;
  std::u16string text;
  bool Empty() const { return !isNumber && text.empty(); }
  void Write(Bytes& b) const {
    if (isNumber) b.Word(0xFFFF), b.Word(number);
    else b.Text(text);
  }
};

constexpr uint32_t WS_CHILD = 0x40000000, WS_VISIBLE = 0x10000000, WS_TABSTOP = 0x00010000, WS_GROUP = 0x00020000,
                   WS_BORDER = 0x00800000, WS_CAPTION = 0x00C00000, WS_POPUP = 0x80000000, WS_SYSMENU = 0x00080000,
                   DS_SETFONT = 0x40;

struct ControlKind {
  const char* keyword;
  uint16_t atom;  // 0: the class is given
  uint32_t style;
  bool hasText;
};

const ControlKind kControls[] = {
    {"LTEXT", 0x82, 0x0 | WS_GROUP, true},          {"RTEXT", 0x82, 0x2 | WS_GROUP, true},
    {"CTEXT", 0x82, 0x1 | WS_GROUP, true},          {"PUSHBUTTON", 0x80, 0x0 | WS_TABSTOP, true},
    {"DEFPUSHBUTTON", 0x80, 0x1 | WS_TABSTOP, true}, {"PUSHBOX", 0x80, 0xA | WS_TABSTOP, true},
    {"CHECKBOX", 0x80, 0x2 | WS_TABSTOP, true},     {"AUTOCHECKBOX", 0x80, 0x3 | WS_TABSTOP, true},
    {"RADIOBUTTON", 0x80, 0x4, true},               {"AUTORADIOBUTTON", 0x80, 0x9, true},
    {"STATE3", 0x80, 0x5 | WS_TABSTOP, true},       {"AUTO3STATE", 0x80, 0x6 | WS_TABSTOP, true},
    {"GROUPBOX", 0x80, 0x7, true},                  {"EDITTEXT", 0x81, 0x0 | WS_BORDER | WS_TABSTOP, false},
    {"COMBOBOX", 0x85, 0x1 | WS_TABSTOP, false},    {"LISTBOX", 0x83, 0x1 | WS_BORDER, false},
    {"SCROLLBAR", 0x84, 0x0, false},                {"ICON", 0x82, 0x3, true},
    {"CONTROL", 0, 0, true},
};

uint16_t ClassAtom(const std::string& name) {
  static const std::pair<const char*, uint16_t> kAtoms[] = {{"BUTTON", 0x80}, {"EDIT", 0x81},      {"STATIC", 0x82},
                                                            {"LISTBOX", 0x83}, {"SCROLLBAR", 0x84}, {"COMBOBOX", 0x85}};
  for (const auto& [n, a] : kAtoms)
    if (Upper(name) == n) return a;
  return 0;
}

struct Control {
  uint32_t style = 0, exStyle = 0, helpId = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  uint32_t id = 0;
  NameOrOrdinal cls, title;
};

struct VersionNode {
  std::u16string key;
  bool text = false;
  std::vector<uint8_t> value;
  uint16_t valueLength = 0;
  std::vector<VersionNode> children;
  void Write(Bytes& b) const {
    b.Align(4);
    const size_t start = b.data.size();
    b.Word(0);
    b.Word(valueLength);
    b.Word(text ? 1 : 0);
    b.Text(key);
    b.Align(4);
    b.data.insert(b.data.end(), value.begin(), value.end());
    for (const VersionNode& c : children) c.Write(b);
    b.SetWord(start, uint32_t(b.data.size() - start));
  }
};

class Parser {
 public:
  Parser(std::vector<Token> tokens, const std::filesystem::path& script, Result& result)
      : t_(std::move(tokens)), folder_(script.parent_path()), result_(result) {}

  void Run() {
    while (Peek().kind != Kind::End) Statement();
    for (auto& [key, strings] : stringBlocks_) {
      Bytes b;
      for (const auto& s : strings) {
        b.Word(uint32_t(s.size()));
        for (char16_t c : s) b.Word(c);
      }
      Resource r;
      r.typeId = 6;
      r.nameId = uint16_t(key.second);
      r.language = key.first;
      r.data = std::move(b.data);
      Add(std::move(r), Peek().where);
    }
  }

 private:
  const Token& Peek(size_t ahead = 0) const { return t_[std::min(pos_ + ahead, t_.size() - 1)]; }
  const Token& Next() {
    const Token& t = t_[pos_];
    if (pos_ + 1 < t_.size()) ++pos_;
    return t;
  }
  bool IsWord(const char* w, size_t ahead = 0) const {
    return Peek(ahead).kind == Kind::Word && Upper(Peek(ahead).text) == w;
  }
  bool IsPunct(const char* p) const { return Peek().kind == Kind::Punct && Peek().text == p; }
  bool Accept(const char* p) {
    if (!IsPunct(p)) return false;
    Next();
    return true;
  }
  bool AcceptWord(const char* w) {
    if (!IsWord(w)) return false;
    Next();
    return true;
  }
  [[noreturn]] void Fail(const std::string& message) const { Peek().where.Fail(message); }
  std::string Describe(const Token& t) const {
    switch (t.kind) {
      case Kind::End: return "end of script";
      case Kind::String: return "\"" + t.text + "\"";
      case Kind::Number: return std::to_string(t.value);
      default: return "'" + t.text + "'";
    }
  }
  void Expect(const char* p) {
    if (!Accept(p)) Fail(std::string("expected '") + p + "' before " + Describe(Peek()));
  }
  void Comma() { Expect(","); }
  bool Begin() {
    if (AcceptWord("BEGIN") || Accept("{")) return true;
    Fail("expected BEGIN before " + Describe(Peek()));
  }
  bool AtEnd() const { return IsWord("END") || IsPunct("}"); }
  void End() {
    if (!AcceptWord("END") && !Accept("}")) Fail("expected END before " + Describe(Peek()));
  }

  // Bounds the nesting of expressions, menus and version blocks, so that no script exhausts the stack.
  struct Nesting {
    explicit Nesting(Parser& p) : parser(p) {
      if (++parser.depth_ > 200) parser.Fail("nesting too deep");
    }
    ~Nesting() { --parser.depth_; }
    Parser& parser;
  };

  // Numeric expressions with C's operators (NOT clears bits in styles, see Style).
  long long Primary() {
    Nesting nesting(*this);
    const Token& t = Peek();
    if (t.kind == Kind::Number) return Next().value;
    if (Accept("(")) {
      long long v = Expression();
      Expect(")");
      return v;
    }
    if (Accept("-")) return -Primary();
    if (Accept("+")) return Primary();
    if (Accept("~")) return ~Primary();
    if (t.kind == Kind::Word) {
      long long v;
      if (BuiltinSymbol(t.text, &v)) {
        Next();
        return v;
      }
      Fail("undefined symbol '" + t.text + "'");
    }
    Fail("expected a number before " + Describe(t));
  }
  long long Binary(int level) {
    static const char* const kLevels[][2] = {{"|", nullptr}, {"^", nullptr}, {"&", nullptr}, {"+", "-"}, {"*", "/"}};
    if (level == 5) return Primary();
    long long v = Binary(level + 1);
    while (Peek().kind == Kind::Punct &&
           (Peek().text == kLevels[level][0] || (kLevels[level][1] && Peek().text == kLevels[level][1]))) {
      const std::string op = Next().text;
      long long r = Binary(level + 1);
      if (op == "|") v |= r;
      else if (op == "^") v ^= r;
      else if (op == "&") v &= r;
      else if (op == "+") v += r;
      else if (op == "-") v -= r;
      else if (op == "*") v *= r;
      else if (r == 0) Fail("division by zero");
      else v /= r;
    }
    return v;
  }
  long long Expression() { return Binary(0); }
  uint32_t Style(uint32_t value) {
    do {
      if (AcceptWord("NOT")) value &= ~uint32_t(Binary(1));
      else value |= uint32_t(Binary(1));
    } while (Accept("|"));
    return value;
  }
  int16_t Coordinate() {
    long long v = Expression();
    if (v < -32768 || v > 32767) Fail("coordinate out of range");
    return int16_t(v);
  }
  std::u16string String() {
    if (Peek().kind != Kind::String) Fail("expected a string before " + Describe(Peek()));
    return Utf16(Next().text);
  }

  // A resource name or class: a number, or a word or string taken as an upper-case name.
  NameOrOrdinal Name(bool upper) {
    NameOrOrdinal n;
    const Token& t = Peek();
    long long v;
    if (t.kind == Kind::String) {
      n.text = Utf16(upper ? Upper(Next().text) : Next().text);
    } else if (t.kind == Kind::Word && !BuiltinSymbol(t.text, &v)) {
      n.text = Utf16(Upper(Next().text));
    } else {
      n.isNumber = true;
      n.number = uint16_t(Expression());
    }
    if (!n.isNumber && n.text.empty()) Fail("empty name");
    return n;
  }

  void Add(Resource r, const Where& where) {
    for (const Resource& o : result_.resources)
      if (o.typeId == r.typeId && o.typeName == r.typeName && o.nameId == r.nameId && o.nameName == r.nameName &&
          o.language == r.language)
        where.Fail("duplicate resource");
    result_.resources.push_back(std::move(r));
  }
  void AddNamed(uint16_t typeId, const std::u16string& typeName, const NameOrOrdinal& name, uint16_t language,
                std::vector<uint8_t> data, const Where& where) {
    Resource r;
    r.typeId = typeId;
    r.typeName = typeName;
    r.nameId = name.isNumber ? name.number : 0;
    r.nameName = name.isNumber ? u"" : name.text;
    r.language = language;
    r.data = std::move(data);
    Add(std::move(r), where);
  }

  uint16_t Language() {
    long long primary = Expression();
    Comma();
    long long sub = Expression();
    return uint16_t((sub << 10) | primary);
  }

  // Memory options and the statements any resource may carry before its data.
  void Options(uint16_t* language) {
    static const char* const kMemory[] = {"DISCARDABLE", "MOVEABLE", "FIXED", "PURE", "IMPURE",
                                          "PRELOAD", "LOADONCALL", "SHARED", "NONSHARED"};
    while (true) {
      bool memory = false;
      for (const char* m : kMemory) memory |= AcceptWord(m);
      if (memory) continue;
      if (AcceptWord("LANGUAGE")) {
        *language = Language();
      } else if (AcceptWord("CHARACTERISTICS") || AcceptWord("VERSION")) {
        Expression();
      } else {
        return;
      }
    }
  }

  std::vector<uint8_t> ReadData(const std::string& name, const Where& where) {
    std::string file = name;
    std::replace(file.begin(), file.end(), '\\', '/');
    std::filesystem::path path = std::filesystem::path(file).is_absolute() ? std::filesystem::path(file) : folder_ / file;
    std::ifstream in(path, std::ios::binary);
    if (!in) where.Fail("cannot read \"" + name + "\"");
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    result_.dependencies.push_back(path.string());
    return data;
  }
  std::string FileName() {
    if (Peek().kind == Kind::String) return Next().text;
    if (Peek().kind == Kind::Word) return Next().text;
    Fail("expected a file name before " + Describe(Peek()));
  }

  void Statement() {
    const Where where = Peek().where;
    if (AcceptWord("LANGUAGE")) {
      language_ = Language();
      return;
    }
    if (AcceptWord("STRINGTABLE")) return StringTable();
    NameOrOrdinal name = Name(true);
    const Token type = Peek();
    if (type.kind == Kind::End) Fail("resource without a type");
    const std::string keyword = type.kind == Kind::Word ? Upper(type.text) : "";
    Next();
    uint16_t language = language_;
    if (keyword == "DIALOG" || keyword == "DIALOGEX") return Dialog(name, keyword == "DIALOGEX", where);
    if (keyword == "MENU") return Menu(name, where);
    if (keyword == "MENUEX") type.where.Fail("MENUEX is not supported; use MENU");
    if (keyword == "ACCELERATORS") return Accelerators(name, where);
    if (keyword == "VERSIONINFO") return VersionInfo(name, where);
    if (keyword == "TEXTINCLUDE" || keyword == "DESIGNINFO" || keyword == "GUIDELINES") return SkipBlock();
    Options(&language);
    if (keyword == "BITMAP") {
      std::string file = FileName();
      std::vector<uint8_t> data = ReadData(file, where);
      if (data.size() >= 14 && data[0] == 'B' && data[1] == 'M') data.erase(data.begin(), data.begin() + 14);
      else if (!(data.size() >= 8 && std::memcmp(data.data(), "\x89PNG\r\n\x1A\n", 8) == 0))
        where.Fail("\"" + file + "\" is not a BMP or PNG file");
      return AddNamed(2, u"", name, language, std::move(data), where);
    }
    if (keyword == "ICON") return Icon(name, language, where);
    if (keyword == "CURSOR" || keyword == "FONT" || keyword == "MESSAGETABLE")
      type.where.Fail(keyword + " resources are not supported");
    // RCDATA, HTML and resources of a type of their own: a file or inline data.
    uint16_t typeId = 0;
    std::u16string typeName;
    if (keyword == "RCDATA") typeId = 10;
    else if (keyword == "HTML") typeId = 23;
    else if (type.kind == Kind::Number) typeId = uint16_t(type.value);
    else if (type.kind == Kind::Word) {
      long long v;
      if (BuiltinSymbol(type.text, &v)) typeId = uint16_t(v);
      else typeName = Utf16(Upper(type.text));
    } else if (type.kind == Kind::String) {
      typeName = Utf16(Upper(type.text));
    } else {
      type.where.Fail("expected a resource type, not " + Describe(type));
    }
    std::vector<uint8_t> data;
    if (IsWord("BEGIN") || IsPunct("{")) data = InlineData();
    else data = ReadData(FileName(), where);
    AddNamed(typeId, typeName, name, language, std::move(data), where);
  }

  void SkipBlock() {
    while (!IsWord("BEGIN") && !IsPunct("{")) {
      if (Peek().kind == Kind::End) Fail("expected BEGIN");
      Next();
    }
    int depth = 0;
    do {
      if (Peek().kind == Kind::End) Fail("block not closed");
      if (IsWord("BEGIN") || IsPunct("{")) ++depth;
      if (IsWord("END") || IsPunct("}")) --depth;
      Next();
    } while (depth > 0);
  }

  std::vector<uint8_t> InlineData() {
    Begin();
    Bytes b;
    while (!AtEnd()) {
      if (Peek().kind == Kind::End) Fail("data not closed with END");
      if (Peek().kind == Kind::String) {
        const Token& s = Next();
        if (s.wide) {
          for (char16_t c : Utf16(s.text)) b.Word(c);
        } else {
          b.data.insert(b.data.end(), s.text.begin(), s.text.end());
        }
      } else {
        bool isLong = Peek().isLong;
        long long v = Expression();
        if (isLong) b.Dword(uint32_t(v));
        else b.Word(uint32_t(v));
      }
      Accept(",");
    }
    End();
    return b.data;
  }

  void StringTable() {
    uint16_t language = language_;
    Options(&language);
    Begin();
    while (!AtEnd()) {
      const Where where = Peek().where;
      if (Peek().kind == Kind::End) Fail("STRINGTABLE not closed with END");
      long long id = Expression();
      if (id < 0 || id > 0xFFFF) where.Fail("string id out of range");
      Accept(",");
      std::u16string text = String();
      auto& block = stringBlocks_[{language, int(id >> 4) + 1}];
      if (!block[id & 15].empty() || !stringIds_.insert({language, int(id)}).second)
        where.Fail("duplicate string id " + std::to_string(id));
      if (text.empty()) where.Fail("empty string");
      block[id & 15] = std::move(text);
    }
    End();
  }

  void Dialog(const NameOrOrdinal& name, bool extended, const Where& where) {
    uint16_t language = language_;
    Options(&language);
    int16_t x = Coordinate();
    Comma();
    int16_t y = Coordinate();
    Comma();
    int16_t cx = Coordinate();
    Comma();
    int16_t cy = Coordinate();
    uint32_t helpId = 0;
    if (extended && Accept(",")) helpId = uint32_t(Expression());
    uint32_t style = WS_POPUP | WS_BORDER | WS_SYSMENU, exStyle = 0;
    bool caption = false, font = false;
    std::u16string title, face;
    uint16_t points = 0, weight = 0;
    uint8_t italic = 0, charset = 1;
    NameOrOrdinal menu, cls;
    while (!IsWord("BEGIN") && !IsPunct("{")) {
      if (AcceptWord("STYLE")) style = Style(0);
      else if (AcceptWord("EXSTYLE")) exStyle = Style(0);
      else if (AcceptWord("CAPTION")) title = String(), caption = true;
      else if (AcceptWord("MENU")) menu = Name(true);
      else if (AcceptWord("CLASS")) cls = Name(false);
      else if (AcceptWord("LANGUAGE")) language = Language();
      else if (AcceptWord("CHARACTERISTICS") || AcceptWord("VERSION")) Expression();
      else if (AcceptWord("FONT")) {
        font = true;
        points = uint16_t(Expression());
        Comma();
        face = String();
        if (extended && Accept(",")) {
          weight = uint16_t(Expression());
          if (Accept(",")) italic = uint8_t(Expression());
          if (Accept(",")) charset = uint8_t(Expression());
        }
      } else {
        Fail("unexpected " + Describe(Peek()) + " in a dialog's options");
      }
    }
    if (caption) style |= WS_CAPTION;
    if (font) style |= DS_SETFONT;
    std::vector<Control> controls;
    Begin();
    while (!AtEnd()) controls.push_back(ControlStatement(extended));
    End();
    if (controls.size() > 0xFFFF) where.Fail("too many controls");

    Bytes b;
    if (extended) {
      b.Word(1);
      b.Word(0xFFFF);
      b.Dword(helpId);
      b.Dword(exStyle);
      b.Dword(style);
    } else {
      b.Dword(style);
      b.Dword(exStyle);
    }
    b.Word(uint32_t(controls.size()));
    for (int16_t v : {x, y, cx, cy}) b.Word(uint16_t(v));
    for (const NameOrOrdinal* n : {&menu, &cls}) {
      if (n->Empty()) b.Word(0);
      else n->Write(b);
    }
    b.Text(title);
    if (style & DS_SETFONT) {
      b.Word(points);
      if (extended) {
        b.Word(weight);
        b.Byte(italic);
        b.Byte(charset);
      }
      b.Text(face);
    }
    for (const Control& c : controls) {
      b.Align(4);
      if (extended) {
        b.Dword(c.helpId);
        b.Dword(c.exStyle);
        b.Dword(c.style);
      } else {
        b.Dword(c.style);
        b.Dword(c.exStyle);
      }
      for (int16_t v : {c.x, c.y, c.cx, c.cy}) b.Word(uint16_t(v));
      if (extended) b.Dword(c.id);
      else b.Word(c.id & 0xFFFF);
      c.cls.Write(b);
      if (c.title.Empty()) b.Word(0);
      else c.title.Write(b);
      b.Word(0);  // no creation data
    }
    AddNamed(5, u"", name, language, std::move(b.data), where);
  }

  Control ControlStatement(bool extended) {
    if (Peek().kind != Kind::Word) Fail("expected a control before " + Describe(Peek()));
    const std::string keyword = Upper(Peek().text);
    const ControlKind* kind = nullptr;
    for (const ControlKind& k : kControls)
      if (keyword == k.keyword) kind = &k;
    if (!kind) Fail("unknown control " + Describe(Peek()));
    Next();
    Control c;
    auto Title = [&] {
      if (Peek().kind == Kind::String) c.title.text = String();
      else c.title = Name(false);
    };
    if (kind->hasText) {
      Title();
      Comma();
    }
    c.id = uint32_t(Expression());
    Comma();
    uint32_t style = WS_CHILD | WS_VISIBLE | kind->style;
    if (kind->atom == 0) {
      // CONTROL text, id, class, style, x, y, cx, cy [, exstyle [, help id]]
      NameOrOrdinal cls = Name(false);
      if (!cls.isNumber) {
        std::string narrow(cls.text.begin(), cls.text.end());
        if (uint16_t atom = ClassAtom(narrow)) cls = NameOrOrdinal{true, atom, u""};
      }
      c.cls = cls;
      Comma();
      style = Style(WS_CHILD | WS_VISIBLE);
      Comma();
    } else {
      c.cls = NameOrOrdinal{true, kind->atom, u""};
    }
    c.x = Coordinate();
    Comma();
    c.y = Coordinate();
    bool icon = keyword == "ICON";
    if (!icon || IsPunct(",")) {
      Comma();
      c.cx = Coordinate();
      Comma();
      c.cy = Coordinate();
    }
    if (kind->atom != 0 && Accept(",")) style = Style(style);
    if (Accept(",")) c.exStyle = Style(0);
    if (extended && Accept(",")) c.helpId = uint32_t(Expression());
    c.style = style;
    if (extended && (IsWord("BEGIN") || IsPunct("{"))) InlineData();  // creation data is not kept
    return c;
  }

  struct MenuItem {
    uint16_t flags = 0, id = 0;
    std::u16string text;
    bool popup = false;
    std::vector<MenuItem> children;
  };

  uint16_t MenuOptions() {
    static const std::pair<const char*, uint16_t> kOptions[] = {
        {"GRAYED", 0x1}, {"INACTIVE", 0x2}, {"CHECKED", 0x8}, {"MENUBARBREAK", 0x20}, {"MENUBREAK", 0x40}, {"HELP", 0x4000}};
    uint16_t flags = 0;
    while (true) {
      Accept(",");
      bool found = false;
      for (const auto& [word, flag] : kOptions)
        if (AcceptWord(word)) flags |= flag, found = true;
      if (!found) return flags;
    }
  }

  std::vector<MenuItem> MenuItems() {
    Nesting nesting(*this);
    std::vector<MenuItem> items;
    Begin();
    while (!AtEnd()) {
      MenuItem item;
      if (AcceptWord("POPUP")) {
        item.popup = true;
        item.text = String();
        item.flags = MenuOptions() | 0x10;
        item.children = MenuItems();
      } else if (AcceptWord("MENUITEM")) {
        if (AcceptWord("SEPARATOR")) {
          items.push_back(item);
          continue;
        }
        item.text = String();
        Comma();
        item.id = uint16_t(Expression());
        item.flags = MenuOptions();
      } else {
        Fail("expected MENUITEM or POPUP before " + Describe(Peek()));
      }
      items.push_back(std::move(item));
    }
    End();
    return items;
  }

  static void WriteMenu(Bytes& b, const std::vector<MenuItem>& items) {
    for (size_t i = 0; i < items.size(); ++i) {
      const MenuItem& m = items[i];
      uint16_t flags = m.flags | (i + 1 == items.size() ? 0x80 : 0);
      b.Word(flags);
      if (!m.popup) b.Word(m.id);
      b.Text(m.text);
      if (m.popup) WriteMenu(b, m.children);
    }
  }

  void Menu(const NameOrOrdinal& name, const Where& where) {
    uint16_t language = language_;
    Options(&language);
    std::vector<MenuItem> items = MenuItems();
    Bytes b;
    b.Word(0);
    b.Word(0);
    WriteMenu(b, items);
    AddNamed(4, u"", name, language, std::move(b.data), where);
  }

  void Accelerators(const NameOrOrdinal& name, const Where& where) {
    uint16_t language = language_;
    Options(&language);
    Begin();
    std::vector<std::array<uint16_t, 3>> entries;
    while (!AtEnd()) {
      const Where at = Peek().where;
      uint16_t key = 0, flags = 0;
      bool fromString = false;
      std::string text;
      if (Peek().kind == Kind::String) {
        text = Next().text;
        fromString = true;
        if (text.size() == 2 && text[0] == '^') key = uint16_t(std::toupper(static_cast<unsigned char>(text[1])) - '@');
        else if (text.size() == 1) key = static_cast<unsigned char>(text[0]);
        else at.Fail("accelerator key must be one character or ^ and one character");
      } else {
        key = uint16_t(Expression());
      }
      Comma();
      uint16_t id = uint16_t(Expression());
      while (Accept(",") || Peek().kind == Kind::Word) {
        if (AcceptWord("VIRTKEY")) flags |= 0x01;
        else if (AcceptWord("ASCII")) flags &= ~0x01;
        else if (AcceptWord("NOINVERT")) flags |= 0x02;
        else if (AcceptWord("SHIFT")) flags |= 0x04;
        else if (AcceptWord("CONTROL")) flags |= 0x08;
        else if (AcceptWord("ALT")) flags |= 0x10;
        else break;
      }
      if ((flags & 0x01) && fromString) {
        if (text[0] == '^') at.Fail("a VIRTKEY accelerator cannot use ^");
        key = uint16_t(std::toupper(key));
      }
      if (!(flags & 0x01) && (flags & (0x04 | 0x08))) at.Fail("SHIFT and CONTROL need VIRTKEY");
      entries.push_back({flags, key, id});
    }
    End();
    Bytes b;
    for (size_t i = 0; i < entries.size(); ++i) {
      b.Word(entries[i][0] | (i + 1 == entries.size() ? 0x80 : 0));
      b.Word(entries[i][1]);
      b.Word(entries[i][2]);
      b.Word(0);
    }
    AddNamed(9, u"", name, language, std::move(b.data), where);
  }

  std::vector<VersionNode> VersionBlock() {
    Nesting nesting(*this);
    std::vector<VersionNode> nodes;
    Begin();
    while (!AtEnd()) {
      VersionNode n;
      if (AcceptWord("BLOCK")) {
        n.key = String();
        n.text = true;
        n.children = VersionBlock();
      } else if (AcceptWord("VALUE")) {
        n.key = String();
        Bytes v;
        bool anyText = false;
        while (Accept(",")) {
          if (Peek().kind == Kind::String) {
            std::u16string s = String();
            for (char16_t c : s) v.Word(c);
            anyText = true;
          } else {
            bool isLong = Peek().isLong;
            long long x = Expression();
            if (isLong) v.Dword(uint32_t(x));
            else v.Word(uint32_t(x));
          }
        }
        n.text = anyText;
        if (anyText) {
          v.Word(0);
          n.valueLength = uint16_t(v.data.size() / 2);
        } else {
          n.valueLength = uint16_t(v.data.size());
        }
        n.value = std::move(v.data);
      } else {
        Fail("expected BLOCK or VALUE before " + Describe(Peek()));
      }
      nodes.push_back(std::move(n));
    }
    End();
    return nodes;
  }

  void VersionInfo(const NameOrOrdinal& name, const Where& where) {
    uint16_t language = language_;
    uint32_t fixed[13] = {0xFEEF04BD, 0x00010000};
    auto Version = [&](int at) {
      long long parts[4] = {};
      for (int i = 0; i < 4; ++i) {
        parts[i] = Expression();
        if (i < 3 && !Accept(",")) break;
      }
      fixed[at] = uint32_t((parts[0] << 16) | (parts[1] & 0xFFFF));
      fixed[at + 1] = uint32_t((parts[2] << 16) | (parts[3] & 0xFFFF));
    };
    while (!IsWord("BEGIN") && !IsPunct("{")) {
      if (AcceptWord("FILEVERSION")) Version(2);
      else if (AcceptWord("PRODUCTVERSION")) Version(4);
      else if (AcceptWord("FILEFLAGSMASK")) fixed[6] = uint32_t(Expression());
      else if (AcceptWord("FILEFLAGS")) fixed[7] = uint32_t(Expression());
      else if (AcceptWord("FILEOS")) fixed[8] = uint32_t(Expression());
      else if (AcceptWord("FILETYPE")) fixed[9] = uint32_t(Expression());
      else if (AcceptWord("FILESUBTYPE")) fixed[10] = uint32_t(Expression());
      else if (AcceptWord("LANGUAGE")) language = Language();
      else Fail("unexpected " + Describe(Peek()) + " in VERSIONINFO");
    }
    VersionNode root;
    root.key = u"VS_VERSION_INFO";
    Bytes value;
    for (uint32_t f : fixed) value.Dword(f);
    root.value = std::move(value.data);
    root.valueLength = 52;
    root.children = VersionBlock();
    Bytes b;
    root.Write(b);
    AddNamed(16, u"", name, language, std::move(b.data), where);
  }

  // An icon from a PNG file (one image) or an ICO file (each image, PNG or DIB, becomes an icon
  // resource of its own, listed in the group).
  void Icon(const NameOrOrdinal& name, uint16_t language, const Where& where) {
    const std::string file = FileName();
    std::vector<uint8_t> data = ReadData(file, where);
    struct Image {
      uint8_t width, height, colors;
      uint16_t planes, bits;
      std::vector<uint8_t> bytes;
    };
    std::vector<Image> images;
    auto u16 = [&](size_t at) { return uint16_t(data[at] | (data[at + 1] << 8)); };
    auto u32 = [&](size_t at) { return uint32_t(u16(at) | (uint32_t(u16(at + 2)) << 16)); };
    if (data.size() >= 24 && std::memcmp(data.data(), "\x89PNG\r\n\x1A\n", 8) == 0) {
      uint32_t w = (data[16] << 24) | (data[17] << 16) | (data[18] << 8) | data[19];
      uint32_t h = (data[20] << 24) | (data[21] << 16) | (data[22] << 8) | data[23];
      images.push_back(Image{uint8_t(w >= 256 ? 0 : w), uint8_t(h >= 256 ? 0 : h), 0, 1, 32, data});
    } else if (data.size() >= 6 && u16(0) == 0 && u16(2) == 1) {
      const size_t count = u16(4);
      if (count == 0 || data.size() < 6 + 16 * count) where.Fail("\"" + file + "\" is not a valid icon file");
      for (size_t i = 0; i < count; ++i) {
        const size_t e = 6 + 16 * i;
        const uint32_t size = u32(e + 8), offset = u32(e + 12);
        if (offset > data.size() || size > data.size() - offset) where.Fail("\"" + file + "\" is cut short");
        images.push_back(Image{data[e], data[e + 1], data[e + 2], u16(e + 4), u16(e + 6),
                               std::vector<uint8_t>(data.begin() + offset, data.begin() + offset + size)});
      }
    } else {
      where.Fail("\"" + file + "\" is not a PNG or ICO file");
    }
    Bytes group;
    group.Word(0);
    group.Word(1);
    group.Word(uint32_t(images.size()));
    for (Image& image : images) {
      const uint16_t id = nextIconId_++;
      group.Byte(image.width);
      group.Byte(image.height);
      group.Byte(image.colors);
      group.Byte(0);
      group.Word(image.planes);
      group.Word(image.bits);
      group.Dword(uint32_t(image.bytes.size()));
      group.Word(id);
      AddNamed(3, u"", NameOrOrdinal{true, id, u""}, language, std::move(image.bytes), where);
    }
    AddNamed(14, u"", name, language, std::move(group.data), where);
  }

  std::vector<Token> t_;
  size_t pos_ = 0;
  std::filesystem::path folder_;
  Result& result_;
  uint16_t language_ = 0x0409;
  uint16_t nextIconId_ = 1;
  int depth_ = 0;
  std::map<std::pair<uint16_t, int>, std::array<std::u16string, 16>> stringBlocks_;
  std::set<std::pair<uint16_t, int>> stringIds_;
};

Result Compile(const std::string& text, const std::filesystem::path& fileName, const Options& options,
               const std::filesystem::path* read) {
  Result result;
  try {
    Preprocessor p(options);
    std::string source = text;
    if (read) source = p.ReadFile(*read, Where{read->string(), 0});
    p.Run(fileName, source);
    result.dependencies = p.dependencies;
    Parser parser(Lexer(p.lines, p.macros).tokens, fileName, result);
    parser.Run();
  } catch (const CompileError& e) {
    result.resources.clear();
    result.error = e.what();
  } catch (const std::exception& e) {
    result.resources.clear();
    result.error = fileName.string() + ": " + e.what();
  }
  return result;
}

}  // namespace

Result CompileText(const std::string& text, const std::filesystem::path& fileName, const Options& options) {
  return Compile(text, fileName, options, nullptr);
}

Result CompileFile(const std::filesystem::path& script, const Options& options) {
  return Compile({}, script, options, &script);
}

std::string EmitTable(const std::vector<Resource>& resources) {
  std::ostringstream out;
  out << "// Generated by the resource compiler from a resource script; not to be edited.\n"
         "#include \"ui/resource_table.h\"\n\nnamespace {\n\n";
  auto Chars = [&](const std::string& name, const std::u16string& s) {
    out << "const char16_t " << name << "[] = {";
    for (char16_t c : s) out << unsigned(c) << ", ";
    out << "0};\n";
  };
  for (size_t i = 0; i < resources.size(); ++i) {
    const Resource& r = resources[i];
    out << "const unsigned char d" << i << "[] = {";
    for (size_t k = 0; k < r.data.size(); ++k) out << (k % 24 ? "" : "\n  ") << unsigned(r.data[k]) << ",";
    out << (r.data.empty() ? "0" : "") << "};\n";
    if (!r.typeId) Chars("t" + std::to_string(i), r.typeName);
    if (!r.nameId) Chars("n" + std::to_string(i), r.nameName);
  }
  out << "\nconst jov::res::Entry kEntries[] = {\n";
  for (size_t i = 0; i < resources.size(); ++i) {
    const Resource& r = resources[i];
    out << "  {" << r.typeId << ", " << (r.typeId ? "nullptr" : "t" + std::to_string(i)) << ", " << r.nameId << ", "
        << (r.nameId ? "nullptr" : "n" + std::to_string(i)) << ", " << r.language << ", d" << i << ", "
        << r.data.size() << "},\n";
  }
  if (resources.empty()) out << "  {0, nullptr, 0, nullptr, 0, nullptr, 0},\n";
  out << "};\n\nconst jov::res::Table kTable{kEntries, " << resources.size()
      << "};\n\n"
         "struct Registration {\n"
         "  Registration() { jov::res::RegisterTable(&kTable); }\n"
         "  ~Registration() { jov::res::UnregisterTable(&kTable); }\n"
         "} registration;\n\n}  // namespace\n";
  return out.str();
}

}  // namespace jov::rc
