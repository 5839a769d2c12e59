#include "api/server.h"

#include <algorithm>
#include <initializer_list>
#include <limits>

#include "api/json_strict.h"
#include "api/server_texts.h"

namespace kivo::api {

namespace {

// The `replace` handler turns invalid UTF-8 into U+FFFD; with the default handler `dump` would
// throw on such text. The indent of -1 keeps the result on one line.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The span borrows the memory of `text`, so the text must outlive every use of the span, such as a
// request being sent.
std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

bool success(long status) { return status >= 200 && status <= 299; }

// Gives null for a value that is not an object as well as for a missing key, so a discarded parse
// result can be passed in unchecked. The pointer leads into `object` and is good only while that
// lives unchanged.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A text or null member: nothing when missing or null, an error (false) when of another type.
bool optional_text_member(const Json& object, const char* key, std::optional<std::string>& out) {
  const Json* v = member(object, key);
  if (!v || v->is_null()) {
    out.reset();
    return true;
  }
  // `out` keeps its earlier value here; callers must look at the result before using it.
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

// "POST /x answered 200", and why the body is missing when it could not be read whole.
std::string answered(std::string_view request, const HttpResponse& response) {
  std::string text = std::string(request) + " answered " + std::to_string(response.status);
  if (response.shortfall == HttpResponse::Shortfall::too_large) text += " with a body longer than allowed, left unread";
  else if (response.shortfall == HttpResponse::Shortfall::cut) text += " but its body was cut off";
  return text;
}

// What a developer learns of an answer that was not the expected one: the request, the status and
// how long the body was, never a word of it. Every request whose failed answer is told of here
// carried a secret (the password, the token), and a server that echoes its request may send it
// back in any form: escaped for JSON or HTML, percent-encoded, cut, changed in case. No search
// for those forms is ever complete, so the whole body stays out of the logs.
std::string answer_detail(std::string_view request, const HttpResponse& response) {
  std::string detail = answered(request, response);
  if (!response.body.empty())
    detail +=
        ", its body of " + std::to_string(response.body.size()) + " bytes not logged: the request carried a secret";
  return detail;
}

// The user's sentence for a failed answer, but not the server's own text when that repeats the
// request's secret: a page shows the sentence and the event log keeps it. Read from JSON, the text
// holds the secret as it was sent, whatever escapes the answer used.
std::string failure_text(const HttpResponse& response, std::string_view secret) {
  const auto status = static_cast<uint16_t>(response.status);
  std::string text = server_error_text(status, response.body);
  if (!secret.empty() && text.contains(secret)) return server_error_text(status, {});
  return text;
}

// `id`, `mode`, `output` and `createdAt` must be present with the right type. `title` and `app`
// may be missing or null, but a number there, for example, refuses the element. Unknown members
// are ignored.
std::optional<RemoteDictation> read_remote(const Json& e) {
  if (!e.is_object()) return std::nullopt;
  RemoteDictation d;
  const Json* id = member(e, "id");
  auto id_value = id ? as_int64(*id) : std::nullopt;
  auto mode = text_member(e, "mode");
  auto output = text_member(e, "output");
  auto created = text_member(e, "createdAt");
  if (!id_value || !mode || !output || !created) return std::nullopt;
  if (!optional_text_member(e, "title", d.title) || !optional_text_member(e, "app", d.app)) return std::nullopt;
  d.id = *id_value;
  d.mode = std::move(*mode);
  d.output = std::move(*output);
  d.createdAt = std::move(*created);
  return d;
}

}  // namespace

std::string server_error_text(uint16_t status, std::string_view body) {
  const Json value = parse_json(body).value_or(Json());
  if (value.is_object()) {
    if (const Json* error = member(value, "error")) {
      if (error->is_string()) return error->get<std::string>();
      // An `error` that is not a text hides any `message`.
    } else if (auto message = text_member(value, "message")) {
      return *message;
    }
  }
  if (status == 401) return kSessionExpiredText;
  return server_error_status_text(status);
}

bool sendable_token(std::string_view token) {
  return !token.empty() && token.size() <= kMaxTokenBytes &&
         std::ranges::all_of(token, [](unsigned char c) { return c >= 0x21 && c <= 0x7e; });
}

std::optional<SignIn> parse_sign_in(std::string_view text) {
  const Json value = parse_json(text).value_or(Json());
  auto token = text_member(value, "token");
  if (!token || (!token->empty() && !sendable_token(*token))) return std::nullopt;
  const Json* user = member(value, "user");
  auto name = user ? text_member(*user, "name") : std::nullopt;
  return SignIn{std::move(*token), name.value_or("")};
}

// Takes either an object with the five named members or an array of exactly five values in the
// order id, transcript, mode, title, output. Both forms end in the same type checks.
std::optional<Dictation> parse_dictation(std::string_view text) {
  // Only the outermost object has an empty path, so a key repeated in a deeper object does not
  // refuse the answer.
  const auto value = parse_records(text, [](const auto& path) { return path.empty(); });
  if (!value) return std::nullopt;
  // These pointers lead into `value`; the texts are copied out in the last statement, while it is
  // still alive.
  const Json* id;
  const Json *transcript, *mode, *title, *output;
  if (value->is_array()) {
    // The exact size also makes the fixed indexes below valid.
    if (value->size() != 5) return std::nullopt;
    id = &(*value)[0], transcript = &(*value)[1], mode = &(*value)[2], title = &(*value)[3], output = &(*value)[4];
  } else if (value->is_object()) {
    id = member(*value, "id"), transcript = member(*value, "transcript"), mode = member(*value, "mode");
    title = member(*value, "title"), output = member(*value, "output");
    // Presence is checked before the pointers are dereferenced further down. A null member passes
    // here but fails the type checks, so `title` cannot be null as it can in a list element.
    if (!id || !transcript || !mode || !title || !output) return std::nullopt;
  } else {
    return std::nullopt;
  }
  const auto id_value = as_int64(*id);
  if (!id_value) return std::nullopt;
  for (const Json* t : {transcript, mode, title, output})
    if (!t->is_string()) return std::nullopt;
  return Dictation{*id_value, transcript->get<std::string>(), mode->get<std::string>(), title->get<std::string>(),
                   output->get<std::string>()};
}

std::optional<std::vector<RemoteDictation>> parse_remote_dictations(std::string_view text) {
  // In {"dictations":[{…}]} the outer object has the empty path and each element the path
  // "dictations", "[]". Those are the objects checked for repeated keys; objects nested inside an
  // element are not.
  const auto value = parse_records(text, [](const std::vector<std::string>& path) {
    return path.empty() || (path.size() == 2 && path[0] == "dictations" && path[1] == "[]");
  });
  if (!value) return std::nullopt;
  const Json* list = member(*value, "dictations");
  // An empty array passes and gives an empty vector, which callers can tell from a failure.
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<RemoteDictation> out;
  out.reserve(list->size());
  for (const Json& e : *list) {
    auto d = read_remote(e);
    if (!d) return std::nullopt;  // one bad element discards the whole list
    out.push_back(std::move(*d));
  }
  return out;
}

std::string dictation_context_header(const std::optional<std::string>& app,
                                     const std::optional<std::string>& selection) {
  // An absent value becomes the JSON word null, while an empty text stays "". Present texts go
  // through `compact`, which adds the quotes and escapes, so joining the pieces by hand still
  // gives valid JSON.
  auto value = [](const std::optional<std::string>& v) { return v ? compact(Json(*v)) : std::string("null"); };
  return base64url("{\"app\":" + value(app) + ",\"selection\":" + value(selection) + "}");
}

int64_t created_at_to_ms(std::string_view text) {
  int64_t fields[6];
  int found = 0;
  // No increment in the header: either the skip of a non-digit or the digit loop moves `i`. In
  // "2024-01-02T03:04:05.678Z" the scan stops after 05, so the fraction is never read.
  for (std::size_t i = 0; i < text.size() && found < 6;) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    int64_t n = 0;
    bool fits = true;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      // Tested before multiplying, since signed overflow is undefined. After a failure the rest of
      // the run is still consumed, but `n` no longer changes.
      if (n > (std::numeric_limits<int64_t>::max() - (text[i] - '0')) / 10) fits = false;
      if (fits) n = n * 10 + (text[i] - '0');
    }
    if (!fits) return 0;  // a run no 64-bit number can hold is no date
    fields[found++] = n;
  }
  if (found < 6) return 0;

