// A stand-in for an OpenAI-compatible chat-completions provider, for end-to-end runs of the
// program: point PEMBLE_TOLVA_BASE_URL (or PEMBLE_OPENAI_BASE_URL) at http://127.0.0.1:<port>/v1.
//
//   pemble_fake_model_server [--port N] [--port-file PATH] [--key KEY] [--record PATH]
//                            [--summary TEXT] [--reply TEXT] [--reject-personas] [--script PATH]
//
// Answers POST /v1/chat/completions (and /chat/completions). A request whose response format is
// named "PersonaClassification" gets {"allowed": true} (false with --reject-personas); any other
// gets a ReplyDecision with --summary and --reply, in which "{n}" stands for the number of that
// reply request (1 for the first), so that every reply can be told apart. --script names a JSON
// array of answers used first, one per reply request:
// {"status": 200, "content": "..." or null, "delay_ms": 0}. With
// --key, any other bearer credential is answered 401. --record appends every request body as one
// JSON line. --port 0 (the default) picks a free port; it is printed on stdout and written to
// --port-file. Runs until SIGINT or SIGTERM.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Json = nlohmann::ordered_json;

struct ScriptedAnswer {
  int status = 200;
  Json content;  // text or null
  int delay_ms = 0;
};

struct Options {
  int port = 0;
  std::string port_file;
  std::string key;
  std::string record;
  std::string summary = "對方傳來一則訊息";
  std::string reply = "好喔，我再看看";
  bool reject_personas = false;
  std::string script;
};

[[noreturn]] void usage(const char* message) {
  std::fprintf(stderr, "pemble_fake_model_server: %s\n", message);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value for " + arg).c_str());
      return argv[++i];
    };
    if (arg == "--port")
      o.port = std::stoi(value());
    else if (arg == "--port-file")
      o.port_file = value();
    else if (arg == "--key")
      o.key = value();
    else if (arg == "--record")
      o.record = value();
    else if (arg == "--summary")
      o.summary = value();
    else if (arg == "--reply")
      o.reply = value();
    else if (arg == "--reject-personas")
      o.reject_personas = true;
    else if (arg == "--script")
      o.script = value();
    else
      usage(("unknown argument " + arg).c_str());
  }
  return o;
}

// The text with every "{n}" replaced by the number.
std::string numbered(std::string text, int number) {
  const std::string mark = "{n}";
  const std::string value = std::to_string(number);
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
    text.replace(at, mark.size(), value);
  return text;
}

Json completion(const Json& content) {
  return Json{{"id", "chatcmpl-fake"},
              {"object", "chat.completion"},
              {"created", 0},
              {"model", "fake"},
              {"choices",
               Json::array({Json{
                   {"index", 0},
                   {"message", {{"role", "assistant"}, {"content", content}, {"refusal", nullptr}}},
                   {"finish_reason", "stop"}}})}};
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);

  std::deque<ScriptedAnswer> script;
  if (!options.script.empty()) {
    std::ifstream in(options.script);
    const Json list = Json::parse(in, nullptr, false);
    if (!list.is_array()) usage("the script is not a JSON array");
    for (const Json& item : list) {
      script.push_back({item.value("status", 200),
                        item.contains("content") ? item["content"] : Json(nullptr),
                        item.value("delay_ms", 0)});
    }
  }

  // Signals are taken by sigwait on the main thread, so the server can be stopped outside a
  // handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  httplib::Server server;
  std::mutex mutex;
  int reply_requests = 0;
  auto handle = [&](const httplib::Request& req, httplib::Response& res) {
    if (!options.record.empty()) {
      std::lock_guard lock(mutex);
      std::ofstream(options.record, std::ios::app)
          << Json::parse(req.body, nullptr, false).dump() << "\n";
    }
    if (!options.key.empty() && req.get_header_value("Authorization") != "Bearer " + options.key) {
      res.status = 401;
      res.set_content(
          R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error","code":"invalid_api_key"}})",
          "application/json");
      return;
    }
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("model") || !body.contains("messages") ||
        !body.contains("response_format")) {
      res.status = 400;
      res.set_content(R"({"error":{"message":"model, messages and response_format are required"}})",
                      "application/json");
      return;
    }
    const Json& format = body["response_format"];
    const std::string name =
        format.is_object() && format.contains("json_schema") && format["json_schema"].is_object()
            ? format["json_schema"].value("name", "")
            : "";
    if (name == "PersonaClassification") {
      res.set_content(completion(Json{{"allowed", !options.reject_personas}}.dump()).dump(),
                      "application/json");
      return;
    }
    ScriptedAnswer answer;
    {
      std::lock_guard lock(mutex);
      const int number = ++reply_requests;
      answer = {200,
                Json{{"incoming_summary", numbered(options.summary, number)},
                     {"msg_reply", numbered(options.reply, number)}}
                    .dump(),
                0};
      if (!script.empty()) {
        answer = script.front();
        script.pop_front();
      }
    }
    if (answer.delay_ms > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(answer.delay_ms));
    res.status = answer.status;
    res.set_content(answer.status == 200 ? completion(answer.content).dump()
                                         : R"({"error":{"message":"scripted"}})",
                    "application/json");
  };
  server.Post("/v1/chat/completions", handle);
  server.Post("/chat/completions", handle);

  const int port = options.port == 0 ? server.bind_to_any_port("127.0.0.1") : options.port;
  if (options.port != 0 && !server.bind_to_port("127.0.0.1", port)) usage("cannot bind the port");
  if (port <= 0) usage("cannot bind a port");
  if (!options.port_file.empty()) std::ofstream(options.port_file) << port << "\n";
  std::cout << port << std::endl;

  std::thread serving([&] { server.listen_after_bind(); });
  int received = 0;
  sigwait(&signals, &received);
  server.stop();
  serving.join();
  return 0;
}
