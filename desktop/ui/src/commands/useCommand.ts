import { useCallback, useEffect, useRef, useState } from "react";
import { call } from "./call";
import { failureText } from "./failures";
import type { ArgsOf, Command, ResultOf } from "./table";

export interface CommandData<T> {
  // The last answer for the current arguments; undefined until one came.
  data: T | undefined;
  // The failure of the last request, as the screen shows it; "" after an answer.
  error: string;
  loading: boolean;
  // Asks again with the current arguments; settles when the answer is in.
  reload: () => Promise<void>;
  // Replaces the data in place, for an answer the screen already has in hand.
  setData: (next: T | ((old: T | undefined) => T)) => void;
}

// The way a screen's requests reach the core when they are not sent straight
// away (a workspace tab's pass its gate). Answers belong to `key`: one that
// comes back after the key moved on never lands. A request the channel
// refused to send (`dropped`) is neither an answer nor a failure.
export interface CommandChannel {
  key: string;
  send<T>(request: () => Promise<T>): Promise<T>;
  dropped(error: unknown): boolean;
}

interface Held<T> {
  key: string;
  data: T | undefined;
  error: string;
  loading: boolean;
}

// Loads `command` with `args` while the component is shown, again whenever the
// arguments change (compared by value). `null` arguments load nothing yet.
// Only the answer to the latest request lands: one that comes back after the
// arguments moved on (another repository chosen, another page) is dropped, so
// no screen shows one repository's data under another's name.
export function useCommand<C extends Command>(
  command: C,
  args: ArgsOf<C> | null,
  channel?: CommandChannel,
): CommandData<ResultOf<C>> {
  type T = ResultOf<C>;
  const scope = channel ? `${channel.key}/` : "";
  const key = args === null ? "" : `${scope}${command}:${JSON.stringify(args)}`;
  const [held, setHeld] = useState<Held<T>>({ key, data: undefined, error: "", loading: args !== null });
  const latest = useRef({ request: 0, key, command, args, channel });
  latest.current = { ...latest.current, key, command, args, channel };

  const run = useCallback(async () => {
    const { key: forKey, command: name, args: sent, channel: via } = latest.current;
    if (sent === null) return;
    const request = ++latest.current.request;
    const current = () => latest.current.request === request && latest.current.key === forKey;
    setHeld((old) =>
      old.key === forKey ? { ...old, loading: true } : { key: forKey, data: undefined, error: "", loading: true },
    );
    try {
      const request = () => (call as (c: Command, a: unknown) => Promise<T>)(name, sent);
      const data = await (via ? via.send(request) : request());
      if (current()) setHeld({ key: forKey, data, error: "", loading: false });
    } catch (e) {
      if (via?.dropped(e)) {
        if (current()) setHeld((old) => ({ ...old, loading: false }));
        return;
      }
      const error = failureText(e);
      if (current()) setHeld((old) => ({ ...old, error, loading: false }));
    }
  }, []);

  useEffect(() => {
    void run();
    return () => {
      latest.current.request++;
    };
  }, [key, run]);

  const setData = useCallback((next: T | ((old: T | undefined) => T)) => {
    setHeld((old) => ({
      ...old,
      data: typeof next === "function" ? (next as (old: T | undefined) => T)(old.data) : next,
    }));
  }, []);

  // Until the first request for new arguments is on its way, what is held
  // belongs to the old ones: never show it as theirs.
  if (held.key !== key) return { data: undefined, error: "", loading: args !== null, reload: run, setData };
  return { ...held, reload: run, setData };
}
