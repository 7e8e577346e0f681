/*
 * Turns each operation on the local VOD service into one blocking HTTP request and its answer into
 * Json or a listing document. An operation picks an endpoint and a timeout, and one shared send
 * step builds the URL, sends the request and raises on an error status before a body is decoded.
 * Listings and large arguments have two routes: through Json values, or through JSON text that
 * skips building them. The node's environment is built separately, from its configuration, and
 * handed to the client.
 */
#include "outside/service_client.h"

#include "outside/client_endpoints.h"
#include "outside/node_config.h"
#include "platform/files.h"
#include "platform/http.h"

#include <utility>

namespace zorvex::outside {

namespace {

// Listings are answered from the service's own database; scheduling may queue many downloads.
constexpr http::Timeouts kListingTimeout = http::timeout(60);
constexpr http::Timeouts kScheduleTimeout = http::timeout(180);
constexpr http::Timeouts kDeleteTimeout = http::timeout(60);

// Holds the switch as it was at construction; a later change of the configuration shows only in an
// Env made after it.
class NodeEnv final : public Env {
 public:
  explicit NodeEnv(Json priority_sync) : priority_sync_(std::move(priority_sync)) {}
  Json priority_sync() const override { return priority_sync_; }

 private:
  Json priority_sync_;
};

class ServiceClient final : public VodClientAPI {
 public:
  explicit ServiceClient(std::shared_ptr<Env> env) : env_(std::move(env)) {}

  Json all() override { return fetch(endpoint::all); }
  Json locations() override { return fetch(endpoint::locations); }
  Json priority_vods() override { return fetch(endpoint::priority_vods); }
  Json local_vods() override { return fetch(endpoint::local_vods); }
  Json minimal() override { return fetch(endpoint::minimal); }
  // The list becomes the single member of an object, so the service receives {"vods": [...]} and
  // not a bare list.
  void schedule_local(const Json& vods) override {
    submit(endpoint::schedule_local, Json{{"vods", vods}}, kScheduleTimeout);
  }
  Json availables() override { return fetch(endpoint::availables); }
  void schedule_all(const std::string& location) override {
    submit(endpoint::schedule_all, Json{{"location", location}}, kScheduleTimeout);
  }
  void delete_(const Json& names) override {
    submit(endpoint::delete_, Json{{"names", names}}, kDeleteTimeout);
  }

  // These overrides avoid the base class's detour, which builds a Json value, dumps it and decodes
  // the dump again.
  listing::Document all_listing() override { return fetch_listing(endpoint::all); }
  listing::Document locations_listing() override { return fetch_listing(endpoint::locations); }
  listing::Document priority_vods_listing() override { return fetch_listing(endpoint::priority_vods); }
  listing::Document local_vods_listing() override { return fetch_listing(endpoint::local_vods); }
  listing::Document minimal_listing() override { return fetch_listing(endpoint::minimal); }
  void schedule_local_text(std::string vods) override {
    submit_text(endpoint::schedule_local, "vods", std::move(vods), kScheduleTimeout);
  }
  void delete_text(std::string names) override {
    submit_text(endpoint::delete_, "names", std::move(names), kDeleteTimeout);
  }

 private:
  // Callers give a Json body, a ready text or neither, as listings do, but not both.
  static http::Response send(const Endpoint& at, std::optional<Json> body, http::Timeouts timeouts,
                             std::optional<std::string> text = std::nullopt) {
    http::Response response = http::send(http::Request{
        .method = at.method,
        .url = std::string(kVodServiceUrl) + at.path,
        .headers = {},
        .json = std::move(body),
        .timeouts = timeouts,
        .json_text = std::move(text),
    });
    response.raise_for_status();
    return response;
  }
  static Json fetch(const Endpoint& at) { return send(at, std::nullopt, kListingTimeout).json(); }
  // Decoded as fetch() decodes, raising what it raises.
  static listing::Document fetch_listing(const Endpoint& at) {
    http::Response response = send(at, std::nullopt, kListingTimeout);
    return listing::Document::decode(response.text, response.url);
  }
  // The body {"<key>": <value>} around a value already written as JSON text: the bytes that the
  // same value sent as Json would make.
  static void submit_text(const Endpoint& at, const char* key, std::string value, http::Timeouts timeouts) {
    // The value is spliced in without parsing or escaping, so it must be complete JSON: an empty
    // list has to arrive as [], giving {"names":[]}.
    std::string body;
    // Braces, quotes and colon take 5 bytes and "names" 5 more, so 16 spare bytes let the body
    // grow without reallocating.
    body.reserve(value.size() + 16);
    body += "{\"";
    body += key;
    body += "\":";
    body += value;
    body += '}';
    value = {};
    send(at, std::nullopt, timeouts, std::move(body));
  }
  // The answer of a request whose result nobody reads is checked for its status only.
  static void submit(const Endpoint& at, Json body, http::Timeouts timeouts) {
    send(at, std::move(body), timeouts);
  }

  std::shared_ptr<Env> env_;
};

}  // namespace

std::shared_ptr<Env> make_env() {
  const Json conf = read_node_config();
  // The value is kept as the Json found, not converted to bool.
  return std::make_shared<NodeEnv>(get_or(conf, "priority_sync", false));
}

std::shared_ptr<VodClientAPI> make_vod_client(std::shared_ptr<Env> env) {
  return std::make_shared<ServiceClient>(std::move(env));
}

}  // namespace zorvex::outside
