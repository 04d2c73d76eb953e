/*
 * Checks how CollectPages joins a paged listing into one list, which page it asks for next, and
 * when it gives up. ScriptedPages plays the server from a fixed list of answers and records each
 * request, so a test can compare the pages asked for as well as the items returned. The endless
 * listing uses a lambda instead, because its answers follow from the page requested and have no
 * last entry.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/paging.hpp"

namespace vantle::api {
namespace {

// A paged server answering from a script: for each request, the page it reports (number and
// total) and how many items it holds; items are numbered on from where the last page ended.
struct ScriptedPages {
  // The number and total are what the reply claims, whatever page was asked for. With fail set,
  // the other fields are not used.
  struct Answer {
    std::int64_t number;
    std::int64_t total_pages;
    int items;
    bool fail = false;
  };
  std::vector<Answer> answers;
  std::vector<std::pair<std::int64_t, std::int64_t>> requests;  // page, size
  // Runs on across pages, so a correct collection holds 0, 1, 2 and so on; a lost, doubled or
  // misplaced page breaks the sequence.
  std::int64_t next_item = 0;

  Result<Page<std::int64_t>> operator()(std::int64_t page, std::int64_t size) {
    requests.emplace_back(page, size);
    // The request is recorded before this check, so one request too many also shows up in the list
    // of pages asked for.
    if (requests.size() > answers.size()) return Fail("asked for more pages than scripted");
    const Answer& a = answers[requests.size() - 1];
    if (a.fail) return Fail("GET /api/rs/project: 500 boom", ErrorKind::Http, 500);
    Page<std::int64_t> reply;
    reply.Number = a.number;
    reply.TotalPages = a.total_pages;
    reply.Size = size;
    for (int i = 0; i < a.items; ++i) reply.Content.push_back(next_item++);
    return reply;
  }
};

// The next request is the reported number plus one, not a local count: in "server skips ahead" the
// reply to request 1 says page 3, so page 4 is asked for next, and as the last of 5 it ends the
// loop.
TEST(CollectPagesTest, FollowsTheServersPageNumbers) {
  struct Case {
    std::string name;
    std::vector<ScriptedPages::Answer> answers;
    std::vector<std::int64_t> want_pages;   // pages asked for, in order
    std::optional<std::size_t> want_items;  // nothing: the collection fails
  };
  const std::vector<Case> cases = {
      {"250 in three pages", {{0, 3, 100}, {1, 3, 100}, {2, 3, 50}}, {0, 1, 2}, 250},
      {"no pages at all", {{0, 0, 0}}, {0}, 0},
      {"one page", {{0, 1, 7}}, {0}, 7},
      {"server skips ahead", {{0, 5, 10}, {3, 5, 10}, {4, 5, 10}}, {0, 1, 4}, 30},
      {"second page fails", {{0, 3, 100}, {0, 0, 0, true}}, {0, 1}, std::nullopt},
      {"first page fails", {{0, 0, 0, true}}, {0}, std::nullopt},
      // A server that answers page 0 whatever is asked would loop for ever.
      {"server repeats a page", {{0, 3, 100}, {0, 3, 100}}, {0, 1}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPages server{c.answers};
    // Passed by reference so that the requests are recorded in this object and not in a copy.
    auto all = CollectPages<std::int64_t>(std::ref(server));
    std::vector<std::int64_t> pages;
    for (const auto& [page, size] : server.requests) {
      pages.push_back(page);
      EXPECT_EQ(size, 100);
    }
    EXPECT_EQ(pages, c.want_pages);
    if (!c.want_items) {
      EXPECT_FALSE(all);
      continue;
    }
    ASSERT_TRUE(all) << all.error().message;
    ASSERT_EQ(all->size(), *c.want_items);
    for (std::size_t i = 0; i < all->size(); ++i) EXPECT_EQ((*all)[i], static_cast<int>(i));
    EXPECT_FALSE(all->IsNull()) << "an empty result still prints as []";
  }
}

// A server that never says a page is the last: empty pages, or full ones, for ever.
TEST(CollectPagesTest, AListingThatNeverEndsIsStopped) {
  // Two limits apply and the first one reached ends the listing: 1000 pages, or 100000 records.
  // Pages of 1000 items reach the record limit after 100 requests, while empty pages can only
  // reach the page limit.
  struct Case {
    std::string name;
    int items_per_page;
    std::int64_t want_requests;
    std::string want_message;
  };
  const std::vector<Case> cases = {
      {"empty pages", 0, kMaxPages,
       "the server's listing did not end after 1000 pages and 0 records; stopped there (a real "
       "listing ends well before 1000 pages or 100000 records)"},
      {"full pages", 100, 1000,
       "the server's listing did not end after 1000 pages and 100000 records; stopped there (a "
       "real listing ends well before 1000 pages or 100000 records)"},
      {"pages of a thousand", 1000, 100,
       "the server's listing did not end after 100 pages and 100000 records; stopped there (a "
       "real listing ends well before 1000 pages or 100000 records)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int64_t requests = 0;
    auto endless = [&](std::int64_t page, std::int64_t) -> Result<Page<std::int64_t>> {
      ++requests;
      Page<std::int64_t> reply;
      // Echoing the requested page keeps the repeated-page check out of play, and a total of 2^40
      // means no page is the last, so only the limits can end the loop.
      reply.Number = page;
      reply.TotalPages = std::int64_t{1} << 40;
      reply.Content.assign(static_cast<std::size_t>(c.items_per_page), page);
      return reply;
    };
    auto all = CollectPages<std::int64_t>(endless);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().message, c.want_message);
    EXPECT_EQ(requests, c.want_requests);
  }
}

// The failure comes after a good first page: its 100 items are given up, and both the message and
// the HTTP status reach the caller.
TEST(CollectPagesTest, ReturnsTheServersErrorUnchanged) {
  ScriptedPages server{{{0, 3, 100}, {0, 0, 0, true}}};
  auto all = CollectPages<std::int64_t>(std::ref(server));
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message, "GET /api/rs/project: 500 boom");
  EXPECT_EQ(all.error().status, 500);
}

}  // namespace
}  // namespace vantle::api
