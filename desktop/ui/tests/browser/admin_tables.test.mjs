// The administration tables with lists of ten thousand, in the built page
// under the content policy against the recording fake: only the rows in
// view are drawn, scrolling reaches the last one, and a row far down still
// acts on its own record, also once the rows drawn before it have handed
// their elements on. The audit log stays paged by the server.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launch, serve, withPage } from "./harness.mjs";
import { adminFrame, fakeNative } from "./fake_native.mjs";

let browser;
let site;
before(async () => {
  site = await serve();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  site?.server.close();
});

const count = 10_000;
const users = Array.from({ length: count }, (_, i) => ({
  id: i + 1,
  username: `user${i}`,
  email: `user${i}@studio.test`,
  role: "user",
  is_active: true,
  created_at: "2026-01-01T00:00:00Z",
  last_login_at: null,
}));
const locks = Array.from({ length: count }, (_, i) => ({
  id: `lock-${i}`,
  file_id: i + 1,
  file_path: `Content/Maps/Level${i}.umap`,
  repository_id: 5,
  repository_name: "Game",
  user_id: 2,
  username: "bob",
  acquired_at: "2026-03-01T10:00:00Z",
  expires_at: "2026-03-02T10:00:00Z",
}));

const overrides = {
  ...adminFrame(),
  admin_list_users: users,
  admin_list_locks: locks,
  admin_force_release_lock: null,
};

test("ten thousand users and locks draw in part and scroll to the end; the log reads its page count", async () => {
  await withPage(browser, site, fakeNative(overrides), "/", async ({ page, nextCall }) => {
    await page.getByRole("link", { name: "Admin" }).click();
    for (const [entry, attribute, first, last] of [
      ["users", "data-user", "user0", `user${count - 1}`],
      ["locks", "data-lock", "Content/Maps/Level0.umap", `Content/Maps/Level${count - 1}.umap`],
    ]) {
      await page.locator(`[data-entry="${entry}"]`).click();
      await page.locator(`[${attribute}]`).first().waitFor();
      const drawn = await page.locator(`[${attribute}]`).count();
      assert.ok(drawn > 5 && drawn < 200, `${entry}: ${drawn} rows drawn`);
      await page.locator("[data-virtual]").evaluate((box) => (box.scrollTop = box.scrollHeight));
      await page.locator(`[${attribute}="${last}"]`).waitFor();
      assert.equal(await page.locator(`[${attribute}="${first}"]`).count(), 0);
    }
    // A lock far down the list releases its own record.
    await page
      .locator(`[data-lock="Content/Maps/Level${count - 1}.umap"]`)
      .getByRole("button", { name: "Force Release" })
      .click();
    await page.getByRole("dialog", { name: "Force Release Lock" }).getByRole("button", { name: "Release" }).click();
    assert.deepEqual((await nextCall("admin_force_release_lock", { past: true })).args, {
      lockId: `lock-${count - 1}`,
    });

    await page.locator('[data-entry="audit"]').click();
    await page.getByText("Page 1 of 3334").waitFor();
  });
});

// Each cell of a row as drawn, by the user it names.
const userCells = (page) =>
  page
    .locator("[data-user]")
    .evaluateAll((rows) =>
      rows.map((r) => [
        r.getAttribute("data-user"),
        ...[...r.querySelectorAll("td")].map((td) => td.textContent),
        [...r.querySelectorAll("button")].map((b) => b.getAttribute("aria-label")).join(" "),
      ]),
    );

test("users scrolled a frame at a time show their own cells and act on their own record; focus leaves a row that scrolls away", async () => {
  // Roles, states and last sign-ins that differ from row to row, so a row
  // that takes another user's place must change each of them.
  const mixed = users.map((u, i) => ({
    ...u,
    role: ["user", "artist", "admin", "qa"][i % 4],
    is_active: i % 3 !== 0,
    last_login_at: i % 2 === 0 ? null : "2026-03-01T10:00:00Z",
  }));
  const expected = new Map(
    mixed.map((u) => [
      u.username,
      [
        u.username,
        u.username,
        u.email,
        { user: "User", artist: "Artist", admin: "Super Admin", qa: "QA" }[u.role],
        u.is_active ? "Active" : "Inactive",
        u.last_login_at === null ? "Never" : null,
        "",
        `Edit Reset Password ${u.is_active ? "Deactivate" : "Reactivate"}`,
      ],
    ]),
  );
  await withPage(
    browser,
    site,
    fakeNative({ ...overrides, admin_list_users: mixed }),
    "/",
    async ({ page, nextCall }) => {
      await page.getByRole("link", { name: "Admin" }).click();
      await page.locator('[data-entry="users"]').click();
      await page.locator('[data-user="user0"]').waitFor();
      await page.locator('[data-user="user0"]').getByRole("button", { name: "Edit" }).focus();
      // Scrolled as a wheel would, a few rows a frame, well past the first screen.
      await page.locator("[data-virtual]").evaluate(
        (box) =>
          new Promise((resolve) => {
            let frames = 0;
            const step = () => {
              box.scrollTop += 137;
              if (++frames < 40) requestAnimationFrame(step);
              else requestAnimationFrame(() => resolve());
            };
            requestAnimationFrame(step);
          }),
      );
      await page.locator('[data-user="user0"]').waitFor({ state: "detached" });
      assert.equal(
        await page.evaluate(() => document.activeElement?.closest("[data-user]")?.getAttribute("data-user") ?? null),
        null,
        "the focus stays in no row",
      );
      const drawn = await userCells(page);
      assert.ok(drawn.length > 5, `${drawn.length} rows drawn`);
      for (const cells of drawn) {
        const want = expected.get(cells[0]);
        // The date's text follows the browser's locale: only its presence is checked.
        assert.deepEqual(
          cells.map((c, i) => (want[i] === null ? c !== "Never" && c !== "" : c)),
          want.map((w) => (w === null ? true : w)),
        );
      }
      const name = drawn[Math.floor(drawn.length / 2)][0];
      const row = page.locator(`[data-user="${name}"]`);
      await row.getByRole("button", { name: "Edit" }).click();
      await page
        .getByRole("dialog", { name: `Edit User: ${name}` })
        .getByRole("button", { name: "Save" })
        .click();
      const { userId } = (await nextCall("admin_update_user", { past: true })).args;
      assert.equal(userId, mixed.find((u) => u.username === name).id);
    },
  );
});
