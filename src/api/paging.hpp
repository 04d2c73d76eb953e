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

// Collects every element of a paged list: asks `fetch(page, kPageSize)` for page 0, then for the
// page after the one the server answered while that one is not the last of `TotalPages`. The first
// error is returned and the pages collected so far are dropped. A server that answers an earlier
// page than was asked for would keep the loop going for ever, so that fails too.
template <class T, class Fetch>
Result<List<T>> CollectPages(Fetch&& fetch) {
  List<T> all = List<T>::Empty();
  std::int64_t wanted = 0;
  while (true) {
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
