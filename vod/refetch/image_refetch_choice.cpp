#include "vod/refetch/image_refetch.h"

#include "platform/logging.h"

#include "vod/refetch/image_refetch_internal.h"
#include "vod/refetch/refetch_values.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvex::vod {

namespace {

constexpr const char* kInSchedule = "In Schedule";
// Records read ahead of their lookups.
constexpr std::size_t kBatch = 32;

using detail::fields_of;
using detail::raise_required;
using listing::Element;
using simdjson::dom::element_type;

// listing::truthy, with the common case of an id inline.
inline bool truthy_id(Element id) {
  return id.type() == element_type::INT64 ? int64_t(id) != 0 : listing::truthy(id);
}

// A list of listing values as it shows in a log line.
template <class Range, class Value>
void append_list_form(std::string& out, const Range& items, Value value) {
  out.push_back('[');
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    append_text_form(value(item), out, true);
  }
  out.push_back(']');
}

// Formatting a long list costs more than the line is worth when INFO is off.
void log_info(const std::string& prefix, const Json& value) {
  logging::Logger& logger = logging::root();
  if (logger.is_enabled_for(logging::Level::Info)) logger.info(prefix + text_form(value));
}

// The cloud's minimal records in order, each with its `id_multimedia` and its `name` when it has
// one. A list that is none, a record that is no object or has no id raises as require_key does.
template <class Visit>
void for_each_minimal_record(Element records, Visit visit) {
  if (records.type() != element_type::ARRAY) require_list(json_of(records), "the minimal vods");
  static constexpr std::array<std::string_view, 2> kKeys{"id_multimedia", "name"};
  for (Element record : listing::Array(records)) {
    const auto fields = fields_of(record, kKeys);
    if (!fields || !(*fields)[0]) raise_required(record, "id_multimedia");
    visit(record, *(*fields)[0], (*fields)[1]);
  }
}

// The records one choice takes, as views into the listing they were read from.
struct Choice {
  struct Found {
    Element record;
    Element name;
  };
  std::vector<Found> founded;        // catalogue order
  std::vector<Element> substitutes;  // in the order the missing names were taken

  bool empty() const { return founded.empty() && substitutes.empty(); }
};

