// The bounds of a pull reply: a reply beyond one (its body, a list of a page, a text) ends the run
// with a text naming the bound, stores nothing of it, leaves the cursor and is asked again by the
// next run; a long but sound name goes through.
#include <gtest/gtest.h>

#include <string>

#include "marketplace/sync/pull_bounds.h"
#include "marketplace/sync/sync_test_util.h"

namespace orv {
namespace {

using namespace test;

class SyncBounds : public SyncFixture {
 protected:
  int64_t clients() {
    const auto rows = queue_sql_rows(app, "SELECT COUNT(*) FROM clients");
    return rows.empty() ? -1 : std::stoll(rows.front());
  }
  size_t pulls() {
    size_t n = 0;
    for (const auto& r : market.requests()) n += r.path == kPull;
    return n;
  }
};

Json customer_named(const std::string& name) { return Json{{"id", 417}, {"name", name}}; }

TEST_F(SyncBounds, AReplyBeyondABoundEndsTheRunStoresNothingAndIsAskedAgain) {
  Json many = Json::array();
  for (size_t i = 0; i <= kMaxPullListLength; ++i) many.push_back(i);
  Reply oversize_body;
  oversize_body.streamed_bytes = kMaxPullReplyBytes + 1;
  const struct {
    const char* what;
    Reply reply;
    std::string text;
  } table[] = {
      {"a text one byte too long",
       Reply::json(200, {{"result", true},
                         {"next_id", 90},
                         {"customers", Json::array({customer_named(std::string(kMaxPullTextBytes + 1, 'n'))})}}),
       pull_bound_text("un texte dépasse 1 Mio (clé « customers »)")},
      {"a key one byte too long",
       Reply::json(200, {{"result", true}, {"next_id", 90}, {std::string(kMaxPullTextBytes + 1, 'k'), 1}}),
       pull_bound_text("un nom de clé dépasse 1 Mio")},
      {"one record too many",
       Reply::json(200, {{"result", true}, {"next_id", 90}, {"operations", many}}),
       pull_bound_text("une liste dépasse 50\u202f000 éléments (clé « operations »)")},
      {"a body one byte too big", oversize_body, pull_bound_text("la réponse dépasse 32 Mio")},
  };
  for (const auto& c : table) {
    set_link_key(app, "last_server_id", "40");
    set_link_key(app, "last_sync_pull_response", "earlier");
    const int64_t before = clients();
    market.on("GET", kPull, c.reply);
    EXPECT_EQ(app.error("sync_now"), c.text) << c.what;
    EXPECT_EQ(link_key(app, "last_server_id"), "40") << c.what;
    EXPECT_EQ(link_key(app, "last_sync_pull_response"), "earlier") << c.what;
    EXPECT_EQ(link_key(app, "last_sync_success_at"), "<absent>") << c.what;
    EXPECT_EQ(clients(), before) << c.what;
  }

  // The next run asks for the same page, and takes it once it is within the bounds: a buyer's name
  // of a few thousand characters is a name, and an odd value of 70,000 characters (dropped by its
  // applier) does not stop the run.
  const size_t asked = pulls();
  const std::string long_name(4000, 'a');
  market.on("GET", kPull, Reply::json(200, {{"result", true},
                                            {"next_id", 90},
                                            {"customers", Json::array({customer_named(long_name)})},
                                            {"part_catalog_v2", {{"version", std::string(70000, 'v')}}},
                                            {"operations", Json::array()}}));
  app.ok("sync_now");
  EXPECT_EQ(pulls(), asked + 1);
  EXPECT_NE(market.requests().back().raw_query.find("after_id=40&"), std::string::npos);
  EXPECT_EQ(link_key(app, "last_server_id"), "90");
  EXPECT_EQ(queue_sql_rows(app, "SELECT length(contact_name) FROM clients WHERE remote_id='417'"),
            std::vector<std::string>{"4000"});
}

// A body right at the bound is read whole: here a JSON text of 32 MiB, which the run then refuses
// for the text's own bound, not the body's.
TEST_F(SyncBounds, ABodyAtTheBoundIsReadWhole) {
  Reply at_bound;
  at_bound.streamed_bytes = kMaxPullReplyBytes;
  market.on("GET", kPull, at_bound);
  EXPECT_EQ(app.error("sync_now"), pull_bound_text("un texte dépasse 1 Mio"));
}

}  // namespace
}  // namespace orv
