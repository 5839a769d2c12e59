// The routes that drive a running server from outside (scripts, the demo): steering, release,
// publishing, the dictated text, the recorded requests. None of them is recorded.
#include "state.h"

namespace kivo::devserver {

void DevServer::State::control_routes(httplib::Server& s) {
  // Steering for scripts that drive a running server from outside.
  s.Post("/__control/steer", [this](const httplib::Request& req, httplib::Response& res) {
    const Json b = Json::parse(req.body, nullptr, false);
    if (!b.is_object() || !b.contains("path")) {
      res.status = 400;
      return;
    }
    Steer st;
    if (b.contains("status")) st.status = b["status"].get<int>();
    if (b.contains("body")) st.body = b["body"].get<std::string>();
    st.delay = std::chrono::milliseconds(b.value("delay_ms", 0));
    st.hang = b.value("hang", false);
    st.held = b.value("held", false);
    st.cut_short = b.value("cut_short", false);
    st.times = b.value("times", 1);
    st.chunked = b.value("chunked", false);
    std::lock_guard lock(mutex);
    steering[b["path"].get<std::string>()] = st;
    res.set_content("{}", "application/json");
  });
  s.Post("/__control/release", [this](const httplib::Request&, httplib::Response& res) {
    release_held();
    res.set_content("{}", "application/json");
  });
  // The request's body, served at ?path= (under /desktop/) with the request's content type.
  s.Post("/__control/publish", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string path = req.get_param_value("path");
    if (!path.starts_with("/desktop/")) {
      res.status = 400;
      return;
    }
    std::lock_guard lock(mutex);
    published[path] = {req.body, req.get_header_value("Content-Type")};
    res.set_content("{}", "application/json");
  });
  s.Post("/__control/dictate-text", [this](const httplib::Request& req, httplib::Response& res) {
    const Json b = Json::parse(req.body, nullptr, false);
    std::lock_guard lock(mutex);
    if (b.is_object() && b.contains("text") && b["text"].is_string()) dictate_text = b["text"].get<std::string>();
    else dictate_text.reset();
    res.set_content("{}", "application/json");
  });
  s.Get("/__control/requests", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    Json out = Json::array();
    for (const auto& r : log) {
      Json headers = Json::object();
      for (const auto& [k, v] : r.headers) headers[k] = v;
      out.push_back(Json{{"method", r.method},
                         {"path", r.path},
                         {"query", r.query},
                         {"headers", headers},
                         {"bodyBytes", r.body.size()}});
    }
    res.set_content(out.dump(), "application/json");
  });
}

}  // namespace kivo::devserver