// The choice over the listed catalogue records (`whole_catalogue`: every record, those in schedule
// left out here; otherwise the downloadable records alone) and the cloud's minimal records, which
// it asks `client` for once. Names and multimedia ids are interned to dense ids; a multimedia
// item's records become one entry, and each missing name a list of the entries that name it.
// Every error is raised where the stepwise rules would meet it.
Choice choose(const Json& vods, Element records, bool whole_catalogue, VodClientAPI& client) {
  if (records.type() != element_type::ARRAY) {
    require_list(json_of(records), whole_catalogue ? "the catalogue" : "the downloadable vods");
  }
  const listing::Array listed(records);
  Choice choice;

  ValueIndex names;
  std::vector<std::uint32_t> requested;  // the name id of each requested name, in order
  if (vods.is_array()) {
    names.reserve(vods.size());
    requested.reserve(vods.size());
    for (const Json& name : vods) requested.push_back(names.intern(name));
  }
  std::vector<char> found(names.size(), 0);

  // The last downloadable record of each multimedia id, and whether its name was asked for (then
  // it was found by name, and it can stand for nothing).
  // What the cloud's records look up, kept apart from the records so that it packs densely.
  struct Candidate {
    std::int32_t entry = -1;  // its entry among the cloud's groups, once one is met
    bool found_by_name;
  };
  ValueIndex ids;
  ids.reserve(listed.size());
  std::vector<Candidate> candidates;
  std::vector<Element> candidate_records;
  // The first downloadable record without a name, and the first without an id: every name is
  // read before any id.
  std::optional<Element> nameless, idless;
  static constexpr std::array<std::string_view, 3> kKeys{"status", "name", "id_multimedia"};
  // The downloadable records of a batch, each field in an array of its own: the names are
  // looked up where they lie.
  std::array<Element, kBatch> batch_records, batch_names;
  std::array<std::optional<Element>, kBatch> batch_ids;
  std::array<std::optional<std::uint32_t>, kBatch> batch_name_ids;
  std::size_t pending = 0;
  auto flush = [&] {
    names.find_each(batch_names.data(), pending, batch_name_ids.data());
    for (std::size_t i = 0; i < pending; ++i) {
      const std::optional<std::uint32_t> name_id = batch_name_ids[i];
      if (name_id) {
        choice.founded.push_back({batch_records[i], batch_names[i]});
        found[*name_id] = 1;
      }
      if (batch_ids[i] && truthy_id(*batch_ids[i])) {
        const std::uint32_t at = ids.intern(*batch_ids[i]);
        if (at == candidates.size()) {
          candidates.push_back({-1, name_id.has_value()});
          candidate_records.push_back(batch_records[i]);
        } else {
          candidates[at] = {-1, name_id.has_value()};
          candidate_records[at] = batch_records[i];
        }
      }
    }
    pending = 0;
  };
  for (Element record : listed) {
    const auto fields = fields_of(record, kKeys);
    if (whole_catalogue) {
      if (!fields || !(*fields)[0]) raise_required(record, "status");
      const Element status = *(*fields)[0];
      if (status.type() == element_type::STRING && std::string_view(status) == kInSchedule) continue;
    }
    if (!fields || !(*fields)[1]) {
      if (!nameless) nameless = record;
      continue;
    }
    if (!(*fields)[2] && !idless) idless = record;
    batch_records[pending] = record;
    batch_names[pending] = *(*fields)[1];
    batch_ids[pending] = (*fields)[2];
    if (++pending == kBatch) flush();
  }
  flush();
  require_list(vods, "vods");
  if (nameless) raise_required(*nameless, "name");
  if (idless) raise_required(*idless, "id_multimedia");
  ids.index_densely();

  // Entries in the order of their first cloud record; for each missing name the entries naming it
  // whose candidate may stand in.
  std::vector<std::uint32_t> entry_candidate;
  std::optional<std::uint32_t> first_nameless_entry;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> namings;  // (name id, entry)
  {
    // Records are looked up a batch at a time: lookups that do not wait on each other let their
    // cache misses overlap.
    std::array<Element, kBatch> batch_ids;
    std::array<std::optional<Element>, kBatch> batch_names;
    std::array<std::optional<std::uint32_t>, kBatch> batch_at;
    // The names that may take their entry's candidate, and those entries.
    std::array<Element, kBatch> keys;
    std::array<std::uint32_t, kBatch> key_entries;
    std::array<std::optional<std::uint32_t>, kBatch> name_ids;
    std::size_t pending = 0;
    auto flush = [&] {
      for (std::size_t i = 0; i < pending; ++i) batch_at[i] = ids.find(batch_ids[i]);
      for (std::size_t i = 0; i < pending; ++i) {
        if (batch_at[i]) __builtin_prefetch(&candidates[*batch_at[i]]);
      }
      std::size_t named = 0;
      for (std::size_t i = 0; i < pending; ++i) {
        if (!batch_at[i]) continue;
        Candidate& candidate = candidates[*batch_at[i]];
        if (candidate.entry < 0) {
          candidate.entry = static_cast<std::int32_t>(entry_candidate.size());
          entry_candidate.push_back(*batch_at[i]);
        }
        const auto entry = static_cast<std::uint32_t>(candidate.entry);
        if (!batch_names[i]) {
          if (!first_nameless_entry || entry < *first_nameless_entry) first_nameless_entry = entry;
        } else if (!candidate.found_by_name) {
          // Only a missing name may take this entry's candidate.
          keys[named] = *batch_names[i];
          key_entries[named++] = entry;
        }
      }
      names.find_each(keys.data(), named, name_ids.data());
      for (std::size_t i = 0; i < named; ++i) {
        if (name_ids[i] && !found[*name_ids[i]]) namings.emplace_back(*name_ids[i], key_entries[i]);
      }
      pending = 0;
    };
    const listing::Document cloud = client.minimal_listing();
    for_each_minimal_record(cloud.root(), [&](Element, Element id, const std::optional<Element>& name) {
      if (!truthy_id(id)) return;
      batch_ids[pending] = id;
      batch_names[pending] = name;
      if (++pending == kBatch) flush();
    });
    flush();
  }

  // The entries of each name, grouped by a counting sort and put in entry order.
  std::vector<std::uint32_t> first_of(names.size() + 1, 0);
  for (const auto& naming : namings) ++first_of[naming.first + 1];
  for (std::size_t n = 0; n < names.size(); ++n) first_of[n + 1] += first_of[n];
  std::vector<std::uint32_t> entries(namings.size());
  {
    std::vector<std::uint32_t> next(first_of.begin(), first_of.end() - 1);
    for (const auto& [name_id, entry] : namings) entries[next[name_id]++] = entry;
  }
  for (std::size_t n = 0; n < names.size(); ++n) {
    std::sort(entries.begin() + first_of[n], entries.begin() + first_of[n + 1]);
  }

  std::vector<char> taken(names.size(), 0), claimed(entry_candidate.size(), 0);
  for (const std::uint32_t name_id : requested) {
    if (found[name_id] || taken[name_id]) continue;
    taken[name_id] = 1;
    bool chosen = false;
    for (std::uint32_t i = first_of[name_id]; i < first_of[name_id + 1] && !chosen; ++i) {
      const std::uint32_t entry = entries[i];
      // Walking to an entry reads the names of every entry before it.
      if (first_nameless_entry && entry >= *first_nameless_entry) break;
      if (claimed[entry]) continue;
      claimed[entry] = 1;
      choice.substitutes.push_back(candidate_records[entry_candidate[entry]]);
      chosen = true;
    }
    if (!chosen && first_nameless_entry) require_key(Json::object(), "name");
  }

  logging::Logger& logger = logging::root();
  if (logger.is_enabled_for(logging::Level::Info)) {
    std::string line = "dev-log: founded_downlodable_vods ";
    append_list_form(line, choice.founded, [](const Choice::Found& found_vod) { return found_vod.name; });
    logger.info(line);
    line = "dev-log: founded_missing_vods ";
    append_list_form(line, choice.substitutes, [](Element record) { return record; });
    logger.info(line);
  }
  return choice;
}

