#include <gtest/gtest.h>

#include <QLocale>
#include <QStringView>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/SortOrder.h"

using namespace std::string_literals;

namespace {

int cmp(std::u16string_view a, std::u16string_view b) {
  return tessarine::lstrcmpA(QStringView(a.data(), qsizetype(a.size())),
                             QStringView(b.data(), qsizetype(b.size())));
}

int sign(int v) { return (v > 0) - (v < 0); }

// Readable in failure messages, lone surrogates and NULs included.
std::string show(std::u16string_view s) {
  std::string out = "\"";
  for (char16_t u : s) {
    if (u >= 0x20 && u < 0x7F) {
      out += char(u);
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(u));
      out += buf;
    }
  }
  return out + "\"";
}

std::u16string units(std::initializer_list<char16_t> us) { return std::u16string(us); }

// Every pair, both ways round, never 0 unless equal, and every triple
// transitive.
void expectTotalOrder(const std::vector<std::u16string>& names) {
  const size_t n = names.size();
  std::vector<std::vector<int>> s(n, std::vector<int>(n));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) s[i][j] = sign(cmp(names[i], names[j]));
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      ASSERT_EQ(s[i][j], -s[j][i]) << show(names[i]) << " " << show(names[j]);
      ASSERT_EQ(s[i][j] == 0, names[i] == names[j]) << show(names[i]) << " " << show(names[j]);
      for (size_t k = 0; k < n; ++k)
        if (s[i][j] < 0 && s[j][k] < 0) {
          ASSERT_LT(s[i][k], 0) << show(names[i]) << " " << show(names[j]) << " " << show(names[k]);
        }
    }
  }
}

struct Pair {
  std::u16string first, second;  // first sorts before second
};

}  // namespace

TEST(SortOrderTest, OrderedPairsHoldBothWays) {
  const Pair pairs[] = {
      // As file lists show them.
      {u"_a.gif", u"1.gif"},
      {u"1.gif", u"a.gif"},
      {u"logo[1].gif", u"logo1.gif"},
      {u"a.b[0].jpg", u"HOLIDAY[0].JPG"},
      {u"photo.jpg", u"Photo.jpg"},
      {u"coop.gif", u"co-op.gif"},
      {u"cafe.gif", u"café.gif"},
      {u"café.gif", u"cafz.gif"},
      // Symbols, then digits by value, then letters without case or accent.
      {u"~", u"0"},
      {u"§", u"0"},
      {u"😀", u"0"},
      {u"9", u"a"},
      {u"2", u"٣"},
      {u"٣", u"4"},
      {u"a.b", u"ab"},
      {u"Ab", u"aC"},
      {u"Émile", u"ezra"},
      {u"ab", u"abc"},
      {u"", u"a"},
      // Hyphens and apostrophes weigh nothing here.
      {u"ab", u"a-z"},
      {u"ab", u"a\u00ADz"},
      {u"ab", u"a\u2010z"},
      {u"ab", u"a\u2011z"},
      {u"ab", u"a\u2019z"},
      {u"dono", u"don't"},
      {u"co-op", u"cooq"},
      // Letters that sort beside a base letter, or as two.
      {u"øa", u"ob"},
      {u"đa", u"db"},
      {u"ła", u"lb"},
      {u"ħa", u"hb"},
      {u"ø", u"oa"},
      {u"ßa", u"ssb"},
      {u"sr", u"ß"},
      {u"ß", u"st"},
      {u"ad", u"æ"},
      {u"Æ", u"af"},
      {u"od", u"œ"},
      {u"Œ", u"of"},
      {u"te", u"þ"},
      {u"Þ", u"ti"},
      // Other scripts after Latin, by folded letter.
      {u"z", u"α"},
      {u"α", u"Β"},
      {u"άβ", u"αγ"},
      {u"z", u"ж"},
      {u"z", u"𐐨"},
      // A combining mark belongs to the letter before it.
      {u"éa", u"e\u0301x"},
      {u"ab\u0301c", u"ab\u0300d"},
      // Accents, left to right, before case.
      {u"Cafe", u"café"},
      {u"resumé", u"résume"},
      {u"è", u"é"},
      {u"é", u"ê"},
      {u"ê", u"ë"},
      {u"ó", u"ø"},
      {u"ö", u"ø"},
      {u"ø", u"ǿ"},
      {u"ü", u"ǖ"},
      {u"α", u"ά"},
      {u"и", u"й"},
      {u"か", u"が"},
      {u"co-op", u"cóop"},
      // Case, left to right, before hyphens.
      {u"é", u"É"},
      {u"ж", u"Ж"},
      {u"𐐨", u"𐐀"},
      {u"æ", u"Æ"},
      {u"ß", u"ẞ"},
      {u"Ae", u"Æ"},
      {u"aB", u"Ab"},
      {u"co-op", u"Coop"},
      // Hyphens: none, or later, first.
      {u"coo-p", u"co-op"},
      {u"co-op", u"co--op"},
      {u"coop", u"coop-"},
      {u"", u"-"},
      {u"co'op", u"co-op"},
      // Equal up to here: code units.
      {u"1", u"١"},
      {u"ae", u"æ"},
      {u"AE", u"Æ"},
      {u"ss", u"ß"},
      {u"s", u"ſ"},
      {u"e\u0301", u"é"},
      {u"a\0b"s, u"a\0c"s},
      {u"a"s, u"a\0"s},
  };
  for (const Pair& p : pairs) {
    EXPECT_LT(cmp(p.first, p.second), 0) << show(p.first) << " < " << show(p.second);
    EXPECT_GT(cmp(p.second, p.first), 0) << show(p.second) << " > " << show(p.first);
  }
}

