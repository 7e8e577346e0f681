/*
 * Chooses catalogue records whose images should be downloaded again for a list of requested names,
 * and schedules them with the node's local VOD service. ImageRefetchImpl::execute drives the run:
 * it fetches the catalogue, drops records already in schedule, matches names, and posts the
 * result. A name the catalogue lacks is looked up in the cloud's minimal list, where a shared
 * id_multimedia leads back to a catalogue record that can stand in for it. Matching works on
 * pointers into the JSON values of one call, compared by value through JsonKeyHash. The make_
 * functions build the chain from Env to client to ImageRefetch.
 */
#include "vod/image_refetch.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/logging.h"

#include <functional>
#include <optional>
#include <utility>

#ifndef ZORVEX_CLOUD_API_HOST
#error "ZORVEX_CLOUD_API_HOST must name the cloud VOD API's host"
#endif

namespace zorvex::vod {

namespace {

constexpr const char* kConfigFile = "/usr/local/etc/vod/varnel.yml";
constexpr const char* kIdentityFile = "/etc/zorvex/node.uuid";
constexpr const char* kInSchedule = "In Schedule";

// `doc[key]`, with a LookupError that names `what` (the file or response) and the key, also when
// the document is no mapping at all.
const Json& lookup_in_mapping(const Json& doc, const std::string& key, const std::string& what) {
  if (!doc.is_object()) {
    throw LookupError("no key '" + key + "' in " + what + ": the document is " + kind_name(doc) +
                      ", not a mapping");
  }
  auto it = doc.find(key);
  if (it == doc.end()) throw LookupError("no key '" + key + "' in " + what);
  return *it;
}

// Formatting a long list costs more than the line is worth when INFO is off.
void log_info(const std::string& prefix, const Json& value) {
  logging::Logger& logger = logging::root();
  if (logger.is_enabled_for(logging::Level::Info)) logger.info(prefix + text_form(value));
}

// The HTTP side of the job. Request failures in all and missing_images are logged and become an
// empty list, while schedule_download_images and minimal log them and raise them again, so those
// two can end the caller's run.
class VodClientAPIImpl : public VodClientAPI {
 public:
  explicit VodClientAPIImpl(std::shared_ptr<Env> env) : env_(std::move(env)) {}

  std::shared_ptr<Env> env() const override { return env_; }

  Json all() override {
    return guarded("all", "Error fetching global vods in VodClientAPI.all: ", false, [&] {
      http::Response response = http::get(local_url(":6000/files"), http::timeout(60));
      response.raise_for_status();
      return response.json();
    });
  }

  Json missing_images() override {
    return guarded("missing_images", "Error fetching missing images in VodClientAPI.missing_images: ", false, [&] {
      http::Response response = http::get(local_url(":6000/vods/verify/missing_images"), http::timeout(60));
      response.raise_for_status();
      const Json body = response.json();
      // The lambda returns by value, so the entry is copied out of body before body is destroyed.
      return lookup_in_mapping(body, "missing", "the missing-images response");
    });
  }

  void schedule_download_images(const Json& vods) override {
    // Built before the request: a bad record must leave with nothing sent.
    Json schedules = Json::array();
    for (const Json& vod : require_list(vods, "vods")) {
      Json item = Json::object();
      // A record {"name": "a", "titleMetadata": m} becomes {"vod_id": "a", "title_metadata": m,
      // "status": "WAITING"}.
      item["vod_id"] = require_key(vod, "name");
      item["title_metadata"] = require_key(vod, "titleMetadata");
      item["status"] = "WAITING";
      schedules.push_back(std::move(item));
    }
    Json body = Json::object();
    body["schedules"] = std::move(schedules);
    guarded("schedule_download_images", "Error on scheduling vods in VodClientAPI.schedule_download_images: ", true, [&] {
      http::post(local_url(":6000/schedules?download_type=image-only"), http::timeout(600), body).raise_for_status();
      return Json();
    });
  }

