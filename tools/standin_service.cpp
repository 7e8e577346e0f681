// standin-service: a stand-in for the node's local VOD service and the cloud VOD API, for trying
// the jobs on a machine that is not a node. It answers each "METHOD /path" with the JSON that a
// sample file gives for it and logs every request on standard error. One thread per listener.
//
//   standin-service SAMPLE.json [--local-port N] [--cloud-port N]
//
// SAMPLE.json: {"local": {"GET /files": <json>, ...}, "cloud": {"GET /info/minimal": <json>}}.
// A port of 0 picks a free one; the ports in use are printed on standard output as
// "local <port>" and "cloud <port>".
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Json = nlohmann::ordered_json;
std::mutex log_mutex;

void log_line(const std::string& line) {
  std::lock_guard lock(log_mutex);
  std::cerr << line << std::endl;
}

void serve_from(httplib::Server& server, const std::string& label, const Json& answers) {
  auto handler = [label, answers](const httplib::Request& request, httplib::Response& response) {
    const std::string key = request.method + " " + request.path;
    std::string query;
    for (const auto& [name, value] : request.params) query += (query.empty() ? "?" : "&") + name + "=" + value;
    int status = 404;
    if (answers.contains(key)) {
      status = 200;
      response.set_content(answers[key].dump(), "application/json");
    } else {
      response.set_content(R"({"error": "no sample answer"})", "application/json");
    }
    response.status = status;
    std::string line = "stand-in " + label + ": " + key + query + " -> " + std::to_string(status);
    if (!request.body.empty()) line += " body " + request.body;
    log_line(line);
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Delete(".*", handler);
  server.Put(".*", handler);
  server.set_keep_alive_max_count(1);
}

int bind_port(httplib::Server& server, int port) {
  if (port == 0) return server.bind_to_any_port("127.0.0.1");
  return server.bind_to_port("127.0.0.1", port) ? port : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: standin-service SAMPLE.json [--local-port N] [--cloud-port N]\n";
    return 2;
  }
  int local_port = 6000;
  int cloud_port = 5124;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    int value = std::stoi(argv[i + 1]);
    if (flag == "--local-port") local_port = value;
    else if (flag == "--cloud-port") cloud_port = value;
    else {
      std::cerr << "standin-service: unknown option " << flag << "\n";
      return 2;
    }
  }
  Json sample;
  try {
    std::ifstream in(argv[1]);
    if (!in) throw std::runtime_error(std::string("cannot open ") + argv[1]);
    sample = Json::parse(in);
  } catch (const std::exception& e) {
    std::cerr << "standin-service: " << e.what() << "\n";
    return 1;
  }

  httplib::Server local;
  httplib::Server cloud;
  serve_from(local, "local", sample.value("local", Json::object()));
  serve_from(cloud, "cloud", sample.value("cloud", Json::object()));
  int local_bound = bind_port(local, local_port);
  int cloud_bound = bind_port(cloud, cloud_port);
  if (local_bound <= 0 || cloud_bound <= 0) {
    std::cerr << "standin-service: cannot listen on 127.0.0.1 ports " << local_port << " and " << cloud_port << "\n";
    return 1;
  }
  std::cout << "local " << local_bound << "\ncloud " << cloud_bound << std::endl;

  std::thread cloud_thread([&] { cloud.listen_after_bind(); });
  local.listen_after_bind();
  cloud.stop();
  cloud_thread.join();
  return 0;
}