TEST(SortOrderTest, ZeroOnlyForIdenticalStrings) {
  // Each of these ties with another one at every level but the last.
  const std::vector<std::u16string> names = {
      u"", u"1", u"١", u"ae", u"æ", u"ss", u"ß", u"s", u"ſ", u"é", u"e\u0301",
      u"co-op", u"co'op", u"co\u2010op", u"co\u00ADop", u"a\0"s, u"a\0\0"s,
      u"a\u0301\u0302\u0303\u0304", u"a\u0301\u0302\u0303\u0305"};
  for (const std::u16string& x : names) {
    const std::u16string copy = x;
    EXPECT_EQ(cmp(x, copy), 0) << show(x);
  }
  EXPECT_EQ(tessarine::lstrcmpA(QStringView(), QStringView(u"")), 0);
  expectTotalOrder(names);
}

TEST(SortOrderTest, LocaleDoesNotChangeTheOrder) {
  // Turkish and Swedish collations would move i/ı/İ and ä/ö/å.
  const std::vector<std::u16string> names = {
      u"I", u"i", u"ı", u"İ", u"ä", u"z", u"ö", u"å", u"ch", u"h", u"ß", u"ss",
      u"co-op", u"coop", u"Ø", u"Photo", u"photo", u"ж", u"10", u"9", u"_x"};
  auto results = [&] {
    std::vector<int> out;
    for (const auto& a : names)
      for (const auto& b : names) out.push_back(sign(cmp(a, b)));
    return out;
  };
  const std::string savedLocale = std::setlocale(LC_ALL, nullptr);
  const QLocale savedDefault;

  QLocale::setDefault(QLocale::c());
  std::setlocale(LC_ALL, "C");
  const std::vector<int> plain = results();

  QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
  std::setlocale(LC_ALL, "C.UTF-8");
  const std::vector<int> turkish = results();

  QLocale::setDefault(QLocale(QLocale::Swedish, QLocale::Sweden));
  const std::vector<int> swedish = results();

  QLocale::setDefault(savedDefault);
  std::setlocale(LC_ALL, savedLocale.c_str());
  EXPECT_EQ(plain, turkish);
  EXPECT_EQ(plain, swedish);
  EXPECT_LT(cmp(u"ä", u"z"), 0);
}

TEST(SortOrderTest, SurrogatesNulsAndStrayMarksAreOrderedToo) {
  const std::vector<std::u16string> names = {
      u"", u"\0"s, u"\0\0"s, u"a\0"s, u"😀", u"😀\uFE0F", u"😁", u"a😀",
      units({0xD800}), units({0xDC00}), units({0xDC00, 0xD800}), units({u'a', 0xD800}),
      units({0xD800, u'a'}), units({0xD83D}), units({0xD83D, u'x'}),
      u"\u0301", u"\u0301\u0302", u"-\u0301", u"a-\u0301",
      u"a\u0301\u0302\u0303\u0304", u"a\u0301\u0302\u0303\u0305",
      u"\U0001D165", u"a\U0001D165", u"a", u"ab", u"𐐀", u"𐐨", u"-", u"'", u"--",
      u"ẞ", u"\U0010FFFF", u"\uFFFF", u"가", u"각", u"0", u"z"};
  expectTotalOrder(names);
  // A mark outside the BMP still joins the letter before it.
  EXPECT_LT(cmp(u"a", u"a\U0001D165"), 0);
  EXPECT_LT(cmp(u"a\U0001D165", u"ab"), 0);
  // Lone surrogates and emoji are symbols.
  EXPECT_LT(cmp(units({0xD800}), u"0"), 0);
  EXPECT_LT(cmp(units({0xDC00, u'z'}), u"0"), 0);
}

