// The supplier file. Suppliers are never deleted here: they are made inactive, and the list
// leaves inactive ones out unless asked. Every write is queued for the marketplace by the table's
// triggers, even while the outbox is switched off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.h"

namespace orv {

struct DbState;

// Only the company name is trimmed; the other texts are stored as sent, an empty text included.
struct SupplierInput {
  std::string company_name;
  std::optional<std::string> contact_name;
  std::optional<std::string> address;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> nif;
  std::optional<std::string> nis;
  std::optional<std::string> ai;
  std::optional<std::string> rc;
  std::optional<std::string> bank_name;
  std::optional<std::string> bank_account;
  std::optional<std::string> payment_terms;
  std::optional<std::string> notes;

  static constexpr std::string_view record_name = "SupplierInput";
  static constexpr auto fields() {
    return std::tuple{field("companyName", &SupplierInput::company_name),
                      field("contactName", &SupplierInput::contact_name),
                      field("address", &SupplierInput::address),
                      field("phone", &SupplierInput::phone),
                      field("email", &SupplierInput::email),
                      field("nif", &SupplierInput::nif),
                      field("nis", &SupplierInput::nis),
                      field("ai", &SupplierInput::ai),
                      field("rc", &SupplierInput::rc),
                      field("bankName", &SupplierInput::bank_name),
                      field("bankAccount", &SupplierInput::bank_account),
                      field("paymentTerms", &SupplierInput::payment_terms),
                      field("notes", &SupplierInput::notes)};
  }
};

struct Supplier {
  int64_t id = 0;
  std::string company_name;
  std::optional<std::string> contact_name;
  std::optional<std::string> address;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> nif;
  std::optional<std::string> nis;
  std::optional<std::string> ai;
  std::optional<std::string> rc;
  std::optional<std::string> bank_name;
  std::optional<std::string> bank_account;
  std::optional<std::string> payment_terms;
  std::optional<std::string> notes;
  std::string status;
  std::string created_at;
  std::string updated_at;

  static constexpr std::string_view record_name = "Supplier";
  static constexpr auto fields() {
    return std::tuple{field("id", &Supplier::id),
                      field("companyName", &Supplier::company_name),
                      field("contactName", &Supplier::contact_name),
                      field("address", &Supplier::address),
                      field("phone", &Supplier::phone),
                      field("email", &Supplier::email),
                      field("nif", &Supplier::nif),
                      field("nis", &Supplier::nis),
                      field("ai", &Supplier::ai),
                      field("rc", &Supplier::rc),
                      field("bankName", &Supplier::bank_name),
                      field("bankAccount", &Supplier::bank_account),
                      field("paymentTerms", &Supplier::payment_terms),
                      field("notes", &Supplier::notes),
                      field("status", &Supplier::status),
                      field("createdAt", &Supplier::created_at),
                      field("updatedAt", &Supplier::updated_at)};
  }
};

// By company name, ASCII case ignored.
Result<std::vector<Supplier>> list_suppliers(DbState& db, bool include_inactive);
Result<Supplier> get_supplier(DbState& db, int64_t id);
// Answers the new id; a new supplier is "active".
Result<int64_t> create_supplier(DbState& db, SupplierInput input);
// Replaces every field of the input (an optional field left out clears its column); the status stays.
Result<void> update_supplier(DbState& db, int64_t id, SupplierInput input);
// "active" or "inactive", exactly.
Result<void> set_supplier_status(DbState& db, int64_t id, std::string status);

// The database halves of the writes above, after their input checks.
Result<int64_t> insert_supplier(DbState& db, const SupplierInput& input);
Result<void> update_supplier_row(DbState& db, int64_t id, const SupplierInput& input);
Result<void> update_supplier_status(DbState& db, int64_t id, std::string_view status);

}  // namespace orv
