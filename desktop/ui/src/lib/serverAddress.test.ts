// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  buildServerUrl,
  carriesUserInfo,
  defaultServerPort,
  parseServerAddress,
  splitHostPort,
  urlHost,
} from "./serverAddress";

describe("parseServerAddress", () => {
  it.each([
    ["HTTPS://vcs.example.com:9000/api/x", "vcs.example.com", "9000"],
    ["Http://vcs:1", "vcs", "1"],
    ["  vcs.example.com  ", "vcs.example.com", "8443"],
    ["vcs.example.com:", "vcs.example.com:", "8443"],
    ["[::1]:8443", "[::1]", "8443"],
    ["[fe80::2]:9443/x", "[fe80::2]", "9443"],
    ["vcs:80a", "vcs:80a", "8443"],
    ["https://10.0.0.5/path:77", "10.0.0.5", "8443"],
    ["", "", "8443"],
    [null, "", "8443"],
    [undefined, "", "8443"],
  ])("%j gives host %j and port %j", (text, host, port) => {
    expect(parseServerAddress(text)).toEqual({ host, port });
  });
});

describe("buildServerUrl", () => {
  it.each([
    [" vcs ", " 9000 ", "https://vcs:9000"],
    ["vcs", "", "https://vcs:8443"],
    ["vcs", "  ", "https://vcs:8443"],
    ["vcs/path", "1", "https://vcs/path:1"],
  ])("%j and %j give %s", (host, port, url) => {
    expect(buildServerUrl(host, port)).toBe(url);
  });
  it("defaults to 8443", () => expect(defaultServerPort).toBe("8443"));
});

describe("splitHostPort", () => {
  it.each([
    ["fe80::1:9000", { host: "fe80::1", port: "9000" }],
    ["HTTPS://vcs:9000", { host: "vcs", port: "9000" }],
    ["vcs:9000/path", { host: "vcs:9000/path" }],
    [" vcs ", { host: " vcs " }],
    ["vcs:", { host: "vcs:" }],
    ["", { host: "" }],
  ])("%j gives %j", (text, parts) => {
    expect(splitHostPort(text)).toEqual(parts);
  });
});

describe("urlHost", () => {
  it.each([
    ["https://vcs.example.com:9000/x", "vcs.example.com:9000"],
    ["https://vcs.example.com:443", "vcs.example.com"],
    ["https://[::1]:8443", "[::1]:8443"],
    ["not a url", "not a url"],
    ["", ""],
  ])("%j gives %j", (url, host) => {
    expect(urlHost(url)).toBe(host);
  });
});

describe("carriesUserInfo", () => {
  it.each([
    ["https://evil.com@127.0.0.1:8443", true],
    ["https://ada:secret@vcs:8443", true],
    ["https://@vcs:8443", true],
    ["https://vcs:8443", false],
    ["https://vcs/path@x:8443", false],
    ["https://[::1]:8443", false],
  ])("%s: %s", (url, carries) => expect(carriesUserInfo(url)).toBe(carries));
});
