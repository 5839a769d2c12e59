// The page side of the seam in a real WebKitGTK view: the compiled-in assets on the kivo scheme
// and the command/event bridge. Runs on a virtual display (scripts/desktop-session).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>

#include "platform/linux/gtk/asset_scheme.h"
#include "platform/linux/gtk/page_bridge.h"

namespace kivo::linux_desktop {
namespace {

using namespace std::chrono_literals;

// Turns the default main context until `done` holds, since WebKit delivers its signals and replies
// there: a plain blocking wait would never see them. `done` is tested before the clock, so a
// condition that already holds returns at once, and one met by the last turn still counts even
// when the limit has just passed.
template <typename F>
bool spin_until(F done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // FALSE keeps the iteration from blocking when no event is pending; otherwise a silent page
    // would hold the loop here and the deadline would never be looked at.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

class WebViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The backend choice counts only if made before GTK opens the display.
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display: run under scripts/desktop-session";
    // Registered once for the suite, on the default web context. The views made in SetUp name no
    // context of their own, so they share this one and its scheme.
    register_asset_scheme(webkit_web_context_get_default());
  }

  void SetUp() override {
    window = gtk_offscreen_window_new();
    // Each test has a new view with its own content manager, so no page, listener or script
    // handler carries over to the next test.
    view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", webkit_user_content_manager_new(), nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    // The fixture travels as the signal's user data, because a C callback cannot capture. WebKit
    // also reports a load as finished after an error, so `loaded` says that loading is over, not
    // that the page arrived; the checks that follow show that.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                       if (e == WEBKIT_LOAD_FINISHED) static_cast<WebViewTest*>(self)->loaded = true;
                     }),
                     this);
  }
  // The window holds the view, so destroying it takes the view down as well, while the fixture its
  // signal handler points to is still alive.
  void TearDown() override { gtk_widget_destroy(window); }

  void load(const std::string& uri) {
    // Reset before the request: a test may load several pages in the same view, and the flag left
    // by the previous one would end the wait at once.
    loaded = false;
    webkit_web_view_load_uri(view, uri.c_str());
    ASSERT_TRUE(spin_until([&] { return loaded; })) << uri;
  }

  // Runs `body` as an async function in the page; its (awaited) result as JSON text.
  std::string js(const std::string& body) {
    struct Result {
      bool done = false;
      std::string json;
    } result;
    // A length of -1 means a null-terminated body. No arguments are passed, so callers splice
    // their values into the source text. The null world is the page's own, where `body` sees the
    // page's globals and leaves its own on `window` for later calls.
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* r = static_cast<Result*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (value) {
            gchar* text = jsc_value_to_json(value, 0);
            // JavaScript's undefined has no JSON text and gives null here, so it becomes the bare
            // word undefined. A string keeps its JSON quotes, which is why expected values look
            // like "\"missing\"".
            r->json = text ? text : "undefined";
            g_free(text);
            g_object_unref(value);
          } else {
            // A script that throws gives this text instead of JSON, so the comparison in the test
            // fails with the script's own message on show.
            r->json = std::string("exception: ") + (error ? error->message : "?");
            g_clear_error(&error);
          }
          r->done = true;
        },
        &result);
    EXPECT_TRUE(spin_until([&] { return result.done; })) << body;
    return result.json;
  }

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool loaded = false;
};

