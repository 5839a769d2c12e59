#include "platform/linux/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <memory>

#include "platform/linux/main_thread.h"

namespace kivo::linux_desktop {

namespace {

// How long a worker waits for the main thread, and for another application to hand over the
// clipboard's text. An application that takes longer counts as an empty clipboard.
constexpr auto kMainThreadLimit = std::chrono::seconds(3);

// Runs `job` on the main thread and waits for its result; on the main thread itself, runs it.
template <typename T>
T on_main(std::function<void(std::function<void(T)>)> job, T fallback) {
  if (on_main_thread()) {
    std::optional<T> result;
    job([&](T v) { result = std::move(v); });
    // Asynchronous GTK answers arrive through the main loop: turn it until they do.
    const auto end = std::chrono::steady_clock::now() + kMainThreadLimit;
    while (!result && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
    return result.value_or(fallback);
  }
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  post_to_main([job = std::move(job), promise] {
    auto answered = std::make_shared<bool>(false);
    job([promise, answered](T v) {
      if (*answered) return;
      *answered = true;
      promise->set_value(std::move(v));
    });
  });
  if (future.wait_for(kMainThreadLimit) != std::future_status::ready) return fallback;
  return future.get();
}

struct Offer {
  std::string text;
};

}  // namespace

bool GtkClipboardService::write_text(std::string_view text) {
  return on_main<bool>(
      [text = std::string(text)](std::function<void(bool)> done) {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        GtkTargetList* list = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_text_targets(list, 0);
        gint n = 0;
        GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
        gtk_target_list_unref(list);
        // One text, offered in every text format; kept until another owner takes over.
        auto* offer = new Offer{text};
        const gboolean owned = gtk_clipboard_set_with_data(
            clipboard, targets, n,
            [](GtkClipboard*, GtkSelectionData* data, guint, gpointer p) {
              const auto* o = static_cast<Offer*>(p);
              gtk_selection_data_set_text(data, o->text.c_str(), static_cast<gint>(o->text.size()));
            },
            [](GtkClipboard*, gpointer p) { delete static_cast<Offer*>(p); }, offer);
        if (!owned) delete offer;
        gtk_target_table_free(targets, n);
        done(owned);
      },
      false);
}

std::optional<std::string> GtkClipboardService::read_text() {
  using Result = std::optional<std::string>;
  return on_main<Result>(
      [](std::function<void(Result)> done) {
        auto* callback = new std::function<void(Result)>(std::move(done));
        gtk_clipboard_request_text(
            gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
            [](GtkClipboard*, const gchar* text, gpointer p) {
              auto* cb = static_cast<std::function<void(Result)>*>(p);
              (*cb)(text ? Result(text) : std::nullopt);
              delete cb;
            },
            callback);
      },
      std::nullopt);
}

}  // namespace kivo::linux_desktop
