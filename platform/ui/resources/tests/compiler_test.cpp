// The resource compiler's errors: every bad script gives its file and line, never a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "rc.h"

TEST(ResourceCompiler, BadScriptsGiveLineNumberedErrors) {
  struct Case {
    const char* name;
    std::string script;
    const char* error;  // expected start of the message after "file:"
  } cases[] = {
      {"unknown symbol", "1 DIALOG 0, 0, 10, 10\nBEGIN\n  LTEXT \"x\", IDC_NOWHERE, 0, 0, 1, 1\nEND\n", "3: undefined symbol 'IDC_NOWHERE'"},
      {"unclosed string", "STRINGTABLE\nBEGIN\n  1 \"open\nEND\n", "3: string not closed"},
      {"missing END", "1 MENU\nBEGIN\n  MENUITEM \"a\", 1\n", "3: expected MENUITEM or POPUP"},
      {"unknown control", "1 DIALOG 0,0,1,1\nBEGIN\n  WIDGET \"a\", 1, 0, 0, 1, 1\nEND\n", "3: unknown control"},
      {"missing file", "\n\n5 BITMAP \"nowhere.bmp\"\n", "3: cannot read"},
      {"not a picture", "5 BITMAP \"bad.txt\"\n", "1: \"bad.txt\" is not a BMP or PNG file"},
      {"duplicate string", "STRINGTABLE\nBEGIN\n 1 \"a\"\n 1 \"b\"\nEND\n", "4: duplicate string id 1"},
      {"duplicate resource", "1 RCDATA { 1 }\n1 RCDATA { 2 }\n", "2: duplicate resource"},
      {"#endif alone", "#endif\n", "1: #endif without #if"},
      {"#if unclosed", "#if 1\n1 RCDATA { 1 }\n", "2: #if without #endif"},
      {"#error", "#if 1\n#error stop here\n#endif\n", "2: #error stop here"},
      {"missing include", "#include \"missing.h\"\n", "1: cannot open include file"},
      {"division by zero", "1 RCDATA { 4 / 0 }\n", "1: division by zero"},
      {"coordinate range", "1 DIALOG 0, 0, 70000, 1\nBEGIN\nEND\n", "1: coordinate out of range"},
      {"bad number", "1 RCDATA { 12abc }\n", "1: bad number"},
      {"type missing", "IDD_X\n", "1: resource without a type"},
      {"ascii with control", "1 ACCELERATORS\nBEGIN\n \"a\", 1, ASCII, CONTROL\nEND\n", "3: SHIFT and CONTROL need VIRTKEY"},
      {"recursive macro", "#define A A\nA RCDATA { 1 }\n", ""},
      {"truncated", "1 DIALOGEX 0, 0,", "1: expected a number"},
      {"deep expression", "1 RCDATA { " + std::string(5000, '(') + "1 }\n", "1: nesting too deep"},
      {"deep condition", "#if " + std::string(5000, '!') + "1\n#endif\n", "1: #if expression nests too deeply"},
  };
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "jov_rc_test";
  std::filesystem::create_directories(folder);
  { std::ofstream(folder / "bad.txt") << "text"; }
  for (const auto& c : cases) {
    jov::rc::Result r = jov::rc::CompileText(c.script, folder / "test.rc");
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(r.error.empty()) << c.name << ": " << r.error;
      continue;
    }
    const std::string prefix = (folder / "test.rc").string() + ":";
    ASSERT_EQ(r.error.rfind(prefix, 0), 0u) << c.name << ": " << r.error;
    EXPECT_EQ(r.error.substr(prefix.size(), std::strlen(c.error)), c.error) << c.name << ": " << r.error;
    EXPECT_TRUE(r.resources.empty()) << c.name;
  }
  std::filesystem::remove_all(folder);
}

TEST(ResourceCompiler, PreprocessorAndNames) {
  const char* script =
      "#define BASE 10\n"
      "#define NEXT (BASE + 1)\n"
      "#if defined(BASE) && BASE > 5\n"
      "NEXT RCDATA { 1, 2L, \"ab\", L\"c\" }\n"
      "#elif 1\n"
      "#error not here\n"
      "#else\n"
      "#error nor here\n"
      "#endif\n"
      "named RCDATA { 3 } // a comment \"with quotes\"\n"
      "/* a block\n comment */ \"Quoted\" MYTYPE { 4 }\n";
  jov::rc::Result r = jov::rc::CompileText(script, "/tmp/x.rc");
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.resources.size(), 3u);
  EXPECT_EQ(r.resources[0].nameId, 11);
  EXPECT_EQ(r.resources[0].data, (std::vector<uint8_t>{1, 0, 2, 0, 0, 0, 'a', 'b', 'c', 0}));
  EXPECT_EQ(r.resources[1].nameName, u"NAMED");
  EXPECT_EQ(r.resources[2].typeName, u"MYTYPE");
  EXPECT_EQ(r.resources[2].nameName, u"QUOTED");
  std::string table = jov::rc::EmitTable(r.resources);
  EXPECT_NE(table.find("RegisterTable"), std::string::npos);
}
