/*
 * Builds the Env that gives the client its addresses and identity, and holds the key lookups whose
 * errors say where they looked. make_env reads the configuration and identity files on each call;
 * a configuration without "origin" ends it with a LookupError and no Env.
 */
#include "vod/refetch/image_refetch.h"

#include "platform/errors.h"
#include "platform/files.h"

#include "vod/refetch/image_refetch_internal.h"

#include <string>

#ifndef ZORVEX_CLOUD_API_HOST
#error "ZORVEX_CLOUD_API_HOST must name the cloud VOD API's host"
#endif

namespace zorvex::vod {

namespace {

constexpr const char* kConfigFile = "/usr/local/etc/vod/varnel.yml";
constexpr const char* kIdentityFile = "/etc/zorvex/node.uuid";

[[noreturn]] void no_key(const std::string& key, const std::string& what, const std::string& kind = "") {
  if (!kind.empty()) {
    throw LookupError("no key '" + key + "' in " + what + ": the document is " + kind + ", not a mapping");
  }
  throw LookupError("no key '" + key + "' in " + what);
}

}  // namespace

namespace detail {

// The reference points into doc, so doc must outlive it. The kind is checked first so that the
// error can tell a document that is no mapping from one that lacks the key.
const Json& lookup_in_mapping(const Json& doc, const std::string& key, const std::string& what) {
  if (!doc.is_object()) no_key(key, what, kind_name(doc));
  auto it = doc.find(key);
  if (it == doc.end()) no_key(key, what);
  return *it;
}

listing::Element lookup_in_mapping(listing::Element doc, const std::string& key, const std::string& what) {
  if (doc.type() != simdjson::dom::element_type::OBJECT) no_key(key, what, listing::kind_name(doc));
  auto value = listing::field(listing::Object(doc), key);
  if (!value) no_key(key, what);
  return *value;
}

}  // namespace detail

std::shared_ptr<Env> make_env() {
  auto env = std::make_shared<Env>();
  const std::string config_file = files::fixed_path(kConfigFile);
  env->conf = files::read_yaml(config_file);
  env->origin_host = detail::lookup_in_mapping(env->conf, "origin", config_file);
  env->vod_host = "localhost";
  env->hostname = files::node_name();
  env->uuid = files::trim(files::read_first_line(files::fixed_path(kIdentityFile)));
  env->vod_api = std::string(ZORVEX_CLOUD_API_HOST) + ":" + std::to_string(kVodApiPort);
  return env;
}

}  // namespace zorvex::vod
