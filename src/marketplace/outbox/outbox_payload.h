// What one outbox entry sends to the marketplace: the record it names, read again from its
// current rows at the moment of sending, as one JSON object.
//
// The entry holds only an entity type and a local row id; the payload is built here each time the
// sync engine needs it, so a record changed several times before a push travels in its latest
// state. Everything here only reads, on the caller's connection and inside the caller's database
// lock: no transaction, no lock of its own, nothing written.
//
// Payload values:
//   - objects are PayloadJson (std::map objects), so every writer puts their keys in ascending byte
//     order at every depth, whatever order they were set in;
//   - integer columns are JSON integers, real columns JSON numbers (a whole value written "19.0"),
//     a non-finite number null; texts exactly as stored; a nullable NULL is null under its key;
//   - a required column holding NULL or another storage class, a vanished row or any database
//     failure fails the whole payload with the database error's text, bare, and nothing partial.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace orv::db {
class Connection;
class Row;
}  // namespace orv::db

namespace orv {

using PayloadJson = nlohmann::json;

// The entity types of the outbox, as sync_queue stores them.
inline constexpr std::string_view kOutboxEntityTypes[] = {
    "item",           "client",           "supplier",         "quote",
    "invoice",        "expense",          "stock_movement",   "pos_sale",
    "purchase_order", "purchase_receipt", "supplier_invoice", "supplier_payment"};

// The payload of one entry. "delete" gives {} without reading anything, and so does an entity
// type outside them (matched exactly, case included): neither is a failure.
Result<PayloadJson> build_outbox_payload(db::Connection& conn, std::string_view entity_type, int64_t local_id,
                                         std::string_view operation);

// ---- the builders behind it, one per record kind (lines and payments are attached by
// build_outbox_payload, not by the record's own builder)

// One row of the product, client and supplier statements.
Result<PayloadJson> build_item_payload(const db::Row& row);
Result<PayloadJson> build_client_payload(const db::Row& row);
Result<PayloadJson> build_supplier_payload(const db::Row& row);

Result<PayloadJson> build_document_payload(db::Connection& conn, int64_t document_id);
Result<PayloadJson> document_line_payload(const db::Row& row);
Result<PayloadJson> build_expense_payload(db::Connection& conn, int64_t expense_id);

Result<PayloadJson> build_stock_movement_payload(db::Connection& conn, int64_t movement_id);
Result<PayloadJson> stock_movement_line_payload(const db::Row& row);
Result<PayloadJson> build_pos_sale_payload(db::Connection& conn, int64_t sale_id);
Result<PayloadJson> pos_sale_line_payload(const db::Row& row);
Result<PayloadJson> pos_payment_payload(const db::Row& row);

Result<PayloadJson> build_purchase_order_payload(db::Connection& conn, int64_t order_id);
Result<PayloadJson> purchase_order_line_payload(const db::Row& row);
Result<PayloadJson> build_purchase_receipt_payload(db::Connection& conn, int64_t receipt_id);
Result<PayloadJson> build_supplier_invoice_payload(db::Connection& conn, int64_t invoice_id);
Result<PayloadJson> build_supplier_payment_payload(db::Connection& conn, int64_t payment_id);

}  // namespace orv
