// A sign-in driven through the real window's page, through the trust
// question, to the signed-in layout. window_signin_test.sh puts `server`
// ({port, fingerprint, user, password}) in front of it. Every step waits
// for what the page shows next, never for a time.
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
// Typed as the user types: the input's own value setter, then its event.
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
const dialog = await until(() => document.querySelector('[role="dialog"]'));
const question = {
  title: dialog.querySelector("h2")?.textContent ?? "",
  fingerprint: (await until(() => document.querySelector('[data-testid="new-fingerprint"]'))).textContent,
};
(await until(() => button("Trust this server"))).click();
const active = await until(() => document.querySelector('[data-account][aria-current="true"]'));
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
return {
  question,
  path: location.pathname,
  sidebar: [...document.querySelectorAll('nav[aria-label="Main"] a')].map((a) => a.textContent),
  active: active.getAttribute("title"),
  dialogs: document.querySelectorAll('[role="dialog"]').length,
};
