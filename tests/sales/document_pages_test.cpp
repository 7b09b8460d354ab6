// The documents' pages: together they are the whole list, row for row and in its order (issue
// date, then id, newest first), the search keeps numbers and client names under case folding, and
// the window is normalised rather than refused.
#include <algorithm>

#include <gtest/gtest.h>

#include "sales_test_util.h"

namespace orv {
namespace {

class DocumentPagesTest : public test::SalesTest {
 protected:
  void SetUp() override {
    SalesTest::SetUp();
    other = add_client("ÉLODIE Kaci");
    // Dates out of id order, and several documents on one date.
    for (const auto& [date, who] : std::vector<std::pair<std::string, int64_t>>{{"2026-03-05", client},
                                                                                {"2026-01-10", other},
                                                                                {"2026-03-05", other},
                                                                                {"2026-04-01", client},
                                                                                {"2026-01-10", client},
                                                                                {"2026-03-05", client}}) {
      Json in = input("invoice", "draft", Json::array({line("Filtre", 1, 100, 19)}));
      in["issueDate"] = date;
      in["clientId"] = who;
      create(in);
    }
    create(input("quote", "draft", Json::array({line("Disque", 2, 50, 19)})));
  }
  // The pages read one after the other, joined.
  Json pages(std::string_view type, int64_t size, const Json& search = nullptr) {
    Json all = Json::array();
    for (int64_t offset = 0; offset < 10; offset += size) {
      const Json page = app.ok("list_documents_paginated",
                               {{"docType", type}, {"search", search}, {"limit", size}, {"offset", offset}});
      for (const Json& d : page["rows"]) all.push_back(d);
    }
    return all;
  }
  int64_t other = 0;
};

TEST_F(DocumentPagesTest, PagesTogetherAreTheWholeList) {
  for (const std::string type : {"invoice", "quote"}) {
    const Json whole = app.ok("list_documents", {{"docType", type}});
    for (const int64_t size : {1, 2, 4, 50}) EXPECT_EQ(pages(type, size), whole) << type << " by " << size;
    EXPECT_EQ(app.ok("list_documents_paginated", {{"docType", type}})["total"], whole.size());
  }
}

// The pages read from a row's place: forward after each page's last row, backward before each
// page's first from the list's end, are the whole list's rows in its order, ties of a date
// included; the end's offset is the list's length less the rows asked. Two places at once, or a
// place with a search, are refused.
TEST_F(DocumentPagesTest, PagesByPlaceAndFromTheEndAreTheWholeList) {
  auto place = [](const Json& d) { return Json{{"issueDate", d["issueDate"]}, {"id", d["id"]}}; };
  for (const std::string type : {"invoice", "quote"}) {
    const Json whole = app.ok("list_documents", {{"docType", type}});
    for (const int64_t size : {1, 2, 4, 50}) {
      Json forward = Json::array();
      Json page = app.ok("list_documents_paginated", {{"docType", type}, {"limit", size}});
      for (int guard = 0; guard < 20 && !page["rows"].empty(); ++guard) {
        for (const Json& d : page["rows"]) forward.push_back(d);
        page = app.ok("list_documents_paginated",
                      {{"docType", type}, {"limit", size}, {"after", place(page["rows"].back())}});
      }
      EXPECT_EQ(forward, whole) << type << " by " << size;

      page = app.ok("list_documents_paginated", {{"docType", type}, {"limit", size}, {"fromEnd", true}});
      EXPECT_EQ(page["offset"], std::max<int64_t>(0, static_cast<int64_t>(whole.size()) - size));
      EXPECT_EQ(page["total"], whole.size());
      Json backward = Json::array();
      for (int guard = 0; guard < 20 && !page["rows"].empty(); ++guard) {
        Json rows = page["rows"];
        for (const Json& d : backward) rows.push_back(d);
        backward = rows;
        page = app.ok("list_documents_paginated",
                      {{"docType", type}, {"limit", size}, {"before", place(page["rows"].front())}});
      }
      EXPECT_EQ(backward, whole) << type << " by " << size;
    }
  }
  const Json first = app.ok("list_documents", {{"docType", "invoice"}})[0];
  EXPECT_EQ(app.error("list_documents_paginated",
                      {{"docType", "invoice"}, {"after", place(first)}, {"fromEnd", true}}),
            "Une seule position de page à la fois : après, avant ou depuis la fin.");
  EXPECT_EQ(app.error("list_documents_paginated", {{"docType", "invoice"}, {"search", "fac"}, {"after", place(first)}}),
            "Une page de recherche se lit par son rang, pas depuis une position.");
}

TEST_F(DocumentPagesTest, TheSearchKeepsNumbersAndClientNames) {
  const Json whole = app.ok("list_documents", {{"docType", "invoice"}});
  auto expected = [&](auto keep) {
    Json out = Json::array();
    for (const Json& d : whole) {
      if (keep(d)) out.push_back(d);
    }
    return out;
  };
  const std::string second = whole[1]["number"];
  struct Case {
    std::string search;
    Json found;
  };
  for (const Case& c : std::vector<Case>{
           {"élodie", expected([&](const Json& d) { return d["clientId"] == other; })},
           {"  NADIA ", expected([&](const Json& d) { return d["clientId"] == client; })},
           {second, expected([&](const Json& d) { return d["number"] == second; })},
           {"   ", whole},
           {"personne", Json::array()},
       }) {
    EXPECT_EQ(pages("invoice", 2, c.search), c.found) << c.search;
    EXPECT_EQ(app.ok("list_documents_paginated", {{"docType", "invoice"}, {"search", c.search}})["total"],
              c.found.size())
        << c.search;
  }
}

TEST_F(DocumentPagesTest, TheWindowIsNormalisedAndTheRightIsTheTypes) {
  const Json page = app.ok("list_documents_paginated", {{"docType", "invoice"}, {"limit", 0}, {"offset", -1}});
  EXPECT_EQ(page["limit"], 50);
  EXPECT_EQ(page["offset"], 0);
  EXPECT_EQ(page["rows"].size(), 6u);
  EXPECT_EQ(app.ok("list_documents_paginated", {{"docType", "invoice"}, {"limit", 5}, {"offset", 5}})["rows"].size(),
            1u);
  // The newest first, from the date index: the page holds the whole records, lines included.
  const Json first = app.ok("list_documents_paginated", {{"docType", "invoice"}, {"limit", 1}})["rows"][0];
  EXPECT_EQ(first["issueDate"], "2026-04-01");
  EXPECT_EQ(first["lines"].size(), 1u);
  EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_documents_type_date'"), 1);
}

}  // namespace
}  // namespace orv