  Json minimal() override {
    return guarded("minimal", "Error fetching minimal vods in VodClientAPI.minimal: ", true, [&] {
      http::Response response = http::get("http://" + text_form(env_->vod_api) + "/info/minimal", http::timeout(600),
                                          {{"uuid", env_->uuid}, {"hostname", env_->hostname}});
      response.raise_for_status();
      return response.json();
    });
  }

 private:
  std::string local_url(const char* tail) const { return "http://" + text_form(env_->vod_host) + tail; }

  // The handlers every operation shares: a time-out first, then any other request failure. Each is
  // logged in one line; then raised again, or answered with an empty list.
  static Json guarded(const std::string& operation, const std::string& failure_prefix, bool reraise,
                      const std::function<Json()>& request) {
    try {
      return request();
    } catch (const Timeout&) {
      logging::root().error("Timeout error in VodClientAPI." + operation);
      if (reraise) throw;
    } catch (const RequestFailure& error) {
      logging::root().error(failure_prefix + text_form(error));
      if (reraise) throw;
    }
    // Reached only after a logged failure with reraise off, so the caller cannot tell that failure
    // from a truly empty answer.
    return Json::array();
  }

  std::shared_ptr<Env> env_;
};

// Keys that point into the values of one call, so that names and ids are hashed and compared
// without being copied.
struct RefHash {
  // The hash follows the pointed-to value, not the address, so a value must neither change nor
  // move while a set or map holds a pointer to it.
  std::size_t operator()(const Json* value) const { return JsonKeyHash{}(*value); }
};
struct RefEqual {
  bool operator()(const Json* a, const Json* b) const { return *a == *b; }
};
using RefSet = std::unordered_set<const Json*, RefHash, RefEqual>;
template <class Value>
using RefMap = std::unordered_map<const Json*, Value, RefHash, RefEqual>;

// For each missing name, the entries of `minimal_by_multimedia` whose records carry it, in entry
// order, so that a name visits only its own candidates.
struct CandidateIndex {
  RefMap<std::vector<std::size_t>> entries_by_name;
  // The first entry holding a record without `name`, and that record: walking past it fails.
  std::optional<std::size_t> first_nameless;
  const Json* nameless_record = nullptr;
};

// Walks the groups once and notes, for each missing name, which entries hold it. With "a" missing
// and groups holding names [a, b], [c], [a, a], the result for "a" is [0, 2].
CandidateIndex index_candidates(const std::vector<const Json*>& missing_vods, const MinimalByMultimedia& groups) {
  CandidateIndex index;
  index.entries_by_name.reserve(missing_vods.size());
  // Gives each missing name an empty list up front. The walk below can then skip names nobody
  // asked for, and the later at(name) finds a list even for a name without candidates.
  for (const Json* name : missing_vods) index.entries_by_name[name];
  for (std::size_t entry = 0; entry < groups.size(); ++entry) {
    for (const Json& record : groups[entry].records) {
      auto name = record.find("name");
      if (name == record.end()) {
        if (!index.first_nameless) {
          index.first_nameless = entry;
          index.nameless_record = &record;
        }
        continue;
      }
      auto wanted = index.entries_by_name.find(&*name);
      if (wanted == index.entries_by_name.end()) continue;
      std::vector<std::size_t>& entries = wanted->second;
      // Entries are visited in rising order, so comparing with the last one stored is enough to
      // keep an entry from being listed twice for the same name.
      if (entries.empty() || entries.back() != entry) entries.push_back(entry);
    }
  }
  return index;
}

class ImageRefetchImpl : public ImageRefetch {
 public:
  explicit ImageRefetchImpl(std::shared_ptr<VodClientAPI> vod_client) : vod_client_(std::move(vod_client)) {}

  std::shared_ptr<VodClientAPI> vod_client() const override { return vod_client_; }