namespace {

// Names built to tie often at the first levels: few base letters, and
// many pieces that differ only by accent, case, hyphen or code unit.
std::vector<std::u16string> generatedNames(size_t count) {
  const std::vector<std::u16string> pieces = {
      u"a", u"a", u"b", u"c", u"e", u"o", u"s", u"A", u"B", u"E", u"O", u"S",
      u"0", u"1", u"2", u"١", u".", u"_", u"[", u"]", u" ", u"~", u"-", u"'",
      u"\u2010", u"\u00AD", u"\u2019", u"é", u"É", u"è", u"ë", u"ó", u"ö", u"å",
      u"\u0301", u"\u0300", u"\u0308", u"ø", u"Ø", u"đ", u"ł", u"ħ", u"ß", u"ẞ",
      u"ss", u"æ", u"Æ", u"ae", u"œ", u"þ", u"th", u"ſ", u"α", u"ά", u"ж", u"й",
      u"が", u"가", u"😀", u"𐐀", u"𐐨", u"\U0001D165", units({0xD800}),
      units({0xDC00}), u"\0"s};
  std::mt19937 rng(20240611);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  std::set<std::u16string> seen;
  std::vector<std::u16string> out;
  while (out.size() < count) {
    std::u16string name;
    if (!out.empty() && pick(3) == 0) {
      // A near copy of an earlier name.
      name = out[pick(out.size())];
      const size_t at = pick(name.size() + 1);
      name.insert(at, pieces[pick(pieces.size())]);
    } else {
      const size_t length = pick(7);
      for (size_t i = 0; i < length; ++i) name += pieces[pick(pieces.size())];
    }
    if (seen.insert(name).second) out.push_back(name);
  }
  return out;
}

}  // namespace

TEST(SortOrderTest, GeneratedNamesFormAStrictTotalOrder) {
  const std::vector<std::u16string> names = generatedNames(3000);
  std::mt19937 rng(7);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };

  for (const auto& x : names) ASSERT_EQ(cmp(x, x), 0) << show(x);
  for (int round = 0; round < 100000; ++round) {
    const auto& a = names[pick(names.size())];
    const auto& b = names[pick(names.size())];
    const int ab = sign(cmp(a, b));
    ASSERT_EQ(ab, -sign(cmp(b, a))) << show(a) << " " << show(b);
    ASSERT_EQ(ab == 0, a == b) << show(a) << " " << show(b);
  }

  // Sorting from two different shuffles gives one sequence.
  std::vector<std::u16string> first = names, second = names;
  std::shuffle(first.begin(), first.end(), std::mt19937(1));
  std::shuffle(second.begin(), second.end(), std::mt19937(2));
  const auto less = [](const std::u16string& a, const std::u16string& b) { return cmp(a, b) < 0; };
  std::sort(first.begin(), first.end(), less);
  std::sort(second.begin(), second.end(), less);
  ASSERT_EQ(first, second);
  for (size_t i = 0; i + 1 < first.size(); ++i)
    ASSERT_LT(cmp(first[i], first[i + 1]), 0) << show(first[i]) << " " << show(first[i + 1]);

  // Transitivity over random triples, some from anywhere and some from
  // close together in the sorted list, where names tie longest.
  for (int round = 0; round < 100000; ++round) {
    std::u16string t[3];
    if (round % 2) {
      for (auto& x : t) x = names[pick(names.size())];
    } else {
      const size_t base = pick(first.size() - 8);
      for (auto& x : t) x = first[base + pick(8)];
    }
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k)
          if (cmp(t[i], t[j]) < 0 && cmp(t[j], t[k]) < 0) {
            ASSERT_LT(cmp(t[i], t[k]), 0) << show(t[i]) << " " << show(t[j]) << " " << show(t[k]);
          }
  }
}
