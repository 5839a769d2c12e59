#include "platform/linux/gtk/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <chrono>

#include "platform/linux/base/main_thread.h"

namespace kivo::linux_desktop {

namespace {

// How long a worker waits for the main thread, and for another application to hand over the
// clipboard's text. An application that takes longer counts as an empty clipboard.
constexpr auto kMainThreadLimit = std::chrono::seconds(3);

struct Offer {
  std::string text;
  std::shared_ptr<ServedReads> reads;
};

// The target ids GTK hands back to the offer's callback.
enum Target : guint { kText = 0, kHint = 1 };

std::optional<std::string> read_selection(GdkAtom selection) {
  using Result = std::optional<std::string>;
  return wait_on_main<Result>(
      [selection](std::function<void(Result)> done) {
        auto* callback = new std::function<void(Result)>(std::move(done));
        gtk_clipboard_request_text(
            gtk_clipboard_get(selection),
            [](GtkClipboard*, const gchar* text, gpointer p) {
              auto* cb = static_cast<std::function<void(Result)>*>(p);
              (*cb)(text ? Result(text) : std::nullopt);
              delete cb;
            },
            callback);
      },
      std::nullopt, kMainThreadLimit);
}

}  // namespace

bool GtkClipboardService::write_text(std::string_view text) { return offer(text, false); }

bool GtkClipboardService::write_transient_text(std::string_view text) { return offer(text, true); }

bool GtkClipboardService::offer(std::string_view text, bool transient) {
  return wait_on_main<bool>(
      [text = std::string(text), reads = reads_, transient](std::function<void(bool)> done) {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        GtkTargetList* list = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_text_targets(list, kText);
        if (transient) gtk_target_list_add(list, gdk_atom_intern_static_string(kTransientHint.data()), 0, kHint);
        gint n = 0;
        GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
        gtk_target_list_unref(list);
        // One text, offered in every text format; kept until another owner takes over.
        auto* offer = new Offer{text, reads};
        const gboolean owned = gtk_clipboard_set_with_data(
            clipboard, targets, n,
            [](GtkClipboard*, GtkSelectionData* data, guint target, gpointer p) {
              if (target == kHint) {
                // Asked by a clipboard manager deciding whether to keep the text: no paste.
                gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                                       reinterpret_cast<const guchar*>(kTransientHintValue.data()),
                                       static_cast<gint>(kTransientHintValue.size()));
                return;
              }
              const auto* o = static_cast<Offer*>(p);
              gtk_selection_data_set_text(data, o->text.c_str(), static_cast<gint>(o->text.size()));
              o->reads->count();  // an application pastes it
            },
            [](GtkClipboard*, gpointer p) { delete static_cast<Offer*>(p); }, offer);
        if (!owned) delete offer;
        gtk_target_table_free(targets, n);
        done(owned);
      },
      false, kMainThreadLimit);
}

std::optional<std::string> GtkClipboardService::read_text() { return read_selection(GDK_SELECTION_CLIPBOARD); }

std::optional<std::string> GtkClipboardService::read_selected_text() { return read_selection(GDK_SELECTION_PRIMARY); }

}  // namespace kivo::linux_desktop