  // Returns the records that were scheduled, or an empty list when there was nothing to do. If the
  // client answers a failed catalogue fetch with an empty list, the run ends as "not able to be
  // rescheduled" with nothing posted. An error from minimal or from the scheduling request leaves
  // through here.
  Json execute(const Json& vods) override {
    log_info("dev-log: vods ", vods);
    if (!truthy(vods)) {
      logging::root().info("No vods to reschedule");
      return Json::array();
    }
    Json downloadables_vods = downloadable_vods_for(vod_client_->all());
    Json result = compliant_vods_pending_reschedule_for(vods, downloadables_vods);
    if (result.empty()) {
      log_info("The following vods are not able to be rescheduled: ", vods);
      return Json::array();
    }
    vod_client_->schedule_download_images(result);
    return result;
  }

  Json downloadable_vods_for(const Json& global_vods) override {
    Json downloadable = Json::array();
    for (const Json& vod : require_list(global_vods, "the catalogue")) {
      if (require_key(vod, "status") != kInSchedule) downloadable.push_back(vod);
    }
    return downloadable;
  }

  // Finds requested names directly in the catalogue first, then seeks substitutes for the rest.
  // Take requested [a, b], a catalogue of a (id 1) and c (id 2), and a minimal record with name b
  // and id 2: a is found directly, b leads through id 2 to c, and the result is [a, c].
  Json compliant_vods_pending_reschedule_for(const Json& vods, const Json& downloadables_vods) override {
    const Json& requested = require_list(vods, "vods");
    const Json& downloadables = require_list(downloadables_vods, "the downloadable vods");
    RefSet requested_names(requested.size());
    for (const Json& name : requested) requested_names.insert(&name);

    std::vector<const Json*> founded_downlodable_vods;
    RefSet founded_names;
    for (const Json& vod : downloadables) {
      const Json& name = require_key(vod, "name");
      if (requested_names.count(&name)) {
        // Catalogue records that share a requested name are all taken, not just the first.
        founded_downlodable_vods.push_back(&vod);
        founded_names.insert(&name);
      }
    }

    // The last record of an id in catalogue order stands for it.
    RefMap<const Json*> downloadable_by_multimedia(downloadables.size());
    for (const Json& vod : downloadables) {
      const Json& id = require_key(vod, "id_multimedia");
      // Records with an empty or null id cannot be substitutes and are left out. On a repeated id
      // the map keeps the first key pointer and replaces only the record; both point into
      // downloadables, which outlives the map.
      if (truthy(id)) downloadable_by_multimedia[&id] = &vod;
    }

    // Taken in the order of first appearance, so a run is repeatable.
    std::vector<const Json*> missing_vods;
    RefSet seen;
    for (const Json& name : requested) {
      // The insert into seen succeeds once per distinct name, so a name requested twice gets at
      // most one substitute.
      if (!founded_names.count(&name) && seen.insert(&name).second) missing_vods.push_back(&name);
    }

    MultimediaIds downloadable_multimedia_ids(downloadable_by_multimedia.size());
    for (const auto& [id, vod] : downloadable_by_multimedia) downloadable_multimedia_ids.insert(*id);
    // Fetched even when no name is missing, so a failing cloud request ends the run in that case
    // too. The index built next points into this value, which therefore has to stay unchanged
    // until the walk is over.
    const MinimalByMultimedia minimal_by_multimedia = minimal_vods_by_multimedia(downloadable_multimedia_ids);

    const CandidateIndex index = index_candidates(missing_vods, minimal_by_multimedia);
    std::vector<const Json*> founded_missing_vods;
    RefSet existing_multimedia_ids;
    for (const Json* name : missing_vods) {
      bool chosen = false;
      for (std::size_t entry : index.entries_by_name.at(name)) {
        // Every entry before this one is looked at too, so a nameless record there fails the walk.
        if (index.first_nameless && *index.first_nameless <= entry) break;
        const Json* id = &minimal_by_multimedia[entry].id_multimedia;
        // This at() finds its key because the groups were limited to ids taken from this same map.
        const Json* candidate = downloadable_by_multimedia.at(id);
        // Skips an id that already served another missing name, and a record whose name was found
        // directly and so is in the result already. If x and y both appear only under entry 0, x
        // gets its record and y gets none.
        if (!existing_multimedia_ids.count(id) && !founded_names.count(&require_key(*candidate, "name"))) {
          founded_missing_vods.push_back(candidate);
          existing_multimedia_ids.insert(id);
          chosen = true;
          break;
        }
      }
      // Called for its error alone: the record is known to have no name.
      if (!chosen && index.first_nameless) require_key(*index.nameless_record, "name");
    }

    Json found_names = Json::array();
    for (const Json* vod : founded_downlodable_vods) found_names.push_back(require_key(*vod, "name"));
    log_info("dev-log: founded_downlodable_vods ", found_names);
    Json substitutes = Json::array();
    for (const Json* vod : founded_missing_vods) substitutes.push_back(*vod);
    log_info("dev-log: founded_missing_vods ", substitutes);

    Json result = Json::array();
    for (const Json* vod : founded_downlodable_vods) result.push_back(*vod);
    // The substitutes are moved only now, after they have been logged. Direct matches come first
    // in the result.
    for (Json& vod : substitutes) result.push_back(std::move(vod));
    return result;
  }