Json records_of(const Choice& choice) {
  Json result = Json::array();
  for (const Choice::Found& found : choice.founded) result.push_back(listing::to_json(found.record));
  for (Element record : choice.substitutes) result.push_back(listing::to_json(record));
  return result;
}

// Adds the records a batch at a time: reading each record's kind first starts the batch's cache
// misses together (the records lie all over the listing) before any is written out.
template <class Records, class RecordOf>
void add_all(ScheduleBody& body, const Records& records, RecordOf record_of) {
  for (std::size_t start = 0; start < records.size(); start += kBatch) {
    const std::size_t end = std::min(records.size(), start + kBatch);
    unsigned kinds = 0;
    for (std::size_t i = start; i < end; ++i) kinds += static_cast<unsigned>(record_of(records[i]).type());
    asm volatile("" : : "r"(kinds));
    // Then each record's first key, whose text lies apart from the record's own entries.
    std::size_t lengths = 0;
    for (std::size_t i = start; i < end; ++i) {
      const Element record = record_of(records[i]);
      if (record.type() != simdjson::dom::element_type::OBJECT) continue;
      const listing::Object object(record);
      if (auto first = object.begin(); first != object.end()) lengths += first.key_length();
    }
    asm volatile("" : : "r"(lengths));
    for (std::size_t i = start; i < end; ++i) body.add(record_of(records[i]));
  }
}

class ImageRefetchImpl : public ImageRefetch {
 public:
  explicit ImageRefetchImpl(std::shared_ptr<VodClientAPI> vod_client) : vod_client_(std::move(vod_client)) {}

  std::shared_ptr<VodClientAPI> vod_client() const override { return vod_client_; }

  Json execute(const Json& vods) override { return run(vods, true); }

  void reschedule(const Json& vods) override { run(vods, false); }

