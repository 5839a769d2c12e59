#include "platform/linux/gtk/page_bridge.h"

#include <atomic>
#include <memory>

#include "platform/linux/base/main_thread.h"
#include "platform/linux/gtk/asset_scheme.h"
#include "platform/linux/gtk/gtk_texts.h"

namespace kivo::linux_desktop {

namespace {

constexpr char kHandler[] = "kivo";

// The name and the payload travel as arguments of the function, so nothing needs escaping.
constexpr char kDispatchEvent[] =
    "window.dispatchEvent(new CustomEvent('kivo:' + name, {detail: JSON.parse(payload)}));";

// A command's reply channel, answered at most once and only on the main thread. WebKit objects
// must not be released off the main thread either, so the last reference hands the release to
// the main loop.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::atomic<bool> answered{false};

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}

  void answer(const Json& message) {
    if (answered.exchange(true)) return;
    const std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    JSCValue* value = jsc_value_new_from_json(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  ~PendingReply() {
    // A command dropped without an answer would leave the page's promise pending forever.
    if (!answered) webkit_script_message_reply_return_error_message(reply, kNoAnswerText);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

struct Bridge {
  WebKitWebView* view;  // not owned: the bridge lives as long as the view's content manager
  CommandSink sink;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  if (!is_asset_uri(webkit_web_view_get_uri(bridge->view))) {
    webkit_script_message_reply_return_error_message(reply, "refused");
    return TRUE;
  }

  std::string name;
  Json args = Json::object();
  if (gchar* text = jsc_value_to_json(value, 0)) {
    const Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    g_free(text);
    if (message.is_object()) {
      if (auto it = message.find("cmd"); it != message.end() && it->is_string()) name = it->get<std::string>();
      if (auto it = message.find("args"); it != message.end()) args = *it;
    }
  }

  std::shared_ptr<PendingReply> pending(new PendingReply(reply, jsc_value_get_context(value)), [](PendingReply* p) {
    if (on_main_thread()) delete p;
    else post_to_main([p] { delete p; });
  });
  Reply answer = [pending](Answer result) {
    Json message = Json::object();
    if (result) message["ok"] = std::move(*result);
    else message["err"] = std::move(result.error().user);  // the detail is for developers, never for the page
    if (on_main_thread()) pending->answer(message);
    else post_to_main([pending, message] { pending->answer(message); });
  };
  bridge->sink(name, args, std::move(answer));
  return TRUE;
}

}  // namespace

void install_bridge(WebKitWebView* view, CommandSink sink) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  auto* bridge = new Bridge{view, std::move(sink)};
  g_object_set_data_full(G_OBJECT(content), "kivo-bridge", bridge, [](gpointer p) { delete static_cast<Bridge*>(p); });
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::kivo", G_CALLBACK(on_script_message), bridge);
}

void dispatch_page_event(WebKitWebView* view, std::string_view event, const std::string& payload) {
  if (!is_asset_uri(webkit_web_view_get_uri(view))) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_take_string(g_strndup(event.data(), event.size())));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  webkit_web_view_call_async_javascript_function(view, kDispatchEvent, -1, g_variant_builder_end(&args), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

}  // namespace kivo::linux_desktop
