/*
 * Decodes one price entry from JSON and checks the values of a whole product form. The decoder
 * takes an array by position or an object by key, and both ways go through decode_price_field,
 * with the index in kPriceKeys choosing the member. Validation works on an already decoded form
 * and stops at the first broken rule, so the order of its checks decides which message is
 * returned.
 */
#include "catalog/item_input.h"

#include <algorithm>
#include <array>

#include "core/money.h"
#include "core/text.h"

namespace orv {
namespace {

constexpr std::string_view kPriceRecord = "struct ItemPriceInput";

// Declaration order; the object form visits the keys sorted.
constexpr std::array<std::string_view, 4> kPriceKeys = {"label", "amount", "currencyCode", "isDefault"};

// The cases follow the order of kPriceKeys and must change with it; callers pass only 0 to 3, so
// default means isDefault.
Result<void> decode_price_field(size_t i, const Json& v, ItemPriceInput& out) {
  switch (i) {
    case 0:
      out.label = TRY(Codec<std::string>::decode(v));
      break;
    case 1:
      out.amount = TRY(Codec<double>::decode(v));
      break;
    case 2:
      out.currency_code = TRY(Codec<std::string>::decode(v));
      break;
    default:
      out.is_default = TRY(Codec<bool>::decode(v));
      break;
  }
  return {};
}

// An unknown key gives 4, the size of kPriceKeys, which callers test before using the index.
size_t price_key_index(std::string_view key) {
  return static_cast<size_t>(std::find(kPriceKeys.begin(), kPriceKeys.end(), key) - kPriceKeys.begin());
}

}  // namespace

Result<ItemPriceInput> Codec<ItemPriceInput>::decode(const Json& v) {
  ItemPriceInput out;
  if (v.is_array()) {
    const size_t given = v.size();
    for (size_t i = 0; i < kPriceKeys.size(); ++i) {
      // Length is tested element by element, so a bad value before the gap is named first: two
      // good elements fail at i = 2 with length 2.
      if (i >= given) return fail(invalid_length(given, "struct ItemPriceInput with 4 elements"));
      TRY(decode_price_field(i, v[i], out));
    }
    if (given > kPriceKeys.size()) return fail(invalid_length(given, "fewer elements in array"));
    return out;
  }
  if (!v.is_object()) return fail(invalid_type(v, kPriceRecord));
  // Runs before any value is decoded, so a repeated known key wins over a bad value; repeats of
  // unknown keys pass.
  for (const RepeatedKey& repeat : repeated_keys(v)) {
    if (price_key_index(repeat.key) < kPriceKeys.size()) return fail(fmt::format("duplicate field `{}`", repeat.key));
  }
  std::vector<std::string_view> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  // Sorted, the known keys come as amount, currencyCode, isDefault, label, so a bad amount is
  // reported before a bad label.
  std::sort(keys.begin(), keys.end());
  std::array<bool, 4> seen{};
  for (std::string_view key : keys) {
    const size_t i = price_key_index(key);
    if (i >= kPriceKeys.size()) continue;
    TRY(decode_price_field(i, v[std::string(key)], out));
    seen[i] = true;
  }
  for (size_t i = 0; i < kPriceKeys.size(); ++i) {
    if (!seen[i]) return fail(fmt::format("missing field `{}`", kPriceKeys[i]));
  }
  return out;
}

Result<void> validate_item_input(const ItemInput& in, std::optional<std::optional<int64_t>> stored_category) {
  if (text::is_blank(in.designation)) return fail("La désignation du produit est obligatoire");
  if (text::is_blank(in.unit)) return fail("L'unité du produit est obligatoire");
  if (!within_amount_limit(in.unit_price_ht) || !within_amount_limit(in.tax_rate) || in.unit_price_ht < 0 ||
      in.tax_rate < 0) {
    return fail("Le prix et la taxe ne peuvent pas être négatifs");
  }
  // Products the generator, an import or a pull wrote without category can still get a new price; no
  // save takes a category away.
  const bool left_without = stored_category.has_value() && !stored_category->has_value();
  // Only the id is looked at. Without it, a creation (no stored_category) is refused, as is an
  // update of a product stored under category 12; one stored without category passes.
  if (!in.category_id.id && !left_without) return fail("La catégorie principale est obligatoire pour un produit Miravex");
  // Compared only when both years are given; 2010 to 2010 passes, 2010 to 2009 does not.
  if (in.year_from && in.year_to && *in.year_to < *in.year_from) {
    return fail("L'année de fin doit être supérieure ou égale à l'année de début");
  }
  if (!within_amount_limit(in.min_qty) || in.min_qty <= 0) {
    return fail("La quantité minimale doit être supérieure à zéro");
  }
  if (!within_amount_limit(in.weight) || in.weight < 0) return fail("Le poids ne peut pas être négatif");
  if (!within_amount_limit(in.discount) || in.discount < 0) return fail("La remise ne peut pas être négative");
  // Exactly 100 passes; other discount types have no such cap.
  if (in.discount_type == "percent" && in.discount > 100) {
    return fail("Une remise en pourcentage ne peut pas dépasser 100");
  }
  // The free-text vehicle model is not a model identifier: it plays no part in these two rules.
  if (in.vehicle_model_id && !in.vehicle_make_id)
    return fail("Le constructeur du véhicule est obligatoire avec un modèle");
  // With the rule before it, an engine needs a model and a model needs a make.
  if (!in.vehicle_model_id && in.vehicle_engine_id) return fail("Le modèle du véhicule est obligatoire avec un moteur");
  for (const ItemPriceInput& p : in.prices) {
    if (!within_amount_limit(p.amount) || p.amount < 0) return fail("Les prix ne peuvent pas être négatifs");
  }
  TRY(check_amount(in.stock_minimum, "stockMinimum"));
  if (in.stock_maximum) TRY(check_amount(*in.stock_maximum, "stockMaximum"));
  return check_amount(in.purchase_cost, "purchaseCost");
}

}  // namespace orv
