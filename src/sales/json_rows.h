// The long sales lists are answered as JSON text written row by row as the statement gives them,
// without holding the records first.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec.h"
#include "db/connection.h"

namespace orv {

// The lists come newest first: by a date text descending, then by id descending. They are put in
// that order here rather than by an ORDER BY, because SQLite sorts whole rows and, for a list of
// tens of thousands, spills them to temporary files. Dates compare as SQLite compares texts: byte
// by byte, a prefix first.
class NewestFirstList {
 public:
  // `expected_bytes` only sizes the text buffer, so that a long list is not copied as it grows.
  explicit NewestFirstList(size_t expected_bytes = 0) : work_(std::move(spare())) {
    work_.clear();
    texts_.reserve(expected_bytes);
  }
  NewestFirstList(const NewestFirstList&) = delete;
  NewestFirstList& operator=(const NewestFirstList&) = delete;
  // The buffers are kept for the thread's next list: a list of tens of megabytes in fresh memory
  // spends more time having its pages mapped than writing them.
  ~NewestFirstList() {
    if (work_.texts.capacity() <= kSpareLimit) spare() = std::move(work_);
  }

  template <class T>
  void add(std::string_view date, int64_t id, const T& record) {
    const size_t date_at = dates_.size();
    dates_.append(date);
    const size_t text_at = texts_.size();
    write_json(texts_, record);
    rows_.push_back({date_at, date.size(), id, text_at, texts_.size() - text_at});
  }

  JsonText finish() {
    const std::string_view dates = dates_;
    std::sort(rows_.begin(), rows_.end(), [dates](const Listed& x, const Listed& y) {
      const std::string_view a = dates.substr(x.date_at, x.date_size);
      const std::string_view b = dates.substr(y.date_at, y.date_size);
      if (a != b) return a > b;
      return x.id > y.id;
    });
    // Room as well for the answer's envelope around the list, which would otherwise move tens of
    // megabytes to a larger buffer for its few bytes.
    constexpr size_t kEnvelopeRoom = 16;
    return join_json_rows(texts_, rows_, kEnvelopeRoom);
  }

 private:
  struct Listed {
    size_t date_at;
    size_t date_size;
    int64_t id;
    size_t text_at;
    size_t text_size;
  };
  struct Work {
    std::vector<Listed> rows;
    std::string dates;
    std::string texts;
    void clear() {
      rows.clear();
      dates.clear();
      texts.clear();
    }
  };
  // Above this the buffers are given back rather than held while the shop does something else.
  static constexpr size_t kSpareLimit = size_t{256} << 20;
  static Work& spare() {
    thread_local Work work;
    return work;
  }

  Work work_;
  std::vector<Listed>& rows_ = work_.rows;
  std::string& dates_ = work_.dates;
  std::string& texts_ = work_.texts;
};

// Maps each row with `map` (giving a record or its error, the record having `id` and a date
// member chosen by `date_of`) and answers the records newest first. A failure answers
// "{step} : {text}", or the text alone when `step` is empty.
template <class F, class D>
Result<JsonText> newest_first_json_list(db::Statement& st, std::string_view step, F&& map, D&& date_of,
                                        size_t expected_bytes = 0) {
  auto failed = [&](std::string text) {
    return step.empty() ? fail(std::move(text)) : fail(std::string(step) + " : " + text);
  };
  NewestFirstList list(expected_bytes);
  for (;;) {
    auto more = st.step();
    if (!more) return failed(std::move(more).error());
    if (!*more) break;
    auto record = map(st.row());
    if (!record) return failed(std::move(record).error());
    list.add(date_of(*record), record->id, *record);
  }
  return list.finish();
}

}  // namespace orv

namespace orv {

// A size hint for a list's text: the rows a count query finds times the usual size of one; a
// failed count is no failure of the list.
inline size_t expected_list_bytes(db::Connection& conn, std::string_view count_sql, size_t bytes_per_row) {
  auto n = conn.query_value<int64_t>(count_sql);
  return n && *n > 0 ? static_cast<size_t>(*n) * bytes_per_row : 0;
}

}  // namespace orv
