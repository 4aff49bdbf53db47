/*
 * Parses form descriptions held as text and checks both outcomes: a well-formed one must come back
 * as a tree of objects with properties, children and line numbers, and broken ones must raise
 * EParserError. The first test parses one sample and looks its properties up by name through a
 * helper that throws on a missing one. The second runs over a table of broken texts, comparing the
 * start of the message, so the line and reason are pinned.
 */
#include <gtest/gtest.h>

#include "FormDescription.h"
#include "TestSupport.h"

using namespace Platform;
using TKind = TPropertyValue::TKind;

namespace {

// The result points into Object, which must outlive it. If a name is repeated the first property
// wins; a missing name throws, which gtest reports as a failure of the calling test.
const TDescribedProperty& PropertyNamed(const TDescribedObject& Object, const std::string& Name) {
  for (const TDescribedProperty& Property : Object.Properties)
    if (Property.Name == Name) return Property;
  throw std::runtime_error("no property " + Name);
}

constexpr const char* EveryKindOfValue = R"(// leading comment
object Form1: TForm1
  Left = 133
  Top = -11
  Color = $1FFFFFFF
  BorderStyle = bsNone
  Caption = ' Lucenta - Quillan - 28/06/06 '
  Font.Name = 'MS Sans Serif'
  // a comment between properties
  Hint = 'it''s '#233't'#233 +
    ' ok'
  Font.Style = []
  BorderIcons = [biSystemMenu, biHelp]
  Lines.Strings = (
    'one'
    'two')
  Data = {
    0754 4269
    746D}
  object Inner: TButton
    Caption = ''
  end
end
)";

}  // namespace

TEST(FormDescriptionParser, ReadsEveryKindOfValueInStoredOrder) {
  const TDescribedObject Root = ParseFormDescription(EveryKindOfValue);
  EXPECT_EQ(Root.Name, "Form1");
  EXPECT_EQ(Root.ClassName, "TForm1");
  EXPECT_EQ(Root.Line, 2);

  std::vector<std::string> Names;
  for (const TDescribedProperty& Property : Root.Properties) Names.push_back(Property.Name);
  EXPECT_EQ(Names, (std::vector<std::string>{"Left", "Top", "Color", "BorderStyle", "Caption", "Font.Name", "Hint",
                                             "Font.Style", "BorderIcons", "Lines.Strings", "Data"}));

  EXPECT_EQ(PropertyNamed(Root, "Left").Value.Kind, TKind::Integer);
  EXPECT_EQ(PropertyNamed(Root, "Left").Value.Integer, 133);
  EXPECT_EQ(PropertyNamed(Root, "Left").Line, 3);
  EXPECT_EQ(PropertyNamed(Root, "Top").Value.Integer, -11);
  EXPECT_EQ(PropertyNamed(Root, "Color").Value.Integer, 0x1FFFFFFF);
  EXPECT_EQ(PropertyNamed(Root, "BorderStyle").Value.Kind, TKind::Identifier);
  EXPECT_EQ(PropertyNamed(Root, "BorderStyle").Value.Text, "bsNone");
  EXPECT_EQ(PropertyNamed(Root, "Caption").Value.Kind, TKind::String);
  EXPECT_EQ(PropertyNamed(Root, "Caption").Value.Text, " Lucenta - Quillan - 28/06/06 ");
  // The doubled quote yields one apostrophe, #233 yields U+00E9 as the two UTF-8 bytes C3 A9, and
  // the plus sign joins ' ok' from the next line.
  EXPECT_EQ(PropertyNamed(Root, "Hint").Value.Text, "it's \xC3\xA9t\xC3\xA9 ok");
  EXPECT_EQ(PropertyNamed(Root, "Hint").Line, 10);
  EXPECT_EQ(PropertyNamed(Root, "Font.Style").Value.Kind, TKind::Set);
  EXPECT_TRUE(PropertyNamed(Root, "Font.Style").Value.Names.empty());
  EXPECT_EQ(PropertyNamed(Root, "BorderIcons").Value.Names, (std::vector<std::string>{"biSystemMenu", "biHelp"}));
  const TPropertyValue& Lines = PropertyNamed(Root, "Lines.Strings").Value;
  ASSERT_EQ(Lines.Kind, TKind::List);
  ASSERT_EQ(Lines.Items.size(), 2u);
  EXPECT_EQ(Lines.Items[0].Text, "one");
  EXPECT_EQ(Lines.Items[1].Text, "two");
  // Spaces and the line break between digits do not count: 0754 4269 and 746D give six bytes.
  EXPECT_EQ(PropertyNamed(Root, "Data").Value.Bytes, (std::vector<std::uint8_t>{0x07, 0x54, 0x42, 0x69, 0x74, 0x6D}));

  ASSERT_EQ(Root.Children.size(), 1u);
  EXPECT_EQ(Root.Children[0].Name, "Inner");
  EXPECT_EQ(Root.Children[0].ClassName, "TButton");
  EXPECT_EQ(Root.Children[0].Line, 20);
  EXPECT_EQ(PropertyNamed(Root.Children[0], "Caption").Value.Text, "");
}

struct TMalformed {
  const char* Text;
  const char* Expected;  // start of the message
};
// gtest finds this by argument-dependent lookup, so it must stay in the namespace of TMalformed.
void PrintTo(const TMalformed& Case, std::ostream* Out) { *Out << Printable(Case.Expected); }

class MalformedDescription : public testing::TestWithParam<TMalformed> {};

TEST_P(MalformedDescription, IsRejectedWithTheLine) {
  try {
    ParseFormDescription(GetParam().Text);
    FAIL() << "accepted: " << GetParam().Text;
  } catch (const EParserError& Error) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(std::string(Error.what()).rfind(GetParam().Expected, 0), 0u) << Error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedDescription,
    testing::Values(TMalformed{"object A: TForm\n  Left = 1\n", "line 3: missing \"end\" of A"},
                    TMalformed{"object A: TForm\n  Left 1\nend", "line 2: expected \"=\""},
                    TMalformed{"object A TForm\nend", "line 1: expected \":\""},
                    TMalformed{"thing A: TForm\nend", "line 1: expected \"object\""},
                    TMalformed{"object A: TForm\n  Caption = 'open\nend", "line 2: unterminated string"},
                    TMalformed{"object A: TForm\n  Caption = #\nend", "line 2: expected a character code"},
                    TMalformed{"object A: TForm\n  Left = 12a\nend", "line 2: unexpected character in a number"},
                    TMalformed{"object A: TForm\n  Left = $\nend", "line 2: expected digits"},
                    TMalformed{"object A: TForm\n  Data = {0A1}\nend", "line 2: odd number of hexadecimal digits"},
                    TMalformed{"object A: TForm\n  Data = {0A1B", "line 2: missing \"}\""},
                    TMalformed{"object A: TForm\n  Data = {\n 0G }\nend", "line 3: expected a hexadecimal digit"},
                    TMalformed{"object A: TForm\n  S = [a b]\nend", "line 2: expected \",\""},
                    TMalformed{"object A: TForm\n  S = 'a' +\nend", "line 3: expected a string after \"+\""},
                    TMalformed{"object A: TForm\nend\nend", "line 3: text after the last \"end\""},
                    TMalformed{"object A: TForm\n  V = 99999999999999999999\nend", "line 2: number out of range"}));
