// Fields by position: d4num_fields, d4field_j and f4name let a caller find a
// field that may be missing (a table another program made) without the
// engine's report for an unknown name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_env.h"
#include "tables/code4.h"

namespace cdindex {
namespace {

TEST(FieldListTest, FieldsByPositionWithNamesTypesAndWidths) {
  ScratchDir scratch;
  ScopedFakeEnv env;
  env->input_closed_when_empty = true;
  CODE4 code;
  code4init(&code, env.env());
  code.errOpen = false;
  code.safety = false;
  const std::vector<Field4info> fields = {
      {"DRIVELTR", 'C', 1, 0}, {"disknum", 'N', 3, 0}, {"ROOTDIR", 'M', 10, 0}, {"OK", 'L', 1, 0}};
  DATA4* d = d4create(&code, "T.DBF", fields.data(), static_cast<int>(fields.size()), nullptr, 0);
  ASSERT_NE(d, nullptr);
  d4close(d);
  d = d4open(&code, "T.DBF");
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d4num_fields(d), 4);
  const char* names[] = {"DRIVELTR", "DISKNUM", "ROOTDIR", "OK"};  // stored upper case
  for (int j = 1; j <= 4; ++j) {
    FIELD4* f = d4field_j(d, j);
    ASSERT_NE(f, nullptr) << j;
    EXPECT_STREQ(f4name(f), names[j - 1]) << j;
    EXPECT_EQ(f4type(f), fields[j - 1].type) << j;
    EXPECT_EQ(f, d4field(d, names[j - 1])) << j;  // the same handle as by name
  }
  EXPECT_EQ(f4len(d4field_j(d, 2)), 3);
  // Outside the range: null, and no report (nothing written, no key wait).
  for (int j : {0, -1, 5, 1000}) EXPECT_EQ(d4field_j(d, j), nullptr) << j;
  EXPECT_EQ(env->output, "");
  d4close(d);
  code4initUndo(&code);
}

}  // namespace
}  // namespace cdindex
