// What a press costs before the microphone opens: finding the application in front among the
// installed applications' desktop entries. On a full desktop there are a few hundred of them;
// this makes 300 in a private folder (with the system's own beside them) and compares the lookup
// against the same lookup reading every entry again, as each press did when nothing was kept.
//
//   build/bench/kivo_front_app_bench
#include <benchmark/benchmark.h>
#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/base/desktop_entries.h"

namespace {

constexpr int kEntries = 300;
// A class no entry declares: every lookup goes through all of them, as for most windows.
constexpr const char* kClass = "Nowhere-declared";

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

// The lookup reading every desktop entry again.
std::string read_every_entry(const std::string& wm_class) {
  std::string name = wm_class;
  GList* apps = g_app_info_get_all();
  const std::string klass = lower(wm_class);
  for (GList* l = apps; l; l = l->next) {
    if (!G_IS_DESKTOP_APP_INFO(l->data)) continue;
    auto* info = G_DESKTOP_APP_INFO(l->data);
    const char* startup = g_desktop_app_info_get_startup_wm_class(info);
    const char* id = g_app_info_get_id(G_APP_INFO(info));
    (void)g_desktop_app_info_get_categories(info);
    if ((startup && lower(startup) == klass) || (id && lower(id) == klass + ".desktop")) {
      name = g_app_info_get_name(G_APP_INFO(info));
      break;
    }
  }
  g_list_free_full(apps, g_object_unref);
  return name;
}

void BM_ReadingEveryEntry(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(read_every_entry(kClass));
}
BENCHMARK(BM_ReadingEveryEntry)->Unit(benchmark::kMicrosecond);

void BM_KeptEntries(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kivo::linux_desktop::application_for(kClass, "nowhere"));
}
BENCHMARK(BM_KeptEntries)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  char folder[] = "/tmp/kivo-front-app-bench.XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::filesystem::path home = folder;
  std::filesystem::create_directories(home / "applications");
  for (int i = 0; i < kEntries; ++i) {
    std::ofstream(home / "applications" / ("app" + std::to_string(i) + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=Application " << i << "\nName[fr]=Programme " << i
        << "\nExec=true\nStartupWMClass=App" << i << "\nCategories=Utility;\n";
  }
  g_setenv("XDG_DATA_HOME", folder, TRUE);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(home);
  return 0;
}
