#include "columnar/types.hpp"

#include <gtest/gtest.h>

namespace {

using columnar::Array;
using columnar::DataType;
using columnar::TypeId;

TEST(Types, ToStringNamesTimestampAndDictionary) {
  DataType ts;
  ts.id = TypeId::Timestamp;
  ts.unit = columnar::TimeUnit::Micro;
  ts.timezone = "UTC";
  EXPECT_EQ(ts.to_string(), "timestamp[us, tz=UTC]");
  DataType dict;
  dict.id = TypeId::Dictionary;
  dict.index_type = TypeId::Int8;
  DataType utf8;
  utf8.id = TypeId::Utf8;
  dict.children.push_back({"", utf8, true});
  EXPECT_EQ(dict.to_string(), "dictionary<int8, utf8>");
}

TEST(Types, ValueBytesGoesThroughDictionaryAndGuardsRange) {
  auto values = std::make_shared<Array>();
  values->type.id = TypeId::Utf8;
  values->length = 2;
  values->offsets = {0, 3, 5};
  values->bytes = "abcde";
  Array dict;
  dict.type.id = TypeId::Dictionary;
  dict.length = 3;
  dict.indices = {1, 0, 7};
  dict.dictionary = values;
  EXPECT_EQ(dict.value_bytes(0), "de");
  EXPECT_EQ(dict.value_bytes(1), "abc");
  EXPECT_EQ(dict.value_bytes(2), "");  // index outside the dictionary
  EXPECT_EQ(dict.value_bytes(3), "");  // row outside the column
}

}  // namespace
