// Reading documents with their lines: the statements for lines and reasons are prepared once per
// command, since the invoice screen reads the whole list at every visit.
#pragma once

#include <optional>
#include <unordered_map>

#include "db/connection.h"
#include "sales/document_work.h"

namespace orv {

inline constexpr std::string_view kLastCancellationReasonSql =
    "SELECT reason FROM document_cancellations WHERE document_id = ?1 ORDER BY id DESC LIMIT 1";

// The statements documents are read with, for benchmarks that run them bare: one document by id
// (?1), every document of a type (?1) in id order, one document's lines (?1), and the lines of
// every document of a type (?1) by document.
extern const std::string_view kDocumentByIdQuery;
extern const std::string_view kDocumentsByTypeQuery;
extern const std::string_view kDocumentLinesQuery;
extern const std::string_view kListedDocumentLinesQuery;

Result<DocumentLine> map_document_line_row(const db::Row& r);

class DocumentReader {
 public:
  static Result<DocumentReader> prepare(db::Connection& conn);

  // For the list of one type read in ascending id order: the lines of all its documents come in one
  // ordered pass and the reasons in one read, instead of a query per document. Rows given to
  // map_document_row must then come in ascending id order.
  static Result<DocumentReader> prepare_for_list(db::Connection& conn, std::string_view doc_type);

  // A row of the document query (client and currency joined). The client's details, the currency
  // symbol, the cancellation reason and the quote's link degrade to their fallbacks when they
  // cannot be read; everything else fails the row.
  Result<Document> map_document_row(const db::Row& r);

 private:
  DocumentReader() = default;
  Result<std::vector<DocumentLine>> read_lines(int64_t id);
  Result<std::vector<DocumentLine>> read_listed_lines(int64_t id);
  std::optional<std::string> read_reason(int64_t id);

  // The one-document statements come from the connection's cache: a document is read at every
  // opening of its screen.
  std::optional<db::CachedStatement> lines_;
  std::optional<db::CachedStatement> reason_;
  // The list's pass: its statement, whether it stands on a row not yet taken, whether it is done.
  std::optional<db::Statement> listed_lines_;
  bool listed_row_ready_ = false;
  bool listed_lines_done_ = false;
  std::optional<std::unordered_map<int64_t, std::string>> listed_reasons_;
};

}  // namespace orv
