import { afterEach, describe, expect, it, vi } from "vitest";
import { accountColor } from "./accountColor";
import { errorCode, errorText } from "./errors";
import { formatBytes, formatEta, formatSize } from "./format";
import { highlight, highlightLanguages } from "./highlight";
import { newPasswordError } from "./passwordRules";
import { isAdminRole, isServerAdmin } from "./roles";
import { autoSyncFromText, parallelUploadsFromText, urlFromTypedHost, urlFromTypedPort } from "./settingsFields";
import { applyTheme, onSystemThemeChange } from "./theme";

describe("accountColor", () => {
  it.each([
    ["", "#22d3ee"],
    ["a", "#a78bfa"],
    ["b", "#f472b6"],
  ])("%j is %s", (key, colour) => {
    expect(accountColor(key)).toBe(colour);
  });
  it("wraps a long key around 2^32 without losing precision", () => {
    // h = (h*31 + c) mod 2^32 done in exact arithmetic, for comparison.
    const key = "https://10.0.0.5:8443|someone";
    let h = 0n;
    for (const c of key) h = (h * 31n + BigInt(c.charCodeAt(0))) % 2n ** 32n;
    const expected = ["#22d3ee", "#a78bfa", "#f472b6", "#34d399", "#fbbf24", "#60a5fa"][Number(h % 6n)];
    expect(accountColor(key)).toBe(expected);
  });
});

describe("role tests", () => {
  it.each([
    ["admin", true, true],
    ["project_admin", true, false],
    ["playtester", false, false],
    ["viewer", false, false],
    ["Admin", false, false],
    ["", false, false],
    [undefined, false, false],
  ])("%j: admin role %s, server admin %s", (role, admin, server) => {
    expect(isAdminRole(role)).toBe(admin);
    expect(isServerAdmin(role)).toBe(server);
  });
});

describe("formatSize and formatBytes", () => {
  const KiB = 1024;
  it.each([
    [0, "0 B", "0 B"],
    [0.5, "0 B", "0 B"],
    [-5, "0 B", "0 B"],
    [NaN, "0 B", "0 B"],
    [Infinity, "0 B", "0 B"],
    [1, "1 B", "1 B"],
    [1023, "1023 B", "1023 B"],
    [KiB, "1 KB", "1 KB"],
    [1536, "1.5 KB", "1.5 KB"],
    [1048575, "1024 KB", "1024 KB"],
    [1048576, "1 MB", "1 MB"],
    [5e12, "4656.6 GB", "4.5 TB"],
    [2 ** 50, "1048576 GB", "1024 TB"],
    [KiB ** 2 * 2.25, "2.3 MB", "2.3 MB"],
    [KiB ** 3, "1 GB", "1 GB"],
    [KiB ** 4, "1024 GB", "1 TB"],
    [KiB ** 5 * 3, "3145728 GB", "3072 TB"],
  ])("%d gives %j and %j", (n, size, bytes) => {
    expect(formatSize(n)).toBe(size);
    expect(formatBytes(n)).toBe(bytes);
  });
});

describe("formatEta", () => {
  it.each([
    [0, "0s"],
    [59.4, "59s"],
    [60, "1m 0s"],
    [125.6, "2m 6s"],
    [3599, "59m 59s"],
    [3600, "1h 0m"],
    [7384, "2h 3m"],
  ])("%d s gives %j", (s, text) => {
    expect(formatEta(s)).toBe(text);
  });
});

describe("newPasswordError", () => {
  it.each([
    ["old-secret", "short12", "short12", "New password must be at least 8 characters."],
    ["old-secret", "exactly8", "exactly8", null],
    // Equal to the current one and unconfirmed: the earlier rule wins.
    ["same-pass", "same-pass", "other-pass", "New password must differ from the current one."],
    ["old-secret", "new-secret", "new-secreT", "Passwords do not match."],
    ["old-secret", " padded ", " padded ", null],
  ])("%j -> %j / %j: %j", (current, next, confirmation, error) => {
    expect(newPasswordError(current, next, confirmation)).toBe(error);
  });
});

