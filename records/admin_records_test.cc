/*
 * Covers the JSON form of users, groups, repositories, permissions, validation rules and access
 * grants as an administrator sees them. The accepted rows fix field order, the nulls written for
 * absent values and the loss of unknown keys; the rejected rows fix which fields must be present
 * and how the failure is worded. Both tables feed the same kind of loop, which calls the row's
 * typed helper with the input first and the expected text second.
 */
#include "records/admin_records.h"

#include <gtest/gtest.h>

#include "record_test_support.h"

namespace quarvane::records {
namespace {

using testing_support::check_round_trip;
using testing_support::decode_error;
using testing_support::DecodeErrorCase;
using testing_support::RoundTripCase;

// An absent nullable field is still written, as null: a permission for a group gains user_id and
// username, and a group gains description. An empty email is a real value and stays "". Keys the
// record does not know are dropped, even plausible ones such as the id of 99 on ProjectAdminInfo
// or the email on SimpleUserInfo. Members may mix object and array form within one list and keep
// their order. In a rule's config the object keys are sorted, but the array [true,null,"x"] keeps
// its sequence. Priority is signed, so -5 passes through.
const RoundTripCase kAdminRoundTrips[] = {
    {"user in array form with no last sign-in", &check_round_trip<AdminUserInfo>,
     R"([1,"ann","a@x","playtester",true,"t1",null])",
     R"({"id":1,"username":"ann","email":"a@x","role":"playtester","is_active":true,"created_at":"t1","last_login_at":null})"},
    {"user reordered", &check_round_trip<AdminUserInfo>,
     R"({"last_login_at":"t2","created_at":"t1","is_active":false,"role":"admin","email":"","username":"bo","id":2,"groups":[1]})",
     R"({"id":2,"username":"bo","email":"","role":"admin","is_active":false,"created_at":"t1","last_login_at":"t2"})"},
    {"group without description", &check_round_trip<GroupInfo>,
     R"({"id":1,"name":"art","member_count":3,"created_at":"t1","updated_at":"t2"})",
     R"({"id":1,"name":"art","description":null,"member_count":3,"created_at":"t1","updated_at":"t2"})"},
    {"member", &check_round_trip<GroupMemberInfo>, R"([7,"u","","project_admin","t"])",
     R"({"user_id":7,"username":"u","email":"","role":"project_admin","added_at":"t"})"},
    {"group with members", &check_round_trip<GroupWithMembers>,
     R"({"members":[{"user_id":1,"username":"u","email":"","role":"qa","added_at":"t"},[2,"v","v@x","lead","t3"]],
         "id":1,"name":"art","created_at":"t1","updated_at":"t2"})",
     R"({"id":1,"name":"art","description":null,"created_at":"t1","updated_at":"t2","members":[{"user_id":1,"username":"u","email":"","role":"qa","added_at":"t"},{"user_id":2,"username":"v","email":"v@x","role":"lead","added_at":"t3"}]})"},
    {"group with no members", &check_round_trip<GroupWithMembers>,
     R"({"id":1,"name":"art","description":"d","created_at":"t1","updated_at":"t2","members":[]})",
     R"({"id":1,"name":"art","description":"d","created_at":"t1","updated_at":"t2","members":[]})"},
    {"repository", &check_round_trip<AdminRepoInfo>,
     R"({"id":1,"name":"game","storage_path":"/srv/r/1","is_active":false,"created_at":"t1","updated_at":"t2"})",
     R"({"id":1,"name":"game","description":null,"storage_path":"/srv/r/1","is_active":false,"created_at":"t1","updated_at":"t2"})"},
    {"permission for a group", &check_round_trip<PermissionInfo>,
     R"({"priority":-5,"permission_level":"read","path_pattern":"Content/**","group_name":"art","group_id":4,"repository_id":2,"id":1,"created_at":"t"})",
     R"({"id":1,"repository_id":2,"user_id":null,"username":null,"group_id":4,"group_name":"art","path_pattern":"Content/**","permission_level":"read","priority":-5,"created_at":"t"})"},
    {"simple user", &check_round_trip<SimpleUserInfo>, R"({"username":"u","id":1,"email":"x"})",
     R"({"id":1,"username":"u"})"},
    {"rule with config sorted", &check_round_trip<ValidationRule>,
     R"({"id":1,"repository_id":2,"rule_key":"max_size","enabled":true,"severity":"warning","config":{"b":1,"a":[true,null,"x"]},
         "description":"d","created_at":"t1","updated_at":"t2"})",
     R"({"id":1,"repository_id":2,"rule_key":"max_size","enabled":true,"severity":"warning","config":{"a":[true,null,"x"],"b":1},"description":"d","created_at":"t1","updated_at":"t2"})"},
    {"rule with null config", &check_round_trip<ValidationRule>,
     R"({"id":1,"repository_id":2,"rule_key":"k","enabled":false,"severity":"info","config":null,"description":"","created_at":"t1","updated_at":"t2"})",
     R"({"id":1,"repository_id":2,"rule_key":"k","enabled":false,"severity":"info","config":null,"description":"","created_at":"t1","updated_at":"t2"})"},
    {"build access for a user", &check_round_trip<BuildAccessInfo>,
     R"({"id":1,"repository_id":2,"user_id":3,"username":"u","created_at":"t"})",
     R"({"id":1,"repository_id":2,"user_id":3,"username":"u","group_id":null,"group_name":null,"granted_by_username":null,"created_at":"t"})"},
    {"repository admin with an extra id", &check_round_trip<ProjectAdminInfo>,
     R"({"id":99,"user_id":1,"username":"u","repository_id":2,"repository_name":"r","granted_by_username":"root","created_at":"t"})",
     R"({"user_id":1,"username":"u","repository_id":2,"repository_name":"r","granted_by_username":"root","created_at":"t"})"},
};

TEST(AdminRecords, RoundTripThroughJson) {
  for (const auto& c : kAdminRoundTrips) {
    SCOPED_TRACE(c.name);
    // The helper has no return value used here, so a mismatch shows up only through the assertions
    // it makes, and the loop goes on to the next row.
    c.check(c.input, c.canonical);
  }
}

// Array form is stricter about nullable fields than object form: six elements fail for
// AdminUserInfo although the absent seventh, last_login_at, may be null, so the null has to be
// written out. A rule's config is similar in object form: null is accepted, but leaving the key
// out is an error. Values are checked as they are read, so ["7","x"] fails on its first element at
// column 4, before the short length is noticed. An email may be empty but not absent, and a list
// without members must be [] and not null.
const DecodeErrorCase kAdminDecodeErrors[] = {
    {"user of six elements", &decode_error<AdminUserInfo>, R"([1,"ann","a@x","qa",true,"t1"])",
     "invalid length 6, expected struct AdminUserInfo with 7 elements at line 1 column 30"},
    {"rule without config", &decode_error<ValidationRule>,
     R"({"id":1,"repository_id":2,"rule_key":"k","enabled":false,"severity":"info","description":"","created_at":"t1","updated_at":"t2"})",
     "missing field `config` at line 1 column 128"},
    {"priority above i32", &decode_error<PermissionInfo>, R"({"priority":2147483648})",
     "invalid value: integer `2147483648`, expected i32 at line 1 column 22"},
    {"member id as text", &decode_error<GroupMemberInfo>, R"(["7","x"])",
     "invalid type: string \"7\", expected i64 at line 1 column 4"},
    {"member without email", &decode_error<GroupMemberInfo>,
     R"({"user_id":1,"username":"u","role":"r","added_at":"t"})",
     "missing field `email` at line 1 column 54"},
    {"group with null members", &decode_error<GroupWithMembers>, R"({"members":null})",
     "invalid type: null, expected a sequence at line 1 column 15"},
};

TEST(AdminRecords, DecodeErrorsNameFieldAndPosition) {
  for (const auto& c : kAdminDecodeErrors) {
    // The record type does not identify a row here, as two rows decode GroupMemberInfo.
    SCOPED_TRACE(c.name);
    c.check(c.input, c.message);
  }
}

}  // namespace
}  // namespace quarvane::records
