/*
 * Pins the proto3 wire behaviour of the generated messages: exact bytes and round trips for
 * default, boundary and out-of-range values; the last value winning and unknown fields being kept
 * on parse; MergeFrom and Clear; and which Direction values count as valid. Bytes are compared as
 * hex text so that a mismatch prints readably.
 */
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>

#include "oskven_entry.pb.h"

namespace {

using google::protobuf::Message;
using MessagePtr = std::unique_ptr<Message>;

// The char cast keeps only the low eight bits of each value, so callers pass values from 0 to
// 0xFF.
std::string Bytes(std::initializer_list<unsigned> bytes) {
  std::string out;
  for (unsigned b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// Field 1 tag followed by nine 0xFF bytes and 0x01: the ten-byte varint of a
// value whose top bit is set.
std::string TagAndTenByteVarint() {
  // A varint carries seven bits per byte, so a value with bit 63 set needs ten bytes. Direction
  // -1, sign-extended to 64 bits, and sint64 INT64_MIN after zigzag both come out as this value.
  return Bytes({0x08}) + std::string(9, '\xFF') + Bytes({0x01});
}

// Writes two uppercase digits per byte, separated by single spaces. Empty input gives empty text,
// which is what a message with every field at its default serializes to.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xF]);
  }
  return out;
}

// Takes a plain int so tests can set values outside the named enum. Proto3 enums are open, so such
// values stay in the field.
MessagePtr Move(int direction) {
  auto m = std::make_unique<oskentry::MoveRequest>();
  m->set_direction(static_cast<oskentry::Direction>(direction));
  return m;
}

MessagePtr Sint(int64_t multi) {
  auto m = std::make_unique<oskentry::SintRequest>();
  m->set_multi(multi);
  return m;
}

MessagePtr Null(bool dummy) {
  auto m = std::make_unique<oskentry::OskNullRequest>();
  m->set_dummy(dummy);
  return m;
}

MessagePtr Reply(bool state) {
  auto m = std::make_unique<oskentry::OskCommonReply>();
  m->set_state(state);
  return m;
}

MessagePtr Light(bool state) {
  auto m = std::make_unique<oskentry::BoolRequest>();
  m->set_state(state);
  return m;
}

struct RoundTripRow {
  const char* name;
  MessagePtr message;
  std::string wire;
};

TEST(Wire, EachValueSerializesToItsBytesAndParsesBack) {
  // An empty wire means the value equals the field default, which proto3 does not write. sint64
  // uses zigzag encoding: 1 becomes 2, -1 becomes 1, and 64 becomes 128, which needs a second
  // varint byte.
  RoundTripRow rows[] = {
      {"direction nega", Move(oskentry::nega), ""},
      {"direction stop", Move(oskentry::stop), Bytes({0x08, 0x01})},
      {"direction posi", Move(oskentry::posi), Bytes({0x08, 0x02})},
      {"direction 3", Move(3), Bytes({0x08, 0x03})},
      {"direction -1", Move(-1), TagAndTenByteVarint()},
      {"dummy true", Null(true), Bytes({0x08, 0x01})},
      {"dummy false", Null(false), ""},
      {"reply state true", Reply(true), Bytes({0x08, 0x01})},
      {"reply state false", Reply(false), ""},
      {"light state true", Light(true), Bytes({0x08, 0x01})},
      {"light state false", Light(false), ""},
      {"multi 0", Sint(0), ""},
      {"multi 1", Sint(1), Bytes({0x08, 0x02})},
      {"multi -1", Sint(-1), Bytes({0x08, 0x01})},
      {"multi 64", Sint(64), Bytes({0x08, 0x80, 0x01})},
      {"multi -64", Sint(-64), Bytes({0x08, 0x7F})},
      {"multi INT64_MIN", Sint(std::numeric_limits<int64_t>::min()),
       TagAndTenByteVarint()},
      {"multi INT64_MAX", Sint(std::numeric_limits<int64_t>::max()),
       Bytes({0x08, 0xFE}) + std::string(8, '\xFF') + Bytes({0x01})},
  };
  for (const RoundTripRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Hex(row.message->SerializeAsString()), Hex(row.wire));
    // The size ByteSizeLong predicts must match the bytes actually written.
    EXPECT_EQ(row.message->ByteSizeLong(), row.wire.size());

    // New() gives an empty message of the row's own type, so one loop can parse every type.
    MessagePtr parsed(row.message->New());
    ASSERT_TRUE(parsed->ParseFromString(row.wire));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*row.message,
                                                                   *parsed))
        << parsed->ShortDebugString();
    // An out-of-range direction stays in the field, not among unknowns.
    EXPECT_EQ(parsed->GetReflection()->GetUnknownFields(*parsed).field_count(),
              0);
  }
}

