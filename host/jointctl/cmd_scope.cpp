// jointctl scope: a live view of a board in the browser.  The link is read at the full
// frame rate on this thread into the hub (scope_hub.h: chart batches, health, commands,
// the recording); a web server on its own threads serves the page, pushes the batches as
// server-sent events and takes the page's commands.
#include <httplib.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "commands.h"
#include "exit_codes.h"
#include "scope_hub.h"

#ifndef JOINTCTL_WEB_DIR
#error "JOINTCTL_WEB_DIR names the folder of the scope's page"
#endif

namespace jointctl {

namespace {

// Connects a board's serial link to a web page through one shared ScopeHub. run_scope checks the
// options, the page's files and the record folder, opens the link, binds the port and registers
// the routes before the web thread starts. From then on its loop alone reads and writes the link,
// feeding frames to the hub and sending the commands that tick returns, while the HTTP handlers
// talk only to the hub. A signal ends the loop, and the hub, the server and the thread are then
// shut down in that order.
const char* const kCommand = "scope";

const char* const kHelp =
    "usage: jointctl scope --port PORT [--board NAME] [--http HOST:PORT] [--record-dir DIR]\n"
    "Serves a live view of the board on a local web page: strip charts of its data points\n"
    "(names and units per board), the link's health (frame rate, checksum failures, gaps in\n"
    "board time, the last echoes), the board's commands (each pending until the board echoes\n"
    "it) and a CSV recording of every frame (the columns of 'jointctl stream').  Ctrl-C stops.\n"
    "  --http HOST:PORT   where the page is served (default 127.0.0.1:8080; port 0 picks a\n"
    "                     free one).  Anyone who reaches the page can command the board:\n"
    "                     another address than the loopback one only when you mean it\n"
    "  --record-dir DIR   where recordings started from the page go (default: the current\n"
    "                     folder)\n"
    "  --max-points N     chart points per second and series sent to a page (default 1000;\n"
    "                     faster boards are shown as least/greatest of each run of frames)\n"
    "  --web-dir DIR      the page's files (default: the source tree's host/jointctl/web)\n";

// The handler may do little more than set such a flag. run_scope's loop looks at it on each pass,
// and its waits are short, so a stop is noticed soon.
volatile std::sig_atomic_t g_stop = 0;
void on_stop_signal(int) { g_stop = 1; }

// The initial values are the defaults; run_scope overwrites just the ones given on the command
// line.
struct ScopeOptions {
  LinkOptions link;
  std::string http_host = "127.0.0.1";
  int http_port = 8080;
  std::string web_dir = JOINTCTL_WEB_DIR;
  ScopeSettings settings;
};

// The files the page is made of: URL path, file under the web folder, content type.
struct PageFile {
  const char* path;
  const char* file;
  const char* type;
};
// Used twice: run_scope reads each file once at the start, and add_routes makes one route per
// entry. A new file of the page has to be listed here to be served.
constexpr PageFile kPageFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/scope.js", "scope.js", "text/javascript; charset=utf-8"},
    {"/scope.css", "scope.css", "text/css; charset=utf-8"},
    {"/uPlot.iife.min.js", "node_modules/uplot/dist/uPlot.iife.min.js",
     "text/javascript; charset=utf-8"},
    {"/uPlot.min.css", "node_modules/uplot/dist/uPlot.min.css", "text/css; charset=utf-8"},
};

// Leaves content untouched when the file cannot be opened. An empty file counts as read.
bool read_file(const std::string& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  content = text.str();
  return true;
}

// Compares text and resolves no names; rfind with position 0 is a prefix test. The result only
// decides whether run_scope prints its note about other machines.
bool is_loopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// Splits at the last colon, so that an IPv6 address in brackets keeps its own: "[::1]:0" gives
// host "::1" and port 0. On a bad text it records the failure in args and leaves the options as
// they were.
void parse_http_address(const std::string& text, ScopeOptions& options, Arguments& args) {
  const size_t colon = text.rfind(':');
  char* end = nullptr;
  const long port =
      colon == std::string::npos ? -1 : std::strtol(text.c_str() + colon + 1, &end, 10);
  // The order of the tests matters: without a colon, end is still null and must not be
  // dereferenced. The pointer comparison catches "host:" with no digits, and *end catches
  // "host:80x".
  if (colon == std::string::npos || colon == 0 || end == text.c_str() + colon + 1 || *end != '\0' ||
      port < 0 || port > 65535) {
    args.fail("--http: '" + text + "' is not HOST:PORT (example: 127.0.0.1:8080)");
    return;
  }
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  options.http_host = host;
  options.http_port = static_cast<int>(port);
}

// The steady clock does not jump when the system time is set. Every time given to the hub is
// counted from the same start, by the loop and the handlers alike.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Call it after binding, because bound_port becomes part of the accepted host names. The handlers
// keep a reference to hub, so the hub has to outlive the server's threads.
void add_routes(httplib::Server& server, ScopeHub& hub, const ScopeOptions& options, int bound_port,
                std::chrono::steady_clock::time_point start) {
  // Only requests addressed to this server by name (a page of another site that resolves
  // its own name to 127.0.0.1 is turned away), and commands only from this page's script
  // (a custom header, which a form or a cross-site request cannot send without asking).
  // Served on every address of the machine (0.0.0.0, ::), it cannot know the names it is
  // reached by, and takes any.
  const bool any_address = options.http_host == "0.0.0.0" || options.http_host == "::";
  const std::string port_text = ":" + std::to_string(bound_port);
  std::vector<std::string> hosts = {"127.0.0.1" + port_text, "localhost" + port_text,
                                    "[::1]" + port_text};
  // The configured host goes last because the refusal below names hosts.back(). An IPv6 address
  // gets its brackets back, as a Host header carries them. A repeated entry does no harm in a list
  // that is only searched.
  hosts.push_back((options.http_host.find(':') != std::string::npos ? "[" + options.http_host + "]"
                                                                    : options.http_host) +
                  port_text);
  // Runs before the routes: Handled ends the request here, Unhandled lets it go on to them. hosts
  // is captured by value because it is gone once add_routes returns.
  server.set_pre_routing_handler(
      [hosts, any_address](const httplib::Request& request, httplib::Response& response) {
        const std::string host = request.get_header_value("Host");
        if (!any_address && std::find(hosts.begin(), hosts.end(), host) == hosts.end()) {
          response.status = 403;
          response.set_content(
              "this scope answers only requests addressed to " + hosts.back() + "\n", "text/plain");
          return httplib::Server::HandlerResponse::Handled;
        }
        // Only POST needs the header; the GET routes below read and change neither the board nor a
        // recording.
        if (request.method == "POST" && request.get_header_value("X-Jointctl") != "scope") {
          response.status = 403;
          response.set_content("{\"error\":\"commands are taken only from the scope's page\"}",
                               "application/json");
          return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
      });

  for (const PageFile& page : kPageFiles) {
    const std::string path = options.web_dir + "/" + page.file;
    // path and page are copied into the handler, which runs long after this pass of the loop has
    // ended.
    server.Get(page.path, [path, page](const httplib::Request&, httplib::Response& response) {
      // The file is read again on each request and sent with no-store, so an edited page shows on
      // the next reload.
      std::string content;
      if (!read_file(path, content)) {
        response.status = 500;
        response.set_content("cannot read " + path + "\n", "text/plain");
        return;
      }
      response.set_header("Cache-Control", "no-store");
      response.set_content(content, page.type);
    });
  }

  // Sends a hub reply with its own status. The handlers hold copies of this lambda, since the
  // local one ends with add_routes.
  auto json = [](httplib::Response& response, const ScopeHub::Reply& reply) {
    response.status = reply.http_status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(reply.json, "application/json");
  };
  server.Get("/api/board", [&hub, json](const httplib::Request&, httplib::Response& response) {
    json(response, {200, hub.board_json()});
  });
  server.Get("/api/status",
             [&hub, json, start](const httplib::Request&, httplib::Response& response) {
               json(response, {200, hub.status_json(seconds_since(start))});
             });
  // The handler writes nothing to the link: it hands the two texts to the hub, and the loop in
  // run_scope sends what hub.tick returns. The reply therefore does not mean that the board has
  // taken the command.
  server.Post("/api/command",
              [&hub, json, start](const httplib::Request& request, httplib::Response& response) {
                json(response, hub.submit(request.get_param_value("id"),
                                          request.get_param_value("value"), seconds_since(start)));
              });
  server.Post("/api/record/start",
              [&hub, json](const httplib::Request&, httplib::Response& response) {
                json(response, hub.start_recording());
              });
  server.Post("/api/record/stop",
              [&hub, json](const httplib::Request&, httplib::Response& response) {
                json(response, hub.stop_recording());
              });
  // The pattern admits no slash in a name, and is_recording_name is asked first, so a file the hub
  // does not know as a recording is not opened.
  server.Get(R"(/records/([A-Za-z0-9._-]+))", [&hub](const httplib::Request& request,
                                                     httplib::Response& response) {
    const std::string name = request.matches[1];
    std::string content;
    if (!hub.is_recording_name(name) || !read_file(hub.record_folder() + "/" + name, content)) {
      response.status = 404;
      response.set_content("no recording named " + name + "\n", "text/plain");
      return;
    }
    response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    response.set_content(content, "text/csv");
  });
  // The push channel: every batch as one server-sent event, starting with the kept ones; a
  // comment when idle, so that a closed tab is noticed within a second.
  server.Get("/api/events", [&hub](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    // Each connection has its own position in the batches, so one page does not use up those of
    // another. It sits in a shared_ptr because the provider lambda is stored and called again
    // after this handler has returned.
    auto seq = std::make_shared<uint64_t>(hub.before_oldest_batch());
    // The provider is called again and again until it returns false, which ends the response.
    response.set_chunked_content_provider("text/event-stream",
                                          [&hub, seq](size_t, httplib::DataSink& sink) {
                                            // Without this exit an open page would hold its server
                                            // thread during shutdown.
                                            if (hub.shutting_down()) return false;
                                            const auto batches = hub.wait_batches(*seq, 1000);
                                            // The text is 8 bytes long. A line that starts with a
                                            // colon is a comment in the event-stream format, so
                                            // the page sees no event.
                                            if (batches.empty()) return sink.write(": idle\n\n", 8);
                                            for (const auto& batch : batches) {
                                              // The blank line ends the event. A batch must hold
                                              // no line break, because that would cut its data
                                              // field short.
                                              const std::string event = "data: " + *batch + "\n\n";
                                              if (!sink.write(event.data(), event.size()))
                                                return false;
                                            }
                                            return true;
                                          });
  });
}

}  // namespace

int run_scope(Arguments& args) {
  if (args.flag("--help") || args.flag("-h")) {
    std::fputs(kHelp, stdout);
    std::fputs(kLinkOptionsHelp, stdout);
    return kExitOk;
  }
  ScopeOptions options;
  read_link_options(args, options.link);
  // Faults in the options gather in args and are reported together by the check of args.ok()
  // below, before anything is opened.
  if (auto http = args.text("--http")) parse_http_address(*http, options, args);
  if (auto folder = args.text("--record-dir")) options.settings.record_folder = *folder;
  if (auto points = args.whole_number("--max-points", 1000000)) {
    // The value is stored below even when it is too small, which has no effect because args.ok()
    // then ends the command.
    if (*points < 10) args.fail("--max-points: at least 10");
    options.settings.max_points_per_second = static_cast<double>(*points);
  }
  if (auto web = args.text("--web-dir")) options.web_dir = *web;
  args.positionals(0, 0, "no arguments");
  if (!args.ok()) return usage_error(kCommand, args.error());

  // Reads every file once, only to learn now that it is there; otherwise a missing one would first
  // show as an error 500 in the browser.
  for (const PageFile& page : kPageFiles) {
    std::string content;
    const std::string path = options.web_dir + "/" + page.file;
    if (!read_file(path, content))
      return report(kCommand, kExitBadInput,
                    "cannot read the page's file " + path +
                        " (the charting library comes from 'npm ci' in host/jointctl/web; "
                        "scripts/test and scripts/demo run it)");
  }
  // Tested before the board is opened, so a missing or read-only folder does not first show when
  // somebody starts a recording.
  if (access(options.settings.record_folder.c_str(), W_OK) != 0)
    return report(kCommand, kExitBadInput,
                  "--record-dir: cannot write into '" + options.settings.record_folder + "'");

  int code = kExitOk;
  auto link = open_link(kCommand, options.link, code);
  if (!link) return code;

  const auto start = std::chrono::steady_clock::now();
  // Declared before the server, so it is destroyed after it; the route handlers refer to it.
  ScopeHub hub(options.link.board, options.settings);
  httplib::Server server;
  // Each open page holds one thread for its event stream.
  server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  server.set_payload_max_length(4096);
  // An idle connection gives its pool thread back after 2 seconds, which leaves threads for event
  // streams and commands.
  server.set_keep_alive_timeout(2);
  int bound_port = options.http_port;
  // With port 0 the system picks a port and the call returns it, or a negative number on failure.
  // The other branch maps its failure to -1 too, so one test below serves both.
  if (bound_port == 0) {
    bound_port = server.bind_to_any_port(options.http_host);
  } else if (!server.bind_to_port(options.http_host, bound_port)) {
    bound_port = -1;
  }
  if (bound_port < 0)
    return report(kCommand, kExitPort,
                  "cannot serve on " + options.http_host + ":" + std::to_string(options.http_port) +
                      " (address in use, or not an address of this machine)");
  add_routes(server, hub, options, bound_port, start);

  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  // Until here Ctrl-C ends the process in the default way; from here it only sets the flag, and
  // the loop has to run its course.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  // listen_after_bind blocks until server.stop(), so it needs a thread of its own. The port is
  // already bound, so the address printed below is the real one.
  std::thread web([&server] { server.listen_after_bind(); });
  const std::string shown_host = options.http_host.find(':') != std::string::npos
                                     ? "[" + options.http_host + "]"
                                     : options.http_host;
  std::printf("jointctl scope: http://%s:%d/  (board %s on %s; Ctrl-C stops)\n", shown_host.c_str(),
              bound_port, options.link.board.name, options.link.port.c_str());
  // A program that reads this output through a pipe would otherwise not see the address, which it
  // needs when port 0 was asked for.
  std::fflush(stdout);
  if (!is_loopback(options.http_host))
    report(kCommand, kExitOk,
           "note: serving on " + options.http_host +
               ", not only on this machine: anyone who reaches it can command the board");

  TelemetryReader reader(*link, options.link.board);
  bool link_ok = true;
  std::string error;
  // Keeps running after the link is lost, so the page can still show its state and serve
  // recordings; only the signal flag ends it.
  while (!g_stop) {
    if (link_ok) {
      TimedFrame frame;
      // The short wait lets tick run and a stop be noticed also when the board sends nothing. A
      // timeout is no error here and simply falls through to tick.
      const auto status = reader.next(frame, 10, error);
      if (status == TelemetryReader::Status::kFrame)
        hub.on_frame(frame, reader.counts(), seconds_since(start));
      // The reader is not called again after this. The exit code is kept until the user stops the
      // command.
      if (status == TelemetryReader::Status::kLinkFailed) {
        hub.on_link_lost(error);
        code = report(kCommand, kExitPort, "link lost: " + error + " (the page stays up)");
        link_ok = false;
      }
    } else {
      // Stands in for the wait in reader.next; without it the loop would spin on one core.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Called on every pass, also with the link down, because the hub is told the time here.
    // Commands returned after the loss are dropped.
    for (const auto& command : hub.tick(seconds_since(start))) {
      if (!link_ok) break;
      const auto bytes = jointlink::encode_packet(command);
      if (!link->write_all(bytes, error)) {
        hub.on_link_lost(error);
        code = report(kCommand, kExitPort, "link lost: " + error + " (the page stays up)");
        link_ok = false;
      }
    }
  }
  // The order matters: the event streams see shutting_down() and let go of their threads, then the
  // server stops, then the thread is joined. Destroying a std::thread that was not joined would
  // end the program through std::terminate.
  hub.shut_down();
  server.stop();
  web.join();
  return code;
}

}  // namespace jointctl
