/*
 * Checks the reader and writer of REGEDIT4 text and the registry tree that they fill and print.
 * Parsing is driven by a table in which a case gives a text, the number of problems it should
 * report, and the values that must or must not be in the tree. The writer is tested by a round
 * trip: a tree is formatted, parsed again and compared with the original, with a few exact lines
 * checked besides. The last tests use the tree alone, for its rules on case, empty path parts and
 * deletion.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/regedit_text.h"

namespace {

using qzr_posix::CRegeditParse;
using qzr_posix::CRegistryTree;
using qzr_posix::CRegistryValue;
using qzr_posix::FormatRegedit;
using qzr_posix::ParseRegedit;

// One value that must be found after parsing; type and raw bytes are both compared.
struct Expected {
  const char16_t* key;
  const char16_t* name;
  CRegistryValue value;
};

// A case checks just what it lists, so a value that must not slip in has to be named in
// absentValues; an unlisted extra value goes unnoticed.
struct ParseCase {
  const char* title;
  std::string text;
  // The number of problems reported, not of bad values: a section under another root counts once,
  // however many values it holds.
  size_t problems;
  std::vector<Expected> values;
  std::vector<const char16_t*> absentValues;  // "key|name"
};

// Takes the bytes as they are, without the terminator that CRegistryValue::String adds, so it can
// build values that are not well-formed for their type.
CRegistryValue Raw(DWORD type, std::vector<BYTE> data) { return CRegistryValue{type, data}; }

const char16_t* const kKey = u"Software\\Ostravel\\Korvane\\2.0";

std::string Reg(const std::string& body) {
  return "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Ostravel\\Korvane\\2.0]\n" + body;
}

// Hex data is in stored byte order, so 25,00,41,00,25,00,00,00 is the text %A% with its
// terminator. In "bad dwords" nine digits, no digits and a letter outside hex make three problems,
// while the single digit 7 is accepted. In "bad hex" the four bad lines are 2g, an empty item,
// three digits and the type zz; the trailing comma of E is allowed. A value under a deleted
// section is dropped without a problem.
std::vector<ParseCase> Cases() {
  return {
      {"text", Reg("\"ProductName\"=\"Acme\"\n"), 0,
       {{kKey, u"ProductName", CRegistryValue::String(u"Acme")}}, {}},
      {"escapes", Reg("\"P\"=\"C:\\\\dir\\\\\\\"q\\\"\"\n"), 0,
       {{kKey, u"P", CRegistryValue::String(u"C:\\dir\\\"q\"")}}, {}},
      {"utf-8 text", Reg("\"G\"=\"Gr\xC3\xBC\xC3\x9F" "e\"\n"), 0,
       {{kKey, u"G", CRegistryValue::String(u"Gr\u00FC\u00DFe")}}, {}},
      {"dwords", Reg("\"Rebrand\"=dword:00000001\n\"Big\"=dword:FFFFFFFE\n\"Short\"=dword:2a\n"), 0,
       {{kKey, u"Rebrand", CRegistryValue::Dword(1)},
        {kKey, u"Big", CRegistryValue::Dword(0xFFFFFFFE)},
        {kKey, u"Short", CRegistryValue::Dword(42)}}, {}},
      {"binary with continuation lines", Reg("\"Provider\"=hex:01,02,\\\n  03 , 04,\\\n  ff\n"), 0,
       {{kKey, u"Provider", CRegistryValue::Binary({1, 2, 3, 4, 0xFF})}}, {}},
      {"empty binary", Reg("\"Provider\"=hex:\n"), 0,
       {{kKey, u"Provider", CRegistryValue::Binary({})}}, {}},
      {"expandable text as hex(2)", Reg("\"E\"=hex(2):25,00,41,00,25,00,00,00\n"), 0,
       {{kKey, u"E", CRegistryValue::String(u"%A%", REG_EXPAND_SZ)}}, {}},
      {"other types as hex(N)", Reg("\"M\"=hex(7):61,00,00,00,00,00\n\"Q\"=hex(b):01,00,00,00,00,00,00,00\n"),
       0,
       {{kKey, u"M", CRegistryValue::MultiString({u"a"})},
        {kKey, u"Q", Raw(0xB, {1, 0, 0, 0, 0, 0, 0, 0})}}, {}},
      {"default value", Reg("@=\"def\"\n"), 0, {{kKey, u"", CRegistryValue::String(u"def")}}, {}},
      {"comments, CRLF, BOM and blank lines",
       "\xEF\xBB\xBFREGEDIT4\r\n; a comment\r\n\r\n[HKLM\\Software\\X]\r\n  ; indented comment\r\n"
       "\"A\"=dword:00000003\r\n",
       0, {{u"Software\\X", u"A", CRegistryValue::Dword(3)}}, {}},
      {"root names in any case", "REGEDIT4\n[hkey_local_machine\\A]\n\"v\"=\"1\"\n[hklm\\B]\n\"v\"=\"2\"\n", 0,
       {{u"A", u"v", CRegistryValue::String(u"1")}, {u"B", u"v", CRegistryValue::String(u"2")}}, {}},
      {"later lines win; deletions",
       Reg("\"A\"=\"1\"\n\"A\"=\"2\"\n\"B\"=\"x\"\n\"B\"=-\n") +
           "[HKEY_LOCAL_MACHINE\\Gone\\Sub]\n\"v\"=\"1\"\n[-HKEY_LOCAL_MACHINE\\Gone]\n\"w\"=\"2\"\n",
       0, {{kKey, u"A", CRegistryValue::String(u"2")}}, {u"Software\\Ostravel\\Korvane\\2.0|B", u"Gone\\Sub|v"}},
      // Malformed input: the line is reported and skipped, the rest is used.
      {"no header", "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"1\"\n", 1, {{u"A", u"v", CRegistryValue::String(u"1")}},
       {}},
      {"empty file", "", 1, {}, {}},
      {"unterminated text", Reg("\"A\"=\"open\n\"B\"=\"ok\"\n"), 1, {{kKey, u"B", CRegistryValue::String(u"ok")}},
       {u"Software\\Ostravel\\Korvane\\2.0|A"}},
      {"unknown escape", Reg("\"A\"=\"a\\tb\"\n\"B\"=\"ok\"\n"), 1, {{kKey, u"B", CRegistryValue::String(u"ok")}},
       {u"Software\\Ostravel\\Korvane\\2.0|A"}},
      {"text then rubbish", Reg("\"A\"=\"a\" x\n"), 1, {}, {u"Software\\Ostravel\\Korvane\\2.0|A"}},
      {"bad dwords", Reg("\"A\"=dword:123456789\n\"B\"=dword:\n\"C\"=dword:12g4\n\"D\"=dword:7\n"), 3,
       {{kKey, u"D", CRegistryValue::Dword(7)}}, {u"Software\\Ostravel\\Korvane\\2.0|A"}},
      {"bad hex", Reg("\"A\"=hex:01,2g\n\"B\"=hex:01,,02\n\"C\"=hex:123\n\"D\"=hex(zz):00\n\"E\"=hex:01,\n"), 4,
       {{kKey, u"E", CRegistryValue::Binary({1})}}, {u"Software\\Ostravel\\Korvane\\2.0|A"}},
      {"unknown kind", Reg("\"A\"=qword:1\n\"B\"=42\n"), 2, {}, {u"Software\\Ostravel\\Korvane\\2.0|A"}},
      {"value before any key", "REGEDIT4\n\"A\"=\"1\"\n[HKLM\\K]\n\"B\"=\"2\"\n", 1,
       {{u"K", u"B", CRegistryValue::String(u"2")}}, {}},
      {"other roots are reported once and their values skipped",
       "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"A\"=\"1\"\n\"B\"=\"2\"\n[HKLM\\K]\n\"C\"=\"3\"\n", 1,
       {{u"K", u"C", CRegistryValue::String(u"3")}}, {u"X|A"}},
      {"broken key line", "REGEDIT4\n[HKLM\\K\n\"A\"=\"1\"\n[HKLM\\L]\n\"B\"=\"2\"\n", 2,
       {{u"L", u"B", CRegistryValue::String(u"2")}}, {u"K|A"}},
      {"missing equals and bad names", Reg("\"A\" \"1\"\nA=\"1\"\n\"B\"=\"2\"\n"), 2,
       {{kKey, u"B", CRegistryValue::String(u"2")}}, {}},
      {"text that is not UTF-8", Reg("\"A\"=\"\xC3(\"\n\"B\"=\"2\"\n"), 1,
       {{kKey, u"B", CRegistryValue::String(u"2")}}, {u"Software\\Ostravel\\Korvane\\2.0|A"}},
  };
}

TEST(RegeditParse, TableOfInputs) {
  for (const ParseCase& c : Cases()) {
    SCOPED_TRACE(c.title);
    // The text is parsed afresh for each case, so cases share no state and may be reordered.
    const CRegeditParse parsed = ParseRegedit(c.text);
    EXPECT_EQ(parsed.problems.size(), c.problems) << ::testing::PrintToString(parsed.problems);
    for (const Expected& e : c.values) {
      const CRegistryValue* value = parsed.tree.FindValue(e.key, e.name);
      // A fatal failure leaves the whole test, not just this case, so the cases after it are not
      // run; the trace shows which title was reached.
      ASSERT_NE(value, nullptr) << "missing value";
      EXPECT_EQ(value->type, e.value.type);
      EXPECT_EQ(value->data, e.value.data);
    }
    for (const char16_t* absent : c.absentValues) {
      const std::u16string both(absent);
      // Splits at the first bar, so the key part must not contain one. For "Gone\Sub|v" the bar is
      // at index 8, which gives the key "Gone\Sub" and the name "v".
      const size_t bar = both.find(u'|');
      EXPECT_EQ(parsed.tree.FindValue(both.substr(0, bar), both.substr(bar + 1)), nullptr);
    }
  }
}

TEST(RegeditParse, ProblemsNameTheirLine) {
  const CRegeditParse parsed = ParseRegedit(Reg("\"A\"=hex:01,\\\n  zz\n\"B\"=bad\n"));
  ASSERT_EQ(parsed.problems.size(), 2u);
  EXPECT_EQ(parsed.problems[0].rfind("line 4:", 0), 0u) << parsed.problems[0];
  EXPECT_EQ(parsed.problems[1].rfind("line 6:", 0), 0u) << parsed.problems[1];
}

TEST(RegeditParse, SectionsMakeTheirParentsAndKeepTheirSpelling) {
  // Neither section holds a value; a key has to exist even when it is empty.
  const CRegeditParse parsed = ParseRegedit("REGEDIT4\n[HKLM\\Software\\Ostravel\\Korvane]\n[HKLM\\Empty]\n");
  EXPECT_TRUE(parsed.problems.empty());
  EXPECT_TRUE(parsed.tree.HasKey(u"SOFTWARE"));
  EXPECT_TRUE(parsed.tree.HasKey(u"software\\ostravel"));
  EXPECT_TRUE(parsed.tree.HasKey(u"Empty"));
  // Keys are looked up by their folded path, while the entry keeps the spelling that the file
  // used.
  EXPECT_EQ(parsed.tree.Keys().at(CRegistryTree::Fold(u"software\\ostravel\\korvane")).path,
            u"Software\\Ostravel\\Korvane");
}

TEST(RegeditFormat, WhatIsWrittenReadsBackUnchanged) {
  CRegistryTree tree;
  ASSERT_TRUE(tree.CreateKey(u"Software\\Ostravel\\Korvane\\2.0"));
  const std::u16string key = u"Software\\Ostravel\\Korvane\\2.0";
  std::vector<BYTE> long_binary;
  // 100 bytes make a long value with varied content; from i = 37 on the product passes 255 and
  // wraps, so 259 is stored as 3.
  for (int i = 0; i < 100; ++i) long_binary.push_back(static_cast<BYTE>(i * 7));
  // Many of these cannot be kept as plain quoted text or as a dword without loss. "Unterminated"
  // holds 4 bytes and would come back with 6 if a terminator were added; "Odd" has half a
  // character; the lone surrogate has no valid UTF-8 form; "Short dword" has 3 bytes instead of 4.
  // Type and length must survive in these cases too.
  const std::vector<std::pair<std::u16string, CRegistryValue>> values = {
      {u"Plain", CRegistryValue::String(u"Acme")},
      {u"Quotes \"and\" \\", CRegistryValue::String(u"C:\\x\\\"y\"")},
      {u"Unicode \u00E9", CRegistryValue::String(u"\u00FC\u4E2D\U0001F600")},
      {u"", CRegistryValue::String(u"default")},
      {u"Empty", CRegistryValue::String(u"")},
      {u"Control", CRegistryValue::String(u"line\nbreak")},
      {u"Unterminated", Raw(REG_SZ, {'a', 0, 'b', 0})},
      {u"Odd", Raw(REG_SZ, {'a', 0, 0})},
      {u"Embedded zero", Raw(REG_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0})},
      {u"Lone surrogate", Raw(REG_SZ, {0x00, 0xD8, 0, 0})},
      {u"Expand", CRegistryValue::String(u"%PATH%", REG_EXPAND_SZ)},
      {u"Dword", CRegistryValue::Dword(0xDEADBEEF)},
      {u"Short dword", Raw(REG_DWORD, {1, 2, 3})},
      {u"Binary", CRegistryValue::Binary(long_binary)},
      {u"No bytes", CRegistryValue::Binary({})},
      {u"Multi", CRegistryValue::MultiString({u"one", u"two"})},
      {u"None", Raw(REG_NONE, {})},
      {u"Odd type", Raw(0x1234, {9})},
  };
  // SetValue refuses a key that does not exist, which is why the key was created above.
  for (const auto& v : values) ASSERT_TRUE(tree.SetValue(key, v.first, v.second));
  ASSERT_TRUE(tree.CreateKey(u"Software\\Empty key"));
  // The root exists from the start, so a value can be set there without creating a key.
  ASSERT_TRUE(tree.SetValue(u"", u"AtRoot", CRegistryValue::Dword(5)));

  const std::string text = FormatRegedit(tree);
  const CRegeditParse parsed = ParseRegedit(text);
  EXPECT_TRUE(parsed.problems.empty()) << ::testing::PrintToString(parsed.problems) << text;
  EXPECT_TRUE(parsed.tree == tree) << text;
  // The round trip alone would also pass if writer and reader shared the same mistake, so a few
  // pieces of the text are fixed here as well.
  EXPECT_EQ(text.rfind("REGEDIT4\n", 0), 0u);
  EXPECT_NE(text.find("\"Plain\"=\"Acme\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"Dword\"=dword:deadbeef"), std::string::npos) << text;
  EXPECT_NE(text.find("@=\"default\""), std::string::npos) << text;
}

// A line break in a value name or a key path would end its line inside the name: the
// writer escapes them (a path with one becomes a quoted text), and quotes and backslashes
// around them stay as they were.
TEST(RegeditFormat, NamesAndPathsWithLineBreaksAndQuotesReadBackUnchanged) {
  // In the third path the last part is an ordinary key called n after a separator; it must not be
  // read back as a line break.
  const std::u16string paths[] = {
      u"Software\\line\nbreak",
      u"Software\\carriage\rreturn\\and \"quotes\"",
      u"Software\\\"quoted\"\\n",
      u"Software\\ends with ]",
  };
  // The fourth name is a backslash followed by the letter n, two characters, and has to stay
  // different from a real line break. The last one has an @ on a line of its own, which would look
  // like the default value if the breaks were written out.
  const std::u16string names[] = {u"two\nlines", u"\r", u"\"", u"\\n", u"a\\\"\n\"b", u"\n@\n"};
  CRegistryTree tree;
  for (const std::u16string& path : paths) {
    ASSERT_TRUE(tree.CreateKey(path));
    for (const std::u16string& name : names) {
      // The name serves as the text too, so the same awkward characters pass through both sides of
      // the equals sign.
      ASSERT_TRUE(tree.SetValue(path, name, CRegistryValue::String(name)));
    }
  }
  const std::string text = FormatRegedit(tree);
  const CRegeditParse parsed = ParseRegedit(text);
  EXPECT_TRUE(parsed.problems.empty()) << ::testing::PrintToString(parsed.problems) << text;
  EXPECT_TRUE(parsed.tree == tree) << text;
  ASSERT_NE(parsed.tree.FindValue(paths[0], names[0]), nullptr) << text;
  EXPECT_TRUE(*parsed.tree.FindValue(paths[0], names[0]) == CRegistryValue::String(names[0]));
  // In the file the path is quoted, its backslashes are doubled, and the line break is written as
  // a backslash and an n.
  EXPECT_NE(text.find("[\"HKEY_LOCAL_MACHINE\\\\Software\\\\line\\nbreak\"]"), std::string::npos)
      << text;
  // A closing bracket needs no quoting: the last one on the line ends the section, and the one
  // before it belongs to the path.
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\ends with ]]"), std::string::npos) << text;
}

TEST(RegistryTree, PathsIgnoreCaseAndEmptyParts) {
  CRegistryTree tree;
  EXPECT_TRUE(tree.HasKey(u"")) << "the root always exists";
  EXPECT_TRUE(tree.CreateKey(u"Software\\Ostravel"));
  EXPECT_FALSE(tree.CreateKey(u"SOFTWARE\\ostravel\\")) << "already there";
  // Leading, doubled and trailing backslashes make empty parts, which are ignored.
  EXPECT_TRUE(tree.HasKey(u"\\software\\\\OSTRAVEL\\"));
  EXPECT_TRUE(tree.SetValue(u"software\\ostravel", u"Name", CRegistryValue::Dword(1)));
  EXPECT_TRUE(tree.SetValue(u"Software\\Ostravel", u"NAME", CRegistryValue::Dword(2)));
  ASSERT_NE(tree.FindValue(u"SOFTWARE\\OSTRAVEL", u"name"), nullptr);
  EXPECT_EQ(*tree.FindValue(u"SOFTWARE\\OSTRAVEL", u"name"), CRegistryValue::Dword(2));
  EXPECT_EQ(tree.Keys().at(CRegistryTree::Fold(u"software\\ostravel")).values.size(), 1u);
  // The second SetValue replaced the data, 1 by 2, but the name keeps the spelling it was first
  // given.
  EXPECT_EQ(tree.Keys().at(CRegistryTree::Fold(u"software\\ostravel")).values[0].first, u"Name");
  EXPECT_TRUE(tree.CreateKey(u"\u00E9t\u00E9"));
  EXPECT_TRUE(tree.HasKey(u"\u00C9T\u00C9")) << "Latin-1 letters fold too";
  EXPECT_FALSE(tree.SetValue(u"Missing", u"v", CRegistryValue::Dword(1)));
}

TEST(RegistryTree, DeletingKeysAndTrees) {
  CRegistryTree tree;
  // Parents come into being with their children, so A and A\B exist without being listed. "A B"
  // and "AB" are there to catch a deletion that compares bare prefixes: in character order "A B"
  // even falls between "A" and "A\B".
  for (const char16_t* path : {u"A\\B\\C", u"A\\B2", u"A B", u"AB", u"A\\B\\D"}) tree.CreateKey(path);
  EXPECT_FALSE(tree.DeleteKey(u"A\\B")) << "it has subkeys";
  EXPECT_TRUE(tree.HasSubkeys(u"A\\B"));
  EXPECT_FALSE(tree.HasSubkeys(u"AB"));
  EXPECT_FALSE(tree.DeleteKey(u"")) << "the root stays";
  // Allowed because C has no subkeys, and the deletion finds it under another case.
  EXPECT_TRUE(tree.DeleteKey(u"a\\b\\c"));
  EXPECT_FALSE(tree.DeleteKey(u"A\\B\\C")) << "already gone";

  EXPECT_EQ(tree.DeleteTree(u"a"), 4u) << "A, A\\B, A\\B\\D, A\\B2";
  EXPECT_FALSE(tree.HasKey(u"A\\B2"));
  EXPECT_TRUE(tree.HasKey(u"A B")) << "a sibling that shares the prefix survives";
  EXPECT_TRUE(tree.HasKey(u"AB"));
  // Deleting a missing tree is no error; it just counts nothing.
  EXPECT_EQ(tree.DeleteTree(u"A"), 0u);
  // "A B" and "AB" are what is left; the root is emptied but neither removed nor counted.
  EXPECT_EQ(tree.DeleteTree(u""), 2u);
  EXPECT_FALSE(tree.HasSubkeys(u""));
}

}  // namespace
