#include <algorithm>

#include "access/permission_gate.h"
#include "core/text.h"
#include "db/cached_sql.h"
#include "db/db_state.h"
#include "schema/search_indexes.h"
#include "sales/document_reader.h"
#include "sales/json_rows.h"

namespace orv {
namespace {

constexpr std::string_view kMarketplaceOrderPrefix = "Commande Miravex ";

// An invoice issued with its parties kept names its client as it stood then (p), any other
// document today's client (c).
#define ORV_ISSUED_CLIENT(column, live) " CASE WHEN p.document_id IS NULL THEN c." live " ELSE p." column " END"
#define ORV_DOCUMENT_COLUMNS                                                                                         \
  "SELECT d.id, d.doc_type, d.number, d.client_id, d.currency_code, cur.symbol AS currency_symbol,"                \
  ORV_ISSUED_CLIENT("client_name", "contact_name") "," ORV_ISSUED_CLIENT("client_company_name", "company_name") "," \
  ORV_ISSUED_CLIENT("client_address", "address") "," ORV_ISSUED_CLIENT("client_phone", "phone") ","               \
  ORV_ISSUED_CLIENT("client_email", "email") "," ORV_ISSUED_CLIENT("client_nif", "nif") ","                       \
  ORV_ISSUED_CLIENT("client_nis", "nis") "," ORV_ISSUED_CLIENT("client_ai", "ai") ","                             \
  ORV_ISSUED_CLIENT("client_rc", "rc") ","                                                                        \
  " d.issue_date, d.due_date, d.status, d.subtotal_ht,"                                                           \
  " d.tax_total, d.total_ttc, d.notes, d.converted_to, d.created_at, d.exchange_rate, p.document_id IS NOT NULL," \
  " p.company_name, p.company_contact_name, p.company_address, p.company_phone, p.company_email, p.company_nin,"  \
  " p.company_nif, p.company_nis, p.company_ai, p.company_rc, p.company_fiscal_regime"
#define ORV_DOCUMENT_JOINS                                                                                         \
  " LEFT JOIN clients c ON c.id = d.client_id"                                                                    \
  " LEFT JOIN currencies cur ON cur.code = d.currency_code"                                                       \
  " LEFT JOIN document_issue_parties p ON p.document_id = d.id"
#define ORV_DOCUMENT_QUERY ORV_DOCUMENT_COLUMNS " FROM documents d" ORV_DOCUMENT_JOINS

constexpr std::string_view kDocumentByIdSql = ORV_DOCUMENT_QUERY " WHERE d.id = ?1";
// In rowid order, so that the lines can be read beside them in one pass; the type is kept off its
// index, which would give the rows by status and make SQLite sort them whole.
constexpr std::string_view kDocumentsByTypeSql = ORV_DOCUMENT_QUERY " WHERE +d.doc_type = ?1 ORDER BY d.id ASC";

// A page newest first (issue date, then id, both descending, as the whole list is put in order),
// read from idx_documents_type_date. ?1 the type, ?2 a folded text the number or the client's
// name holds (NULL for every document), ?3 the limit, ?4 the offset.
#define ORV_DOCUMENT_PAGE_TEXT                                    \
  " AND (?2 IS NULL OR contains_folded(d.number, ?2)" \
  " OR contains_folded(COALESCE(c.contact_name, ''), ?2))"
#define ORV_DOCUMENT_PAGE_FILTER " WHERE d.doc_type = ?1" ORV_DOCUMENT_PAGE_TEXT
#define ORV_DOCUMENT_PAGE_ORDER " ORDER BY d.issue_date DESC, d.id DESC LIMIT ?3 OFFSET ?4"
#define ORV_DOCUMENT_COUNT "SELECT COUNT(*) FROM documents d LEFT JOIN clients c ON c.id = d.client_id"
constexpr std::string_view kDocumentPageSql = ORV_DOCUMENT_QUERY ORV_DOCUMENT_PAGE_FILTER ORV_DOCUMENT_PAGE_ORDER;

// The list without a search, read in the type's range of idx_documents_type_date (which holds the
// date and the id): the ids of a page by offset from either end, walked in the index alone, or
// the page after a place (?4 its date, ?5 its id) or before it, or the list's end; then each row
// by id. ?1 the type, ?2 the limit, ?3 the offset.
#define ORV_TYPE_RANGE "SELECT d.id FROM documents d INDEXED BY idx_documents_type_date WHERE d.doc_type = ?1"
#define ORV_NEWEST_FIRST " ORDER BY d.issue_date DESC, d.id DESC LIMIT ?2"
#define ORV_OLDEST_FIRST " ORDER BY d.issue_date ASC, d.id ASC LIMIT ?2"
constexpr std::string_view kTypeIdsFromStartSql = ORV_TYPE_RANGE ORV_NEWEST_FIRST " OFFSET ?3";
constexpr std::string_view kTypeIdsFromEndSql = ORV_TYPE_RANGE ORV_OLDEST_FIRST " OFFSET ?3";
constexpr std::string_view kTypeIdsAfterSql =
    ORV_TYPE_RANGE " AND d.issue_date <= ?4 AND (d.issue_date < ?4 OR d.id < ?5)" ORV_NEWEST_FIRST;
constexpr std::string_view kTypeIdsBeforeSql =
    ORV_TYPE_RANGE " AND d.issue_date >= ?4 AND (d.issue_date > ?4 OR d.id > ?5)" ORV_OLDEST_FIRST;
#undef ORV_OLDEST_FIRST
#undef ORV_NEWEST_FIRST
#undef ORV_TYPE_RANGE

// A text too short for the trigram indexes (?2, never NULL): the type's documents are walked
// newest first in idx_documents_search_order, which holds the number and the client, and the walk
// stops at the page's end. The clients whose name holds the text are found once, by a walk of the
// names' index, instead of a look-up of each document's client; a document whose client is gone
// matches on its number alone, as with the join above.
#define ORV_SHORT_TEXT_FILTER                                                                    \
  " WHERE d.doc_type = ?1 AND (contains_folded(d.number, ?2) OR d.client_id IN (SELECT id FROM " \
  "clients INDEXED BY idx_clients_name WHERE contains_folded(COALESCE(contact_name, ''), ?2)))"
constexpr std::string_view kShortTextPageSql = ORV_DOCUMENT_COLUMNS
    " FROM documents d INDEXED BY idx_documents_search_order" ORV_DOCUMENT_JOINS ORV_SHORT_TEXT_FILTER
        ORV_DOCUMENT_PAGE_ORDER;
constexpr std::string_view kShortTextCountSql =
    "SELECT COUNT(*) FROM documents d INDEXED BY idx_documents_search_order" ORV_SHORT_TEXT_FILTER;
#undef ORV_SHORT_TEXT_FILTER

// A text of three characters or more first asks the trigram indexes which documents can hold it:
// those whose number the document index finds and those of the clients whose name the client
// index finds. The same test then keeps the same documents. A few are listed (?5 for the page, ?3
// for the count) and read one by one; many are named by the two index queries (?5 and ?6, ?3 and
// ?4) while the type's documents are walked newest first.
constexpr std::string_view kClientNameColumn = "contact_name";
std::string document_candidates(int number_param, int client_param) {
  return fmt::format("{} UNION ALL SELECT id FROM documents WHERE client_id IN ({})",
                     db::document_candidates_sql(number_param), db::client_candidates_sql(client_param));
}
std::string document_matches(int number_param, int client_param) {
  return fmt::format(" AND (d.id IN ({}) OR d.client_id IN ({}))", db::document_candidates_sql(number_param),
                     db::client_candidates_sql(client_param));
}
// Listed ones are read by id: the type, kept off its index, is only checked.
std::string listed_documents(int param) {
  return fmt::format(" WHERE d.id IN ({}) AND +d.doc_type = ?1" ORV_DOCUMENT_PAGE_TEXT, db::listed_candidates_sql(param));
}

struct SearchedDocumentSql {
  std::string candidates = document_candidates(1, 2);
  // A text of two characters: the numbers the documents' pair index names (?1, ?2) and the
  // documents of the clients the clients' pair index names (?3, ?4).
  std::string pair_candidates = fmt::format("{} UNION ALL SELECT id FROM documents WHERE client_id IN ({})",
                                            db::document_pair_candidates_sql(1), db::client_pair_candidates_sql(3));
  std::string listed_page = fmt::format(ORV_DOCUMENT_QUERY "{}" ORV_DOCUMENT_PAGE_ORDER, listed_documents(5));
  std::string walked_page = fmt::format(ORV_DOCUMENT_QUERY ORV_DOCUMENT_PAGE_FILTER "{}" ORV_DOCUMENT_PAGE_ORDER,
                                        document_matches(5, 6));
  std::string listed_count = fmt::format(ORV_DOCUMENT_COUNT "{}", listed_documents(3));
  std::string walked_count = fmt::format(ORV_DOCUMENT_COUNT ORV_DOCUMENT_PAGE_FILTER "{}", document_matches(3, 4));
};
const SearchedDocumentSql& searched_document_sql() {
  static const SearchedDocumentSql sql;
  return sql;
}
#undef ORV_DOCUMENT_COUNT
#undef ORV_DOCUMENT_PAGE_ORDER
#undef ORV_DOCUMENT_PAGE_FILTER
#undef ORV_DOCUMENT_PAGE_TEXT

#define ORV_LINE_QUERY                                                                                \
  "SELECT id, document_id, item_id, variant_id, sku, position, designation, quantity, unit_price_ht," \
  " tax_rate, line_total_ht, line_total_ttc FROM document_lines"

constexpr std::string_view kLinesSql = ORV_LINE_QUERY " WHERE document_id = ?1 ORDER BY position ASC, id ASC";

constexpr std::string_view kListedLinesSql = ORV_LINE_QUERY
    " WHERE document_id IN (SELECT id FROM documents WHERE doc_type = ?1)"
    " ORDER BY document_id ASC, position ASC, id ASC";

// Read in id order, the last reason of a document is the one left in the map.
constexpr std::string_view kListedReasonsSql =
    "SELECT document_id, reason FROM document_cancellations"
    " WHERE document_id IN (SELECT id FROM documents WHERE doc_type = ?1) ORDER BY id ASC";

// A client column that cannot be read is shown as empty rather than hiding the document.
std::optional<std::string> lenient_text(const db::Row& r, int i) {
  auto v = r.get<std::optional<std::string>>(i);
  return v ? std::move(*v) : std::nullopt;
}

}  // namespace

const std::string_view kDocumentByIdQuery = kDocumentByIdSql;
const std::string_view kDocumentsByTypeQuery = kDocumentsByTypeSql;
const std::string_view kDocumentLinesQuery = kLinesSql;
const std::string_view kListedDocumentLinesQuery = kListedLinesSql;

bool is_marketplace_order_note(std::string_view notes) { return notes.starts_with(kMarketplaceOrderPrefix); }

Result<DocumentLine> map_document_line_row(const db::Row& r) {
  DocumentLine l;
  l.id = TRY(r.get<int64_t>(0));
  l.document_id = TRY(r.get<int64_t>(1));
  l.item_id = TRY(r.get<std::optional<int64_t>>(2));
  l.variant_id = TRY(r.get<std::optional<int64_t>>(3));
  l.sku = TRY(r.get<std::optional<std::string>>(4));
  l.position = TRY(r.get<int64_t>(5));
  l.designation = TRY(r.get<std::string>(6));
  l.quantity = TRY(r.get<double>(7));
  l.unit_price_ht = TRY(r.get<double>(8));
  l.tax_rate = TRY(r.get<double>(9));
  l.line_total_ht = TRY(r.get<double>(10));
  l.line_total_ttc = TRY(r.get<double>(11));
  return l;
}

Result<DocumentReader> DocumentReader::prepare(db::Connection& conn) {
  DocumentReader reader;
  reader.lines_.emplace(TRY(conn.cached(kLinesSql)));
  // Without its statement every reason reads as none, as a failed read of one would.
  if (auto st = conn.cached(kLastCancellationReasonSql)) reader.reason_.emplace(std::move(*st));
  return reader;
}

Result<DocumentReader> DocumentReader::prepare_for_list(db::Connection& conn, std::string_view doc_type) {
  DocumentReader reader;
  reader.listed_lines_.emplace(TRY(conn.prepare(kListedLinesSql)));
  TRY(reader.listed_lines_->bind(doc_type));
  // As for one document: reasons that cannot be read are none.
  auto st = conn.prepare(kListedReasonsSql);
  if (st && st->bind(doc_type)) {
    auto& reasons = reader.listed_reasons_.emplace();
    for (auto more = st->step(); more && *more; more = st->step()) {
      auto document_id = st->row().get<int64_t>(0);
      if (!document_id) continue;
      auto reason = st->row().get<std::string>(1);
      if (reason) {
        reasons.insert_or_assign(*document_id, std::move(*reason));
      } else {
        reasons.erase(*document_id);
      }
    }
  }
  return reader;
}

Result<std::vector<DocumentLine>> DocumentReader::read_listed_lines(int64_t id) {
  db::Statement& st = *listed_lines_;
  std::vector<DocumentLine> lines;
  while (!listed_lines_done_) {
    if (!listed_row_ready_) {
      if (!TRY(st.step())) {
        listed_lines_done_ = true;
        break;
      }
      listed_row_ready_ = true;
    }
    const int64_t document_id = TRY(st.row().get<int64_t>(1));
    if (document_id > id) break;
    listed_row_ready_ = false;
    if (document_id == id) lines.push_back(TRY(map_document_line_row(st.row())));
  }
  return lines;
}

Result<std::vector<DocumentLine>> DocumentReader::read_lines(int64_t id) {
  if (listed_lines_) return read_listed_lines(id);
  db::Statement& st = **lines_;
  st.reset();
  TRY(st.bind(id));
  std::vector<DocumentLine> lines;
  while (TRY(st.step())) lines.push_back(TRY(map_document_line_row(st.row())));
  return lines;
}

std::optional<std::string> DocumentReader::read_reason(int64_t id) {
  if (listed_reasons_) {
    auto it = listed_reasons_->find(id);
    return it == listed_reasons_->end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  if (!reason_) return std::nullopt;
  db::Statement& st = **reason_;
  st.reset();
  if (!st.bind(id)) return std::nullopt;
  auto has = st.step();
  if (!has || !*has) return std::nullopt;
  auto reason = st.row().get<std::string>(0);
  st.reset();
  return reason ? std::optional<std::string>(std::move(*reason)) : std::nullopt;
}

Result<Document> DocumentReader::map_document_row(const db::Row& r) {
  Document d;
  d.id = TRY(r.get<int64_t>(0));
  // Damaged lines fail the read: shown as none, a save from the screen would erase them.
  d.lines = TRY(read_lines(d.id));
  d.doc_type = TRY(r.get<std::string>(1));
  d.number = TRY(r.get<std::string>(2));
  d.client_id = TRY(r.get<int64_t>(3));
  auto currency = r.get<std::string>(4);
  d.currency_code = currency ? std::move(*currency) : std::string("DZD");
  auto symbol = lenient_text(r, 5);
  d.currency_symbol = symbol ? std::move(*symbol) : std::string("DA");
  d.client_name = lenient_text(r, 6);
  d.client_company_name = lenient_text(r, 7);
  d.client_address = lenient_text(r, 8);
  d.client_phone = lenient_text(r, 9);
  d.client_email = lenient_text(r, 10);
  d.client_nif = lenient_text(r, 11);
  d.client_nis = lenient_text(r, 12);
  d.client_ai = lenient_text(r, 13);
  d.client_rc = lenient_text(r, 14);
  d.issue_date = TRY(r.get<std::string>(15));
  d.due_date = TRY(r.get<std::optional<std::string>>(16));
  d.status = TRY(r.get<std::string>(17));
  d.subtotal_ht = TRY(r.get<double>(18));
  d.tax_total = TRY(r.get<double>(19));
  d.total_ttc = TRY(r.get<double>(20));
  d.notes = TRY(r.get<std::optional<std::string>>(21));
  d.cancellation_reason = read_reason(d.id);
  d.is_remote = d.notes && is_marketplace_order_note(*d.notes);
  auto converted = r.get<std::optional<int64_t>>(22);
  d.converted_to = converted ? *converted : std::nullopt;
  d.created_at = TRY(r.get<std::string>(23));
  d.exchange_rate = TRY(r.get<std::optional<double>>(24));
  if (TRY(r.get<bool>(25))) {
    d.issued_company = IssuedCompany{TRY(r.get<std::string>(26)),
                                     lenient_text(r, 27),
                                     lenient_text(r, 28),
                                     lenient_text(r, 29),
                                     lenient_text(r, 30),
                                     lenient_text(r, 31),
                                     lenient_text(r, 32),
                                     lenient_text(r, 33),
                                     lenient_text(r, 34),
                                     lenient_text(r, 35),
                                     TRY(r.get<std::string>(36))};
  }
  return d;
}

Result<Document> load_document(db::Connection& conn, int64_t id) {
  DocumentReader reader = TRY(DocumentReader::prepare(conn));
  return db::one_cached(
      conn, kDocumentByIdSql, [&](const db::Row& r) { return reader.map_document_row(r); }, id);
}

Result<Document> get_document(DbState& db, int64_t id) {
  auto conn = TRY(db.lock());
  TRY(require_any_permission(*conn, {"invoices.view", "quotes.view"}));
  auto doc = load_document(*conn, id);
  if (!doc) return fail_fmt("Document introuvable ({}) : {}", id, doc.error());
  // Either right lets the caller this far; the document's own type decides what it may read.
  TRY(require_permission(*conn, doc->doc_type == "invoice" ? "invoices.view" : "quotes.view"));
  return std::move(*doc);
}

Result<JsonText> list_documents(DbState& db, std::string doc_type) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, doc_type == "invoice" ? "invoices.view" : "quotes.view"));
  auto st = TRY_PREFIX("Préparation requête", conn->prepare(kDocumentsByTypeSql));
  TRY_PREFIX("Exécution requête", st.bind(doc_type));
  DocumentReader reader = TRY_PREFIX("Lecture documents", DocumentReader::prepare_for_list(*conn, doc_type));
  // A size hint only: a document with its lines is about 1.5 kB of text.
  size_t expected = 0;
  if (auto n = conn->query_value<int64_t>("SELECT COUNT(*) FROM documents WHERE doc_type = ?1", doc_type);
      n && *n > 0) {
    expected = static_cast<size_t>(*n) * 1500;
  }
  return newest_first_json_list(
      st, "Lecture documents", [&](const db::Row& r) { return reader.map_document_row(r); },
      [](const Document& d) -> std::string_view { return d.issue_date; }, expected);
}

