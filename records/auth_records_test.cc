/*
 * Pins how a sign-in reply and the user inside it are read and written. The reply nests a user
 * record, so the tests also show that errors from the inner record keep its own type name and
 * position. The password flag is the one part of the reply that may be left out, and it then
 * counts as false.
 */
#include "records/auth_records.h"

#include <gtest/gtest.h>

#include "record_test_support.h"

namespace quarvane::records {
namespace {

using testing_support::check_round_trip;
using testing_support::decode_error;
using testing_support::DecodeErrorCase;
using testing_support::RoundTripCase;

// The id 9223372036854775807 is the largest i64 and must survive exactly. Unknown keys such as
// claims and success disappear from the output, while an absent email appears as null and an
// absent flag as false.
const RoundTripCase kAuthRoundTrips[] = {
    {"user with email", &check_round_trip<UserInfo>,
     R"({"role":"admin","email":"a@x","id":9223372036854775807,"username":"ann","claims":{"x":1}})",
     R"({"id":9223372036854775807,"username":"ann","email":"a@x","role":"admin"})"},
    {"user without email", &check_round_trip<UserInfo>, R"({"id":1,"username":"bo","role":"qa"})",
     R"({"id":1,"username":"bo","email":null,"role":"qa"})"},
    {"sign-in with password change", &check_round_trip<LoginResponse>,
     R"({"must_change_password":true,"user":{"id":1,"username":"bo","email":null,"role":"qa"},"token":"t.k.n","success":true})",
     R"({"token":"t.k.n","user":{"id":1,"username":"bo","email":null,"role":"qa"},"must_change_password":true})"},
    {"sign-in without the flag", &check_round_trip<LoginResponse>,
     R"({"token":"t","user":[1,"bo",null,"qa"]})",
     R"({"token":"t","user":{"id":1,"username":"bo","email":null,"role":"qa"},"must_change_password":false})"},
};

TEST(AuthRecords, RoundTripThroughJson) {
  for (const auto& c : kAuthRoundTrips) {
    SCOPED_TRACE(c.name);
    c.check(c.input, c.canonical);
  }
}

TEST(AuthRecords, ArrayFormMayLeaveOffTheDefaultedFlag) {
  // Two elements suffice because the flag comes last and has a default; the user in the middle
  // could not be skipped this way.
  auto reply = testing_support::decode_ok<LoginResponse>(R"(["t",[1,"bo",null,"qa"]])");
  EXPECT_EQ(reply.token, "t");
  EXPECT_FALSE(reply.must_change_password);
}

// A missing flag is false, but an explicit null is an error. An id one above the i64 maximum is an
// invalid value, not an invalid type. The short user array is reported at its own bracket, column
// 33, under UserInfo. For ["t"] the message asks for 3 elements although two would do, since it
// counts the defaulted flag. Fields wrapped in a data object are not searched for, so an enveloped
// reply fails on token, the first required field.
const DecodeErrorCase kAuthDecodeErrors[] = {
    {"null flag", &decode_error<LoginResponse>, R"({"must_change_password":null})",
     "invalid type: null, expected a boolean at line 1 column 28"},
    {"user id as text", &decode_error<UserInfo>, R"({"id":"1"})",
     "invalid type: string \"1\", expected i64 at line 1 column 9"},
    {"user id above i64", &decode_error<UserInfo>, R"({"id":9223372036854775808})",
     "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 25"},
    {"user in three elements", &decode_error<LoginResponse>,
     R"({"token":"t","user":[1,"bo",null]})",
     "invalid length 3, expected struct UserInfo with 4 elements at line 1 column 33"},
    {"sign-in in one element", &decode_error<LoginResponse>, R"(["t"])",
     "invalid length 1, expected struct LoginResponse with 3 elements at line 1 column 5"},
    {"renewal without user", &decode_error<LoginResponse>, R"({"token":"t"})",
     "missing field `user` at line 1 column 13"},
    {"enveloped reply", &decode_error<LoginResponse>,
     R"({"success":true,"data":{"token":"t","user":[1,"bo",null,"qa"]}})",
     "missing field `token` at line 1 column 63"},
    {"null user", &decode_error<LoginResponse>, R"({"token":"t","user":null})",
     "invalid type: null, expected struct UserInfo at line 1 column 24"},
};

TEST(AuthRecords, DecodeErrorsNameFieldAndPosition) {
  for (const auto& c : kAuthDecodeErrors) {
    SCOPED_TRACE(c.name);
    c.check(c.input, c.message);
  }
}

}  // namespace
}  // namespace quarvane::records
