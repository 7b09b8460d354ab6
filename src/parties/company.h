// The shop's own record: one row (id 1) of `company`, seeded at start-up, read by anyone and
// replaced as a whole from the settings screen. Sales documents, expenses and the demo data read
// its fiscal regime directly from the table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/codec.h"

namespace orv {

// A forward declaration is enough here because the functions below take the state by reference;
// the source file includes the full definition.
struct DbState;

// What the settings screen may change: the fields of Company without the id, which update_company
// fixes itself. A new editable column needs a member here and in Company, an entry in both
// fields() lists, and a place in the SELECT, the row mapping and the UPDATE.
struct CompanyInput {
  std::string name;
  std::optional<std::string> contact_name;
  std::optional<std::string> address;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> nin;
  std::optional<std::string> nif;
  std::optional<std::string> nis;
  std::optional<std::string> ai;
  std::optional<std::string> rc;
  // Not optional, like name and currency_code: an input cannot ask for NULL in these three
  // columns, though it can hold an empty text.
  std::string fiscal_regime;
  std::optional<std::string> logo_path;
  std::optional<std::string> bank_name;
  std::optional<std::string> bank_rib;
  std::optional<std::string> bank_iban;
  std::optional<std::string> cnas_number;
  std::string currency_code;

  static constexpr std::string_view record_name = "CompanyInput";
  // Pairs each external camelCase name with its member, for example "bankRib" with bank_rib. The
  // pairing is by member pointer, so renaming a member leaves the external name as it was.
  static constexpr auto fields() {
    return std::tuple{field("name", &CompanyInput::name),
                      field("contactName", &CompanyInput::contact_name),
                      field("address", &CompanyInput::address),
                      field("phone", &CompanyInput::phone),
                      field("email", &CompanyInput::email),
                      field("nin", &CompanyInput::nin),
                      field("nif", &CompanyInput::nif),
                      field("nis", &CompanyInput::nis),
                      field("ai", &CompanyInput::ai),
                      field("rc", &CompanyInput::rc),
                      field("fiscalRegime", &CompanyInput::fiscal_regime),
                      field("logoPath", &CompanyInput::logo_path),
                      field("bankName", &CompanyInput::bank_name),
                      field("bankRib", &CompanyInput::bank_rib),
                      field("bankIban", &CompanyInput::bank_iban),
                      field("cnasNumber", &CompanyInput::cnas_number),
                      field("currencyCode", &CompanyInput::currency_code)};
  }
};

// Must stay an aggregate with its members in this order: map_company_row fills it with designated
// initialisers, which C++ accepts only in declaration order and only for a type without
// constructors of its own. Moving nif above nin, for instance, would stop that function compiling.
struct Company {
  // The zero is only the value of a record not yet read; one returned by get_company holds 1, the
  // id its query selects.
  int64_t id = 0;
  std::string name;
  std::optional<std::string> contact_name;
  std::optional<std::string> address;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> nin;
  std::optional<std::string> nif;
  std::optional<std::string> nis;
  std::optional<std::string> ai;
  std::optional<std::string> rc;
  std::string fiscal_regime;
  std::optional<std::string> logo_path;
  std::optional<std::string> bank_name;
  std::optional<std::string> bank_rib;
  std::optional<std::string> bank_iban;
  std::optional<std::string> cnas_number;
  std::string currency_code;

  static constexpr std::string_view record_name = "Company";
  // The same names as in CompanyInput, plus "id", so a record that was read can be matched field
  // by field with the input that replaces it.
  static constexpr auto fields() {
    return std::tuple{field("id", &Company::id),
                      field("name", &Company::name),
                      field("contactName", &Company::contact_name),
                      field("address", &Company::address),
                      field("phone", &Company::phone),
                      field("email", &Company::email),
                      field("nin", &Company::nin),
                      field("nif", &Company::nif),
                      field("nis", &Company::nis),
                      field("ai", &Company::ai),
                      field("rc", &Company::rc),
                      field("fiscalRegime", &Company::fiscal_regime),
                      field("logoPath", &Company::logo_path),
                      field("bankName", &Company::bank_name),
                      field("bankRib", &Company::bank_rib),
                      field("bankIban", &Company::bank_iban),
                      field("cnasNumber", &Company::cnas_number),
                      field("currencyCode", &Company::currency_code)};
  }
};

// No permission: every session, restricted or not, may read who the shop is.
Result<Company> get_company(DbState& db);
// Replaces every editable column ("settings.edit"); an optional field left out clears its column.
Result<void> update_company(DbState& db, CompanyInput input);

}  // namespace orv