  // Groups the minimal records by id, in order of first appearance, keeping only the ids passed
  // in. Records with ids 7, 9, 7 and a set of {7} give one entry for 7 with the first and third
  // records.
  MinimalByMultimedia minimal_vods_by_multimedia(const MultimediaIds& downloadable_multimedia_ids) override {
    Json records = vod_client_->minimal();
    MinimalByMultimedia minimal_by_multimedia;
    // Maps an id to its position in the result. It owns copies of the ids, because the records
    // they come from are moved away during the loop.
    std::unordered_map<Json, std::size_t, JsonKeyHash> entry_of;
    require_list(records, "the minimal vods");
    for (Json& record : records) {
      const Json& id = require_key(record, "id_multimedia");
      // An id already met is known to be kept: one lookup for most records.
      auto it = entry_of.find(id);
      if (it == entry_of.end()) {
        if (!truthy(id) || !downloadable_multimedia_ids.count(id)) continue;
        // The size before push_back is the index the new entry is about to get, so this has to
        // come first.
        it = entry_of.emplace(id, minimal_by_multimedia.size()).first;
        minimal_by_multimedia.push_back({id, {}});
      }
      // id refers into record, so it must not be read after this move.
      minimal_by_multimedia[it->second].records.push_back(std::move(record));
    }
    return minimal_by_multimedia;
  }

 private:
  std::shared_ptr<VodClientAPI> vod_client_;
};

// Mixes one more hash into seed. The order of calls matters, so [1, 2] and [2, 1] normally hash
// differently.
std::size_t combine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

// Keeps the rule hashed containers depend on: values that compare equal must hash equal. Arrays
// and objects are hashed recursively through their contents.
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
      // 0.0 and -0.0 compare equal, so both are hashed as 0.0. Large integers may round to the
      // same double, as 9007199254740993 and 9007199254740992 do; that is only a collision, which
      // the equality test settles.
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
      // Null ends up here: it has no content to hash, so its type number is enough.
      return static_cast<std::size_t>(value.type());
  }
}

// Reads the node's configuration and identity anew on each call. A configuration without "origin"
// ends it with a LookupError, so no half-filled Env is handed out.
std::shared_ptr<Env> make_env() {
  auto env = std::make_shared<Env>();
  const std::string config_file = files::fixed_path(kConfigFile);
  env->conf = files::read_yaml(config_file);
  env->origin_host = lookup_in_mapping(env->conf, "origin", config_file);
  env->vod_host = "localhost";
  env->hostname = files::node_name();
  env->uuid = files::trim(files::read_first_line(files::fixed_path(kIdentityFile)));
  env->vod_api = std::string(ZORVEX_CLOUD_API_HOST) + ":" + std::to_string(kVodApiPort);
  return env;
}

std::shared_ptr<VodClientAPI> make_vod_client_api(std::shared_ptr<Env> env) {
  return std::make_shared<VodClientAPIImpl>(std::move(env));
}

std::shared_ptr<ImageRefetch> make_image_refetch(std::shared_ptr<VodClientAPI> vod_client) {
  return std::make_shared<ImageRefetchImpl>(std::move(vod_client));
}

}  // namespace zorvex::vod
