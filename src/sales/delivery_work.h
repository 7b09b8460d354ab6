// The operations the delivery-note commands share; each runs on the caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "sales/delivery_notes.h"

namespace orv {

namespace db {
class Connection;
}

struct DeliveryNoteState {
  std::string status;
  std::optional<int64_t> converted_to;
};
// The database's no-row error for a missing note.
Result<DeliveryNoteState> read_delivery_note_state(db::Connection& conn, int64_t note_id);

// "BL" and the 'delivery' counter's value, at least six digits; advances the counter.
Result<std::string> next_delivery_number(db::Connection& conn);
// Deletes the note's lines and writes the given ones at their place in the list, trimmed.
Result<void> replace_delivery_lines(db::Connection& conn, int64_t note_id, const std::vector<DeliveryNoteLine>& lines);
// Takes the note's goods out of the default warehouse, once per note: every line is checked
// before anything is written.
Result<void> apply_delivery_stock_exit(db::Connection& conn, int64_t note_id);

}  // namespace orv
