// A file an administration page exports, saved by the real window: a server
// administrator signs in through the trust question, opens the panel's
// entry, waits for what the page must show first and presses its export
// button. window_download_test.sh puts `server` ({port, user, password})
// and `exportFrom` ({entry, ready, button}) in front of it. Every step
// waits for what the page shows next, never for a time; the probe reports
// once the download has ended.
const until = (found) =>
  new Promise((resolve) => {
    const now = found();
    if (now) return resolve(now);
    const watch = new MutationObserver(() => {
      const seen = found();
      if (seen) {
        watch.disconnect();
        resolve(seen);
      }
    });
    watch.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
const type = (name, value) => {
  const input = document.querySelector(`input[name="${name}"]`);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
};
const button = (label) =>
  [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === label && !b.disabled);

type("host", "127.0.0.1");
type("port", String(server.port));
type("username", server.user);
type("password", server.password);
button("Sign in").click();
(await until(() => button("Trust this server"))).click();
(await until(() => [...document.querySelectorAll('nav[aria-label="Main"] a')].find((a) => a.textContent === "Admin"))).click();
(await until(() => document.querySelector(`[data-entry="${exportFrom.entry}"]`))).click();
await until(() => document.querySelector(exportFrom.ready));
(await until(() => button(exportFrom.button))).click();
return { exported: true };
