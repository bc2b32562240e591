import { afterEach, describe, expect, it } from "vitest";
import { onAppEvent, raiseAccountReauthRequired, raiseAccountsChanged, raiseSessionExpired } from "../lib/appEvents";
import {
  Channel,
  downloadAndInstallUpdate,
  type DownloadEvent,
  askDialog,
  invokeCommand,
  listenEvent,
  openDialog,
  resetBridgeForTests,
  setTransport,
  type Transport,
} from "./bridge";
import { failureText } from "./failures";

// A transport that records every call and answers from a table.
class RecordingTransport implements Transport {
  calls: Array<{ command: string; args: Record<string, unknown> }> = [];
  deliver: ((event: string, payload: unknown) => void) | null = null;
  subscriptions = 0;
  constructor(private answers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {}
  invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ command, args });
    const answer = this.answers[command];
    if (!answer) return Promise.reject(`Command ${command} not found`);
    try {
      return Promise.resolve(answer(args));
    } catch (e) {
      return Promise.reject(e);
    }
  }
  subscribe(deliver: (event: string, payload: unknown) => void): () => void {
    this.subscriptions++;
    this.deliver = deliver;
    return () => {
      this.deliver = null;
    };
  }
}

afterEach(() => resetBridgeForTests());

describe("invokeCommand", () => {
  it("passes the name and camelCase arguments and resolves with the result", async () => {
    const t = new RecordingTransport({ get_board: (a) => ({ repo_id: a.repoId }) });
    setTransport(t);
    await expect(invokeCommand("get_board", { repoId: "r1" })).resolves.toEqual({ repo_id: "r1" });
    expect(t.calls).toEqual([{ command: "get_board", args: { repoId: "r1" } }]);
  });

  it("sends an empty object without arguments", async () => {
    const t = new RecordingTransport({ "plugin:app|version": () => "1.6.86" });
    setTransport(t);
    await expect(invokeCommand("plugin:app|version")).resolves.toBe("1.6.86");
    expect(t.calls[0].args).toEqual({});
  });

  it("rejects with the native error as given", async () => {
    const error = { code: "SERVER_ERROR", error: "No repository open" };
    setTransport(
      new RecordingTransport({
        fail: () => {
          throw error;
        },
      }),
    );
    await expect(invokeCommand("fail")).rejects.toBe(error);
    await expect(invokeCommand("missing")).rejects.toBe("Command missing not found");
  });
});

describe("listenEvent", () => {
  it("subscribes through plugin:event|listen and delivers only its event", async () => {
    let nextId = 7;
    const t = new RecordingTransport({
      "plugin:event|listen": () => nextId++,
      "plugin:event|unlisten": () => null,
    });
    setTransport(t);
    const seen: unknown[] = [];
    const stop = await listenEvent<{ done: number }>("upload-progress", (e) => seen.push(e.payload));
    await listenEvent("fs-changed", () => seen.push("fs"));
    expect(t.calls[0]).toEqual({
      command: "plugin:event|listen",
      args: { event: "upload-progress", target: { kind: "Any" }, handler: 1 },
    });
    expect(t.subscriptions).toBe(1);
    t.deliver!("upload-progress", { done: 3 });
    t.deliver!("download-progress", { done: 4 });
    expect(seen).toEqual([{ done: 3 }]);

    await stop();
    expect(t.calls.at(-1)).toEqual({
      command: "plugin:event|unlisten",
      args: { event: "upload-progress", eventId: 7 },
    });
    t.deliver!("upload-progress", { done: 5 });
    expect(seen).toEqual([{ done: 3 }]);
  });
});

