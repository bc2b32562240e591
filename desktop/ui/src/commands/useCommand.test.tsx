import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { onAppEvent } from "../lib/appEvents";
import { resetBridgeForTests, setTransport } from "./bridge";
import { useCommand } from "./useCommand";

afterEach(() => {
  cleanup();
  resetBridgeForTests();
});

// A core whose every answer the test settles by hand, in any order.
function heldCore() {
  const pending: { command: string; args: unknown; settle: (ok: boolean, value: unknown) => void }[] = [];
  setTransport({
    invoke: (command, args) =>
      new Promise((resolve, reject) =>
        pending.push({ command, args, settle: (ok, value) => (ok ? resolve(value) : reject(value)) }),
      ),
    subscribe: () => () => {},
  });
  const answer = async (index: number, ok: boolean, value: unknown) => {
    await act(async () => pending[index].settle(ok, value));
  };
  return { pending, answer };
}

describe("useCommand", () => {
  it("loads once with its arguments and hands over the answer", async () => {
    const core = heldCore();
    const { result } = renderHook(() => useCommand("admin_list_repo_admins", { repoId: 4 }));
    expect(result.current).toMatchObject({ data: undefined, error: "", loading: true });
    expect(core.pending.map((p) => [p.command, p.args])).toEqual([["admin_list_repo_admins", { repoId: 4 }]]);
    await core.answer(0, true, [{ user_id: 1 }]);
    expect(result.current).toMatchObject({ data: [{ user_id: 1 }], error: "", loading: false });
  });

  it("shows a failure in the core's own words, and clears it once an answer comes", async () => {
    const core = heldCore();
    const { result } = renderHook(() => useCommand("admin_list_locks", {}));
    await core.answer(0, false, { code: "FORBIDDEN", message: "Only administrators may list locks" });
    expect(result.current).toMatchObject({ error: "Only administrators may list locks", loading: false });
    void act(() => void result.current.reload());
    await core.answer(1, true, []);
    expect(result.current).toMatchObject({ data: [], error: "", loading: false });
  });

  it("drops the answer for arguments it has moved on from, whatever order they arrive in", async () => {
    const core = heldCore();
    const { result, rerender } = renderHook(({ repoId }) => useCommand("admin_list_repo_admins", { repoId }), {
      initialProps: { repoId: 1 },
    });
    rerender({ repoId: 2 });
    // The switch is seen before any answer: nothing of project 1 is shown for 2.
    expect(result.current).toMatchObject({ data: undefined, loading: true });
    await core.answer(1, true, ["of project 2"]);
    await core.answer(0, true, ["of project 1"]);
    expect(result.current).toMatchObject({ data: ["of project 2"], loading: false });
    await waitFor(() => expect(core.pending).toHaveLength(2));
  });

  it("keeps only the latest of two reloads", async () => {
    const core = heldCore();
    const { result } = renderHook(() => useCommand("admin_list_locks", {}));
    await core.answer(0, true, ["first"]);
    void act(() => void result.current.reload());
    void act(() => void result.current.reload());
    await core.answer(2, true, ["third"]);
    await core.answer(1, false, "second failed late");
    expect(result.current).toMatchObject({ data: ["third"], error: "", loading: false });
  });

  it("sends nothing while its arguments are null, and asks once they are known", async () => {
    const core = heldCore();
    const { result, rerender } = renderHook(
      ({ repoId }: { repoId: number | null }) =>
        useCommand("admin_list_repo_admins", repoId === null ? null : { repoId }),
      { initialProps: { repoId: null as number | null } },
    );
    expect(result.current.loading).toBe(false);
    expect(core.pending).toHaveLength(0);
    rerender({ repoId: 3 });
    expect(core.pending.map((p) => p.args)).toEqual([{ repoId: 3 }]);
  });

  it("asks again only when the arguments change by value", () => {
    const core = heldCore();
    const { rerender } = renderHook(({ repoId }) => useCommand("admin_list_repo_admins", { repoId }), {
      initialProps: { repoId: 5 },
    });
    rerender({ repoId: 5 });
    rerender({ repoId: 5 });
    expect(core.pending).toHaveLength(1);
  });

  it("notices an expired session like every other failure shown", async () => {
    const core = heldCore();
    const expired = vi.fn();
    const stop = onAppEvent("session-expired", expired);
    renderHook(() => useCommand("admin_list_locks", {}));
    await core.answer(0, false, { code: "NOT_AUTHENTICATED", message: "token expired" });
    stop();
    expect(expired).toHaveBeenCalledTimes(1);
  });

  it("lets the screen put an answer it already has in place of the data", async () => {
    const core = heldCore();
    const { result } = renderHook(() => useCommand("admin_list_locks", {}));
    await core.answer(0, true, [1, 2]);
    act(() => result.current.setData((old) => (old ?? []).slice(1)));
    expect(result.current.data).toEqual([2]);
  });
});

describe("useCommand through a channel", () => {
  // A channel that refuses while `closed` is set, as a tab's gate does once
  // another workspace is open.
  function channel(key: string, closed = { now: false }) {
    return {
      key,
      send: <T,>(request: () => Promise<T>) => (closed.now ? Promise.reject(new Error("refused")) : request()),
      dropped: (e: unknown) => e instanceof Error && e.message === "refused",
    };
  }

  it("drops an answer that belonged to the channel it moved on from", async () => {
    const core = heldCore();
    const { result, rerender } = renderHook(({ tab }) => useCommand("check_pending_sync", {}, channel(tab)), {
      initialProps: { tab: "a" },
    });
    rerender({ tab: "b" });
    await core.answer(0, true, 7);
    expect(result.current).toMatchObject({ data: undefined, loading: true });
    await core.answer(1, true, 2);
    expect(result.current).toMatchObject({ data: 2, loading: false });
  });

  it("shows a request the channel refused to send as neither answer nor failure", async () => {
    const core = heldCore();
    const closed = { now: false };
    const { result } = renderHook(() => useCommand("check_pending_sync", {}, channel("a", closed)));
    await core.answer(0, true, 3);
    closed.now = true;
    await act(() => result.current.reload());
    expect(result.current).toMatchObject({ data: 3, error: "", loading: false });
    expect(core.pending).toHaveLength(1);
  });
});