  // Days from 1970-01-01 on the proleptic Gregorian calendar (valid for any year; months and
  // days out of range simply roll over). Wide arithmetic: absurd values must not overflow.
  using Wide = __int128;
  Wide y = fields[0];
  const Wide m = fields[1], d = fields[2];
  // Years are counted from March, so January and February belong to the year before and the leap
  // day comes last.
  y -= m <= 2;
  // Division in C++ rounds toward zero; the shift by 399 makes it round down, so year -1 (January
  // of year 0) falls in era -1 and `yoe` stays within 0 to 399.
  const Wide era = (y >= 0 ? y : y - 399) / 400;
  const Wide yoe = y - era * 400;
  const Wide doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const Wide doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 1970-01-01, `era` is 4, `yoe` 369, `doy` 306 and `doe` 135080, so 584388 + 135080 - 719468
  // gives 0.
  const Wide days = era * 146097 + doe - 719468;
  const Wide ms = (days * 86400 + Wide(fields[3]) * 3600 + Wide(fields[4]) * 60 + fields[5]) * 1000;
  // The range is checked while the value is still wide; narrowing first would hide an overflow.
  // The 0 returned is also the valid result for the epoch itself.
  if (ms > std::numeric_limits<int64_t>::max() || ms < std::numeric_limits<int64_t>::min()) return 0;
  return static_cast<int64_t>(ms);
}

