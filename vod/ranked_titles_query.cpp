/*
 * Joins three answers of one client, the catalogue, the locations and the priority entries, into a
 * list of records ordered by id. An entry whose name finds no truthy catalogue record is dropped;
 * the others have size and location overwritten from the two lookups before sorting and
 * conversion. Past that filter nothing is skipped: a missing id, ids that cannot be compared or a
 * stray key throws, and the whole run ends without a result.
 */
#include "vod/ranked_titles_query.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace zorvex::vod {

namespace {

// The order decides which field is named when several are missing, as the check stops at the
// first.
constexpr std::array<const char*, 4> kFields = {"id", "name_vod", "size", "location"};

// Booleans count as numbers, so an id of true ranks equal to 1.
bool is_number_like(const Json& value) { return value.is_number() || value.is_boolean(); }

// long double holds every 64-bit integer and every double exactly, so mixed comparisons are exact.
long double as_long_double(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0L : 0.0L;
  // Unsigned is tested first because is_number_integer() is true for unsigned values too; read as
  // long long, 18446744073709551615 would become -1.
  if (value.is_number_unsigned()) return static_cast<long double>(value.get<unsigned long long>());
  if (value.is_number_integer()) return static_cast<long double>(value.get<long long>());
  return static_cast<long double>(value.get<double>());
}

class RankedTitlesQueryImpl : public RankedTitlesQuery {
 public:
  explicit RankedTitlesQueryImpl(std::shared_ptr<outside::VodClientAPI> vod_client)
      : vod_client(std::move(vod_client)) {}

  std::vector<PriorityVod> execute() override {
    const ByName catalogue = global_vods_by_name();
    const ByName locations = locations_by_name();
    Json priority_vods = vod_client->priority_vods();
    require_list(priority_vods, "priority_vods");

    // Kept entries are completed in place and sorted by reference; records come after the sort.
    std::vector<Json*> kept;
    for (Json& vod : priority_vods) {
      const Json& name = name_of(vod, "name_vod");
      const Json* global = catalogue.find_truthy(name);
      if (!global) continue;
      const Json* location = locations.find_truthy(name);
      vod["size"] = get_or(*global, "size", 0);
      // A title without a location record stays in the list with a null location; only the
      // catalogue decides what is dropped.
      vod["location"] = location ? get_or(*location, "location", nullptr) : Json(nullptr);
      // The pointer holds because priority_vods gains and loses no elements from here on.
      kept.push_back(&vod);
    }

    // Every id is looked up before any is compared, so a missing one fails even in a list of one.
    std::vector<std::pair<const Json*, Json*>> by_id;
    by_id.reserve(kept.size());
    // The id's address is taken after size and location are written, so no later insertion into
    // the entry can move it.
    for (Json* vod : kept) by_id.emplace_back(&require_key(*vod, "id"), vod);
    // Equal ids keep the client's order: 2, 1, true comes out as 1, true, 2.
    std::stable_sort(by_id.begin(), by_id.end(),
                     [](const auto& a, const auto& b) { return id_less(*a.first, *b.first); });

    std::vector<PriorityVod> records;
    records.reserve(by_id.size());
    for (const auto& [id, vod] : by_id) records.push_back(to_priority_vod(*vod));
    return records;
  }

  ByName locations_by_name() override { return ByName(vod_client->locations(), "locations"); }

  ByName global_vods_by_name() override { return ByName(vod_client->all(), "all"); }

  PriorityVod to_priority_vod(const Json& entry) override { return PriorityVod::from_keywords(entry); }

 private:
  std::shared_ptr<outside::VodClientAPI> vod_client;
};

}  // namespace

std::shared_ptr<RankedTitlesQuery> make_ranked_titles_query(std::shared_ptr<outside::VodClientAPI> vod_client) {
  return std::make_shared<RankedTitlesQueryImpl>(std::move(vod_client));
}

PriorityVod PriorityVod::from_keywords(const Json& entry) {
  if (!entry.is_object()) {
    throw TypeError("PriorityVod() argument after ** must be a mapping, not " + kind_name(entry));
  }
  // Stray keys are looked for before missing ones, so an entry with both is reported for the stray
  // key.
  for (const auto& [key, value] : entry.items()) {
    if (std::find_if(kFields.begin(), kFields.end(), [&](const char* f) { return key == f; }) == kFields.end()) {
      throw TypeError("PriorityVod() got an unexpected keyword argument '" + key + "'");
    }
  }
  for (const char* field : kFields) {
    if (!entry.contains(field)) {
      throw TypeError(std::string("PriorityVod() missing required argument '") + field + "'");
    }
  }
  return PriorityVod{.id = entry.at("id"),
                     .name_vod = entry.at("name_vod"),
                     .size = entry.at("size"),
                     .location = entry.at("location")};
}

bool id_less(const Json& a, const Json& b) {
  if (is_number_like(a) && is_number_like(b)) {
    if (a.is_number_float() || b.is_number_float()) {
      return as_long_double(a) < as_long_double(b);
    }
    // Both whole: compare without a detour through floating point.
    const bool a_negative = a.is_number_integer() && !a.is_number_unsigned() && a.get<long long>() < 0;
    const bool b_negative = b.is_number_integer() && !b.is_number_unsigned() && b.get<long long>() < 0;
    // Differing signs settle the order alone: -1 against 18446744073709551615 returns true here,
    // and no single 64-bit type holds both.
    if (a_negative != b_negative) return a_negative;
    if (a_negative) return a.get<long long>() < b.get<long long>();
    auto whole = [](const Json& v) {
      return v.is_boolean() ? static_cast<unsigned long long>(v.get<bool>()) : v.get<unsigned long long>();
    };
    return whole(a) < whole(b);
  }
  if (a.is_string() && b.is_string()) {
    // UTF-8 byte order is code point order.
    return a.get_ref<const std::string&>() < b.get_ref<const std::string&>();
  }
  // Null, arrays, objects and mixed pairs such as 3 and "3" end here; a lone entry is never
  // compared, so its id may be of any kind.
  throw TypeError("'<' not supported between instances of " + kind_name(a) + " and " + kind_name(b));
}

}  // namespace zorvex::vod
