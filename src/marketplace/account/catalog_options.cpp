/*
 * Answers the product form's requests for choices by turning stored texts, and one local category
 * table, into a single JSON text. A command reads its lists, narrows them by vehicle or category
 * where the query asks for it, writes the label of the chosen language into the entries that
 * remain, and hands the result to text_of. Each read gives the command its own parsed copy, so
 * filtering can move entries out and localizing can change them in place. Filtering by category
 * comes before localizing, because localizing adds keys of its own to the entries. A failed
 * database read ends the command with that error through TRY.
 */
#include "marketplace/account/catalog_options.h"

#include <algorithm>
#include <limits>

#include "core/json_depth.h"
#include "core/text.h"
#include "db/db_state.h"
#include "marketplace/account/link_store.h"
#include "marketplace/account/referential.h"
#include "marketplace/sorted_json.h"

namespace orv {
namespace {

// The nesting check runs before the parser, so text nested beyond the limit is turned away
// unparsed. With exceptions switched off, a syntax error comes back as a discarded value, which
// becomes none here.
std::optional<SortedJson> parse_stored(const std::string& text) {
  if (!json_nesting_within_limit(text)) return std::nullopt;
  SortedJson v = SortedJson::parse(text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

JsonText text_of(const SortedJson& v) { return JsonText{sorted_json_text(v)}; }

// An integer written as one, within i64: 12.0, "12", true and null are none.
std::optional<int64_t> integer_value(const SortedJson& v) {
  // The unsigned test has to come first, because the JSON library also reports unsigned numbers as
  // integers. 9223372036854775808 is one above the i64 maximum and gives none here; the signed
  // branch would wrap it to a negative id.
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

// None stands for three cases alike: the entry is no object, the key is missing, or its value is
// no integer. Callers compare the optional directly, so none differs from a wanted id.
std::optional<int64_t> integer_member(const SortedJson& entry, std::string_view key) {
  if (!entry.is_object()) return std::nullopt;
  auto it = entry.find(key);
  if (it == entry.end()) return std::nullopt;
  return integer_value(*it);
}

bool contains(const std::vector<int64_t>& ids, int64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A non-empty array with an integer element among `ids`.
bool any_listed(const SortedJson& array, const std::vector<int64_t>& ids) {
  // Iterating an object would walk its member values, so anything but an array is refused first.
  if (!array.is_array()) return false;
  for (const SortedJson& e : array)
    if (auto id = integer_value(e); id && contains(ids, *id)) return true;
  return false;
}

// The localizing loops expect a list. A stored object would otherwise be walked member by member,
// as if its values were entries.
SortedJson as_array(SortedJson v) { return v.is_array() ? std::move(v) : SortedJson::array(); }

// Engines or suggestions of a model, or of any of the make's models (no model id counts as 0).
SortedJson select_for_vehicle(const SortedJson& entries, const VehicleCatalogQuery& q,
                              const std::vector<int64_t>& model_ids) {
  SortedJson out = SortedJson::array();
  // With neither id given the answer is empty, not the whole list.
  if (!q.vehicle_model_id && !q.vehicle_make_id) return out;
  for (const SortedJson& e : entries) {
    auto model = integer_member(e, "vehicle_model_id");
    // A model id decides alone and the make is then ignored: for model 7 an entry of model 7 is
    // kept even when `model_ids` lacks 7. With only a make, an entry without a model id passes
    // only if the make has a model with id 0.
    bool keep = q.vehicle_model_id ? model == q.vehicle_model_id : contains(model_ids, model.value_or(0));
    if (keep) out.push_back(e);
  }
  return out;
}

}  // namespace

Result<SortedJson> read_catalog_list(DbState& db, std::string_view key) {
  auto stored = TRY(get_sync_state(db, key));
  if (!stored) return SortedJson::array();
  auto v = parse_stored(*stored);
  if (!v || !v->is_array()) return SortedJson::array();
  // The move takes the value out of the optional; returning `*v` would copy the whole list.
  return std::move(*v);
}

// An object or a scalar passes through unchanged, so a caller that walks the entries has to wrap
// the result in as_array first.
Result<SortedJson> read_catalog_value(DbState& db, std::string_view key) {
  auto stored = TRY(get_sync_state(db, key));
  if (!stored) return SortedJson::array();
  auto v = parse_stored(*stored);
  if (!v) return SortedJson::array();
  return std::move(*v);
}

std::optional<std::string> localized_label(std::string_view code, const SortedJson& entry) {
  if (!entry.is_object()) return std::nullopt;
  if (auto t = entry.find("translations"); t != entry.end() && t->is_object()) {
    if (auto m = t->find(code); m != t->end() && m->is_string()) {
      const auto& s = m->get_ref<const std::string&>();
      // A blank translation falls through to the plain keys, but those are not tested for
      // blankness: {"name": "", "title": "X"} gives the empty name, and the title is not tried.
      if (!text::is_blank(s)) return s;
    }
  }
  for (const char* key : {"name", "title"})
    if (auto it = entry.find(key); it != entry.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

// The language fallback happens in the query: 'en' falls back to name_sa, 'sa' to name_fr, and
// other codes take name_fr, then name_sa. Only a NULL column falls back; an empty name is kept.
Result<SortedJson> load_catalog_categories(DbState& db, std::string_view code) {
  auto conn = TRY(db.lock());
  auto rows = TRY(conn->query_all(
      "SELECT remote_id, slug, parent_remote_id, "
      "CASE ?1 WHEN 'en' THEN COALESCE(name_en, name_sa) WHEN 'sa' THEN COALESCE(name_sa, name_fr) "
      "ELSE COALESCE(name_fr, name_sa) END "
      "FROM part_catalog_categories WHERE active = 1 ORDER BY remote_id",
      [](const db::Row& r) -> Result<SortedJson> {
        SortedJson c = SortedJson::object();
        c["id"] = TRY(r.get<int64_t>(0));
        auto slug = TRY(r.get<std::optional<std::string>>(1));
        // A missing slug stays null in the answer, while a missing parent becomes 0 and a missing
        // name an empty text.
        c["slug"] = slug ? SortedJson(*slug) : SortedJson(nullptr);
        c["parent_id"] = TRY(r.get<std::optional<int64_t>>(2)).value_or(0);
        c["name"] = TRY(r.get<std::optional<std::string>>(3)).value_or("");
        return c;
      },
      code));
  // Starting from an explicit array makes a table without active rows answer [] and not null; the
  // callers test it with empty() to choose their fallback.
  SortedJson out = SortedJson::array();
  for (auto& c : rows) out.push_back(std::move(c));
  return out;
}

void localize_attributes(SortedJson& entries, std::string_view code) {
  for (SortedJson& e : entries) {
    // localized_label gives none for anything but an object, so this write is reached only for
    // objects, although the type test follows below. An entry without a label keeps what it has.
    if (auto label = localized_label(code, e)) e["name"] = *label;
    if (!e.is_object()) continue;
    auto values = e.find("values");
    if (values == e.end() || !values->is_array()) continue;
    for (SortedJson& v : *values)
      if (auto label = localized_label(code, v)) v["value"] = *label;
  }
}

void localize_technical_specifications(SortedJson& entries, std::string_view code) {
  for (SortedJson& e : entries) {
    // A null entry becomes an object; one of another kind cannot take keys and stays as it is.
    if (e.is_null()) e = SortedJson::object();
    if (!e.is_object()) continue;
    if (auto label = localized_label(code, e)) e["name"] = *label;
    // An existing camelCase key wins, even when it is null or empty. Otherwise the snake_case
    // value is copied under the new name and the old key stays beside it.
    if (!e.contains("categoryIds")) {
      auto it = e.find("category_ids");
      // The right side of an assignment is evaluated first, so the old value is already copied
      // when the new key is inserted and `it` is not used after the object has changed.
      e["categoryIds"] = it != e.end() ? *it : SortedJson::array();
    }
    if (!e.contains("unitId")) {
      auto it = e.find("unit_id");
      e["unitId"] = it != e.end() ? *it : SortedJson(nullptr);
    }
  }
}

void localize_warranties(SortedJson& entries, std::string_view code) {
  // The label goes into `title`, but localized_label prefers `name`: without a translation,
  // {"name": "A", "title": "B"} ends up with the title "A".
  for (SortedJson& e : entries)
    if (auto label = localized_label(code, e)) e["title"] = *label;
}

Result<JsonText> get_catalog_options(DbState& db, std::optional<std::string> lang) {
  const std::string_view code = catalog_lang_code(lang);
  SortedJson out = SortedJson::object();
  SortedJson categories = TRY(load_catalog_categories(db, code));
  // Without active local rows the stored list stands in. It is passed on as stored, so its entries
  // get no label for the language.
  if (categories.empty()) categories = TRY(read_catalog_value(db, "catalog_categories"));
  out["categories"] = std::move(categories);
  out["marketplaceCategories"] = TRY(read_catalog_value(db, "catalog_categories"));
  SortedJson attributes = as_array(TRY(read_catalog_value(db, "catalog_attributes")));
  localize_attributes(attributes, code);
  out["attributes"] = std::move(attributes);
  SortedJson specifications = as_array(TRY(read_catalog_value(db, "catalog_technical_specifications")));
  localize_technical_specifications(specifications, code);
  out["technicalSpecifications"] = std::move(specifications);
  SortedJson warranties = as_array(TRY(read_catalog_value(db, "catalog_warranties")));
  localize_warranties(warranties, code);
  out["warranties"] = std::move(warranties);
  // Pairs of answer key and stored key. These values go out without localizing and whatever their
  // type.
  const std::pair<const char*, const char*> unchanged[] = {
      {"brands", "catalog_brands"},
      {"partBrands", "catalog_part_brands"},
      {"vehicleMakes", "catalog_vehicle_makes"},
      {"vehicleModels", "catalog_vehicle_models"},
      {"vehicleEngines", "catalog_vehicle_engines"},
      {"sellerVehicleEngineSuggestions", "catalog_seller_vehicle_engine_suggestions"},
      {"fuelTypes", "catalog_fuel_types"},
      {"technicalUnits", "catalog_technical_units"},
  };
  for (const auto& [name, key] : unchanged) out[name] = TRY(read_catalog_value(db, key));
  return text_of(out);  // written in byte order of the keys, which is the thirteen keys' order
}

Result<JsonText> get_catalog_summary(DbState& db, std::optional<std::string> lang) {
  const std::string_view code = catalog_lang_code(lang);
  SortedJson out = SortedJson::object();
  SortedJson categories = TRY(load_catalog_categories(db, code));
  // Unlike get_catalog_options, this command reads through read_catalog_list, so each member of
  // the answer is an array.
  if (categories.empty()) categories = TRY(read_catalog_list(db, "catalog_categories"));
  out["categories"] = std::move(categories);
  out["marketplaceCategories"] = TRY(read_catalog_list(db, "catalog_categories"));
  out["brands"] = TRY(read_catalog_list(db, "catalog_brands"));
  out["partBrands"] = TRY(read_catalog_list(db, "catalog_part_brands"));
  out["vehicleMakes"] = TRY(read_catalog_list(db, "catalog_vehicle_makes"));
  out["fuelTypes"] = TRY(read_catalog_list(db, "catalog_fuel_types"));
  // The key is kept with a fixed empty list; get_available_warranties gives the entries.
  out["warranties"] = SortedJson::array();
  return text_of(out);
}

Result<JsonText> get_vehicle_catalog_options(DbState& db, VehicleCatalogQuery query) {
  SortedJson all_models = TRY(read_catalog_list(db, "catalog_vehicle_models"));
  SortedJson models = SortedJson::array();
  std::vector<int64_t> model_ids;
  for (SortedJson& m : all_models) {
    // Without a make all models stay. With make 3, a model {id 10, make 3} is kept and its id
    // collected, while one of make 4 or without a make is skipped. The engines and suggestions
    // below are then matched against the collected ids.
    if (query.vehicle_make_id && integer_member(m, "vehicle_make_id") != query.vehicle_make_id) continue;
    // The id must be read before the entry is moved into `models`. A model without an integer id
    // is still listed, but cannot bring in engines.
    if (auto id = integer_member(m, "id")) model_ids.push_back(*id);
    models.push_back(std::move(m));
  }
  SortedJson engines = select_for_vehicle(TRY(read_catalog_list(db, "catalog_vehicle_engines")), query, model_ids);
  SortedJson suggestions = SortedJson::array();
  for (SortedJson& s :
       select_for_vehicle(TRY(read_catalog_list(db, "catalog_seller_vehicle_engine_suggestions")), query, model_ids)) {
    auto status = s.is_object() ? s.find("status") : s.end();
    // Only the exact text "rejected" drops a suggestion; one with no status, or with a status that
    // is not a string, stays.
    if (s.is_object() && status != s.end() && status->is_string() && *status == "rejected") continue;
    suggestions.push_back(std::move(s));
  }
  SortedJson out = SortedJson::object();
  out["sellerVehicleEngineSuggestions"] = std::move(suggestions);
  out["vehicleEngines"] = std::move(engines);
  out["vehicleModels"] = std::move(models);
  return text_of(out);
}

Result<JsonText> get_category_catalog_options(DbState& db, CategoryCatalogQuery query) {
  const std::string_view code = catalog_lang_code(query.lang);
  const std::vector<int64_t>& ids = query.category_ids;
  SortedJson attributes = SortedJson::array();
  for (SortedJson& a : TRY(read_catalog_list(db, "catalog_attributes"))) {
    if (!a.is_object()) continue;
    bool keep = false;
    if (auto c = a.find("categories"); c != a.end() && c->is_array()) {
      // An array of categories decides alone; an empty one rejects.
      for (const SortedJson& cat : *c)
        if (auto id = integer_member(cat, "id"); id && contains(ids, *id)) keep = true;
    } else if (auto c2 = a.find("category_ids"); c2 != a.end()) {
      // Reached only when `categories` is missing or not an array.
      keep = any_listed(*c2, ids);
    }
    if (keep) attributes.push_back(std::move(a));
  }
  localize_attributes(attributes, code);

  SortedJson specifications = SortedJson::array();
  for (SortedJson& s : TRY(read_catalog_list(db, "catalog_technical_specifications"))) {
    if (!s.is_object()) continue;
    auto own = s.find("categoryIds");
    auto legacy = s.find("category_ids");
    // `categoryIds` decides alone as soon as it is present: for category 5, {"categoryIds": [],
    // "category_ids": [5]} is dropped. `listed` points into `s`, so it must not be used after the
    // move below.
    const SortedJson* listed = own != s.end() ? &*own : legacy != s.end() ? &*legacy : nullptr;
    if (listed != nullptr && any_listed(*listed, ids)) specifications.push_back(std::move(s));
  }
  localize_technical_specifications(specifications, code);

  SortedJson out = SortedJson::object();
  out["attributes"] = std::move(attributes);
  out["technicalSpecifications"] = std::move(specifications);
  return text_of(out);
}

Result<JsonText> get_available_warranties(DbState& db, std::optional<std::string> lang) {
  // The list reader guarantees an array, so no as_array is needed before localizing.
  SortedJson warranties = TRY(read_catalog_list(db, "catalog_warranties"));
  localize_warranties(warranties, catalog_lang_code(lang));
  return text_of(warranties);
}

}  // namespace orv
