/*
 * Checks the audit log through its public calls: order, filters and paging, what an entry keeps,
 * and which queries are refused. The paging test compares ids and totals over five fixed entries
 * whose times sit on or near day and hour edges. The query test runs checked_audit_query by
 * itself, then pages with the largest accepted query to show that its offset does not overflow.
 */
#include "admin/admin_audit_log.h"

#include <gtest/gtest.h>

#include "core/server_clock.h"

namespace quarvane::test_server {
namespace {

using nlohmann::json;

// In seconds, the unit of the times passed to record.
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kMay1 = 1714521600;  // 2024-05-01T00:00:00Z

// Five entries over three days, newest last: ids 1..5.
void record_five(AuditLog& log) {
  log.record(1, "ana", {"create", "user", 7, {{"username", "carl"}}}, kMay1);
  // Falls on 01:00:00Z exactly, the edge for the cases with an instant: `to` at that second keeps
  // it, `from` one second later drops it.
  log.record(1, "ana", {"update", "user", 7, nullptr}, kMay1 + 3600);
  log.record(2, "bob", {"create", "group", 3, json::array({1, 2})}, kMay1 + kDay);
  // Ten seconds into May 2, so a `to` of that day finds it only if the comparison leaves out the
  // time.
  log.record(1, "ana", {"delete", "user", 7, "gone"}, kMay1 + kDay + 10);
  // Midnight of May 3 is the first instant that a `to` of May 2 must leave out.
  log.record(2, "bob", {"force_release", "lock", std::nullopt, nullptr}, kMay1 + 2 * kDay);
}

std::vector<std::int64_t> ids(const json& page) {
  std::vector<std::int64_t> out;
  for (const json& e : page["items"])
    out.push_back(e["id"]);
  return out;
}

TEST(AdminAuditLogTest, PagesAndFiltersNewestFirst) {
  AuditLog log;
  record_five(log);
  struct Case {
    AuditQuery query;
    std::vector<std::int64_t> ids;
    std::int64_t total;
  };
  // The callback sets the fields a case is about; the rest keep their defaults, page 1 of 50.
  auto q = [](auto&& set) {
    AuditQuery query;
    set(query);
    return query;
  };
  // Totals count matches before paging: page 3 of size 2 starts at index 4 and holds just id 1,
  // page 4 is empty, and both still report 5. An empty entity_type is a filter that no entry
  // meets, not an absent one.
  const Case cases[] = {
      {{}, {5, 4, 3, 2, 1}, 5},
      {q([](AuditQuery& a) { a.per_page = 2; }), {5, 4}, 5},
      {q([](AuditQuery& a) { a.page = 3, a.per_page = 2; }), {1}, 5},
      {q([](AuditQuery& a) { a.page = 4, a.per_page = 2; }), {}, 5},
      {q([](AuditQuery& a) { a.user_id = 2; }), {5, 3}, 2},
      {q([](AuditQuery& a) { a.action = "create"; }), {3, 1}, 2},
      {q([](AuditQuery& a) { a.action = "create", a.entity_type = "user"; }), {1}, 1},
      {q([](AuditQuery& a) { a.entity_type = ""; }), {}, 0},
      {q([](AuditQuery& a) { a.action = "create", a.per_page = 1, a.page = 2; }), {1}, 2},
      // a day names the whole day, at either end
      {q([](AuditQuery& a) { a.from = "2024-05-02"; }), {5, 4, 3}, 3},
      {q([](AuditQuery& a) { a.to = "2024-05-02"; }), {4, 3, 2, 1}, 4},
      {q([](AuditQuery& a) { a.from = "2024-05-02", a.to = "2024-05-02"; }), {4, 3}, 2},
      {q([](AuditQuery& a) { a.to = "2024-05-01T01:00:00Z"; }), {2, 1}, 2},
      {q([](AuditQuery& a) { a.from = "2024-05-01T01:00:01Z"; }), {5, 4, 3}, 3},
      {q([](AuditQuery& a) { a.from = "2024-05-03", a.to = "2024-05-01"; }), {}, 0},
  };
  for (const Case& c : cases) {
    json page = log.page(c.query);
    // Adds the reply to any failure message, as the cases carry no names.
    SCOPED_TRACE(page.dump());
    EXPECT_EQ(ids(page), c.ids);
    EXPECT_EQ(page["total"], c.total);
    EXPECT_EQ(page["page"], c.query.page);
    EXPECT_EQ(page["per_page"], c.query.per_page);
  }
}

TEST(AdminAuditLogTest, AnEntryKeepsItsAuthorAndDetailsButNoSecret) {
  AuditLog log;
  // Of these six keys only "name" is not on the secret list, so it alone should be left in the
  // details.
  log.record(4, "dee",
             {"update",
              "webhook",
              9,
              {{"name", "CI"},
               {"url", "https://hooks/secret"},
               {"headers", {{"X-Token", "t"}}},
               {"password", "p"},
               {"new_password", "n"},
               {"discord_webhook_url", "d"}}},
             kMay1);
  // Recorded at the same second as the first entry, so their order in the page comes from
  // insertion, not from time. Its details are a plain string, which has no keys to strip.
  log.record(4, "dee", {"reset_password", "user", std::nullopt, "kept as is"}, kMay1);
  json items = log.page({})["items"];
  // Newest first puts the first entry at index 1.
  EXPECT_EQ(items[1], (json{{"id", 1},
                            {"user_id", 4},
                            {"username", "dee"},
                            {"action", "update"},
                            {"entity_type", "webhook"},
                            {"entity_id", 9},
                            {"details", {{"name", "CI"}}},
                            {"created_at", "2024-05-01T00:00:00Z"}}));
  EXPECT_TRUE(items[0]["entity_id"].is_null());
  EXPECT_EQ(items[0]["details"], "kept as is");
}

TEST(AdminAuditLogTest, WhatAQueryMayAsk) {
  struct Case {
    AuditQuery query;
    const char* refusal;  // empty: taken
  };
  auto q = [](auto&& set) {
    AuditQuery query;
    set(query);
    return query;
  };
  // Both limits are tried at the last accepted value and one beyond. The date with a space has the
  // right length and fails on the missing "T"; the one with an offset is too long; an empty date
  // is refused, not taken as absent.
  const Case cases[] = {
      {{}, ""},
      {q([](AuditQuery& a) { a.page = 2147483647, a.per_page = 1000; }), ""},
      {q([](AuditQuery& a) { a.page = 0; }), "page must be between 1 and 2147483647"},
      {q([](AuditQuery& a) { a.page = 2147483648; }), "page must be between 1 and 2147483647"},
      {q([](AuditQuery& a) { a.per_page = 0; }), "per_page must be between 1 and 1000"},
      {q([](AuditQuery& a) { a.per_page = 1001; }), "per_page must be between 1 and 1000"},
      {q([](AuditQuery& a) { a.from = "2024-05-01", a.to = "2024-05-01T10:00:00Z"; }), ""},
      {q([](AuditQuery& a) { a.from = "2024-5-1"; }), "Invalid date: 2024-5-1"},
      {q([](AuditQuery& a) { a.to = "2024-05-01 10:00:00Z"; }),
       "Invalid date: 2024-05-01 10:00:00Z"},
      {q([](AuditQuery& a) { a.to = "2024-05-01T10:00:00+02:00"; }),
       "Invalid date: 2024-05-01T10:00:00+02:00"},
      {q([](AuditQuery& a) { a.from = ""; }), "Invalid date: "},
  };
  for (const Case& c : cases) {
    auto checked = checked_audit_query(c.query);
    // An accepted query maps to an empty string, so one comparison covers both outcomes and the
    // exact message.
    EXPECT_EQ(checked ? std::string() : checked.error().error, c.refusal);
    if (!checked) {
      EXPECT_EQ(checked.error().status, 400);
    }
  }
  // The page of the largest query stays in range.
  AuditLog log;
  record_five(log);
  // The offset is 2147483646 * 1000, far past five entries, so an empty page is right; a wrapped
  // offset could let entries in.
  EXPECT_EQ(ids(log.page(q([](AuditQuery& a) { a.page = 2147483647, a.per_page = 1000; }))),
            std::vector<std::int64_t>{});
}

}  // namespace
}  // namespace quarvane::test_server