TEST_F(WebViewTest, ServesExactlyTheAssetSet) {
  // The fetches below use bare paths, which resolve against this page and so go to the asset
  // scheme.
  load(asset_uri("/island.html"));
  // Needs a `path` constant declared in front of it. Each call to js() is a function of its own,
  // so declaring it again for the next asset does not clash.
  const std::string fetch = R"(
    const r = await fetch(path);
    return [r.status, r.headers.get('content-type'), (await r.arrayBuffer()).byteLength > 0];)";
  struct {
    const char* path;
    const char* expected;
  } served[] = {
      {"/index.html", R"([200,"text/html",true])"},
      {"/assets/main-CWBS5Wz6.js", R"([200,"text/javascript",true])"},
      {"/assets/main-CLBK_Xzt.css", R"([200,"text/css",true])"},
      {"/island.html", R"([200,"text/html",true])"},
      {"/assets/island-DtEfwfqm.js", R"([200,"text/javascript",true])"},
      {"/assets/island-CTr1UEJm.css", R"([200,"text/css",true])"},
      {"/assets/event-BPSJ-ewM.js", R"([200,"text/javascript",true])"},
      {"/fonts/Satoshi-Variable.woff2", R"([200,"font/woff2",true])"},
      {"/fonts/Cormorant-Variable.ttf", R"([200,"font/ttf",true])"},
  };
  for (const auto& s : served)
    EXPECT_EQ(js("const path = '" + std::string(s.path) + "';" + fetch), s.expected) << s.path;

  // Near misses: directories, a name without its hash, another letter case, a trailing slash. The
  // URL parser folds "/fonts/../index.html.br" into "/index.html.br" before the request is made,
  // so that entry asks for the ".br" name at the root.
  for (const char* path : {"/", "/nope.html", "/assets/", "/assets/main.js", "/INDEX.HTML", "/fonts/../index.html.br",
                           "/src/main.tsx", "/index.html/"}) {
    // fetch() rejects only when the request itself fails. An error status such as 404 would
    // resolve and read as 'found', so a missing asset has to fail the request.
    EXPECT_EQ(js("try { await fetch('" + std::string(path) + "'); return 'found'; } catch (e) { return 'missing'; }"),
              "\"missing\"")
        << path;
  }
}

TEST_F(WebViewTest, PagesLoadTheirScriptsStylesAndFonts) {
  struct {
    const char* page;
    // Paths in sorted order, as the script below returns them: "main-CL…" comes before "main-CW…".
    // The hashed names also stand in the asset list of the test above, so both change together.
    const char* references;
  } pages[] = {
      {"/index.html", R"(["/assets/event-BPSJ-ewM.js","/assets/main-CLBK_Xzt.css","/assets/main-CWBS5Wz6.js"])"},
      {"/island.html", R"(["/assets/event-BPSJ-ewM.js","/assets/island-CTr1UEJm.css","/assets/island-DtEfwfqm.js"])"},
  };
  for (const auto& p : pages) {
    load(asset_uri(p.page));
    EXPECT_EQ(js("return [...document.querySelectorAll('script[src], link[href]')]"
                 ".map(e => new URL(e.src || e.href).pathname).sort();"),
              p.references)
        << p.page;
    // Both fonts are served and usable by the page's stylesheet.
    EXPECT_EQ(js("return (await document.fonts.load('16px Cormorant')).length + "
                 "(await document.fonts.load('16px Satoshi')).length;"),
              "2")
        << p.page;
  }
  // The main page asks for the state and draws the sign-in screen from the answer. The load can
  // finish before the module script has run: give it a moment.
  install_bridge(view, [](const std::string& name, const Json&, Reply reply) {
    if (name == "app_state")
      reply(Json::parse(R"({"signedIn":false,"settings":{"shortcut":"Alt+Space","mode":"hold","useSelection":false,)"
                        R"("sounds":true,"autostart":false,"email":null,"name":null},"server":"","canType":true,)"
                        R"("notch":false,"version":"1.0.4","platform":"linux","tab":null,"misplaced":false})"));
    else reply(std::unexpected(Failure::user_only("?")));
  });
  // Loaded again now that the bridge is in place, because the page asks for its state as it
  // starts.
  load(asset_uri("/index.html"));
  // At most 250 turns of 20 ms, about 5 s, well inside the 20 s of js(). If the button never
  // comes, the result is undefined and the comparison fails, rather than the whole call timing
  // out.
  EXPECT_EQ(js("for (let i = 0; i < 250 && !document.querySelector('button[type=submit]'); i++)"
               "  await new Promise(r => setTimeout(r, 20));"
               "return document.querySelector('button[type=submit]')?.textContent;"),
            R"("Se connecter")");
  // The x delimiter is needed because the expected text itself contains a parenthesis followed by
  // a quote, which would end a plain raw string.
  EXPECT_EQ(js("return getComputedStyle(document.body).backgroundColor;"), R"x("rgb(11, 15, 20)")x");
}