describe("the updater's progress channel", () => {
  it("passes the channel as its reference and routes its messages to it alone", async () => {
    let finish: () => void = () => {};
    const t = new RecordingTransport({
      "plugin:event|listen": () => 3,
      "plugin:updater|download_and_install": () => new Promise<null>((resolve) => (finish = () => resolve(null))),
    });
    setTransport(t);
    const fromEvents: unknown[] = [];
    await listenEvent("download-progress", (e) => fromEvents.push(e.payload));
    const seen: DownloadEvent[] = [];
    const done = downloadAndInstallUpdate(4, (e) => seen.push(e));
    // The native side receives the arguments as JSON: the channel is its reference.
    expect(JSON.parse(JSON.stringify(t.calls.at(-1)!.args))).toEqual({ rid: 4, onEvent: "__CHANNEL__:1" });
    t.deliver!("__CHANNEL__:1", { event: "Started", data: { contentLength: 300 } });
    t.deliver!("__CHANNEL__:1", { event: "Progress", data: { chunkLength: 100 } });
    t.deliver!("__CHANNEL__:2", { event: "Progress", data: { chunkLength: 999 } }); // another channel
    t.deliver!("download-progress", { received: 1 });
    finish();
    await done;
    t.deliver!("__CHANNEL__:1", { event: "Progress", data: { chunkLength: 100 } }); // after close
    expect(seen).toEqual([
      { event: "Started", data: { contentLength: 300 } },
      { event: "Progress", data: { chunkLength: 100 } },
    ]);
    expect(fromEvents).toEqual([{ received: 1 }]);
  });

  it("closes the channel when the install fails", async () => {
    const t = new RecordingTransport({});
    setTransport(t);
    const seen: DownloadEvent[] = [];
    await expect(downloadAndInstallUpdate(9, (e) => seen.push(e))).rejects.toBe(
      "Command plugin:updater|download_and_install not found",
    );
    t.deliver!("__CHANNEL__:1", { event: "Finished" });
    expect(seen).toEqual([]);
    expect(new Channel<unknown>().toJSON()).toBe("__CHANNEL__:2");
  });
});

describe("dialogs", () => {
  it("wraps the dialog plugin's open and ask", async () => {
    const t = new RecordingTransport({
      "plugin:dialog|open": () => "/home/me/project",
      "plugin:dialog|ask": () => true,
    });
    setTransport(t);
    await expect(openDialog({ directory: true, multiple: false, title: "Pick" })).resolves.toBe("/home/me/project");
    await expect(
      askDialog("Revert?", { title: "Quarvane", kind: "warning", okLabel: "Revert", cancelLabel: "Keep" }),
    ).resolves.toBe(true);
    expect(t.calls).toEqual([
      { command: "plugin:dialog|open", args: { options: { directory: true, multiple: false, title: "Pick" } } },
      {
        command: "plugin:dialog|ask",
        args: {
          message: "Revert?",
          title: "Quarvane",
          kind: "warning",
          yesButtonLabel: "Revert",
          noButtonLabel: "Keep",
        },
      },
    ]);
  });
});

describe("failureText", () => {
  it.each([
    [{ code: "NOT_AUTHENTICATED", error: "Token expired" }, "Session expired", 1],
    [{ code: "NOT_AUTHENTICATED" }, "Session expired", 1],
    [{ code: "AUTH_FAILED", error: "Authentication failed: bad" }, "Authentication failed: bad", 0],
    ["NOT_AUTHENTICATED", "NOT_AUTHENTICATED", 0],
    [null, "Unknown error", 0],
  ])("%j shows %j and raises session-expired %d times", (error, text, raised) => {
    let seen = 0;
    const stop = onAppEvent("session-expired", () => seen++);
    expect(failureText(error)).toBe(text);
    stop();
    expect(seen).toBe(raised);
  });
});

describe("appEvents", () => {
  it("carries the account of a reauthentication and ends a subscription", () => {
    const seen: unknown[] = [];
    const stopReauth = onAppEvent("account-reauth-required", (e) => seen.push((e as CustomEvent).detail));
    const stopChanged = onAppEvent("accounts-changed", () => seen.push("changed"));
    raiseAccountReauthRequired({ serverUrl: "https://vcs.example:8443", username: "ada" });
    raiseAccountsChanged();
    stopReauth();
    stopChanged();
    raiseAccountsChanged();
    raiseSessionExpired();
    expect(seen).toEqual([{ serverUrl: "https://vcs.example:8443", username: "ada" }, "changed"]);
  });
});
