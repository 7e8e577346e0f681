#include "vod/planner/ranked_titles_query.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

namespace zorvex::vod {

namespace {

constexpr std::array<std::string_view, 4> kFields = {"id", "name_vod", "size", "location"};

bool is_number_like(const Json& value) { return value.is_number() || value.is_boolean(); }

// long double holds every 64-bit integer and every double exactly, so mixed comparisons are exact.
long double as_long_double(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0L : 0.0L;
  if (value.is_number_unsigned()) return static_cast<long double>(value.get<unsigned long long>());
  if (value.is_number_integer()) return static_cast<long double>(value.get<long long>());
  return static_cast<long double>(value.get<double>());
}

constexpr std::uint32_t kNoKey = std::numeric_limits<std::uint32_t>::max();

// A kept priority entry until the sort: its id and name, its title's place in the catalogue's
// arrays, and its first key that is no field (a place in a list of such keys, or kNoKey).
struct Kept {
  std::optional<Value> id;
  Value name_vod;
  std::uint32_t title;
  std::uint32_t unexpected;
};

std::optional<std::string_view> first_unexpected_key(listing::Object entry) {
  for (auto [key, value] : entry) {
    if (std::find(kFields.begin(), kFields.end(), key) == kFields.end()) return key;
  }
  return std::nullopt;
}

// Sorts `keys` (each the sortable form of an id, with its place in the kept list) by key, equal
// keys in their order: a radix sort on the bytes that differ.
void radix_sort(std::vector<std::pair<std::uint64_t, std::uint32_t>>& keys) {
  std::uint64_t differ = 0;
  for (const auto& key : keys) differ |= key.first ^ keys.front().first;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> scratch(keys.size());
  constexpr int kBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  for (int shift = 0; shift < 64; shift += kBits) {
    if (((differ >> shift) & (kBuckets - 1)) == 0) continue;
    std::array<std::uint32_t, kBuckets> count{};
    for (const auto& key : keys) ++count[(key.first >> shift) & (kBuckets - 1)];
    std::uint32_t sum = 0;
    for (auto& c : count) sum += std::exchange(c, sum);
    for (const auto& key : keys) scratch[count[(key.first >> shift) & (kBuckets - 1)]++] = key;
    keys.swap(scratch);
  }
}

// The kept entries' places in ascending id order, equal ids in list order. Whole ids within 64
// signed bits are radix sorted; any other mix is compared pairwise as id_less compares them.
std::vector<std::uint32_t> by_id(const std::vector<Kept>& kept) {
  std::vector<std::uint32_t> order;
  order.reserve(kept.size());
  const bool whole =
      std::all_of(kept.begin(), kept.end(), [](const Kept& vod) { return vod.id->kind() == Value::Kind::integer; });
  if (whole) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keys;
    keys.reserve(kept.size());
    for (std::uint32_t i = 0; i < kept.size(); ++i) {
      keys.emplace_back(static_cast<std::uint64_t>(kept[i].id->integer()) ^ (std::uint64_t{1} << 63), i);
    }
    if (!keys.empty()) radix_sort(keys);
    for (const auto& key : keys) order.push_back(key.second);
    return order;
  }
  std::vector<std::pair<Json, std::uint32_t>> ids;
  ids.reserve(kept.size());
  for (std::uint32_t i = 0; i < kept.size(); ++i) ids.emplace_back(kept[i].id->to_json(), i);
  std::stable_sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return id_less(a.first, b.first); });
  for (const auto& id : ids) order.push_back(id.second);
  return order;
}

class RankedTitlesQueryImpl : public RankedTitlesQuery {
 public:
  explicit RankedTitlesQueryImpl(std::shared_ptr<outside::VodClientAPI> vod_client)
      : vod_client(std::move(vod_client)) {}