describe("settings field rules", () => {
  it.each([
    ["", "vcs", "https://vcs:8443"],
    ["https://old:9000", "vcs", "https://vcs:9000"],
    ["https://old:9000", "https://vcs:7000", "https://vcs:7000"],
    ["https://old:9000", "", ""],
    ["https://old:9000", "   ", ""],
    ["https://old:9000", ":7000", ""],
  ])("url %j, host typed %j gives %j", (url, typed, next) => {
    expect(urlFromTypedHost(url, typed)).toBe(next);
  });
  it.each([
    ["", "9000", ""],
    ["https://vcs:8443", "9a0", "https://vcs:90"],
    ["https://vcs:9000", "", "https://vcs:8443"],
  ])("url %j, port typed %j gives %j", (url, typed, next) => {
    expect(urlFromTypedPort(url, typed)).toBe(next);
  });
  it.each([
    ["", 0],
    ["abc", 0],
    ["120", 120],
    ["-60", 0],
    ["90.5", 90],
  ])("auto-sync %j is %d", (text, n) => {
    expect(autoSyncFromText(text)).toBe(n);
  });
  it.each([
    ["", 1],
    ["0", 1],
    ["100", 32],
    ["8", 8],
    ["-3", 1],
  ])("parallel uploads %j is %d", (text, n) => {
    expect(parallelUploadsFromText(text)).toBe(n);
  });
});

describe("errorText", () => {
  const cyclic: Record<string, unknown> = {};
  cyclic.self = cyclic;
  it.each([
    ["Command x not allowed by ACL", "Command x not allowed by ACL"],
    ["", ""],
    [{ code: "NOT_AUTHENTICATED", error: "Token expired" }, "Session expired"],
    [{ code: "SERVER_ERROR", error: "No repository open" }, "No repository open"],
    [{ message: "boom" }, "boom"],
    [{ error: 7, message: "boom" }, "boom"],
    [{}, "{}"],
    [{ code: "SERVER_ERROR" }, '{"code":"SERVER_ERROR"}'],
    [cyclic, "Unknown error"],
    [{ big: 1n }, "Unknown error"],
    [null, "Unknown error"],
    [undefined, "Unknown error"],
    [42, "Unknown error"],
    [false, "Unknown error"],
  ])("%s gives %j", (error, text) => {
    expect(errorText(error)).toBe(text);
  });
  it.each([
    [{ code: "NOT_AUTHENTICATED", error: "x" }, "NOT_AUTHENTICATED"],
    [{ code: 401 }, undefined],
    [{ error: "x" }, undefined],
    ["NOT_AUTHENTICATED", undefined],
    [null, undefined],
  ])("errorCode %j is %s", (error, code) => {
    expect(errorCode(error)).toBe(code);
  });
});

describe("theme", () => {
  let systemDark = false;
  const listeners = new Set<() => void>();
  vi.stubGlobal("matchMedia", (query: string) => ({
    get matches() {
      return query === "(prefers-color-scheme: dark)" && systemDark;
    },
    addEventListener: (_: string, l: () => void) => listeners.add(l),
    removeEventListener: (_: string, l: () => void) => listeners.delete(l),
  }));
  afterEach(() => listeners.clear());

  it.each([
    ["dark", false, true],
    ["light", true, false],
    ["system", true, true],
    ["system", false, false],
    ["anything", true, true],
  ])("%j with a dark system %s is dark: %s", (theme, dark, expected) => {
    systemDark = dark;
    document.documentElement.classList.toggle("dark", !expected);
    applyTheme(theme);
    expect(document.documentElement.classList.contains("dark")).toBe(expected);
  });

  it("follows the system until unsubscribed", () => {
    let changes = 0;
    const stop = onSystemThemeChange(() => changes++);
    listeners.forEach((l) => l());
    stop();
    listeners.forEach((l) => l());
    expect(changes).toBe(1);
  });
});

describe("highlight", () => {
  it("knows the seven grammars only", () => {
    expect(highlightLanguages.sort()).toEqual(["cpp", "csharp", "glsl", "ini", "json", "python", "xml"]);
    expect(highlight("int x = 1; // c", "cpp")).toContain('<span class="hljs-comment">');
    expect(highlight("fn main() {}", "rust")).toBeNull();
  });
});