struct ParseRow {
  const char* name;
  MessagePtr message;  // empty message of the type to parse into
  std::string wire;
  std::function<void(const Message&)> check;
  // The bytes expected after parsing and serializing again. Known fields come first, then unknown
  // fields in the order they were read.
  std::string reserialized;
};

void ExpectDirection(const Message& m, oskentry::Direction d) {
  EXPECT_EQ(static_cast<const oskentry::MoveRequest&>(m).direction(), d);
}

void ExpectOneUnknownVarint(const Message& m, int number, uint64_t value) {
  // If the count is wrong, ASSERT_EQ returns early, so field(0) is read only when it exists.
  const auto& unknown = m.GetReflection()->GetUnknownFields(m);
  ASSERT_EQ(unknown.field_count(), 1);
  EXPECT_EQ(unknown.field(0).number(), number);
  ASSERT_EQ(unknown.field(0).type(),
            google::protobuf::UnknownField::TYPE_VARINT);
  EXPECT_EQ(unknown.field(0).varint(), value);
}

TEST(Wire, ParsingKeepsLastFieldAndUnknownFields) {
  ParseRow rows[] = {
      {"repeated field 1, last wins", Move(oskentry::nega),
       Bytes({0x08, 0x01, 0x08, 0x02}),
       [](const Message& m) { ExpectDirection(m, oskentry::posi); },
       Bytes({0x08, 0x02})},
      {"unknown field after field 1", Move(oskentry::nega),
       Bytes({0x08, 0x02, 0x10, 0x05}),
       [](const Message& m) {
         ExpectDirection(m, oskentry::posi);
         ExpectOneUnknownVarint(m, 2, 5);
       },
       Bytes({0x08, 0x02, 0x10, 0x05})},
      {"unknown field before field 1 is written after it", Move(oskentry::nega),
       Bytes({0x10, 0x05, 0x08, 0x02}),
       [](const Message& m) {
         ExpectDirection(m, oskentry::posi);
         ExpectOneUnknownVarint(m, 2, 5);
       },
       Bytes({0x08, 0x02, 0x10, 0x05})},
      {"bool value 2 reads true", Light(false), Bytes({0x08, 0x02}),
       [](const Message& m) {
         // Any nonzero varint reads as true, and reserializing writes the standard value 1.
         EXPECT_TRUE(static_cast<const oskentry::BoolRequest&>(m).state());
       },
       Bytes({0x08, 0x01})},
  };
  for (const ParseRow& row : rows) {
    SCOPED_TRACE(row.name);
    // ParseFromString clears the message before reading, so each result depends only on row.wire.
    ASSERT_TRUE(row.message->ParseFromString(row.wire));
    row.check(*row.message);
    EXPECT_EQ(Hex(row.message->SerializeAsString()), Hex(row.reserialized));
  }
}

TEST(Wire, MergeTakesOnlyNonDefaultField) {
  oskentry::MoveRequest target;
  target.set_direction(oskentry::posi);
  // A default-valued source has no field present in proto3, so the merge leaves posi in place.
  target.MergeFrom(oskentry::MoveRequest());
  EXPECT_EQ(target.direction(), oskentry::posi);

  oskentry::MoveRequest stop;
  stop.set_direction(oskentry::stop);
  // stop is not the default, so it is present in the source and replaces posi.
  target.MergeFrom(stop);
  EXPECT_EQ(target.direction(), oskentry::stop);
}

TEST(Wire, ClearDropsFieldAndUnknownFields) {
  oskentry::MoveRequest m;
  ASSERT_TRUE(m.ParseFromString(Bytes({0x08, 0x02, 0x10, 0x05})));
  ASSERT_EQ(m.GetReflection()->GetUnknownFields(m).field_count(), 1);
  // Clear resets direction to nega, the zero value, and also drops the field 2 that the parse kept
  // as unknown.
  m.Clear();
  EXPECT_EQ(m.direction(), oskentry::nega);
  EXPECT_EQ(m.GetReflection()->GetUnknownFields(m).field_count(), 0);
  EXPECT_EQ(Hex(m.SerializeAsString()), "");
}

TEST(Wire, DirectionIsValidOnlyForTheThreeNamedValues) {
  for (int v : {std::numeric_limits<int>::min(), -1, 0, 1, 2, 3,
                std::numeric_limits<int>::max()}) {
    // Only 0, 1 and 2 are named values. The neighbours -1 and 3 and both int extremes must all be
    // rejected.
    EXPECT_EQ(oskentry::Direction_IsValid(v), v >= 0 && v <= 2) << v;
  }
}

}  // namespace
