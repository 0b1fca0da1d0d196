// The release tables' packing, read on small tables made here and on the
// compiled-in ones: what the script writes reads back, and a table that
// lies (a rule that names itself, codes that do not fit, counts past its
// bytes) reads as broken, never outside its bytes.
#include "deps/releases/Codec.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "deps/releases/ReleaseTables.h"

namespace release_codec_test {

using deps::releases::TCursor;
using deps::releases::TPacked;
using Bytes = std::vector<std::uint8_t>;

struct TinyPlan {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Rules = {{'A', 'B'}};  // 256 = "AB"
  // Code lengths by token: 'A' and "AB" a bit each, so 0 is 'A', 1 is "AB".
  std::vector<std::pair<std::uint32_t, std::uint8_t>> Lengths = {{'A', 1}, {256, 1}};
  std::uint32_t RawSize = 5;
  std::uint32_t PackedSize = 1;
  Bytes Packed = {0xC0};  // 1 1 0, then padding: "AB" "AB" "A"
};

void PutVarint(Bytes& AOut, std::uint64_t AValue) {
  do {
    AOut.push_back(static_cast<std::uint8_t>((AValue & 0x7F) | (AValue > 0x7F ? 0x80 : 0)));
    AValue >>= 7;
  } while (AValue);
}

Bytes Tiny(const TinyPlan& APlan) {
  Bytes out = {'T', 'W', 'R', '1'};
  PutVarint(out, APlan.Rules.size());
  for (const auto& [left, right] : APlan.Rules) {
    PutVarint(out, left);
    PutVarint(out, right);
  }
  std::vector<std::uint8_t> lengths(256 + APlan.Rules.size());
  for (const auto& [token, length] : APlan.Lengths) lengths.at(token) = length;
  for (std::size_t i = 0; i < lengths.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(lengths[i] | (i + 1 < lengths.size() ? lengths[i + 1] << 4 : 0)));
  }
  PutVarint(out, 1);
  PutVarint(out, APlan.RawSize);
  PutVarint(out, APlan.PackedSize);
  out.insert(out.end(), APlan.Packed.begin(), APlan.Packed.end());
  // No room after the bytes: a read past them is a read past the block,
  // which the sanitizer build stops.
  out.shrink_to_fit();
  return out;
}

std::string Text(std::span<const std::uint8_t> ABytes) { return std::string(ABytes.begin(), ABytes.end()); }

TEST(ReleaseCodec, UnpacksTokensOfPairsUnderTheirCanonicalCode) {
  const Bytes bytes = Tiny({});
  const TPacked packed(bytes);
  ASSERT_FALSE(packed.Broken());
  ASSERT_EQ(packed.SectionCount(), 1u);
  const auto section = packed.Section(0);
  ASSERT_TRUE(section);
  EXPECT_EQ(Text(*section), "ABABA");
  EXPECT_FALSE(packed.Section(1));
}

TEST(ReleaseCodec, ReadsATableThatLiesAsBroken) {
  struct Case {
    const char* What;
    TinyPlan Plan;
  };
  TinyPlan selfNamed;
  selfNamed.Rules = {{256, 'B'}};
  TinyPlan laterNamed;
  laterNamed.Rules = {{'A', 257}, {'A', 'B'}};
  TinyPlan overfull;
  overfull.Lengths = {{'A', 1}, {'B', 1}, {256, 1}};
  TinyPlan noCodes;
  noCodes.Lengths = {};
  TinyPlan packedPastTheEnd;
  packedPastTheEnd.PackedSize = 2;
  TinyPlan bytesAfterTheSections;
  bytesAfterTheSections.Packed = {0xC0, 0x00};
  // Each rule doubles the one before: 2^40 bytes from a few hundred.
  TinyPlan doubling;
  doubling.Rules = {{'A', 'A'}};
  for (std::uint32_t token = 256; token < 256 + 40; ++token) doubling.Rules.emplace_back(token, token);
  const Case cases[] = {
      {"a rule that names itself", selfNamed},       {"a rule that names a later one", laterNamed},
      {"more codes than bits allow", overfull},      {"no code at all", noCodes},
      {"a section past the end", packedPastTheEnd},  {"bytes after the last section", bytesAfterTheSections},
      {"tokens too long to be the script's", doubling},
  };
  for (const Case& c : cases) {
    const Bytes bytes = Tiny(c.Plan);
    EXPECT_TRUE(TPacked(bytes).Broken()) << c.What;
  }

  Bytes magic = Tiny({});
  magic[0] = 'X';
  EXPECT_TRUE(TPacked(magic).Broken()) << "another magic";
  const Bytes whole = Tiny({});
  for (std::size_t size = 0; size < whole.size(); ++size) {
    EXPECT_TRUE(TPacked(std::span(whole).first(size)).Broken()) << "cut to " << size << " bytes";
  }
}

