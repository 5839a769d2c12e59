#pragma once
// The page bridge on WebKitGTK. A page runs a command with
//   window.webkit.messageHandlers.kivo.postMessage({cmd, args})
// and its promise resolves to {"ok": value} or {"err": text}, the failure's user text alone; the
// native side raises `kivo:<name>` CustomEvents in the page. Only pages of the application's own
// scheme are heard or told anything.
//
// Thread contract: everything here runs on the main thread except the `Reply` handed to the
// sink, which may be called from any thread (the answer is carried to the main thread).

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "platform/shell.h"

namespace kivo::linux_desktop {

using CommandSink = std::function<void(const std::string& name, const Json& args, Reply reply)>;

// Registers the "kivo" handler on the view's content manager; `sink` gets every command a page
// of the application's scheme sends. Commands from any other page are refused unseen.
void install_bridge(WebKitWebView* view, CommandSink sink);

// Dispatches `kivo:<event>` with `payload` (a JSON text) as the detail. Dropped when the view
// shows no page of the application's scheme.
void dispatch_page_event(WebKitWebView* view, std::string_view event, const std::string& payload);

}  // namespace kivo::linux_desktop
