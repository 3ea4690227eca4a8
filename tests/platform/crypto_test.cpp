/*
 * Checks digests, encodings, random identifiers and a string comparison, against known values
 * where the output is fixed and against a pattern and distinctness where it is random. The tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/crypto.h"
#include "platform/uuid.h"
#include "support/regex.h"

namespace pemble {
namespace {

TEST(Uuid, RandomVersion4InCanonicalForm) {
  // The fixed 4 is the version digit, and the digit limited to 8, 9, a or b carries the variant,
  // whose top two bits are 10.
  const Regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = random_uuid();
    EXPECT_TRUE(form.full_match(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_TRUE(Regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}").full_match(random_uuid_hex()));
}

TEST(Crypto, Sha256AndBase64KnownValues) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode(std::string("\0\xff", 2)), "AP8=");
  const std::string large(4 * 1024 * 1024 + 1, 'x');  // crosses the encoder's chunk size
  const std::string encoded = base64_encode(large);
  // 4194305 bytes leave two over after 1398101 full groups, so the length is 4 * 1398102 = 5592408
  // with a single padding sign.
  EXPECT_EQ(encoded.size(), 4 * ((large.size() + 2) / 3));
  // Three x bytes encode as eHh4, so the first other character has to be the g of the last group;
  // padding at a chunk boundary would turn up earlier.
  EXPECT_EQ(encoded.find_first_not_of("eHh4"), encoded.size() - 2);
  EXPECT_EQ(encoded.substr(encoded.size() - 4), "eHg=");
  EXPECT_EQ(sha256_digest("abc").size(), 32u);
  EXPECT_EQ(sha256_digest("abc").substr(0, 4), std::string("\xba\x78\x16\xbf", 4));
  EXPECT_EQ(lower_hex(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  EXPECT_EQ(lower_hex(""), "");
}

TEST(Crypto, RandomHexAndConstantTimeEquality) {
  const std::string first = random_hex(32);
  EXPECT_TRUE(Regex("[0-9a-f]{64}").full_match(first)) << first;
  EXPECT_NE(random_hex(32), first);
  EXPECT_EQ(random_hex(0), "");
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {{"", "", true},          {"token", "token", true}, {"token", "Token", false},
               {"token", "toke!", false}, {"token", "tokens", false}, {"", "x", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(constant_time_equal(c.a, c.b), c.equal);
  }
}

}  // namespace
}  // namespace pemble
