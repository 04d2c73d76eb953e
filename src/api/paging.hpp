#pragma once
// Fetching a whole paged list from the server, page after page.

#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "api/models.hpp"
#include "common/error.hpp"

namespace vantle::api {

// Page size of every paged request.
inline constexpr std::int64_t kPageSize = 100;

// No real listing comes near these: a server that never says "last" is stopped by them.
inline constexpr std::int64_t kMaxPages = 1000;
inline constexpr std::size_t kMaxRecords = 100000;

// Collects every element of a paged list: asks `fetch(page, kPageSize)` for page 0, then for the
// page after the one the server answered while that one is not the last of `TotalPages`. The first
// error is returned and the pages collected so far are dropped. A server that answers an earlier
// page than was asked for would keep the loop going for ever, so that fails too, as does a listing
// that goes on past kMaxPages pages or kMaxRecords records.
template <class T, class Fetch>
Result<List<T>> CollectPages(Fetch&& fetch) {
  List<T> all = List<T>::Empty();
  std::int64_t wanted = 0;
  for (std::int64_t asked = 0;; ++asked) {
    if (asked == kMaxPages || all.size() >= kMaxRecords) {
      return Fail(fmt::format(
          "the server's listing did not end after {} pages and {} records; stopped there (a real "
          "listing ends well before {} pages or {} records)",
          asked, all.size(), kMaxPages, kMaxRecords));
    }
    VANTLE_TRY_ASSIGN(Page<T> page, fetch(wanted, kPageSize));
    if (page.Number < wanted) {
      return Fail(
          fmt::format("server answered page {} when asked for page {}", page.Number, wanted));
    }
    for (T& item : page.Content) all.push_back(std::move(item));
    if (page.Number + 1 >= page.TotalPages) return all;
    wanted = page.Number + 1;
  }
}

}  // namespace vantle::api