TEST_F(WebViewTest, BridgeCarriesCommandsAndEvents) {
  std::vector<std::pair<std::string, Json>> received;
  // One command for each way of answering: a failure, a reply from another thread after the
  // handler has returned (hence the copy of `reply`), no reply at all, and the arguments sent
  // back.
  install_bridge(view, [&](const std::string& name, const Json& args, Reply reply) {
    received.emplace_back(name, args);
    if (name == "fails") reply(std::unexpected(Failure{"Ça n’a pas marché.", "curl: (7) Failed to connect"}));
    else if (name == "later") std::thread([reply] { reply(Json{{"from", "worker"}}); }).detach();
    else if (name == "dropped") return;  // never answered
    else reply(Json{{"echo", args}});
  });
  load(asset_uri("/island.html"));

  // The island page asks for its placement once its listeners are registered.
  ASSERT_TRUE(spin_until([&] { return !received.empty(); }));
  EXPECT_EQ(received[0].first, "island_ready");

  // `message` is JavaScript source, not JSON, so its keys may go unquoted. The awaited promise
  // gives an object with either "ok" or "err".
  const auto post = [&](const std::string& message) {
    return js("return await window.webkit.messageHandlers.kivo.postMessage(" + message + ");");
  };
  // An object's key order is not kept across WebKit's process boundary (it changed between runs).
  EXPECT_EQ(nlohmann::json::parse(post(R"({cmd: 'echo', args: {text: "l'été \"chaud\"\n", n: 1.5}})")),
            nlohmann::json::parse(R"({"ok":{"echo":{"text":"l'été \"chaud\"\n","n":1.5}}})"));
  // A failure reaches the page as its user's text alone: the developer's detail stays native.
  EXPECT_EQ(post("{cmd: 'fails', args: {}}"), R"({"err":"Ça n’a pas marché."})");
  EXPECT_EQ(post("{cmd: 'later', args: {}}"), R"({"ok":{"from":"worker"}})");
  // Dropping the last Reply uncalled must reject the page's promise; left pending, it would keep
  // js() waiting until its limit.
  EXPECT_EQ(js("try { await window.webkit.messageHandlers.kivo.postMessage({cmd: 'dropped'}); return 'answered'; }"
               " catch (e) { return 'rejected'; }"),
            "\"rejected\"");
  EXPECT_EQ(received.back().first, "dropped");
  EXPECT_EQ(received.back().second, Json::object()) << "missing args arrive as an empty object";

  // js() returns only once the script has run, so the listener is in place before the first event.
  // The list hangs on `window` because a local would end with this call.
  js("window.got = []; addEventListener('kivo:level', e => got.push(e.detail)); return null;");
  dispatch_page_event(view, "level", "0.25");
  dispatch_page_event(view, "level", R"({"label":"</script>'\"\u2028"})");
  dispatch_page_event(view, "other", "1");
  // The pause lets the events arrive. The list shows their order, and that "other" did not reach
  // the listener for "level".
  EXPECT_EQ(js("await new Promise(r => setTimeout(r, 50)); return got;"),
            "[0.25,{\"label\":\"</script>'\\\"\u2028\"}]");
}

// The island's drawing leans on CSS that engines differ on (calc() inside a colour, an animated
// generated text, pausing animations): check it in WebKit itself, not only in the page tests.
TEST_F(WebViewTest, IslandDrawsItsStatesAndRestsWhenIdle) {
  install_bridge(view, [](const std::string& name, const Json&, Reply reply) {
    if (name == "island_ready") reply(Json::parse(R"({"notch":false,"notchWidth":0.0})"));
    else reply(std::unexpected(Failure::user_only("?")));
  });
  load(asset_uri("/island.html"));
  // Polls inside the page for up to 5 s and gives "true" or "false" as text. The condition is
  // pasted in twice and evaluated many times, so it must be an expression without side effects;
  // `!!` turns a found element into a boolean.
  const auto until = [&](const std::string& condition) {
    return js("for (let i = 0; i < 250 && !(" + condition +
              "); i++) await new Promise(r => setTimeout(r, 20));"
              "return !!(" +
              condition + ");");
  };
  ASSERT_EQ(until("document.querySelector('.pill')"), "true");
  // `label` goes in as JSON, so a text brings its own quotes and null stays bare, while `state` is
  // quoted here.
  const auto send = [&](const char* state, const char* label) {
    dispatch_page_event(view, "island",
                        std::string(R"({"state":")") + state + R"(","label":)" + label +
                            R"(,"preview":null,"pasted":null,"sound":false,"placement":null})");
  };

  send("listening", "null");
  dispatch_page_event(view, "level", "1.0");
  ASSERT_EQ(until("document.querySelector('.pill.listening .bar:last-child')"), "true");
  // After a single level of 1.0 the last bar stands at 30px and the one before it at 5px.
  EXPECT_EQ(js("return [...document.querySelectorAll('.bar')].map(b => b.style.height).slice(-2);"),
            R"(["5px","30px"])");
  // The glow's size and colour follow the level through calc(). The view is off screen, where
  // animations may be throttled: finish the running transitions rather than wait for them.
  EXPECT_EQ(js("document.getAnimations().forEach(a => a instanceof CSSTransition && a.finish());"
               "return getComputedStyle(document.querySelector('.disc')).boxShadow;"),
            R"("rgba(243, 206, 149, 0.8) 0px 0px 36px 0px")");

  // The label ends in an ellipsis, but the element's text must not: the dots are drawn by its
  // ::after content, read step by step below.
  send("thinking", R"("Transcription…")");
  ASSERT_EQ(until("document.querySelector('.pill.thinking')"), "true");
  EXPECT_EQ(js("return document.querySelector('.dots').textContent;"), R"("Transcription")");
  // The dots step through their four texts in 1.2 s: read each step by seeking the animation.
  EXPECT_EQ(js("const dots = document.getAnimations().find(a => a.animationName === 'dots');"
               "return [0, 300, 600, 900, 1200].map(t => {"
               "  dots.currentTime = t;"
               "  return getComputedStyle(document.querySelector('.dots'), '::after').content;"
               "});"),
            R"(["\"\"","\".\"","\"..\"","\"...\"","\"\""])");

  send("idle", "null");
  ASSERT_EQ(until("document.querySelector('.pill.rest')"), "true");
  // Polled, so transitions still ending have time to finish. Paused animations pass, and so does a
  // page with none.
  EXPECT_EQ(until("document.getAnimations().every(a => a.playState !== 'running')"), "true")
      << "a resting island keeps nothing running";
}

TEST_F(WebViewTest, BridgeIgnoresPagesOfOtherOrigins) {
  int calls = 0;
  // Would answer any command, so a refusal seen by the page cannot come from this handler, and
  // `calls` shows whether it was reached.
  install_bridge(view, [&](const std::string&, const Json&, Reply reply) {
    ++calls;
    reply(Json(true));
  });
  loaded = false;
  // The markup is given directly and the address only sets the page's origin, so nothing needs to
  // listen there. load() takes only an address, hence the flag reset by hand.
  webkit_web_view_load_html(view, "<html><body>remote</body></html>", "http://127.0.0.1:9/");
  ASSERT_TRUE(spin_until([&] { return loaded; }));
  EXPECT_EQ(js("try { await window.webkit.messageHandlers.kivo.postMessage({cmd: 'app_state', args: {}});"
               " return 'answered'; } catch (e) { return 'refused'; }"),
            "\"refused\"");
  EXPECT_EQ(calls, 0);

  js("window.got = []; addEventListener('kivo:level', e => got.push(e.detail)); return null;");
  // The same listener and event reach the island page in the bridge test; here the list must stay
  // empty because of the page's origin.
  dispatch_page_event(view, "level", "1");
  EXPECT_EQ(js("await new Promise(r => setTimeout(r, 50)); return got;"), "[]");
}

}  // namespace
}  // namespace kivo::linux_desktop