  // Straight from the three listings: catalogue names are interned to ids, the sizes and
  // locations read into arrays by id, and only kept entries become records, whose texts are
  // copied into one arena of the run. The listings are dropped on return.
  std::vector<PriorityVod> execute() override {
    // The run holds the arena until its records, which copy their texts into it, hold it.
    auto* arena = new TextArena;
    const HolderRef owner(arena);

    // Each listing is dropped once read, so that the next one can reuse its buffers.
    std::optional<NameIds> names;
    std::vector<std::optional<Value>> size_by_id;
    {
      const listing::Document entries = vod_client->all_listing();
      const listing::Array catalogue = list_of(entries, "all");
      names.emplace(catalogue.size());
      size_by_id.reserve(catalogue.size());
      // Each entry's read is flattened, so that the walk over its fields steps through the
      // parser's tape inline.
      read_ahead<NamedEntry>(
          catalogue,
          [&](listing::Element entry) __attribute__((flatten)) {
            const auto [name, size] = fields_of<2>(entry_object(entry, "name"), {"name", "size"});
            return NamedEntry{names->ahead(name_in(name, "name")), size};
          },
          [&](const NamedEntry& entry) {
            const std::uint32_t id = names->intern(entry.name);
            if (id == size_by_id.size()) size_by_id.emplace_back();
            size_by_id[id] = entry.field ? std::optional(Value::read(*entry.field, *arena)) : std::nullopt;
          });
    }

    // Only titles of the catalogue can be kept, so other location entries are read and left.
    RepeatedValues locations(*arena);
    std::vector<std::uint32_t> location_by_id(names->size(), RepeatedValues::kNone);
    {
      const listing::Document entries = vod_client->locations_listing();
      read_ahead<NamedEntry>(
          list_of(entries, "locations"),
          [&](listing::Element entry) __attribute__((flatten)) {
            const auto [name, location] = fields_of<2>(entry_object(entry, "name"), {"name", "location"});
            return NamedEntry{names->ahead(name_in(name, "name")), location};
          },
          [&](const NamedEntry& entry) {
            const std::uint32_t id = names->find(entry.name);
            if (id == NameIds::kNone) return;
            location_by_id[id] = entry.field ? locations.add(*entry.field) : RepeatedValues::kNone;
          });
    }

    std::vector<Kept> kept;
    std::vector<std::string> unexpected_keys;
    {
      const listing::Document entries = vod_client->priority_vods_listing();
      const listing::Array priority_vods = list_of(entries, "priority_vods");
      kept.reserve(priority_vods.size());
      struct Entry {
        NameIds::Ahead name;
        std::optional<listing::Element> id;
        listing::Object entry;
      };
      read_ahead<Entry>(
          priority_vods,
          [&](listing::Element vod) __attribute__((flatten)) {
            const listing::Object entry = entry_object(vod, "name_vod");
            const auto [name, id] = fields_of<2>(entry, {"name_vod", "id"});
            return Entry{names->ahead(name_in(name, "name_vod")), id, entry};
          },
          [&](const Entry& vod) {
            const std::uint32_t at = names->find(vod.name);
            if (at == NameIds::kNone) return;
            std::uint32_t unexpected = kNoKey;
            if (const auto key = first_unexpected_key(vod.entry)) {
              unexpected = static_cast<std::uint32_t>(unexpected_keys.size());
              unexpected_keys.emplace_back(*key);
            }
            kept.push_back(Kept{.id = vod.id ? std::optional(Value::read(*vod.id, *arena)) : std::nullopt,
                                .name_vod = Value::read(vod.name.name, *arena),
                                .title = at,
                                .unexpected = unexpected});
          });
    }
    // Every id is looked up before any is compared, so a missing one fails even in a list of one.
    for (const Kept& vod : kept) {
      if (!vod.id) raise_missing_key("id");
    }
    const std::vector<std::uint32_t> order = by_id(kept);

    std::vector<PriorityVod> records;
    records.reserve(order.size());
    for (std::uint32_t at : order) {
      Kept& vod = kept[at];
      if (vod.unexpected != kNoKey) {
        throw TypeError("PriorityVod() got an unexpected keyword argument '" + unexpected_keys[vod.unexpected] + "'");
      }
      const std::optional<Value>& size = size_by_id[vod.title];
      records.push_back(PriorityVod{.id = std::move(*vod.id),
                                    .name_vod = std::move(vod.name_vod),
                                    .size = size ? *size : Value(0),
                                    .location = locations.at(location_by_id[vod.title])});
    }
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
  for (const auto& [key, value] : entry.items()) {
    if (std::find(kFields.begin(), kFields.end(), key) == kFields.end()) {
      throw TypeError("PriorityVod() got an unexpected keyword argument '" + key + "'");
    }
  }
  for (std::string_view field : kFields) {
    if (!entry.contains(field)) {
      throw TypeError("PriorityVod() missing required argument '" + std::string(field) + "'");
    }
  }
  return PriorityVod{.id = Value(entry.at("id")),
                     .name_vod = Value(entry.at("name_vod")),
                     .size = Value(entry.at("size")),
                     .location = Value(entry.at("location"))};
}

bool id_less(const Json& a, const Json& b) {
  if (is_number_like(a) && is_number_like(b)) {
    if (a.is_number_float() || b.is_number_float()) {
      return as_long_double(a) < as_long_double(b);
    }
    // Both whole: compare without a detour through floating point.
    const bool a_negative = a.is_number_integer() && !a.is_number_unsigned() && a.get<long long>() < 0;
    const bool b_negative = b.is_number_integer() && !b.is_number_unsigned() && b.get<long long>() < 0;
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
  throw TypeError("'<' not supported between instances of " + kind_name(a) + " and " + kind_name(b));
}

}  // namespace zorvex::vod
