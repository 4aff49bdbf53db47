/*
 * Parses the text of a form description into a tree of objects, properties and values by recursive
 * descent. The methods share one cursor, pos_ with its line number line_, and each leaves it just
 * behind what it has read; whoever moves pos_ back must restore line_ too. ParseObject calls
 * itself for nested objects and ParseValue for the items of a list. The first error throws
 * EParserError with the current line, so a caller gets a whole tree or none.
 */
#include "FormDescription.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

namespace Platform {

namespace {

// Code 233 (0xE9) takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give the bytes C3 A9.
// ParseString limits codes to 0x10FFFF, which four bytes can hold.
void AppendUtf8(std::string& Out, std::uint32_t Code) {
  if (Code < 0x80) {
    Out += static_cast<char>(Code);
  } else if (Code < 0x800) {
    Out += static_cast<char>(0xC0 | (Code >> 6));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else if (Code < 0x10000) {
    Out += static_cast<char>(0xE0 | (Code >> 12));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (Code >> 18));
    Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  }
}

// Value of every byte as a hexadecimal digit, -1 for the rest.
constexpr std::array<std::int8_t, 256> HexDigits = [] {
  std::array<std::int8_t, 256> Table{};
  for (int C = 0; C < 256; ++C) {
    Table[C] = -1;
    if (C >= '0' && C <= '9') Table[C] = static_cast<std::int8_t>(C - '0');
    if (C >= 'a' && C <= 'f') Table[C] = static_cast<std::int8_t>(C - 'a' + 10);
    if (C >= 'A' && C <= 'F') Table[C] = static_cast<std::int8_t>(C - 'A' + 10);
  }
  return Table;
}();

// The cast matters where char is signed: a byte above 0x7F would otherwise be a negative index.
int HexDigit(char C) { return HexDigits[static_cast<unsigned char>(C)]; }

// The cast keeps bytes above 0x7F within what isalpha and isalnum accept.
bool IsIdentStart(char C) { return std::isalpha(static_cast<unsigned char>(C)) || C == '_'; }
bool IsIdentChar(char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '_'; }

class TParser {
 public:
  explicit TParser(std::string_view Text) : text_(Text) {}

  // A description holds exactly one outermost object; only blanks and comments may follow it.
  TDescribedObject ParseRoot() {
    SkipBlanks();
    TDescribedObject Root = ParseObject();
    SkipBlanks();
    if (!AtEnd()) Fail("text after the last \"end\"");
    return Root;
  }

 private:
  [[noreturn]] void Fail(const std::string& What) const {
    throw EParserError("line " + std::to_string(line_) + ": " + What);
  }

  bool AtEnd() const { return pos_ >= text_.size(); }
  // The '\0' at the end matches none of the characters the callers test for, so they can compare
  // without a bounds check.
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }

  void SkipBlanks() {
    while (!AtEnd()) {
      const char C = text_[pos_];
      // The one place outside binary blocks where lines are counted. A comment is skipped up to
      // its line break, not past it, so the break is counted here on the next turn.
      if (C == '\n') {
        ++line_;
        ++pos_;
      } else if (C == ' ' || C == '\t' || C == '\r') {
        ++pos_;
      } else if (C == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
        while (!AtEnd() && text_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  void Expect(char C) {
    SkipBlanks();
    if (Peek() != C) Fail(std::string("expected \"") + C + "\"");
    ++pos_;
  }

  std::string Identifier(const char* What) {
    SkipBlanks();
    if (!IsIdentStart(Peek())) Fail(std::string("expected ") + What);
    const std::size_t Start = pos_;
    while (!AtEnd() && IsIdentChar(text_[pos_])) ++pos_;
    return std::string(text_.substr(Start, pos_ - Start));
  }

  // A property name: identifiers joined by dots.
  std::string QualifiedName() {
    std::string Name = Identifier("a property name");
    // No blanks are skipped before a dot, but Identifier skips them after one: "Font. Name" reads
    // as "Font.Name", while "Font .Name" stops after "Font".
    while (Peek() == '.') {
      ++pos_;
      Name += '.';
      Name += Identifier("a name after \".\"");
    }
    return Name;
  }

  TDescribedObject ParseObject() {
    TDescribedObject Object;
    // Both callers have skipped the blanks already, so this is the line of the word "object"
    // itself.
    Object.Line = line_;
    if (Identifier("\"object\"") != "object") Fail("expected \"object\"");
    Object.Name = Identifier("the component's name");
    Expect(':');
    Object.ClassName = Identifier("the component's class");
    for (;;) {
      SkipBlanks();
      if (AtEnd()) Fail("missing \"end\" of " + Object.Name);
      // Whether a property, a child or the end comes next shows only after a word is read. For a
      // child the cursor goes back here, since ParseObject wants to read "object" itself.
      const std::size_t Mark = pos_;
      const int MarkLine = line_;
      const std::string Word = QualifiedName();
      // The whole dotted name is compared, so "end" and "object" cannot be property names, though
      // "end.x" could.
      if (Word == "end") return Object;
      if (Word == "object") {
        pos_ = Mark;
        line_ = MarkLine;
        Object.Children.push_back(ParseObject());
        continue;
      }
      TDescribedProperty Property;
      Property.Name = Word;
      Property.Line = MarkLine;
      Expect('=');
      Property.Value = ParseValue();
      Object.Properties.push_back(std::move(Property));
    }
  }

  TPropertyValue ParseValue() {
    SkipBlanks();
    const char C = Peek();
    // The first character alone decides the kind of value, so no branch has to back out and try
    // another.
    if (C == '-' || C == '$' || std::isdigit(static_cast<unsigned char>(C))) return ParseInteger();
    if (C == '\'' || C == '#') return ParseString();
    if (C == '[') return ParseSet();
    if (C == '(') return ParseList();
    if (C == '{') return ParseBinary();
    if (IsIdentStart(C)) {
      TPropertyValue Value;
      Value.Kind = TPropertyValue::TKind::Identifier;
      Value.Text = QualifiedName();
      return Value;
    }
    Fail("expected a value");
  }

  // The sign comes before the "$": "-$1F" counts 1, then 1 * 16 + 15 = 31, and gives -31. Kind
  // keeps its default here, unlike in the other value methods.
  TPropertyValue ParseInteger() {
    const bool Negative = Peek() == '-';
    if (Negative) ++pos_;
    const bool Hex = Peek() == '$';
    if (Hex) ++pos_;
    const int Base = Hex ? 16 : 10;
    std::uint64_t Magnitude = 0;
    int Digits = 0;
    for (; !AtEnd(); ++pos_, ++Digits) {
      const int Digit = Hex ? HexDigit(text_[pos_])
                            : (std::isdigit(static_cast<unsigned char>(text_[pos_])) ? text_[pos_] - '0' : -1);
      if (Digit < 0) break;
      Magnitude = Magnitude * Base + static_cast<std::uint64_t>(Digit);
      if (Magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) Fail("number out of range");
    }
    // Catches a lone "-" or "$".
    if (Digits == 0) Fail("expected digits");
    // Refuses "12ab" as a whole; otherwise "ab" would be taken for the next word.
    if (IsIdentChar(Peek())) Fail("unexpected character in a number");
    TPropertyValue Value;
    Value.Integer = Negative ? -static_cast<std::int64_t>(Magnitude) : static_cast<std::int64_t>(Magnitude);
    return Value;
  }

  // Quoted pieces and #codes, possibly joined by "+" across lines.
  TPropertyValue ParseString() {
    TPropertyValue Value;
    Value.Kind = TPropertyValue::TKind::String;
    // Each turn reads one piece or ends the string. Pieces that touch are joined without a "+":
    // 'a'#233'b' gives a, the two bytes of code 233, and b.
    for (;;) {
      const char C = Peek();
      if (C == '\'') {
        ++pos_;
        for (;;) {
          if (AtEnd() || text_[pos_] == '\n') Fail("unterminated string");
          if (text_[pos_] == '\'') {
            // A doubled quote stands for one quote: 'It''s' gives It's.
            if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
              Value.Text += '\'';
              pos_ += 2;
              continue;
            }
            ++pos_;
            break;
          }
          Value.Text += text_[pos_++];
        }
      } else if (C == '#') {
        ++pos_;
        std::uint32_t Code = 0;
        int Digits = 0;
        while (std::isdigit(static_cast<unsigned char>(Peek()))) {
          Code = Code * 10 + static_cast<std::uint32_t>(text_[pos_++] - '0');
          // Tested after every digit, which also keeps Code small enough that the next
          // multiplication by ten cannot wrap.
          if (Code > 0x10FFFF) Fail("character code out of range");
          ++Digits;
        }
        if (Digits == 0) Fail("expected a character code after \"#\"");
        AppendUtf8(Value.Text, Code);
      } else {
        // A "+" may stand on a later line, so blanks are skipped to look for it. Without one the
        // cursor returns to the end of the string, and the line number with it, or the skipped
        // lines would be counted twice.
        const std::size_t Mark = pos_;
        const int MarkLine = line_;
        SkipBlanks();
        if (Peek() == '+') {
          ++pos_;
          SkipBlanks();
          if (Peek() != '\'' && Peek() != '#') Fail("expected a string after \"+\"");
          continue;
        }
        pos_ = Mark;
        line_ = MarkLine;
        return Value;
      }
    }
  }

  TPropertyValue ParseSet() {
    TPropertyValue Value;
    Value.Kind = TPropertyValue::TKind::Set;
    Expect('[');
    SkipBlanks();
    // The empty set needs its own test, because the loop starts by demanding a name. For the same
    // reason a comma before the closing bracket is an error.
    if (Peek() == ']') {
      ++pos_;
      return Value;
    }
    for (;;) {
      Value.Names.push_back(Identifier("a set element"));
      SkipBlanks();
      if (Peek() == ']') {
        ++pos_;
        return Value;
      }
      Expect(',');
    }
  }

  TPropertyValue ParseList() {
    TPropertyValue Value;
    Value.Kind = TPropertyValue::TKind::List;
    Expect('(');
    // Items are separated by blanks alone and may be lists themselves; a comma fails in
    // ParseValue.
    for (;;) {
      SkipBlanks();
      if (Peek() == ')') {
        ++pos_;
        return Value;
      }
      if (AtEnd()) Fail("missing \")\"");
      Value.Items.push_back(ParseValue());
    }
  }

  TPropertyValue ParseBinary() {
    TPropertyValue Value;
    Value.Kind = TPropertyValue::TKind::Binary;
    Expect('{');
    // A picture's block runs to hundreds of kilobytes: the bytes number at
    // most half its characters, and lines of digit pairs, by far the most of
    // it, go a pair at a time straight into place.
    const std::size_t Close = text_.find('}', pos_);
    std::vector<std::uint8_t>& Bytes = Value.Bytes;
    // An upper bound, cut to size at the end: "{0A 1F}" has 5 characters between the braces, so
    // room for 2 bytes. Without a closing brace the rest of the text is the measure. No write
    // below can pass this size, as each byte uses up two characters.
    Bytes.resize((std::min(Close, text_.size()) - pos_) / 2);
    std::size_t Count = 0;
    int High = -1;
    for (;;) {
      // Pairs may be read only while no half of one is waiting in High, or the digits would be
      // paired wrongly.
      if (High < 0) {
        const char* Digits = text_.data() + pos_;
        // One short of the brace, so that Digits[1] is still in front of it.
        const char* const Last = text_.data() + std::min(Close, text_.size()) - 1;
        std::uint8_t* Out = Bytes.data() + Count;
        while (Digits < Last) {
          const int First = HexDigit(Digits[0]), Second = HexDigit(Digits[1]);
          // -1 has all bits set, so the combined value is negative as soon as either character is
          // not a digit.
          if ((First | Second) < 0) break;
          *Out++ = static_cast<std::uint8_t>(First << 4 | Second);
          Digits += 2;
        }
        Count = static_cast<std::size_t>(Out - Bytes.data());
        pos_ = static_cast<std::size_t>(Digits - text_.data());
      }
      if (AtEnd()) Fail("missing \"}\"");
      // Takes the one character that stopped the fast loop. In "0A1", a line break and "F", the
      // loop stores 0A and stops at "1", which waits in High across the break until "F" completes
      // 1F.
      const char C = text_[pos_++];
      if (C == '}') break;
      if (C == '\n') {
        ++line_;
        continue;
      }
      if (C == ' ' || C == '\t' || C == '\r') continue;
      const int Digit = HexDigit(C);
      if (Digit < 0) Fail("expected a hexadecimal digit in a binary block");
      if (High < 0) {
        High = Digit;
      } else {
        Bytes[Count++] = static_cast<std::uint8_t>(High << 4 | Digit);
        High = -1;
      }
    }
    Bytes.resize(Count);
    if (High >= 0) Fail("odd number of hexadecimal digits in a binary block");
    return Value;
  }

  // A view, not a copy: the text has to stay in place while the parser runs.
  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

}  // namespace

// A fresh parser for each call, so position and line start over and nothing carries over from an
// earlier text.
TDescribedObject ParseFormDescription(std::string_view Text) { return TParser(Text).ParseRoot(); }

}  // namespace Platform
