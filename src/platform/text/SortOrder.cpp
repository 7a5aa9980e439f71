#include "platform/text/SortOrder.h"

#include <QChar>
#include <QString>

#include <algorithm>
#include <cstdint>

namespace tessarine {
namespace {

// Primary weights carry their group above any code point, so every symbol
// sorts before every digit and every digit before every letter.
constexpr std::uint32_t kSymbol = 0u << 24;
constexpr std::uint32_t kDigit = 1u << 24;
constexpr std::uint32_t kLetter = 2u << 24;

// An element's accents, three marks to a word, the first one highest:
// comparing words compares the mark sequences with no accent (0) first.
// Marks beyond the third are left to the code-unit comparison.
constexpr int kMarkBits = 21;
constexpr std::uint8_t kMaxMarks = 3;
// ø, đ, ł, ħ: an accent after every combining mark (all below U+110000).
constexpr char32_t kVariantAccent = 0x110000;

// The first mark is U+0300; anything below cannot attach to a letter.
constexpr char16_t kFirstMark = 0x0300;

enum class Kind : std::uint8_t { Element, Mark, Ignorable };

struct CharInfo {
  std::uint64_t accent = 0;
  std::uint32_t primary = 0;
  std::uint32_t second = 0;  // the second letter of ß, æ, œ, þ; 0 if none
  std::uint8_t marks = 0;    // how many accents `accent` holds
  bool upper = false;
  Kind kind = Kind::Element;
};

struct Element {
  std::uint64_t accent;
  std::uint32_t primary;
  bool upper;
};

void addAccent(std::uint64_t& accent, std::uint8_t& count, char32_t mark) {
  if (count >= kMaxMarks) return;
  accent |= std::uint64_t(mark) << (kMarkBits * (kMaxMarks - 1 - count));
  ++count;
}

constexpr bool isIgnorable(char32_t c) {
  switch (c) {
    case u'-':
    case u'\'':
    case 0x00AD:  // soft hyphen
    case 0x2010:  // hyphen
    case 0x2011:  // non-breaking hyphen
    case 0x2019:  // right single quotation mark, the typographic apostrophe
      return true;
    default:
      return false;
  }
}

// Letters that do not decompose yet sort with a Latin base letter.
struct LatinAlike {
  char32_t ch;
  char first;
  char second;  // 0: an accent variant of `first`
};
constexpr LatinAlike kLatinAlikes[] = {
    {0x00D8, 'o', 0},   {0x00F8, 'o', 0},   {0x0110, 'd', 0},
    {0x0111, 'd', 0},   {0x0141, 'l', 0},   {0x0142, 'l', 0},
    {0x0126, 'h', 0},   {0x0127, 'h', 0},   {0x00DF, 's', 's'},
    {0x1E9E, 's', 's'}, {0x00C6, 'a', 'e'}, {0x00E6, 'a', 'e'},
    {0x0152, 'o', 'e'}, {0x0153, 'o', 'e'}, {0x00DE, 't', 'h'},
    {0x00FE, 't', 'h'},
};

const LatinAlike* latinAlike(char32_t c) {
  for (const LatinAlike& s : kLatinAlikes)
    if (s.ch == c) return &s;
  return nullptr;
}

// Full canonical decomposition, at most `cap` code points. Hangul
// syllables stay whole: their parts are letters, not accents.
void decompose(char32_t c, char32_t* out, int& n, int cap) {
  if (n >= cap) return;
  const bool hangul = c >= 0xAC00 && c <= 0xD7A3;
  if (hangul || QChar::decompositionTag(c) != QChar::Canonical) {
    out[n++] = c;
    return;
  }
  const QString parts = QChar::decomposition(c);
  for (qsizetype i = 0; i < parts.size();) {
    char32_t cp = parts.at(i++).unicode();
    if (QChar::isHighSurrogate(cp) && i < parts.size() && parts.at(i).isLowSurrogate())
      cp = QChar::surrogateToUcs4(char16_t(cp), parts.at(i++).unicode());
    decompose(cp, out, n, cap);
  }
}

CharInfo classify(char32_t c) {
  CharInfo info;
  if (isIgnorable(c)) {
    info.kind = Kind::Ignorable;
    return info;
  }
  if (QChar::isMark(c)) {
    // Used as a symbol only when nothing precedes it to carry the accent.
    info.kind = Kind::Mark;
    info.primary = kSymbol | c;
    return info;
  }
  char32_t parts[8];
  int n = 0;
  decompose(c, parts, n, 8);
  if (!std::all_of(parts + 1, parts + n, [](char32_t p) { return QChar::isMark(p); })) {
    parts[0] = c;
    n = 1;
  }
  const char32_t base = parts[0];
  if (const LatinAlike* s = latinAlike(base)) {
    info.primary = kLetter | char32_t(s->first);
    if (s->second)
      info.second = kLetter | char32_t(s->second);
    else
      addAccent(info.accent, info.marks, kVariantAccent);
    info.upper = QChar::isUpper(base);
  } else if (QChar::isLetter(base)) {
    info.primary = kLetter | QChar::toCaseFolded(base);
    info.upper = QChar::isUpper(base) || QChar::isTitleCase(base);
  } else if (QChar::isDigit(base)) {
    info.primary = kDigit | std::uint32_t(QChar::digitValue(base));
  } else {
    info.primary = kSymbol | base;
  }
  for (int i = 1; i < n; ++i) addAccent(info.accent, info.marks, parts[i]);
  return info;
}

// Latin, Greek, Cyrillic, their extended letters and kana, classified once
// so that names in them compare without touching Qt's decomposition, which
// allocates.
struct Tables {
  static constexpr char32_t kLowEnd = 0x0500;
  static constexpr char32_t kExtStart = 0x1E00, kExtSize = 0x0200;
  static constexpr char32_t kKanaStart = 0x3040, kKanaSize = 0x00C0;

