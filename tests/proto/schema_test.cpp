/*
 * Checks the descriptor compiled into the generated code against a fixed text-format
 * FileDescriptorProto. Any change to messages, fields, enum values, methods or syntax fails the
 * test, and a readable diff is printed.
 */
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "oskven_entry.pb.h"

namespace {

// The schema as compiled into the programs. Any edit to the .proto file
// (order, numbers, types, an option or an empty option block) shows up here.
constexpr char kExpectedSchema[] = R"pb(
  name: "oskven_entry.proto"
  package: "oskentry"
  message_type {
    name: "OskNullRequest"
    field { name: "dummy" number: 1 label: LABEL_OPTIONAL type: TYPE_BOOL }
  }
  message_type {
    name: "OskCommonReply"
    field { name: "state" number: 1 label: LABEL_OPTIONAL type: TYPE_BOOL }
  }
  message_type {
    name: "MoveRequest"
    field {
      name: "direction"
      number: 1
      label: LABEL_OPTIONAL
      type: TYPE_ENUM
      type_name: ".oskentry.Direction"
    }
  }
  message_type {
    name: "SintRequest"
    field { name: "multi" number: 1 label: LABEL_OPTIONAL type: TYPE_SINT64 }
  }
  message_type {
    name: "BoolRequest"
    field { name: "state" number: 1 label: LABEL_OPTIONAL type: TYPE_BOOL }
  }
  enum_type {
    name: "Direction"
    value { name: "nega" number: 0 }
    value { name: "stop" number: 1 }
    value { name: "posi" number: 2 }
  }
  service {
    name: "OskvenEntry"
    method {
      name: "oskPan"
      input_type: ".oskentry.MoveRequest"
      output_type: ".oskentry.OskCommonReply"
    }
    method {
      name: "oskTilt"
      input_type: ".oskentry.MoveRequest"
      output_type: ".oskentry.OskCommonReply"
    }
    method {
      name: "oskZoom"
      input_type: ".oskentry.MoveRequest"
      output_type: ".oskentry.OskCommonReply"
    }
    method {
      name: "oskFocus"
      input_type: ".oskentry.SintRequest"
      output_type: ".oskentry.OskCommonReply"
    }
    method {
      name: "oskLight"
      input_type: ".oskentry.BoolRequest"
      output_type: ".oskentry.OskCommonReply"
    }
    method {
      name: "oskReset"
      input_type: ".oskentry.OskNullRequest"
      output_type: ".oskentry.OskCommonReply"
    }
  }
  syntax: "proto3"
)pb";

TEST(Schema, CompiledDescriptorIsExactlyTheProtocol) {
  // A failure here means kExpectedSchema itself does not parse. The test stops instead of
  // comparing against a partly filled message.
  google::protobuf::FileDescriptorProto expected;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(kExpectedSchema,
                                                            &expected));

  google::protobuf::FileDescriptorProto actual;
  // Every generated message of the file leads to the same file descriptor. CopyTo turns that
  // descriptor into the same proto form the expected text is written in.
  oskentry::MoveRequest::descriptor()->file()->CopyTo(&actual);

  std::string diff;
  // A default MessageDifferencer compares repeated fields as ordered lists. Reordering messages,
  // fields, enum values or methods therefore counts as a difference, not only adding or removing
  // them.
  google::protobuf::util::MessageDifferencer differencer;
  differencer.ReportDifferencesToString(&diff);
  // Compare is what fills diff, so streaming diff after the expectation shows exactly which parts
  // differ when it fails.
  EXPECT_TRUE(differencer.Compare(expected, actual)) << diff;
}

}  // namespace
