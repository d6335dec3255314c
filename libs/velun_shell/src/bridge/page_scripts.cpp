#include "bridge/page_scripts.hpp"

namespace velun_shell::detail::scripts {

const char* invoke_glue() {
  return R"JS((() => {
  "use strict";
  if (window.__VELUN_INTERNALS__) return;
  const nativeFetch = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const callbacks = new Map();
  let nextCallback = 1;

  function transformCallback(fn, once = false) {
    const id = nextCallback++;
    callbacks.set(id, once ? (value) => { callbacks.delete(id); fn(value); } : fn);
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  async function invoke(cmd, args = {}, options = {}) {
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const url = "ipc://localhost/" + encodeURIComponent(cmd) + (raw ? "?payload=bytes" : "");
    const init = { method: "POST", body: raw ? args : stringify(args ?? {}) };
    if (options && options.headers) init.headers = options.headers;
    const response = await nativeFetch(url, init);
    const type = response.headers.get("Content-Type") || "";
    let value;
    if (type.startsWith("application/octet-stream")) {
      value = await response.arrayBuffer();
    } else if (type.startsWith("application/vnd.velun.reply-ticket+json")) {
      value = await collect(parse(await response.text()));
    } else {
      value = parse(await response.text());
    }
    if (!response.ok) throw value;
    return value;
  }

  // A large raw reply, read in ranges several at a time into one buffer.
  async function collect({ ticket, size }) {
    const whole = new Uint8Array(size);
    const piece = 512 * 1024;
    let next = 0;
    async function reader() {
      while (next < size) {
        const offset = next;
        const length = Math.min(piece, size - offset);
        next += length;
        const part = await invoke("__velun_reply_range__", { ticket, offset, length });
        whole.set(new Uint8Array(part), offset);
      }
    }
    await Promise.all(Array.from({ length: Math.min(16, Math.ceil(size / piece)) }, reader));
    return whole.buffer;
  }

  function call(id, value) {
    const fn = callbacks.get(id);
    if (!fn) return;
    try {
      fn(value);
    } catch (error) {
      console.error(error);
    }
  }

  const queue = [];
  let draining = false;

  async function drain() {
    draining = true;
    try {
      while (queue.length > 0) {
        const entry = queue.shift();
        if (entry[0] === "c") {
          call(entry[1], entry[2]);
        } else if (entry[0] === "b") {
          let data;
          try {
            data = await invoke("__velun_channel_data__", { blob: entry[2] });
          } catch (error) {
            console.error("channel message lost", error);
            // The listener must learn that the stream has a hole in it: a
            // reply missing a chunk is damaged, not merely shorter.
            call(entry[1], { type: "__velun_channel_message_lost__" });
            continue;
          }
          call(entry[1], data);
        } else if (entry[0] === "e") {
          for (const id of entry[2]) call(id, { event: entry[1], id, payload: entry[3] });
        }
      }
    } finally {
      draining = false;
    }
  }

  function deliver(batch) {
    for (const entry of parse(batch)) queue.push(entry);
    if (!draining) drain();
  }

  Object.defineProperty(window, "__VELUN_INTERNALS__", {
    value: Object.freeze({ invoke, transformCallback, unregisterCallback, deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";
}

const char* page_integration() {
  return R"JS((() => {
  "use strict";
  const shell = window.__VELUN_INTERNALS__;
  if (!shell) return;
  const text = (value) => (value === undefined ? "" : String(value));
  const quiet = (promise) => promise.catch((error) => console.error(error));

  window.alert = (message) => {
    quiet(shell.invoke("plugin:dialog|message", { message: text(message), buttons: "Ok" }));
  };
  window.confirm = (message) =>
    shell.invoke("plugin:dialog|message", { message: text(message), buttons: "OkCancel" });
  // Settles when printing has ended; rejects when it failed or was
  // cancelled (the recovery-key sheet reports that to the user).
  window.print = () => shell.invoke("plugin:webview|print", {});

  // The page's clipboard is the desktop's, reached through the shell, so
  // that it can be written and read without a click (a copied recovery key
  // is taken off again a minute later). The page copies its secrets this
  // way, so what it writes is marked for clipboard managers not to keep;
  // ordinary texts such as links go through the program's own command.
  const clipboard = navigator.clipboard;
  if (clipboard) {
    clipboard.writeText = (text) =>
      shell.invoke("plugin:clipboard|write_text", { text: String(text), secret: true })
        .then(() => undefined);
    clipboard.readText = () => shell.invoke("plugin:clipboard|read_text", {});
  }

  document.addEventListener("mousedown", (event) => {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element) || !target.hasAttribute("data-velun-drag-region")) return;
    event.preventDefault();
    const cmd = event.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
    shell.invoke(cmd, {}).catch(() => {});
  });
})();
)JS";
}

}  // namespace velun_shell::detail::scripts