namespace {

HttpOptions bounded(HttpOptions options) {
  // An unset limit becomes `kMaxAnswerBytes`, and a larger one is brought down to it.
  options.max_body = std::min(options.max_body.value_or(kMaxAnswerBytes), kMaxAnswerBytes);
  if (!options.connections) options.connections = std::make_shared<ConnectionCache>();
  return options;
}

}  // namespace

// Paths starting with "/" are appended to `base_url`, so it should come without a trailing slash.
// It is also sent unchanged as the `Origin` header.
ServerClient::ServerClient(std::string base_url, HttpOptions options)
    : base_url_(std::move(base_url)), http_(bounded(std::move(options))) {}

void ServerClient::warm_up() const { http_.warm_up(base_url_ + "/"); }

ConnectionCache::Counts ServerClient::connection_counts() const { return http_.connection_counts(); }

std::expected<SignIn, Failure> ServerClient::sign_in(std::string_view email, std::string_view password) const {
  const std::string body = compact(Json{{"email", email}, {"password", password}});
  HttpRequest request;
  request.method = "POST";
  request.url = base_url_ + "/api/auth/sign-in/email";
  request.headers = {{"Origin", base_url_}, {"Content-Type", "application/json"}};
  request.body = bytes_of(body);
  constexpr std::string_view kRequest = "POST /api/auth/sign-in/email";
  const auto response = http_.send(request);
  if (!response)
    return std::unexpected(Failure{kUnreachableSignInText, std::string(kRequest) + ": " + response.error()});
  if (response->status == 401) return std::unexpected(Failure{kBadCredentialsText, answer_detail(kRequest, *response)});
  if (!success(response->status))
    return std::unexpected(Failure{failure_text(*response, password), answer_detail(kRequest, *response)});

  auto signed_in = parse_sign_in(response->body);
  // Not a word of this body: whatever shape it has, it may hold the new token.
  if (!signed_in)
    return std::unexpected(
        Failure{kUnreadableText, answered(kRequest, *response) + " without a `token` text a header can carry"});
  return *signed_in;
}

void ServerClient::sign_out(std::string_view token) const {
  if (!sendable_token(token)) return;
  static constexpr std::string_view body = "{}";
  HttpRequest request;
  request.method = "POST";
  request.url = base_url_ + "/api/auth/sign-out";
  request.headers = {
      {"Origin", base_url_}, {"Authorization", "Bearer " + std::string(token)}, {"Content-Type", "application/json"}};
  request.body = bytes_of(body);
  (void)http_.send(request);  // the account is forgotten locally whatever the server says
}

std::optional<std::vector<RemoteDictation>> ServerClient::dictations(std::string_view token, std::string_view q,
                                                                     int limit) const {
  if (!sendable_token(token)) return std::nullopt;
  HttpRequest request;
  request.url =
      base_url_ + "/api/m/dictations?" + form_encode({{"q", std::string(q)}, {"limit", std::to_string(limit)}});
  request.headers = {{"Authorization", "Bearer " + std::string(token)}};
  const auto response = http_.send(request);
  if (!response || !success(response->status)) return std::nullopt;
  auto list = parse_remote_dictations(response->body);
  // What the server sends beyond the count asked for never reaches the merge.
  const auto wanted = static_cast<std::size_t>(std::max(limit, 0));
  if (list && list->size() > wanted) list->resize(wanted);
  return list;
}

std::expected<Dictation, Failure> ServerClient::request_dictation(const std::optional<std::string>& token,
                                                                  std::span<const std::byte> wav,
                                                                  std::string_view media_type,
                                                                  const std::optional<std::string>& app,
                                                                  const std::optional<std::string>& selection) const {
  return request_dictation(token, wav, media_type, dictation_context_header(app, selection));
}

std::expected<Dictation, Failure> ServerClient::request_dictation(const std::optional<std::string>& token,
                                                                  std::span<const std::byte> wav,
                                                                  std::string_view media_type,
                                                                  const std::string& context_header,
                                                                  std::function<void()> on_started) const {
  if (!token || token->empty()) return std::unexpected(Failure{kSignInFirstText, "no session token is stored"});
  if (!sendable_token(*token))
    return std::unexpected(Failure{kSignInFirstText, "the stored session token cannot go in a header: not sent"});
  HttpRequest request;
  request.method = "POST";
  request.url = base_url_ + "/api/m/dictate";
  request.headers = {{"Authorization", "Bearer " + *token},
                     {"Content-Type", std::string(media_type)},
                     {"X-Dictation", context_header}};
  request.body = wav;
  request.on_body_started = std::move(on_started);
  constexpr std::string_view kRequest = "POST /api/m/dictate";
  const auto response = http_.send(request);
  if (!response) return std::unexpected(Failure{kUnreachableText, std::string(kRequest) + ": " + response.error()});
  if (!success(response->status))
    return std::unexpected(Failure{failure_text(*response, *token), answer_detail(kRequest, *response),
                                   static_cast<int>(response->status)});
  auto dictation = parse_dictation(response->body);
  if (!dictation) return std::unexpected(Failure{kUnreadableText, answer_detail(kRequest, *response)});
  return *dictation;
}

}  // namespace kivo::api
