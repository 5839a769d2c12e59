#include "platform/linux/base/desktop_entries.h"

#include <gio/gdesktopappinfo.h>

#include <set>
#include <string_view>
#include <vector>

namespace kivo::linux_desktop {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

// Window classes of terminal emulators, lower-cased, for those run without a desktop entry that
// says so (or whose entry does not declare the class).
const std::set<std::string, std::less<>> kKnownTerminals = {
    "alacritty",
    "foot",
    "footclient",
    "gnome-terminal",
    "gnome-terminal-server",
    "guake",
    "kgx",
    "kitty",
    "konsole",
    "lxterminal",
    "mate-terminal",
    "org.gnome.console",
    "qterminal",
    "roxterm",
    "rxvt",
    "sakura",
    "st",
    "st-256color",
    "terminator",
    "terminology",
    "tilda",
    "tilix",
    "urxvt",
    "uxterm",
    "wezterm",
    "org.wezfurlong.wezterm",
    "x-terminal-emulator",
    "xfce4-terminal",
    "xterm",
    "yakuake",
    "ghostty",
    "com.mitchellh.ghostty",
};

// What a desktop entry tells about the windows of its application.
struct DesktopEntry {
  std::string id;                // the file's name without ".desktop", lower-cased
  std::string startup_wm_class;  // lower-cased; empty when not declared
  std::string name;              // localised
  bool terminal = false;         // its categories name TerminalEmulator
};

// The installed applications' desktop entries, read again only once GIO reports a change among
// them (it watches the applications folders). Main thread.
class DesktopEntries {
 public:
  const std::vector<DesktopEntry>& entries() {
    if (stale_) read();
    return entries_;
  }

 private:
  void read() {
    if (!monitor_) {
      monitor_ = g_app_info_monitor_get();
      g_signal_connect(monitor_, "changed", G_CALLBACK(+[](GAppInfoMonitor*, gpointer self) {
                         static_cast<DesktopEntries*>(self)->stale_ = true;
                       }),
                       this);
    }
    stale_ = false;
    entries_.clear();
    GList* apps = g_app_info_get_all();
    for (GList* l = apps; l; l = l->next) {
      if (!G_IS_DESKTOP_APP_INFO(l->data)) continue;
      auto* info = G_DESKTOP_APP_INFO(l->data);
      DesktopEntry e;
      const char* id = g_app_info_get_id(G_APP_INFO(info));
      e.id = lower(id ? id : "");
      if (e.id.ends_with(".desktop")) e.id.resize(e.id.size() - 8);
      const char* startup = g_desktop_app_info_get_startup_wm_class(info);
      e.startup_wm_class = lower(startup ? startup : "");
      e.name = g_app_info_get_name(G_APP_INFO(info));
      const char* categories = g_desktop_app_info_get_categories(info);
      if (categories) {
        gchar** names = g_strsplit(categories, ";", -1);
        for (gchar** n = names; *n; ++n) e.terminal = e.terminal || std::string_view(*n) == "TerminalEmulator";
        g_strfreev(names);
      }
      entries_.push_back(std::move(e));
    }
    g_list_free_full(apps, g_object_unref);
  }

  GAppInfoMonitor* monitor_ = nullptr;  // GIO's, for the process's life
  bool stale_ = true;
  std::vector<DesktopEntry> entries_;
};

const std::vector<DesktopEntry>& desktop_entries() {
  static DesktopEntries index;
  return index.entries();
}

}  // namespace

FrontApplication application_for(const std::string& wm_class, const std::string& wm_instance) {
  const std::string klass = lower(wm_class), instance = lower(wm_instance);
  FrontApplication app{wm_class, kKnownTerminals.contains(klass) || kKnownTerminals.contains(instance)};
  for (const DesktopEntry& e : desktop_entries()) {
    const bool match = (!e.startup_wm_class.empty() && e.startup_wm_class == klass) || e.id == klass ||
                       e.id == instance || (!klass.empty() && e.id.ends_with("." + klass));
    if (match) {
      app.name = e.name;
      app.terminal = app.terminal || e.terminal;
      break;
    }
  }
  return app;
}

void read_desktop_entries_when_idle() {
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer) -> gboolean {
        (void)desktop_entries();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

}  // namespace kivo::linux_desktop
