#include "marketplace/outbox/outbox_payload.h"

#include "marketplace/outbox/outbox_columns.h"

namespace orv {
namespace {

struct EntityBuilder {
  std::string_view entity_type;
  Result<PayloadJson> (*build)(db::Connection&, int64_t);
};

// Quotes and invoices share one table and one payload: the entry's type travels beside it.
constexpr EntityBuilder kBuilders[] = {
    {"item", outbox::item_entry},
    {"client", outbox::client_entry},
    {"supplier", outbox::supplier_entry},
    {"quote", outbox::document_entry},
    {"invoice", outbox::document_entry},
    {"expense", build_expense_payload},
    {"stock_movement", outbox::stock_movement_entry},
    {"pos_sale", outbox::pos_sale_entry},
    {"purchase_order", outbox::purchase_order_entry},
    {"purchase_receipt", build_purchase_receipt_payload},
    {"supplier_invoice", build_supplier_invoice_payload},
    {"supplier_payment", build_supplier_payment_payload},
};
static_assert(std::size(kBuilders) == std::size(kOutboxEntityTypes));

}  // namespace

Result<PayloadJson> build_outbox_payload(db::Connection& conn, std::string_view entity_type, int64_t local_id,
                                         std::string_view operation) {
  // A deletion tells the server only which record went; the entry beside the payload says that.
  if (operation == "delete") return PayloadJson::object();
  for (const EntityBuilder& b : kBuilders) {
    if (b.entity_type == entity_type) return b.build(conn, local_id);
  }
  // An entry of a type this version does not know is sent empty rather than blocking the queue.
  return PayloadJson::object();
}

}  // namespace orv
