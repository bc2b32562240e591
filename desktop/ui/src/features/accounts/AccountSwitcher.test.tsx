import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { resetBridgeForTests, setTransport } from "../../commands/bridge";
import { raiseAccountReauthRequired } from "../../lib/appEvents";
import { AccountSwitcher, reauthText } from "./AccountSwitcher";

afterEach(() => {
  cleanup();
  resetBridgeForTests();
});

it("asks for the password of the account a workspace switch needs", async () => {
  const calls: string[] = [];
  setTransport({
    invoke: async (command) => (calls.push(command), command === "list_accounts" ? [] : null),
    subscribe: () => () => {},
  });
  render(<AccountSwitcher onAllSignedOut={() => {}} reload={() => {}} />);
  await act(async () => raiseAccountReauthRequired({ serverUrl: "https://vcs.local:9443", username: "bob" }));
  expect(screen.getByRole("alert").textContent).toBe(reauthText);
  expect((screen.getByRole("textbox", { name: "Username" }) as HTMLInputElement).value).toBe("bob");
  expect((document.querySelector('input[name="host"]') as HTMLInputElement).value).toBe("vcs.local");
  expect((document.querySelector('input[name="port"]') as HTMLInputElement).value).toBe("9443");
  expect(calls).toEqual(["list_accounts"]);
});