  CharInfo low[kLowEnd];
  CharInfo ext[kExtSize];
  CharInfo kana[kKanaSize];

  Tables() {
    for (char32_t c = 0; c < kLowEnd; ++c) low[c] = classify(c);
    for (char32_t i = 0; i < kExtSize; ++i) ext[i] = classify(kExtStart + i);
    for (char32_t i = 0; i < kKanaSize; ++i) kana[i] = classify(kKanaStart + i);
  }

  const CharInfo* find(char32_t c) const {
    if (c < kLowEnd) return &low[c];
    if (c - kExtStart < kExtSize) return &ext[c - kExtStart];
    if (c - kKanaStart < kKanaSize) return &kana[c - kKanaStart];
    return nullptr;
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

// Characters beyond the tables (CJK, Hangul, Hebrew...) repeat a lot within
// one list; remembering the last few saves most of Qt's property lookups.
const CharInfo& classifyCached(char32_t c) {
  struct Slot {
    char32_t c = 0;  // 0 is in the tables, so never cached: an empty slot
    CharInfo info;
  };
  thread_local Slot recent[256];
  Slot& slot = recent[(c ^ (c >> 8)) & 0xFF];
  if (slot.c != c) slot = {c, classify(c)};
  return slot.info;
}

// Reads a name one primary element at a time, the combining marks that
// follow a character folded into its accent. Hyphens and apostrophes are
// left to the caller between elements.
class Walker {
 public:
  Walker(const Tables& t, QStringView s, qsizetype from)
      : t_(t), s_(s.utf16()), n_(s.size()), pos_(from) {}

  // The skipped hyphen or apostrophe at the current place, 0 if none.
  char16_t ignorable() const {
    if (pending_ || pos_ >= n_) return 0;
    return isIgnorable(s_[pos_]) ? s_[pos_] : 0;
  }
  void skip() { ++pos_; }

  bool next(Element& e) {
    if (pending_) {
      e = {0, pending_, pendingUpper_};
      pending_ = 0;
      return true;
    }
    if (pos_ >= n_) return false;
    const char32_t c = read();
    const CharInfo* found = t_.find(c);
    const CharInfo* info = found ? found : &classifyCached(c);
    e = {info->accent, info->primary, info->upper};
    std::uint8_t marks = info->marks;
    if (info->second) {
      pending_ = info->second;
      pendingUpper_ = info->upper;
    }
    while (pos_ < n_ && s_[pos_] >= kFirstMark) {
      const qsizetype at = pos_;
      const char32_t m = read();
      const CharInfo* mi = t_.find(m);
      if (mi ? mi->kind != Kind::Mark : !QChar::isMark(m)) {
        pos_ = at;
        break;
      }
      addAccent(e.accent, marks, m);
    }
    return true;
  }

 private:
  // A lone surrogate stands for itself.
  char32_t read() {
    const char16_t u = s_[pos_++];
    if (QChar::isHighSurrogate(u) && pos_ < n_ && QChar::isLowSurrogate(s_[pos_]))
      return QChar::surrogateToUcs4(u, s_[pos_++]);
    return u;
  }

  const Tables& t_;
  const char16_t* s_;
  qsizetype n_;
  qsizetype pos_;
  std::uint32_t pending_ = 0;  // second letter of an expansion, 0 if none
  bool pendingUpper_ = false;
};

}  // namespace

int lstrcmpA(QStringView a, QStringView b) {
  const char16_t* pa = a.utf16();
  const char16_t* pb = b.utf16();
  const qsizetype la = a.size(), lb = b.size(), shorter = std::min(la, lb);

  // An identical ASCII start weighs the same at every level. Step back
  // one if a mark follows it: the mark belongs to the last character.
  qsizetype start = 0;
  while (start < shorter && pa[start] == pb[start] && pa[start] < 0x80) ++start;
  if (start == la && la == lb) return 0;
  if (start > 0 && ((start < la && pa[start] >= kFirstMark) ||
                    (start < lb && pb[start] >= kFirstMark)))
    --start;

  const Tables& t = tables();
  int accents = 0, cases = 0, hyphens = 0;

  // With equal primaries the elements pair up, so the hyphens between
  // them compare run against run: none, or fewer, first. Both loops keep
  // the runs in step, so the second can take over from the first anywhere.
  // First the common case: characters of the first table, each a whole
  // element (no mark follows, no expansion).
  qsizetype i = start, j = start;
  for (;;) {
    int ca, cb;
    for (;;) {
      ca = i < la ? pa[i] : -1;
      cb = j < lb ? pb[j] : -1;
      const int ia = ca == u'-' || ca == u'\'' ? ca : 0;
      const int ib = cb == u'-' || cb == u'\'' ? cb : 0;
      if (!ia && !ib) break;
      if (!hyphens && ia != ib) hyphens = ia < ib ? -1 : 1;
      i += ia != 0;
      j += ib != 0;
    }
    if (ca < 0 || cb < 0 || ca >= int(Tables::kLowEnd) || cb >= int(Tables::kLowEnd)) break;
    if ((i + 1 < la && pa[i + 1] >= kFirstMark) || (j + 1 < lb && pb[j + 1] >= kFirstMark))
      break;
    const CharInfo& ea = t.low[ca];
    const CharInfo& eb = t.low[cb];
    if (ea.kind != Kind::Element || eb.kind != Kind::Element || ea.second || eb.second) break;
    if (ea.primary != eb.primary) return ea.primary < eb.primary ? -1 : 1;
    if (!accents && ea.accent != eb.accent) accents = ea.accent < eb.accent ? -1 : 1;
    if (!cases && ea.upper != eb.upper) cases = ea.upper ? 1 : -1;
    ++i;
    ++j;
  }

  Walker wa(t, a, i), wb(t, b, j);
  for (;;) {
    for (;;) {
      const char16_t ia = wa.ignorable(), ib = wb.ignorable();
      if (!ia && !ib) break;
      if (!hyphens && ia != ib) hyphens = ia < ib ? -1 : 1;
      if (ia) wa.skip();
      if (ib) wb.skip();
    }
    Element ea, eb;
    const bool ha = wa.next(ea), hb = wb.next(eb);
    if (!ha || !hb) {
      if (ha != hb) return ha ? 1 : -1;
      break;
    }
    if (ea.primary != eb.primary) return ea.primary < eb.primary ? -1 : 1;
    if (!accents && ea.accent != eb.accent) accents = ea.accent < eb.accent ? -1 : 1;
    if (!cases && ea.upper != eb.upper) cases = ea.upper ? 1 : -1;
  }
  if (accents) return accents;
  if (cases) return cases;
  if (hyphens) return hyphens;
  for (qsizetype k = start; k < shorter; ++k)
    if (pa[k] != pb[k]) return pa[k] < pb[k] ? -1 : 1;
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

}  // namespace tessarine