// Bits read a word at a time, and tokens of more bytes than are copied at
// once, give the same bytes as a few bits and short tokens do.
TEST(ReleaseCodec, UnpacksLongSectionsOfLongTokens) {
  TinyPlan plan;
  // 256 "AB", 257 "ABAB", 258 8 bytes, 259 16, 260 32.
  plan.Rules = {{'A', 'B'}, {256, 256}, {257, 257}, {258, 258}, {259, 259}};
  // 0 is 'A', 1 the 32 bytes of 260.
  plan.Lengths = {{'A', 1}, {260, 1}};
  plan.Packed = Bytes(40, 0xAA);  // 1 0 1 0 ...: 160 tokens of 32 bytes, each then 'A'
  plan.PackedSize = static_cast<std::uint32_t>(plan.Packed.size());
  std::string expected;
  for (int i = 0; i < 160; ++i) {
    for (int j = 0; j < 16; ++j) expected += "AB";
    expected += 'A';
  }
  plan.RawSize = static_cast<std::uint32_t>(expected.size());
  const Bytes bytes = Tiny(plan);
  const TPacked packed(bytes);
  ASSERT_FALSE(packed.Broken());
  const auto section = packed.Section(0);
  ASSERT_TRUE(section);
  EXPECT_EQ(Text(*section), expected);
}

TEST(ReleaseCodec, FailsASectionWhoseCodesDoNotGiveItsSize) {
  struct Case {
    const char* What;
    std::uint32_t RawSize;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> Lengths;
  };
  const Case cases[] = {
      // 1 1 0 0 0 0 0 0 gives 10 bytes; no more bits follow.
      {"more bytes than the bits give", 11, {{'A', 1}, {256, 1}}},
      {"a token that runs past the size", 4 - 1, {{'A', 1}, {256, 1}}},
      // Only "AB" has a code, 0: the 1 that the bits start with is none.
      {"bits that are no code", 5, {{256, 1}}},
  };
  for (const Case& c : cases) {
    TinyPlan plan;
    plan.RawSize = c.RawSize;
    plan.Lengths = c.Lengths;
    const Bytes bytes = Tiny(plan);
    const TPacked packed(bytes);
    ASSERT_FALSE(packed.Broken()) << c.What;
    EXPECT_FALSE(packed.Section(0)) << c.What;
  }
}

TEST(ReleaseCodec, CursorReadsNothingPastTheEnd) {
  const Bytes varints = {0x85, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  TCursor cursor(varints);
  EXPECT_EQ(cursor.Varint(), 133u);
  EXPECT_EQ(cursor.Varint(), 0u) << "35 bits do not fit";
  EXPECT_TRUE(cursor.Broken());
  EXPECT_EQ(cursor.Byte(), 0u);

  const Bytes texts = {0, 'a', 'b', 0, 1, 'c', 0, 3, 'x', 0};
  TCursor in(texts);
  std::string text;
  in.Text(text);
  EXPECT_EQ(text, "ab");
  in.Text(text);
  EXPECT_EQ(text, "ac");
  EXPECT_FALSE(in.Broken());
  in.Text(text);
  EXPECT_TRUE(in.Broken()) << "keeps 3 of a text of 2";

  const Bytes unended = {0, 'a', 'b'};
  TCursor open(unended);
  open.Text(text);
  EXPECT_TRUE(open.Broken()) << "a text without its end";
  EXPECT_EQ(text, "");
}

// The compiled-in tables read whole; cut anywhere, they read as broken.
TEST(ReleaseCodec, ReadsTheCompiledInTablesWhole) {
  const auto tables = deps::releases::Tables();
  const TPacked packed(tables);
  ASSERT_FALSE(packed.Broken());
  ASSERT_EQ(packed.SectionCount(), 8u) << "what the releases share, then each of the seven";
  for (std::size_t i = 0; i < packed.SectionCount(); ++i) EXPECT_TRUE(packed.Section(i)) << "section " << i;
  for (const std::size_t cut : {std::size_t{3}, std::size_t{100}, tables.size() / 2, tables.size() - 1}) {
    EXPECT_TRUE(TPacked(tables.first(cut)).Broken()) << "cut to " << cut << " bytes";
  }
}

}  // namespace release_codec_test
