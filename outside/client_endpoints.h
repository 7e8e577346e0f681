// The local VOD service as zorvex.vod.client calls it: one endpoint per client operation. Shared
// by the client and by the tests' scripted stand-in of the service. Constants only.
#pragma once

namespace zorvex::outside {

inline constexpr const char* kVodServiceHostPort = "localhost:6000";
inline constexpr const char* kVodServiceUrl = "http://localhost:6000";

struct Endpoint {
  const char* method;
  const char* path;  // no query: names travel in JSON bodies
};

namespace endpoint {
inline constexpr Endpoint all{"GET", "/vods/all"};
inline constexpr Endpoint locations{"GET", "/vods/locations"};
inline constexpr Endpoint priority_vods{"GET", "/vods/priority"};
inline constexpr Endpoint local_vods{"GET", "/vods/local"};
inline constexpr Endpoint minimal{"GET", "/vods/minimal"};
inline constexpr Endpoint schedule_local{"POST", "/vods/schedule/local"};  // {"vods": [...]}
inline constexpr Endpoint availables{"GET", "/vods/availables"};
inline constexpr Endpoint schedule_all{"POST", "/vods/schedule/all"};  // {"location": "..."}
inline constexpr Endpoint delete_{"POST", "/vods/delete"};             // {"names": [...]}
}  // namespace endpoint

}  // namespace zorvex::outside