namespace {

// What a document search asks: the folded text, and the trigram queries when it is long enough
// for the indexes (the few candidates listed, or none when there are many).
struct DocumentSearch {
  std::optional<std::string> folded;
  std::optional<std::string> number_match;
  std::optional<std::string> client_match;
  std::optional<std::string> listed;
};

Result<DocumentSearch> document_search(db::Connection& conn, const std::string& doc_type,
                                       const std::optional<std::string>& search) {
  DocumentSearch s;
  if (search) {
    const std::string_view term = text::trim(*search);
    if (!term.empty()) s.folded = text::fold_case(term);
  }
  if (s.folded) s.number_match = db::trigram_query(*s.folded, "number");
  if (s.number_match) {
    s.client_match = db::trigram_query(*s.folded, kClientNameColumn);
    // Counted, the documents of other types are left out (an index query on the type column): a
    // number every invoice holds is not many candidates for the quotes. Walked, the type's own
    // index leaves them out, and the number alone is the cheaper query.
    std::string typed = *s.number_match;
    if (auto type = db::trigram_query(doc_type, "doc_type")) typed += " AND " + *type;
    s.listed = TRY_PREFIX("Recherche documents",
                          db::few_candidates(conn, searched_document_sql().candidates, typed, *s.client_match));
  } else if (s.folded) {
    // Two characters: the candidates of both pair indexes, when they are few (none for a pair that
    // neither a number nor a client's name holds); else the type's documents are walked.
    const auto number = TRY_PREFIX("Recherche documents", db::document_pair_queries(conn, *s.folded));
    const auto client = number ? TRY_PREFIX("Recherche documents",
                                            db::client_pair_queries(conn, *s.folded, kClientNameColumn))
                               : std::nullopt;
    if (number && client) {
      s.listed = TRY_PREFIX("Recherche documents",
                            db::few_candidates(conn, searched_document_sql().pair_candidates, number->begins,
                                               number->ends, client->begins, client->ends));
    }
  }
  return s;
}

Result<std::vector<Document>> read_document_page(db::Connection& conn, const std::string& doc_type,
                                                 const DocumentSearch& s, PageWindow window) {
  DocumentReader reader = TRY_PREFIX("Lecture documents", DocumentReader::prepare(conn));
  auto map = [&](const db::Row& r) { return reader.map_document_row(r); };
  const SearchedDocumentSql& sql = searched_document_sql();
  if (s.listed) {
    return TRY_PREFIX("Lecture documents", conn.query_all(sql.listed_page, map, doc_type, s.folded, window.limit,
                                                          window.offset, *s.listed));
  }
  if (s.number_match) {
    return TRY_PREFIX("Lecture documents", conn.query_all(sql.walked_page, map, doc_type, s.folded, window.limit,
                                                          window.offset, *s.number_match, *s.client_match));
  }
  return TRY_PREFIX("Lecture documents", conn.query_all(s.folded ? kShortTextPageSql : kDocumentPageSql, map, doc_type,
                                                        s.folded, window.limit, window.offset));
}

Result<int64_t> count_documents(db::Connection& conn, const std::string& doc_type, const DocumentSearch& s) {
  const SearchedDocumentSql& sql = searched_document_sql();
  // Without a search the count reads the type's range of its index, not the clients.
  if (!s.folded) return conn.query_value<int64_t>("SELECT COUNT(*) FROM documents WHERE doc_type = ?1", doc_type);
  if (s.listed) return conn.query_value<int64_t>(sql.listed_count, doc_type, s.folded, *s.listed);
  if (s.number_match) {
    return conn.query_value<int64_t>(sql.walked_count, doc_type, s.folded, *s.number_match, *s.client_match);
  }
  return conn.query_value<int64_t>(kShortTextCountSql, doc_type, s.folded);
}

}  // namespace

