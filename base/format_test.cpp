/*
 * Renders values through Format and compares the text with literal strings. In the table tests the
 * Format calls run while the local array of cases is built, and a loop then compares each pair
 * with EXPECT_EQ, so one mismatch does not hide the later ones. Two enumerations and a class take
 * the routes open to a user type: a Formatter specialisation, the fallback to the underlying
 * integer, and String methods. The last two tests cover escaping and a single erased argument.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace base {
namespace {

enum class Color { kRed = 1, kBlue = 2 };
// Has no Formatter specialisation, so it prints through int32_t: "%v" of kA gives "3".
enum class Plain : int32_t { kA = 3 };

// String serves %v and %s, LiteralString serves %#v. The type name is read for %T and for an
// unsupported verb, as in "%!d(Point=(1,2))"; without kTypeName both would show "?".
struct Point {
  int x, y;
  std::string String() const { return Format("(%d,%d)", x, y); }
  std::string LiteralString() const { return Format("Point{x: %d, y: %d}", x, y); }
  static constexpr std::string_view kTypeName = "Point";
};

}  // namespace

// A specialisation has to live in base itself, not in the unnamed namespace, and must be declared
// before the first Format call that takes a Color. That is why the unnamed namespace is closed
// above and opened again below.
template <>
struct Formatter<Color> {
  static constexpr std::string_view kTypeName = "Color";
  static void Format(FormatState& st, const Color& c) {
    // %d gives the number, so kBlue prints "2"; other verbs hand the name to WriteString.
    if (st.verb() == 'd') {
      st.WriteInt(static_cast<int>(c));
    } else {
      st.WriteString(c == Color::kRed ? "RED" : "BLUE");
    }
  }
};

namespace {

// The width counts the sign: "%05d" of -7 is "-0007", five characters. The uint64_t maximum would
// turn negative if it went through int64_t. 0.1f prints "0.1" although it is widened to double,
// because WriteFloat is told the value has 32 bits. 2.25 is exact in binary, so "%.1f" meets a
// true tie and rounds to the even digit, 2.2.
TEST(FormatTest, Numbers) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Format("%d", 42), "42"},
      {Format("%d", -42), "-42"},
      {Format("%5d|%-5d|%05d", 7, 7, -7), "    7|7    |-0007"},
      {Format("%+d", 3), "+3"},
      {Format("%x %X %#x", 255, 255, 255), "ff FF 0xff"},
      {Format("0x%x", 0xdeadbeefu), "0xdeadbeef"},
      {Format("%x", -1), "-1"},
      {Format("%o %b", 8, 5), "10 101"},
      {Format("%d", std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Format("%d", std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Format("%x", std::numeric_limits<uint64_t>::max()), "ffffffffffffffff"},
      {Format("%v", uint8_t{200}), "200"},
      {Format("%c", 0x263A), "\xE2\x98\xBA"},
      {Format("%f", 3.5), "3.500000"},
      {Format("%.2f", 2.0 / 3), "0.67"},
      {Format("%8.3f|%-8.1f|", -1.5, 2.25), "  -1.500|2.2     |"},
      {Format("%v", 0.1), "0.1"},
      {Format("%v", 1e6), "1e+06"},
      {Format("%v", 123456.0), "123456"},
      {Format("%v", 1e-5), "1e-05"},
      {Format("%v", 2.5f), "2.5"},
      {Format("%v", 0.1f), "0.1"},
      {Format("%e", 1234.5678), "1.234568e+03"},
      {Format("%v %v", std::numeric_limits<double>::infinity(), std::nan("")), "+Inf NaN"},
      {Format("%t %v", true, false), "true false"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Precision counts characters, not bytes: "%.2s" keeps the 'h' and the two-byte character after
// it, three bytes in all.
TEST(FormatTest, Strings) {
  std::string s = "abc";
  struct Case {
    std::string got, want;
  } cases[] = {
      {Format("%s|%v", s, "lit"), "abc|lit"},
      {Format("%q", "a\"b\\c\n\t"), R"("a\"b\\c\n\t")"},
      {Format("%q", std::string("\x01\x7f")), R"("\x01\x7f")"},
      {Format("%q", "h\xC3\xA9llo"), "\"h\xC3\xA9llo\""},
      {Format("%q", std::string("\xff")), R"("\xff")"},
      {Format("%q", "soft\xC2\xADhyphen\xE2\x80\xA8"), R"("soft\u00adhyphen\u2028")"},
      {Format("%#q", "raw"), "`raw`"},
      {Format("%#v", "x\"y"), R"("x\"y")"},
      {Format("%x", "hi"), "6869"},
      {Format("% x", "hi"), "68 69"},
      {Format("%6s|%-6s|", "ab", "ab"), "    ab|ab    |"},
      {Format("%.2s", "h\xC3\xA9llo"), "h\xC3\xA9"},
      {Format("%s", std::string_view("view")), "view"},
      {Format("%s", static_cast<const char*>(nullptr)), "<nil>"},
      {Format("%c|%v", 'x', 'y'), "x|y"},
      {Format("100%%"), "100%"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// A list applies the verb to its elements, so %q quotes "a" and "b" separately inside the
// brackets. Byte vectors differ: %x joins two digits per byte, making {1, 0xab} "01ab".
TEST(FormatTest, ErrorsAndCustomTypes) {
  Error e = Error::New("boom");
  struct Case {
    std::string got, want;
  } cases[] = {
      {Format("failed: %v", e), "failed: boom"},
      {Format("failed: %s", e), "failed: boom"},
      {Format("%q", e), R"("boom")"},
      {Format("%v", Error()), "<nil>"},
      {Format("%s", Error()), "%!s(<nil>)"},
      {Format("%v/%s/%d", Color::kRed, Color::kBlue, Color::kBlue), "RED/BLUE/2"},
      {Format("%v", Plain::kA), "3"},
      {Format("%v %s", Point{1, 2}, Point{3, 4}), "(1,2) (3,4)"},
      {Format("%#v", Point{1, 2}), "Point{x: 1, y: 2}"},
      {Format("%d", Point{1, 2}), "%!d(Point=(1,2))"},
      {Format("%T %T %T", 1, "s", Point{}), "int string Point"},
      {Format("%v", std::vector<int>{1, 2, 3}), "[1 2 3]"},
      {Format("%q", std::vector<std::string>{"a", "b"}), R"(["a" "b"])"},
      {Format("%#v", std::vector<std::string>{"a", "b"}), R"([]string{"a", "b"})"},
      {Format("%#v", std::vector<int>{}), "[]int{}"},
      {Format("%x", std::vector<uint8_t>{1, 0xab}), "01ab"},
      {Format("%v", std::vector<uint8_t>{1, 2}), "[1 2]"},
      {Format("%v", nullptr), "<nil>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// "%*d" takes two arguments, 4 as the width and 7 as the value.
TEST(FormatTest, FaultsAreVisibleNotFatal) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Format("%d and %s", 1), "1 and %!s(MISSING)"},
      {Format("%d", "text"), "%!d(string=text)"},
      {Format("%s", 5), "%!s(int=5)"},
      {Format("%d", true), "%!d(bool=true)"},
      {Format("x", 1, "a"), "x%!(EXTRA int=1, string=a)"},
      {Format("trailing %"), "trailing %!(NOVERB)"},
      {Format("%*d", 4, 7), "   7"},
      {Format("%z", 1), "%!z(int=1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, EscapeFormatMakesTextPlain) {
  // Unescaped, the '%' here would start a directive with the ']' that follows it.
  std::string prefix = "[actor/100%] ";
  EXPECT_EQ(Format(EscapeFormat(prefix) + "%s", "done"), "[actor/100%] done");
  EXPECT_EQ(EscapeFormat("%d%%"), "%%d%%%%");
}

TEST(FormatTest, ArgToStringIsDefaultForm) {
  // FormatArg keeps the address of its value, so a named variable is needed; a temporary would be
  // gone before ToString runs.
  int v = 12;
  FormatArg a(v);
  EXPECT_EQ(a.ToString(), "12");
  EXPECT_EQ(a.type_name(), "int");
}

}  // namespace
}  // namespace base
