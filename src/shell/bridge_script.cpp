/*
 * Builds the page-side half of the IPC bridge as script text, with the per-process token written
 * into it. Each request from the page gets an increasing id and waits in a map until the native
 * side settles it. Native events go to every listener registered for that event name.
 */
#include "shell/bridge_script.hpp"

namespace vh::shell {

std::string bridge_script(const std::string& token) {
    // Inside the script, a sub-frame or a second injection into the same window returns at once. A
    // failed postMessage drops its entry and rejects at once rather than leaving the promise
    // pending. Event dispatch walks a copy of the listener set, so a listener may unsubscribe
    // while it runs; a throwing listener is rethrown on a timer, so the others still run. Both
    // objects are frozen and defined as non-enumerable, non-writable properties.
    std::string script = R"JS((function () {
  "use strict";
  if (window.top !== window || window.__VH_IPC__) return;
  var TOKEN = "@TOKEN@";
  var handler = window.webkit.messageHandlers.vh;
  var next = 1;
  var pending = new Map();
  var listeners = new Map();
  function call(message) {
    return new Promise(function (resolve, reject) {
      var id = next++;
      pending.set(id, { resolve: resolve, reject: reject });
      message.id = id;
      message.token = TOKEN;
      try {
        handler.postMessage(JSON.stringify(message));
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  }
  var ipc = Object.freeze({
    invoke: function (command, args) {
      return call({ kind: "invoke", command: String(command), args: args || {} });
    },
    shell: function (facility, method, args) {
      return call({ kind: "shell", facility: String(facility), method: String(method), args: args || {} });
    },
    listen: function (event, fn) {
      var set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      var entry = function (payload) { fn(payload); };
      set.add(entry);
      return function () { set.delete(entry); };
    },
  });
  var native = Object.freeze({
    settle: function (id, ok, value) {
      var p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value); else p.reject(value);
    },
    event: function (name, payload) {
      var set = listeners.get(name);
      if (!set) return;
      Array.from(set).forEach(function (fn) {
        try { fn(payload); } catch (e) { setTimeout(function () { throw e; }); }
      });
    },
  });
  Object.defineProperty(window, "__VH_IPC__", { value: ipc, enumerable: false });
  Object.defineProperty(window, "__VH_IPC_NATIVE__", { value: native, enumerable: false });
})();)JS";
    // Only the first "@TOKEN@" is replaced, 7 characters, and the script holds it exactly once.
    auto pos = script.find("@TOKEN@");
    script.replace(pos, 7, token);
    return script;
}

} // namespace vh::shell