  Json downloadable_vods_for(const Json& global_vods) override {
    Json downloadable = Json::array();
    for (const Json& vod : require_list(global_vods, "the catalogue")) {
      if (require_key(vod, "status") != kInSchedule) downloadable.push_back(vod);
    }
    return downloadable;
  }

  Json compliant_vods_pending_reschedule_for(const Json& vods, const Json& downloadables_vods) override {
    require_list(vods, "vods");
    require_list(downloadables_vods, "the downloadable vods");
    const listing::Document records = listing::Document::decode(downloadables_vods.dump(), "the downloadable vods");
    return records_of(choose(vods, records.root(), false, *vod_client_));
  }

  MinimalByMultimedia minimal_vods_by_multimedia(const MultimediaIds& downloadable_multimedia_ids) override {
    ValueIndex wanted;
    for (const Json& id : downloadable_multimedia_ids) wanted.intern(id);
    wanted.index_densely();
    std::vector<std::int32_t> entry_of(wanted.size(), -1);
    MinimalByMultimedia minimal_by_multimedia;
    const listing::Document cloud = vod_client_->minimal_listing();
    for_each_minimal_record(cloud.root(), [&](Element record, Element id, const std::optional<Element>&) {
      if (!truthy_id(id)) return;
      const std::optional<std::uint32_t> at = wanted.find(id);
      if (!at) return;
      if (entry_of[*at] < 0) {
        entry_of[*at] = static_cast<std::int32_t>(minimal_by_multimedia.size());
        minimal_by_multimedia.push_back({json_of(id), {}});
      }
      minimal_by_multimedia[entry_of[*at]].records.push_back(json_of(record));
    });
    return minimal_by_multimedia;
  }

 private:
  // The round; the records posted as Json only when `with_result`.
  Json run(const Json& vods, bool with_result) {
    log_info("dev-log: vods ", vods);
    if (!truthy(vods)) {
      logging::root().info("No vods to reschedule");
      return Json::array();
    }
    // The catalogue's listing backs every chosen record until the result is built.
    const listing::Document catalogue = vod_client_->all_listing();
    const Choice choice = choose(vods, catalogue.root(), true, *vod_client_);
    if (choice.empty()) {
      log_info("The following vods are not able to be rescheduled: ", vods);
      return Json::array();
    }
    ScheduleBody body(choice.founded.size() + choice.substitutes.size());
    add_all(body, choice.founded, [](const Choice::Found& found) { return found.record; });
    add_all(body, choice.substitutes, [](Element record) { return record; });
    vod_client_->schedule_download_images(std::move(body));
    return with_result ? records_of(choice) : Json::array();
  }

  std::shared_ptr<VodClientAPI> vod_client_;
};

std::size_t combine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

std::size_t JsonKeyHash::operator()(const Json& value) const {
  using Kind = Json::value_t;
  switch (value.type()) {
    case Kind::boolean:
      return value.get<bool>() ? 0x51ed27ULL : 0x51ed28ULL;
    case Kind::number_integer:
    case Kind::number_unsigned:
    case Kind::number_float: {
      // Json compares an integer with a float through the double, so hash through it too.
      double number = value.get<double>();
      return std::hash<double>{}(number == 0 ? 0.0 : number);
    }
    case Kind::string:
      return std::hash<std::string>{}(value.get_ref<const std::string&>());
    case Kind::array: {
      std::size_t seed = 0xa11;
      for (const Json& item : value) seed = combine(seed, (*this)(item));
      return seed;
    }
    case Kind::object: {
      std::size_t seed = 0x0b1;
      for (const auto& [key, item] : value.items()) {
        seed = combine(combine(seed, std::hash<std::string>{}(key)), (*this)(item));
      }
      return seed;
    }
    default:
      return static_cast<std::size_t>(value.type());
  }
}

std::shared_ptr<ImageRefetch> make_image_refetch(std::shared_ptr<VodClientAPI> vod_client) {
  return std::make_shared<ImageRefetchImpl>(std::move(vod_client));
}

}  // namespace zorvex::vod