namespace {

// The ids `sql` gives (?1 the type, ?2 the limit, then `values`), put back in the list's order when
// read from the end, then each document by id.
template <class... A>
Result<std::vector<Document>> documents_by_ids(db::Connection& conn, std::string_view sql, bool backwards,
                                               const std::string& doc_type, int64_t limit, const A&... values) {
  auto ids = TRY_PREFIX("Lecture documents", conn.query_all(
                                                 sql, [](const db::Row& r) { return r.get<int64_t>(0); }, doc_type,
                                                 limit, values...));
  if (backwards) std::reverse(ids.begin(), ids.end());
  DocumentReader reader = TRY_PREFIX("Lecture documents", DocumentReader::prepare(conn));
  std::vector<Document> rows;
  rows.reserve(ids.size());
  for (const int64_t id : ids) {
    rows.push_back(TRY_PREFIX("Lecture documents",
                              db::one_cached(
                                  conn, kDocumentByIdSql, [&](const db::Row& r) { return reader.map_document_row(r); },
                                  id)));
  }
  return rows;
}

}  // namespace

Result<RowPage<Document>> list_documents_paginated(DbState& db, std::string doc_type, std::optional<std::string> search,
                                                   std::optional<int64_t> limit, std::optional<int64_t> offset,
                                                   std::optional<DocumentPosition> after,
                                                   std::optional<DocumentPosition> before,
                                                   std::optional<bool> from_end) {
  const PageWindow window = page_window(limit, offset);
  const int moves = (after ? 1 : 0) + (before ? 1 : 0) + (from_end.value_or(false) ? 1 : 0);
  if (moves > 1) return fail("Une seule position de page à la fois : après, avant ou depuis la fin.");
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, doc_type == "invoice" ? "invoices.view" : "quotes.view"));
  auto snapshot = TRY(db::Transaction::begin(*conn));
  const DocumentSearch s = TRY(document_search(*conn, doc_type, search));
  if (moves > 0 && s.folded) return fail("Une page de recherche se lit par son rang, pas depuis une position.");
  RowPage<Document> page;
  page.limit = window.limit;
  page.offset = window.offset;
  page.total = TRY_PREFIX("Total documents", count_documents(*conn, doc_type, s));
  if (s.folded) {
    page.rows = TRY(read_document_page(*conn, doc_type, s, window));
    return page;
  }
  if (after) {
    page.rows = TRY(documents_by_ids(*conn, kTypeIdsAfterSql, false, doc_type, window.limit, nullptr,
                                     after->issue_date, after->id));
    return page;
  }
  if (before) {
    page.rows = TRY(documents_by_ids(*conn, kTypeIdsBeforeSql, true, doc_type, window.limit, nullptr,
                                     before->issue_date, before->id));
    return page;
  }
  if (moves == 1) {
    page.offset = std::max<int64_t>(0, page.total - window.limit);
    page.rows = TRY(documents_by_ids(*conn, kTypeIdsFromEndSql, true, doc_type, window.limit, int64_t{0}));
    return page;
  }
  // The rows [offset, end) of the count: past the middle, the `end - offset` rows before the last
  // `total - end`, walked from the end.
  const int64_t end = std::min(page.total, window.offset + window.limit);
  if (end <= window.offset) return page;
  const bool from_back = window.offset > page.total - end;
  page.rows = TRY(documents_by_ids(*conn, from_back ? kTypeIdsFromEndSql : kTypeIdsFromStartSql, from_back, doc_type,
                                   end - window.offset, from_back ? page.total - end : window.offset));
  return page;
}

Result<std::vector<Document>> search_documents(DbState& db, std::string doc_type, std::optional<std::string> search,
                                               std::optional<int64_t> limit) {
  const PageWindow window = page_window(limit, 0);
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, doc_type == "invoice" ? "invoices.view" : "quotes.view"));
  auto snapshot = TRY(db::Transaction::begin(*conn));
  const DocumentSearch s = TRY(document_search(*conn, doc_type, search));
  return read_document_page(*conn, doc_type, s, window);
}

}  // namespace orv
