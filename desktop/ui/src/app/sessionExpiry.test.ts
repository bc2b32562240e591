// @vitest-environment node
import { describe, expect, it } from "vitest";
import { createSessionExpiryHandler, sessionExpiredMessage } from "./sessionExpiry";

// A handler on a clock the test moves, recording what it did.
function setup(answers: { refresh: boolean | "fail"; checkAuth: boolean }, start = 1_000_000) {
  let clock = start;
  const log: string[] = [];
  let releaseRefresh: () => void = () => {};
  const handle = createSessionExpiryHandler({
    now: () => clock,
    refreshToken: () => {
      log.push("refresh_token");
      return new Promise((resolve, reject) => {
        releaseRefresh = () => (answers.refresh === "fail" ? reject("down") : resolve(answers.refresh));
      });
    },
    logout: async () => log.push("logout"),
    checkAuth: async () => (log.push("check_auth"), answers.checkAuth),
    reload: () => log.push("reload"),
    signedOut: (m) => log.push(`signed out: ${m}`),
  });
  return { handle, log, advance: (ms: number) => (clock += ms), release: () => releaseRefresh() };
}

describe("session expiry", () => {
  it("renews once for a burst, then refuses a second renewal within 10 s", async () => {
    const t = setup({ refresh: true, checkAuth: false });
    const first = t.handle();
    await Promise.all([t.handle(), t.handle(), t.handle()]);
    t.release();
    await first;
    expect(t.log).toEqual(["refresh_token"]);

    t.advance(5_000);
    await t.handle();
    expect(t.log).toEqual(["refresh_token", `signed out: ${sessionExpiredMessage}`]);

    t.advance(11_000);
    const again = t.handle();
    t.release();
    await again;
    expect(t.log).toEqual(["refresh_token", `signed out: ${sessionExpiredMessage}`, "refresh_token"]);
  });

  it.each([
    [
      { refresh: false, checkAuth: false },
      ["refresh_token", "logout", "check_auth", `signed out: ${sessionExpiredMessage}`],
    ],
    [
      { refresh: "fail" as const, checkAuth: false },
      ["refresh_token", "logout", "check_auth", `signed out: ${sessionExpiredMessage}`],
    ],
    [{ refresh: false, checkAuth: true }, ["refresh_token", "logout", "check_auth", "reload"]],
  ])("a failed renewal (%j) goes %j", async (answers, steps) => {
    const t = setup(answers);
    const run = t.handle();
    t.release();
    await run;
    expect(t.log).toEqual(steps);
  });

  it("counts the first expiry of the page as outside any window", async () => {
    // Even on a clock that starts near zero.
    const t = setup({ refresh: true, checkAuth: false }, 5);
    const run = t.handle();
    t.release();
    await run;
    expect(t.log).toEqual(["refresh_token"]);
  });
});
