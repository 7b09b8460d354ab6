// Delivery notes: goods handed to a client, numbered "BL" and at least six digits. Marking a note
// delivered takes its goods out of the default warehouse with one validated stock movement; a
// delivered note is converted once into an issued invoice whose stock counts as already taken.
// The notes themselves are never queued for the marketplace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/codec.h"

namespace orv {

struct DbState;

// On input only the product, designation and quantity are kept: the place in the list is the
// stored position, although `position` must be sent.
struct DeliveryNoteLine {
  std::optional<int64_t> id;
  std::optional<int64_t> delivery_note_id;
  std::optional<int64_t> item_id;
  int64_t position = 0;
  std::string designation;
  double quantity = 0;

  static constexpr std::string_view record_name = "DeliveryNoteLine";
  static constexpr auto fields() {
    return std::tuple{field("id", &DeliveryNoteLine::id),
                      field("deliveryNoteId", &DeliveryNoteLine::delivery_note_id),
                      field("itemId", &DeliveryNoteLine::item_id),
                      field("position", &DeliveryNoteLine::position),
                      field("designation", &DeliveryNoteLine::designation),
                      field("quantity", &DeliveryNoteLine::quantity)};
  }
};

struct DeliveryNoteInput {
  int64_t client_id = 0;
  std::string issue_date;
  std::string status;
  std::optional<std::string> notes;
  std::vector<DeliveryNoteLine> lines;

  static constexpr std::string_view record_name = "DeliveryNoteInput";
  static constexpr auto fields() {
    return std::tuple{field("clientId", &DeliveryNoteInput::client_id),
                      field("issueDate", &DeliveryNoteInput::issue_date), field("status", &DeliveryNoteInput::status),
                      field("notes", &DeliveryNoteInput::notes), field("lines", &DeliveryNoteInput::lines)};
  }
};

struct DeliveryNote {
  int64_t id = 0;
  std::string number;
  int64_t client_id = 0;
  std::optional<std::string> client_name;
  std::optional<std::string> client_company_name;
  std::optional<std::string> client_address;
  std::optional<std::string> client_phone;
  std::optional<std::string> client_email;
  std::optional<std::string> client_nif;
  std::optional<std::string> client_nis;
  std::optional<std::string> client_ai;
  std::optional<std::string> client_rc;
  std::string issue_date;
  std::string status;
  std::optional<int64_t> converted_to;
  std::optional<std::string> notes;
  std::string created_at;
  std::string updated_at;
  std::vector<DeliveryNoteLine> lines;

  static constexpr std::string_view record_name = "DeliveryNote";
  static constexpr auto fields() {
    return std::tuple{field("id", &DeliveryNote::id),
                      field("number", &DeliveryNote::number),
                      field("clientId", &DeliveryNote::client_id),
                      field("clientName", &DeliveryNote::client_name),
                      field("clientCompanyName", &DeliveryNote::client_company_name),
                      field("clientAddress", &DeliveryNote::client_address),
                      field("clientPhone", &DeliveryNote::client_phone),
                      field("clientEmail", &DeliveryNote::client_email),
                      field("clientNif", &DeliveryNote::client_nif),
                      field("clientNis", &DeliveryNote::client_nis),
                      field("clientAi", &DeliveryNote::client_ai),
                      field("clientRc", &DeliveryNote::client_rc),
                      field("issueDate", &DeliveryNote::issue_date),
                      field("status", &DeliveryNote::status),
                      field("convertedTo", &DeliveryNote::converted_to),
                      field("notes", &DeliveryNote::notes),
                      field("createdAt", &DeliveryNote::created_at),
                      field("updatedAt", &DeliveryNote::updated_at),
                      field("lines", &DeliveryNote::lines)};
  }
};

// A note saved as "delivered" takes its stock in the same transaction, as marking it does.
Result<int64_t> create_delivery_note(DbState& db, DeliveryNoteInput input);
Result<void> update_delivery_note(DbState& db, int64_t id, DeliveryNoteInput input);
Result<DeliveryNote> get_delivery_note(DbState& db, int64_t id);
// Every note with its lines, latest issue date first, as the JSON text of a list of DeliveryNote.
Result<JsonText> list_delivery_notes(DbState& db);
// Removes a draft that was never converted; answers null whatever the note, as the screen expects.
Result<void> delete_delivery_note(DbState& db, int64_t id);
Result<void> set_delivery_note_status(DbState& db, int64_t id, std::string status);
// Bills a delivered note at the products' current prices; answers the invoice's id.
Result<int64_t> convert_delivery_note_to_invoice(DbState& db, int64_t delivery_note_id);

}  // namespace orv
